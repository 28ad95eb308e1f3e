#pragma once

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define QUORVEL_STEREO_ENVELOPE_SSE 1
#else
 #define QUORVEL_STEREO_ENVELOPE_SSE 0
#endif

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
        StereoEnvelope (float left, float right, float attackCoeff, float releaseCoeff) noexcept
        {
           #if QUORVEL_STEREO_ENVELOPE_SSE
            env = _mm_setr_ps (left, right, 0.0f, 0.0f);
            attack = _mm_set1_ps (attackCoeff);
            release = _mm_set1_ps (releaseCoeff);
           #else
            env[0] = left;
            env[1] = right;
            attack = attackCoeff;
            release = releaseCoeff;
           #endif
        }

        /** One sample: the levels eL, eR (absolute values). */
        inline void step (float eL, float eR) noexcept
        {
           #if QUORVEL_STEREO_ENVELOPE_SSE
            const __m128 e = _mm_unpacklo_ps (_mm_set_ss (eL), _mm_set_ss (eR));
            const __m128 d = _mm_sub_ps (env, e);
            env = _mm_max_ps (_mm_add_ps (e, _mm_mul_ps (d, attack)), _mm_add_ps (e, _mm_mul_ps (d, release)));
           #else
            const float e[2] = { eL, eR };
            for (int c = 0; c < 2; ++c)
            {
                const float d = env[c] - e[c];
                const float a = e[c] + d * attack, r = e[c] + d * release;
                env[c] = a < r ? r : a;
            }
           #endif
        }

        inline float left() const noexcept
        {
           #if QUORVEL_STEREO_ENVELOPE_SSE
            return _mm_cvtss_f32 (env);
           #else
            return env[0];
           #endif
        }

        inline float right() const noexcept
        {
           #if QUORVEL_STEREO_ENVELOPE_SSE
            return _mm_cvtss_f32 (_mm_shuffle_ps (env, env, _MM_SHUFFLE (1, 1, 1, 1)));
           #else
            return env[1];
           #endif
        }

    private:
       #if QUORVEL_STEREO_ENVELOPE_SSE
        __m128 env, attack, release;
       #else
        float env[2], attack, release;
       #endif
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
