#pragma once

namespace quorvel
{

/** Loops of the signal chain that run over a chunk of samples at a time once the
    serial envelopes are known. Each computes, per sample, exactly the formula the
    per-sample chain uses, in loops that the compiler can vectorise. */
namespace chain
{
    /** Block values of the gain computer. */
    struct GainComputerValues
    {
        float threshold = 0.0f;    // dB
        float slope = 0.0f;        // 1 - 1/ratio
        float kneeWidthDb = 0.0f;  // 0 for the hard knee
        float crestAmount = 0.0f;  // 0..1, share of the RMS level
    };

    /** From the detector's envelopes to the gain computer's target, per sample:
        levelDb = 20 log10 (max (peak, 1e-9)) (1 - crest) + 20 log10 (max (sqrt (meanSquare), 1e-9)) crest,
        x = the soft-knee overshoot of levelDb over the threshold,
        targetDb = -slope x, target = 10^(targetDb / 20). */
    void gainTargets (const GainComputerValues& v, const float* peakEnvelope, const float* meanSquareEnvelope,
                      int n, float* targetDb, float* target) noexcept;

    /** max (peak, |x[0]|, ..., |x[n-1]|), as a running std::max would give it. */
    float peakOf (const float* x, int n, float peak) noexcept;

    /** Block values of the saturation stage's curve. */
    struct SaturationSample
    {
        const float* in;        // the oversampled signal, as it came from the up-sampler
        const float* preGained; // the same times the channel's pre-gain
        const float* envelope;  // the channel's envelope after this sample
        const float* thd;       // the smoothed THD amount at this sample
    };

    /** out = in (1 - thd) + w thd with w the blend of the pre-gained sample and the
        curve's output (gain and curve lookups in double); where thd is exactly 0 the
        output is the input. */
    void saturate (const SaturationSample& s, int n, float* out) noexcept;
}

} // namespace quorvel
