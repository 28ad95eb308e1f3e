#include "ChainKernels.h"

#include "FastMath.h"
#include "SaturationCurve.h"

#include <algorithm>
#include <cmath>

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
    // trafoCurve written with values only (no std::min / std::abs references), so that
    // the loop below can be vectorised; the same arithmetic.
    inline double curve (double a) noexcept
    {
        const double m = a < 0.0 ? -a : a;
        const double u = (m < 1.0 ? m : 1.0) * 255.0;
        const int i0 = (int) u;
        const int i1 = (i0 < trafoTableSize - 2 ? i0 : trafoTableSize - 2) + 1;
        const double f = u - (double) i0;
        const double t = (1.0 - f) * trafoTable[i0] + f * trafoTable[i1];
        return a < 0.0 ? -t : t;
    }
}

void saturate (const SaturationSample& s, int n, float* out) noexcept
{
    const float* in = s.in;
    const float* preGained = s.preGained;
    const float* envelope = s.envelope;
    const float* thdAt = s.thd;

    for (int j = 0; j < n; ++j)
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
        const double ratio = curve (dv) / dv;
        const float g = v <= 0.0001 ? 1.0f : (float) (ratio < 1.0 ? ratio : 1.0);
        const float c = (float) (curve (d * (double) p) * rd);
        const float w = p * g * g + c * (1.0f - g);
        out[j] = thd == 0.0f ? in[j] : in[j] * (1.0f - thd) + w * thd;
    }
}

} // namespace quorvel::chain
