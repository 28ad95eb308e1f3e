#include "ChainKernels.h"

#include "FastMath.h"
#include "SaturationCurve.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define QUORVEL_CHAIN_SSE2 1
#else
 #define QUORVEL_CHAIN_SSE2 0
#endif

// The chunk loops get an AVX2 variant beside the baseline one where the compiler can pick
// between them at load time; the arithmetic is element by element either way (no FMA),
// so both give the same results.
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && defined(__linux__)
 #define QUORVEL_CHUNK_CLONES __attribute__ ((target_clones ("avx2", "default")))
 #define QUORVEL_INLINE_INTO_CLONES inline __attribute__ ((always_inline)) // compiled for each clone
#else
 #define QUORVEL_CHUNK_CLONES
 #define QUORVEL_INLINE_INTO_CLONES inline
#endif

namespace quorvel::chain
{

namespace
{
    // std::max by value: the same result, without the reference that keeps loops scalar.
    inline float maxf (float a, float b) noexcept { return a < b ? b : a; }
}

namespace
{
    template <bool hardKnee>
    QUORVEL_INLINE_INTO_CLONES void gainTargetsFor (const GainComputerValues& v, const float* peakEnvelope, const float* meanSquareEnvelope,
                         int n, float* targetDb, float* target) noexcept
    {
        const float W = v.kneeWidthDb;
        const float halfW = W / 2.0f;
        const float twoW = 2.0f * W;
        const float peakShare = 1.0f - v.crestAmount;
        const float rmsShare = v.crestAmount;
        const float threshold = v.threshold;
        const float slope = v.slope;

        // Three short loops rather than one long one, which would run out of registers.
        for (int i = 0; i < n; ++i)
            targetDb[i] = 20.0f * fastmath::log10 (maxf (peakEnvelope[i], 1.0e-9f));

        for (int i = 0; i < n; ++i)
        {
            const float peakDb = targetDb[i];
            const float rmsDb = 20.0f * fastmath::log10 (maxf (std::sqrt (meanSquareEnvelope[i]), 1.0e-9f));
            const float levelDb = peakDb * peakShare + rmsDb * rmsShare;
            const float over = levelDb - threshold;

            float x;
            if constexpr (hardKnee)
            {
                x = maxf (over, 0.0f);
            }
            else
            {
                const float inKnee = (over + halfW) * (over + halfW) / twoW;
                x = over <= -halfW ? 0.0f : (over >= halfW ? over : inKnee);
            }

            targetDb[i] = -slope * x;
        }

        for (int i = 0; i < n; ++i)
            target[i] = fastmath::exp10 (targetDb[i] / 20.0f);
    }
}

QUORVEL_CHUNK_CLONES
void gainTargets (const GainComputerValues& v, const float* peakEnvelope, const float* meanSquareEnvelope,
                  int n, float* targetDb, float* target) noexcept
{
    if (v.kneeWidthDb <= 0.0f)
        gainTargetsFor<true> (v, peakEnvelope, meanSquareEnvelope, n, targetDb, target);
    else
        gainTargetsFor<false> (v, peakEnvelope, meanSquareEnvelope, n, targetDb, target);
}

namespace
{
   #if QUORVEL_CHAIN_SSE2
    /** trafoCurve() for two arguments at once, with the same arithmetic in each lane. */
    inline __m128d curve2 (__m128d a) noexcept
    {
        const __m128d one = _mm_set1_pd (1.0);
        const __m128d signBit = _mm_set1_pd (-0.0);
        const __m128d m = _mm_andnot_pd (signBit, a);
        const __m128d u = _mm_mul_pd (_mm_min_pd (m, one), _mm_set1_pd (255.0));
        const __m128i i0 = _mm_cvttpd_epi32 (u);
        const int i0a = _mm_cvtsi128_si32 (i0);
        const int i0b = _mm_cvtsi128_si32 (_mm_shuffle_epi32 (i0, _MM_SHUFFLE (1, 1, 1, 1)));
        const int i1a = (i0a < trafoTableSize - 2 ? i0a : trafoTableSize - 2) + 1;
        const int i1b = (i0b < trafoTableSize - 2 ? i0b : trafoTableSize - 2) + 1;
        const __m128d f = _mm_sub_pd (u, _mm_cvtepi32_pd (i0));
        const __m128d t0 = _mm_set_pd (trafoTable[i0b], trafoTable[i0a]);
        const __m128d t1 = _mm_set_pd (trafoTable[i1b], trafoTable[i1a]);
        const __m128d t = _mm_add_pd (_mm_mul_pd (_mm_sub_pd (one, f), t0), _mm_mul_pd (f, t1));
        const __m128d negative = _mm_cmplt_pd (a, _mm_setzero_pd());
        return _mm_or_pd (_mm_and_pd (negative, _mm_xor_pd (t, signBit)), _mm_andnot_pd (negative, t));
    }
   #endif
}

QUORVEL_CHUNK_CLONES
float gainReductionDb (const float* gain, int n, float* grDb, float blockMax) noexcept
{
    for (int i = 0; i < n; ++i)
        grDb[i] = maxf (-20.0f * fastmath::log10 (maxf (gain[i], 1.0e-7f)), 0.0f);

    // Reductions are never below -0, so the largest one is the largest absolute value
    // (a -0 counts as +0 either way).
    return peakOf (grDb, n, blockMax);
}

float peakOf (const float* x, int n, float peak) noexcept
{
    int i = 0;

   #if QUORVEL_CHAIN_SSE2
    // Four running maxima, combined at the end: the largest of absolute values (never -0)
    // does not depend on the order in which they are taken, and a NaN is passed over in
    // both forms (maxps keeps its second operand, std::max its first).
    if (n >= 4)
    {
        const __m128 sign = _mm_set1_ps (-0.0f);
        __m128 acc = _mm_set1_ps (peak);
        for (; i + 4 <= n; i += 4)
            acc = _mm_max_ps (_mm_andnot_ps (sign, _mm_loadu_ps (x + i)), acc);

        alignas (16) float lanes[4];
        _mm_store_ps (lanes, acc);
        for (float v : lanes)
            peak = maxf (peak, v);
    }
   #endif

    for (; i < n; ++i)
        peak = maxf (peak, std::abs (x[i]));
    return peak;
}

void saturate (const SaturationSample& s, int n, float* out) noexcept
{
    const float* in = s.in;
    const float* preGained = s.preGained;
    const float* envelope = s.envelope;
    const float* thdAt = s.thd;

    int j = 0;

   #if QUORVEL_CHAIN_SSE2
    // Two samples at a time through the double-precision part; the float part per sample.
    for (; j + 2 <= n; j += 2)
    {
        const float drive0 = 1.0f + 3.0f * thdAt[j];
        const float drive1 = 1.0f + 3.0f * thdAt[j + 1];
        const __m128d one = _mm_set1_pd (1.0);
        const __m128d d = _mm_set_pd ((double) drive1, (double) drive0);
        const __m128d v = _mm_set_pd ((double) envelope[j + 1], (double) envelope[j]);
        const __m128d p = _mm_set_pd ((double) preGained[j + 1], (double) preGained[j]);

        const __m128d rd = _mm_div_pd (one, d);
        const __m128d dv = _mm_mul_pd (d, v);
        const __m128d ratio = _mm_min_pd (_mm_div_pd (curve2 (dv), dv), one);
        const __m128d curved = _mm_mul_pd (curve2 (_mm_mul_pd (d, p)), rd);

        double ratios[2], curves[2];
        _mm_storeu_pd (ratios, ratio);
        _mm_storeu_pd (curves, curved);

        for (int k = 0; k < 2; ++k)
        {
            const float thd = thdAt[j + k];
            const float pk = preGained[j + k];
            const float g = (double) envelope[j + k] <= 0.0001 ? 1.0f : (float) ratios[k];
            const float c = (float) curves[k];
            const float w = pk * g * g + c * (1.0f - g);
            out[j + k] = thd == 0.0f ? in[j + k] : in[j + k] * (1.0f - thd) + w * thd;
        }
    }
   #endif

    for (; j < n; ++j)
    {
        const float thd = thdAt[j];
        const float p = preGained[j];
        const double d = 1.0f + 3.0f * thd;
        const double v = envelope[j];

        // T (d v) / d / v and T (d p) / d; the divisions are taken as one reciprocal per
        // sample and one division per ratio, which moves the double results by an ulp at
        // most, far below the float they are rounded to.
        const double rd = 1.0 / d;
        const double dv = d * v;
        const double ratio = trafoCurve (dv) / dv;
        const float g = v <= 0.0001 ? 1.0f : (float) (ratio < 1.0 ? ratio : 1.0);
        const float c = (float) (trafoCurve (d * (double) p) * rd);
        const float w = p * g * g + c * (1.0f - g);
        out[j] = thd == 0.0f ? in[j] : in[j] * (1.0f - thd) + w * thd;
    }
}

} // namespace quorvel::chain
