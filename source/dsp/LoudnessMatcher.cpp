#include "LoudnessMatcher.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace quorvel
{

namespace
{
    // K-weighting of ITU-R BS.1770, designed for any rate.
    void designKWeighting (double fs, LoudnessMatcher::Biquad& shelf, LoudnessMatcher::Biquad& highPass) noexcept
    {
        {
            const double K = std::tan (5284.078578647628 / fs);
            const double Q = 0.7071752369554196;
            const double Vh = 1.5848647011308556;
            const double Vb = 1.2587209302325617;
            const double a0 = 1.0 + K / Q + K * K;
            shelf = {};
            shelf.b0 = (Vh + Vb * K / Q + K * K) / a0;
            shelf.b1 = 2.0 * (K * K - Vh) / a0;
            shelf.b2 = (Vh - Vb * K / Q + K * K) / a0;
            shelf.a1 = 2.0 * (K * K - 1.0) / a0;
            shelf.a2 = (1.0 - K / Q + K * K) / a0;
        }
        {
            const double K = std::tan (119.8061151453059 / fs);
            const double Q = 0.5003270373238773;
            const double a0 = 1.0 + K / Q + K * K;
            highPass = {};
            highPass.b0 = 1.0;
            highPass.b1 = -2.0;
            highPass.b2 = 1.0;
            highPass.a1 = 2.0 * (K * K - 1.0) / a0;
            highPass.a2 = (1.0 - K / Q + K * K) / a0;
        }
    }

    double loudnessOf (double meanSquare) noexcept
    {
        return 10.0 * std::log10 (std::max (meanSquare, 1e-12)) - 0.691;
    }
}

void LoudnessMatcher::prepare (double sampleRate) noexcept
{
    Biquad shelf, highPass;
    designKWeighting (sampleRate, shelf, highPass);

    for (auto& chain : kWeighting)
    {
        chain[0] = shelf;
        chain[1] = highPass;
    }

    blockLength = std::max<int32_t> (1, (int32_t) std::llround (0.1 * sampleRate));
    reset();
}

void LoudnessMatcher::reset() noexcept
{
    for (auto& chain : kWeighting)
        for (auto& stage : chain)
            stage.clearState();

    blockCount = 0;
    sumA = sumB = 0.0;
    std::fill (std::begin (ringA), std::end (ringA), 0.0);
    std::fill (std::begin (ringB), std::end (ringB), 0.0);
    ringPos = 0;
    ringFill = 0;
    runA = runB = 0.0;
    accepted = 0;
    gainDb.store (0.0f);
    ready.store (false);
    acceptedCount.store (0);
}

void LoudnessMatcher::partialReset() noexcept
{
    accepted = std::min<int32_t> (accepted, 6);
    ready.store (false);
}

void LoudnessMatcher::push (float aL, float aR, float bL, float bR) noexcept
{
    const double in[numChains] = { aL, aR, bL, bR };
    double out[numChains];

    for (int c = 0; c < numChains; ++c)
        out[c] = kWeighting[c][1].process (kWeighting[c][0].process (in[c]));

    sumA += out[0] * out[0] + out[1] * out[1];
    sumB += out[2] * out[2] + out[3] * out[3];

    if (++blockCount >= blockLength)
        completeBlock();
}

void LoudnessMatcher::completeBlock() noexcept
{
    const double msA = sumA / blockLength;
    const double msB = sumB / blockLength;
    sumA = sumB = 0.0;
    blockCount = 0;

    const int32_t filledBefore = ringFill;
    ringA[ringPos] = msA;
    ringB[ringPos] = msB;
    ringPos = (ringPos + 1) % ringSize;
    ringFill = std::min<int32_t> (ringFill, ringSize - 1) + 1;

    if (filledBefore < ringSize - 1)
        return;

    const double mA = 0.25 * (ringA[0] + ringA[1] + ringA[2] + ringA[3]);
    const double mB = 0.25 * (ringB[0] + ringB[1] + ringB[2] + ringB[3]);
    const double LA = loudnessOf (mA);

    if (LA < -60.0)
        return; // absolute gate

    if (accepted >= 9 && LA < loudnessOf (runA) - 10.0)
        return; // relative gate

    ++accepted;
    acceptedCount.fetch_add (1);

    const double alpha = std::max (0.005, 1.0 / accepted);
    runA += alpha * (mA - runA);
    runB += alpha * (mB - runB);

    if (runA > 1e-12 && runB > 1e-12)
    {
        const double g = 10.0 * std::log10 (runA / runB);
        gainDb.store (g < 0.0 ? 0.0f : (float) std::min (g, (double) maxGainDb));
    }

    if (accepted >= readyWindows)
        ready.store (true);
}

} // namespace quorvel
