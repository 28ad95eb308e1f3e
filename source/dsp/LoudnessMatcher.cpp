/*
 * Measures how loud a reference A and a processed signal B are, and derives the gain that would
 * bring B up to A. Each channel passes through a shelf and then a high-pass. push or pushBlock add
 * up the squared outputs of both channels of each signal, and every blockLength frames
 * completeBlock turns these sums into block mean squares. Four blocks form one window, and windows
 * that pass the gates update running means whose ratio gives gainDb. prepare must run first so
 * that the filters and the block length fit the sample rate.
 */
#include "LoudnessMatcher.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define QUORVEL_MATCHER_SSE2 1
#else
 #define QUORVEL_MATCHER_SSE2 0
#endif

namespace quorvel
{

namespace
{
    /** tan (pi f / fs), the bilinear transform's prewarped corner. A corner at or past
        Nyquist would make it negative or infinite and the filter unstable, so such a
        corner is taken just below Nyquist (only at rates under 3.5 kHz). */
    double prewarp (double piTimesCorner, double fs) noexcept
    {
        constexpr double largestAngle = 0.49 * 3.141592653589793;
        return std::tan (std::min (piTimesCorner / fs, largestAngle));
    }

    // K-weighting of ITU-R BS.1770, designed for any rate.
    void designKWeighting (double fs, LoudnessMatcher::Biquad& shelf, LoudnessMatcher::Biquad& highPass) noexcept
    {
        {
            // The first argument is pi times the corner frequency. Every coefficient is divided by
            // a0, so the leading denominator term is 1, as Biquad::process assumes.
            const double K = prewarp (5284.078578647628, fs);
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
            const double K = prewarp (119.8061151453059, fs);
            const double Q = 0.5003270373238773;
            const double a0 = 1.0 + K / Q + K * K;
            highPass = {};
            // The high-pass numerator stays at 1, -2, 1; only the feedback coefficients are
            // divided by a0.
            highPass.b0 = 1.0;
            highPass.b1 = -2.0;
            highPass.b2 = 1.0;
            highPass.a1 = 2.0 * (K * K - 1.0) / a0;
            highPass.a2 = (1.0 - K / Q + K * K) / a0;
        }
    }

