#pragma once

#include "TiltFilter.h"

#include <type_traits>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define QUORVEL_STEREO_TILT_SSE 1
#else
 #define QUORVEL_STEREO_TILT_SSE 0
#endif

namespace quorvel
{

/** The tilt cascade run for a left and a right channel side by side, with the states
    held here for the length of a pass (load from the processor's states, process, store
    back). Every section computes b0 x + b1 x1 - a1 y1 in the same order as
    TiltState::process, so the results are the same to the bit. */
class StereoTilt
{
public:
    static constexpr int sections = TiltCoeffs::numSections;

    /** One sample of each channel, held together: with SSE the left sample in lane 0 and
        the right one in lane 1 of a vector register (lanes 2 and 3 carry nothing), so that
        a caller working on both channels at once need not take them apart and put them
        together again. */
   #if QUORVEL_STEREO_TILT_SSE
    using Frame = __m128;
    static Frame frame (float left, float right) noexcept { return _mm_unpacklo_ps (_mm_set_ss (left), _mm_set_ss (right)); }
    static float left (Frame f) noexcept { return _mm_cvtss_f32 (f); }
    static float right (Frame f) noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (f, f, _MM_SHUFFLE (1, 1, 1, 1))); }
    static Frame magnitudes (Frame f) noexcept { return _mm_andnot_ps (_mm_set1_ps (-0.0f), f); }
    static Frame scaled (Frame f, Frame gains) noexcept { return _mm_mul_ps (f, gains); }
   #else
    struct Frame { float l, r; };
    static Frame frame (float left, float right) noexcept { return { left, right }; }
    static float left (Frame f) noexcept { return f.l; }
    static float right (Frame f) noexcept { return f.r; }
    static Frame magnitudes (Frame f) noexcept { return { f.l < 0.0f ? -f.l : f.l, f.r < 0.0f ? -f.r : f.r }; }
    static Frame scaled (Frame f, Frame gains) noexcept { return { f.l * gains.l, f.r * gains.r }; }
   #endif

    StereoTilt (const TiltCoeffs& c, const TiltState (&state)[2]) noexcept
    {
       #if QUORVEL_STEREO_TILT_SSE
        for (int k = 0; k < sections; ++k)
        {
            const auto& s = c.sections[k];
            b0[k] = _mm_set1_ps (s.b0);
            b1a1[k] = _mm_setr_ps (s.b1, s.b1, s.a1, s.a1);
            xy[k] = _mm_setr_ps (state[0].x1[k], state[1].x1[k], state[0].y1[k], state[1].y1[k]);
        }

        // The same coefficients with two sections per register, for processBlock's steady state.
        for (int j = 0; j < groups; ++j)
        {
            const int k0 = 2 * j, k1 = 2 * j + 1;
            auto pick = [&c, k1] (int k, float TiltCoeffs::Section::* field)
            {
                return k == k1 && k1 >= sections ? 0.0f : c.sections[k].*field;
            };
            groupB0[j] = _mm_setr_ps (pick (k0, &TiltCoeffs::Section::b0), pick (k0, &TiltCoeffs::Section::b0),
                                      pick (k1, &TiltCoeffs::Section::b0), pick (k1, &TiltCoeffs::Section::b0));
            groupB1[j] = _mm_setr_ps (pick (k0, &TiltCoeffs::Section::b1), pick (k0, &TiltCoeffs::Section::b1),
                                      pick (k1, &TiltCoeffs::Section::b1), pick (k1, &TiltCoeffs::Section::b1));
            groupA1[j] = _mm_setr_ps (pick (k0, &TiltCoeffs::Section::a1), pick (k0, &TiltCoeffs::Section::a1),
                                      pick (k1, &TiltCoeffs::Section::a1), pick (k1, &TiltCoeffs::Section::a1));
        }
       #else
        coeffs = c;
        states[0] = state[0];
        states[1] = state[1];
       #endif
    }

    void store (TiltState (&state)[2]) const noexcept
    {
       #if QUORVEL_STEREO_TILT_SSE
        for (int k = 0; k < sections; ++k)
        {
            alignas (16) float v[4];
            _mm_store_ps (v, xy[k]);
            state[0].x1[k] = v[0];
            state[1].x1[k] = v[1];
            state[0].y1[k] = v[2];
            state[1].y1[k] = v[3];
        }
       #else
        state[0] = states[0];
        state[1] = states[1];
       #endif
    }

    /** One sample of each channel through the seven sections. */
    inline void process (float& left, float& right) noexcept
    {
        const Frame y = process (frame (left, right));
        left = StereoTilt::left (y);
        right = StereoTilt::right (y);
    }

    inline Frame process (Frame x) noexcept
    {
       #if QUORVEL_STEREO_TILT_SSE
        for (int k = 0; k < sections; ++k)
        {
            const __m128 products = _mm_mul_ps (xy[k], b1a1[k]);        // [b1 x1L, b1 x1R, a1 y1L, a1 y1R]
            const __m128 sum = _mm_add_ps (_mm_mul_ps (b0[k], x), products); // b0 x + b1 x1
            const __m128 y = _mm_sub_ps (sum, _mm_movehl_ps (products, products)); // ... - a1 y1
            xy[k] = _mm_movelh_ps (x, y);                                 // [xL, xR, yL, yR]
            x = y;
        }
        return x;
       #else
        return { states[0].process (coeffs, x.l), states[1].process (coeffs, x.r) };
       #endif
    }

    /** n samples of each channel through the cascade, from in to out (which may be the
        same arrays). */
    inline void processBlock (const float* inL, const float* inR, float* outL, float* outR, int n) noexcept
    {
        processBlock (inL, inR, n, [outL, outR] (int i, float l, float r) noexcept
        {
            outL[i] = l;
            outR[i] = r;
        });
    }

    /** n samples of each channel through the cascade; sink (i, left, right), or sink (i,
        frame) where it takes a Frame, receives the filtered samples in order. Section k
        works on sample i - k while section 0 takes sample i, so the seven sections of one
        step do not wait for each other (and the sink's own serial work overlaps them);
        every section still sees its samples in order, so the results are those of
        process(). The sink may overwrite input samples it has been handed. */
    template <typename Sink>
    inline void processBlock (const float* inL, const float* inR, int n, Sink&& sink) noexcept
    {
        auto output = [&sink] (int i, Frame y) noexcept
        {
            if constexpr (std::is_invocable_v<Sink&, int, float, float>)
                sink (i, left (y), right (y));
            else
                sink (i, y);
        };

       #if QUORVEL_STEREO_TILT_SSE
        if (n < sections)
        {
            for (int i = 0; i < n; ++i)
                output (i, process (frame (inL[i], inR[i])));
            return;
        }

        // pending[k]: the input that section k takes at the next step (from section k - 1).
        __m128 pending[sections];

        auto section = [this] (int k, __m128 x) noexcept
        {
            const __m128 products = _mm_mul_ps (xy[k], b1a1[k]);
            const __m128 sum = _mm_add_ps (_mm_mul_ps (b0[k], x), products);
            const __m128 y = _mm_sub_ps (sum, _mm_movehl_ps (products, products));
            xy[k] = _mm_movelh_ps (x, y);
            return y;
        };

        auto input = [inL, inR] (int i) noexcept { return frame (inL[i], inR[i]); };

        // Filling: at step s, sections 0..s are busy.
        for (int s = 0; s < sections - 1; ++s)
        {
            __m128 next[sections];
            next[0] = input (s);
            for (int k = 0; k <= s; ++k)
                next[k + 1] = section (k, k == 0 ? next[0] : pending[k]);
            for (int k = 1; k <= s + 1; ++k)
                pending[k] = next[k];
        }

        // Steady state: all seven sections busy, each on its own sample. Two sections share
        // a register ([k left, k right, k+1 left, k+1 right]; the eighth is a dummy with zero
        // coefficients). Section k's input is section k-1's previous output, which is
        // also its state y1, so the inputs come from the y1 registers shifted by a section.
        {
            const __m128 zero = _mm_setzero_ps();
            __m128 x1[groups], y1[groups];
            for (int j = 0; j < groups; ++j)
            {
                const __m128 lo = xy[2 * j];
                const __m128 hi = 2 * j + 1 < sections ? xy[2 * j + 1] : zero;
                x1[j] = _mm_movelh_ps (lo, hi);
                y1[j] = _mm_movehl_ps (hi, lo);
            }

            for (int s = sections - 1; s < n; ++s)
            {
                const __m128 x0 = _mm_movelh_ps (input (s), y1[0]);                    // [in, y0]
                const __m128 xA = _mm_shuffle_ps (y1[0], y1[1], _MM_SHUFFLE (1, 0, 3, 2)); // [y1, y2]
                const __m128 xB = _mm_shuffle_ps (y1[1], y1[2], _MM_SHUFFLE (1, 0, 3, 2)); // [y3, y4]
                const __m128 xC = _mm_movehl_ps (y1[2], y1[2]);                          // [y5, -]

                const __m128 y0n = _mm_sub_ps (_mm_add_ps (_mm_mul_ps (groupB0[0], x0), _mm_mul_ps (groupB1[0], x1[0])), _mm_mul_ps (groupA1[0], y1[0]));
                const __m128 yAn = _mm_sub_ps (_mm_add_ps (_mm_mul_ps (groupB0[1], xA), _mm_mul_ps (groupB1[1], x1[1])), _mm_mul_ps (groupA1[1], y1[1]));
                const __m128 yBn = _mm_sub_ps (_mm_add_ps (_mm_mul_ps (groupB0[2], xB), _mm_mul_ps (groupB1[2], x1[2])), _mm_mul_ps (groupA1[2], y1[2]));
                const __m128 yCn = _mm_sub_ps (_mm_add_ps (_mm_mul_ps (groupB0[3], xC), _mm_mul_ps (groupB1[3], x1[3])), _mm_mul_ps (groupA1[3], y1[3]));

                x1[0] = x0; x1[1] = xA; x1[2] = xB; x1[3] = xC;
                y1[0] = y0n; y1[1] = yAn; y1[2] = yBn; y1[3] = yCn;
                output (s - (sections - 1), yCn);
            }

            for (int j = 0; j < groups; ++j)
            {
                xy[2 * j] = _mm_movelh_ps (x1[j], y1[j]);
                if (2 * j + 1 < sections)
                    xy[2 * j + 1] = _mm_movehl_ps (y1[j], x1[j]);
            }

            for (int k = 1; k < sections; ++k)
                pending[k] = _mm_movehl_ps (xy[k - 1], xy[k - 1]); // section k-1's last output
        }

        // Draining: at step n + d, sections d + 1..6 are busy.
        for (int d = 0; d < sections - 1; ++d)
        {
            __m128 next[sections];
            for (int k = d + 1; k < sections; ++k)
                next[k] = section (k, pending[k]);
            for (int k = d + 2; k < sections; ++k)
                pending[k] = next[k - 1];
            output (n - (sections - 1) + d, next[sections - 1]);
        }
       #else
        for (int i = 0; i < n; ++i)
            output (i, process (frame (inL[i], inR[i])));
       #endif
    }

private:
   #if QUORVEL_STEREO_TILT_SSE
    static constexpr int groups = (sections + 1) / 2;

    __m128 b0[sections];
    __m128 b1a1[sections];
    __m128 xy[sections];
    __m128 groupB0[groups], groupB1[groups], groupA1[groups];
   #else
    TiltCoeffs coeffs;
    TiltState states[2];
   #endif
};

} // namespace quorvel
