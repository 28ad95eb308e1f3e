#pragma once

#include <atomic>
#include <cstdint>

namespace quorvel
{

/** Compares the loudness of a reference A with a processed signal B (K-weighted,
    gated, 400 ms windows every 100 ms) and publishes the gain in dB (0..24) that
    B needs to be as loud as A.

    Fed on the audio thread; gainDb, ready and acceptedCount are atomics read by
    other threads. No heap memory, no locks. */
class LoudnessMatcher
{
public:
    struct Biquad
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

        inline double process (double x) noexcept
        {
            const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1; x1 = x;
            y2 = y1; y1 = y;
            return y;
        }

        void clearState() noexcept { x1 = x2 = y1 = y2 = 0.0; }
    };

    static constexpr int numChains = 4;          // A left, A right, B left, B right
    static constexpr int ringSize = 4;           // 100 ms blocks per 400 ms window
    static constexpr int readyWindows = 20;
    static constexpr float maxGainDb = 24.0f;

    LoudnessMatcher() = default;

    /** Designs the K-weighting for the rate, sets 100 ms blocks and clears everything. */
    void prepare (double sampleRate) noexcept;

    /** One frame of both signals. */
    void push (float aL, float aR, float bL, float bR) noexcept;

    /** n frames, exactly as n calls of push (the four filter chains run side by side). */
    void pushBlock (const float* aL, const float* aR, const float* bL, const float* bR, int n) noexcept;

    /** Forgets everything learnt; keeps the filter design and block length. */
    void reset() noexcept;

    /** Lets the running means follow new material faster and withdraws readiness,
        while keeping the current estimate. */
    void partialReset() noexcept;

    float getGainDb() const noexcept       { return gainDb.load(); }
    bool isReady() const noexcept          { return ready.load(); }
    int32_t getAcceptedCount() const noexcept { return acceptedCount.load(); }
    int32_t getBlockLength() const noexcept { return blockLength; }
    int32_t getAcceptedWindows() const noexcept { return accepted; }
    const Biquad& getStage (int chain, int stage) const noexcept { return kWeighting[chain][stage]; }

private:
    void completeBlock() noexcept;

    Biquad kWeighting[numChains][2];
    int32_t blockLength = 4800;
    int32_t blockCount = 0;
    double sumA = 0.0;
    double sumB = 0.0;
    double ringA[ringSize] {};
    double ringB[ringSize] {};
    int32_t ringPos = 0;
    int32_t ringFill = 0;
    double runA = 0.0;
    double runB = 0.0;
    int32_t accepted = 0;
    std::atomic<float> gainDb { 0.0f };
    std::atomic<bool> ready { false };
    std::atomic<int32_t> acceptedCount { 0 };
};

} // namespace quorvel
