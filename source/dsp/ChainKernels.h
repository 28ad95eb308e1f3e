#pragma once

#include "StereoTilt.h"

namespace quorvel
{

/** Loops of the signal chain that run over a chunk of samples at a time once the
    serial envelopes are known. Each computes, per sample, exactly the formula the
    per-sample chain uses, in loops that the compiler can vectorise. */
namespace chain
{
    /** One step of a smoothed setting: x + (target - x) alpha, except that a step which
        rounds back to x lands on the target. In float the plain step stalls about
        ulp(x) / (2 alpha) short of the target, so the value would never arrive. */
    inline float smoothTowards (float x, float target, float alpha) noexcept
    {
        const float next = x + (target - x) * alpha;
        return next == x ? target : next;
    }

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

    /** The gain reduction in dB of n linear gains for the meters,
        grDb = max (-20 log10 (max (gain, 1e-7)), 0); returns the largest of them and
        blockMax (as a running std::max would give it). */
    float gainReductionDb (const float* gain, int n, float* grDb, float blockMax) noexcept;

    /** max (peak, |x[0]|, ..., |x[n-1]|), as a running std::max would give it. */
    float peakOf (const float* x, int n, float peak) noexcept;

    /** The saturation stage's two level envelopes, left and right side by side. Per
        channel env = e + (env - e) c, with c the attack coefficient where env < e and the
        release coefficient otherwise. The attack coefficient is never above the release
        one (its time is shorter), so that choice always picks the larger of the two
        candidates (rounding is monotonic); it is written as their maximum, which spares
        the comparison and the choice on the way from one sample to the next. */
    class StereoEnvelope
    {
    public:
        using Frame = StereoTilt::Frame;

        StereoEnvelope (float left, float right, float attackCoeff, float releaseCoeff) noexcept
            : env (StereoTilt::frame (left, right)),
              attack (StereoTilt::frame (attackCoeff, attackCoeff)),
              release (StereoTilt::frame (releaseCoeff, releaseCoeff))
        {}

        /** One sample: the levels of both channels (absolute values). */
        inline void step (Frame e) noexcept
        {
           #if QUORVEL_STEREO_TILT_SSE
            const __m128 d = _mm_sub_ps (env, e);
            env = _mm_max_ps (_mm_add_ps (e, _mm_mul_ps (d, attack)), _mm_add_ps (e, _mm_mul_ps (d, release)));
           #else
            auto one = [] (float& v, float level, float a, float r)
            {
                const float d = v - level;
                const float viaAttack = level + d * a, viaRelease = level + d * r;
                v = viaAttack < viaRelease ? viaRelease : viaAttack;
            };
            one (env.l, e.l, attack.l, release.l);
            one (env.r, e.r, attack.r, release.r);
           #endif
        }

        inline float left() const noexcept { return StereoTilt::left (env); }
        inline float right() const noexcept { return StereoTilt::right (env); }

    private:
        Frame env, attack, release;
    };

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