    double loudnessOf (double meanSquare) noexcept
    {
        // The floor of 1e-12 keeps log10 finite for silence, which gives -120.691, far under the
        // -60 gate.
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

    // For example, 48 kHz gives 4800 frames per block; the floor of 1 keeps the divisions in
    // completeBlock defined.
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
    // Capping at 6 makes the next alpha 1/7, so the running means move quickly toward new
    // material. The relative gate also stays off until nine windows are accepted again; runA, runB
    // and gainDb are kept.
    accepted = std::min<int32_t> (accepted, 6);
    ready.store (false);
}

void LoudnessMatcher::push (float aL, float aR, float bL, float bR) noexcept
{
    const double in[numChains] = { aL, aR, bL, bR };
    double out[numChains];

    for (int c = 0; c < numChains; ++c)
        out[c] = kWeighting[c][1].process (kWeighting[c][0].process (in[c]));

    // Left and right count with equal weight, so each block's mean square covers both channels of
    // a signal.
    sumA += out[0] * out[0] + out[1] * out[1];
    sumB += out[2] * out[2] + out[3] * out[3];

    if (++blockCount >= blockLength)
        completeBlock();
}

void LoudnessMatcher::pushBlock (const float* aL, const float* aR, const float* bL, const float* bR, int n) noexcept
{
   #if QUORVEL_MATCHER_SSE2
    // The left and right chains of A share one register, those of B another; each lane
    // computes its biquads in the order of Biquad::process, so the results are the same.
    struct Stage
    {
        __m128d b0, b1, b2, a1, a2, x1, x2, y1, y2;

        // _mm_set_pd puts its second argument in the low lane, so left is lane 0 and right is lane
        // 1.
        Stage (const Biquad& left, const Biquad& right) noexcept
            : b0 (_mm_set_pd (right.b0, left.b0)), b1 (_mm_set_pd (right.b1, left.b1)),
              b2 (_mm_set_pd (right.b2, left.b2)), a1 (_mm_set_pd (right.a1, left.a1)),
              a2 (_mm_set_pd (right.a2, left.a2)), x1 (_mm_set_pd (right.x1, left.x1)),
              x2 (_mm_set_pd (right.x2, left.x2)), y1 (_mm_set_pd (right.y1, left.y1)),
              y2 (_mm_set_pd (right.y2, left.y2))
        {}

        inline __m128d process (__m128d x) noexcept
        {
            __m128d y = _mm_add_pd (_mm_mul_pd (b0, x), _mm_mul_pd (b1, x1));
            y = _mm_add_pd (y, _mm_mul_pd (b2, x2));
            y = _mm_sub_pd (y, _mm_mul_pd (a1, y1));
            y = _mm_sub_pd (y, _mm_mul_pd (a2, y2));
            x2 = x1; x1 = x;
            y2 = y1; y1 = y;
            return y;
        }

        void store (Biquad& left, Biquad& right) const noexcept
        {
            double l[2], r[2];
            auto put = [&] (__m128d v, double& lv, double& rv)
            {
                _mm_storel_pd (l, v);
                _mm_storeh_pd (r, v);
                lv = l[0];
                rv = r[0];
            };
            put (x1, left.x1, right.x1);
            put (x2, left.x2, right.x2);
            put (y1, left.y1, right.y1);
            put (y2, left.y2, right.y2);
        }
    };

    // The filter state is copied into registers here and written back after the loop.
    // completeBlock does not touch kWeighting, so calling it inside the loop sees no stale state.
    Stage a1 (kWeighting[0][0], kWeighting[1][0]), a2 (kWeighting[0][1], kWeighting[1][1]);
    Stage b1 (kWeighting[2][0], kWeighting[3][0]), b2 (kWeighting[2][1], kWeighting[3][1]);

    for (int i = 0; i < n; ++i)
    {
        const __m128d a = a2.process (a1.process (_mm_set_pd ((double) aR[i], (double) aL[i])));
        const __m128d b = b2.process (b1.process (_mm_set_pd ((double) bR[i], (double) bL[i])));
        const __m128d aa = _mm_mul_pd (a, a);
        const __m128d bb = _mm_mul_pd (b, b);
        // Low lane plus high lane is left squared plus right squared, the same order of addition
        // as in push.
        sumA += _mm_cvtsd_f64 (aa) + _mm_cvtsd_f64 (_mm_unpackhi_pd (aa, aa));
        sumB += _mm_cvtsd_f64 (bb) + _mm_cvtsd_f64 (_mm_unpackhi_pd (bb, bb));

        if (++blockCount >= blockLength)
            completeBlock();
    }

    // Without this write-back, the next call would restart the filters from the state they had
    // before this call.
    a1.store (kWeighting[0][0], kWeighting[1][0]);
    a2.store (kWeighting[0][1], kWeighting[1][1]);
    b1.store (kWeighting[2][0], kWeighting[3][0]);
    b2.store (kWeighting[2][1], kWeighting[3][1]);
   #else
    for (int i = 0; i < n; ++i)
        push (aL[i], aR[i], bL[i], bR[i]);
   #endif
}

void LoudnessMatcher::completeBlock() noexcept
{
    const double msA = sumA / blockLength;
    const double msB = sumB / blockLength;
    sumA = sumB = 0.0;
    blockCount = 0;

    // ringFill saturates at ringSize. A window is evaluated only once three earlier blocks are
    // stored, that is from the fourth block on, and then after every block, giving 400 ms windows
    // that overlap by 300 ms.
    const int32_t filledBefore = ringFill;
    ringA[ringPos] = msA;
    ringB[ringPos] = msB;
    ringPos = (ringPos + 1) % ringSize;
    ringFill = std::min<int32_t> (ringFill, ringSize - 1) + 1;

    if (filledBefore < ringSize - 1)
        return;

    // All four entries are averaged, so their order after the ring wraps does not matter.
    const double mA = 0.25 * (ringA[0] + ringA[1] + ringA[2] + ringA[3]);
    const double mB = 0.25 * (ringB[0] + ringB[1] + ringB[2] + ringB[3]);
    const double LA = loudnessOf (mA);

    if (LA < -60.0)
        return; // absolute gate

    // Only A is gated. The relative threshold lies 10 below the loudness of A's running mean and
    // applies once nine windows have been accepted.
    if (accepted >= 9 && LA < loudnessOf (runA) - 10.0)
        return; // relative gate

    ++accepted;
    acceptedCount.fetch_add (1);

    // Up to 200 accepted windows, alpha = 1/accepted gives an exact running average; after four
    // windows, for example, each weighs a quarter. From then on alpha stays at 0.005, an
    // exponential average.
    const double alpha = std::max (0.005, 1.0 / accepted);
    runA += alpha * (mA - runA);
    runB += alpha * (mB - runB);

    // For example, runA four times runB gives 10 log10 4 = 6.02 dB. A negative result becomes 0,
    // and anything above maxGainDb is capped there.
    if (runA > 1e-12 && runB > 1e-12)
    {
        const double g = 10.0 * std::log10 (runA / runB);
        gainDb.store (g < 0.0 ? 0.0f : (float) std::min (g, (double) maxGainDb));
    }

    // ready stays true until reset or partialReset clears it.
    if (accepted >= readyWindows)
        ready.store (true);
}

} // namespace quorvel
