#pragma once

#include "TiltFilter.h"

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
       #if QUORVEL_STEREO_TILT_SSE
        __m128 x = _mm_unpacklo_ps (_mm_set_ss (left), _mm_set_ss (right)); // [l, r, 0, 0]

        for (int k = 0; k < sections; ++k)
        {
            const __m128 products = _mm_mul_ps (xy[k], b1a1[k]);        // [b1 x1L, b1 x1R, a1 y1L, a1 y1R]
            const __m128 sum = _mm_add_ps (_mm_mul_ps (b0[k], x), products); // b0 x + b1 x1
            const __m128 y = _mm_sub_ps (sum, _mm_movehl_ps (products, products)); // ... - a1 y1
            xy[k] = _mm_movelh_ps (x, y);                                 // [xL, xR, yL, yR]
            x = y;
        }

        left = _mm_cvtss_f32 (x);
        right = _mm_cvtss_f32 (_mm_shuffle_ps (x, x, _MM_SHUFFLE (1, 1, 1, 1)));
       #else
        left = states[0].process (coeffs, left);
        right = states[1].process (coeffs, right);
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

    /** n samples of each channel through the cascade; sink (i, left, right) receives the
        filtered samples in order. Section k works on sample i - k while section 0 takes
        sample i, so the seven sections of one step do not wait for each other (and the
        sink's own serial work overlaps them); every section still sees its samples in
        order, so the results are those of process(). The sink may overwrite input
        samples it has been handed. */
    template <typename Sink>
    inline void processBlock (const float* inL, const float* inR, int n, Sink&& sink) noexcept
    {
       #if QUORVEL_STEREO_TILT_SSE
        if (n < sections)
        {
            for (int i = 0; i < n; ++i)
            {
                float l = inL[i], r = inR[i];
                process (l, r);
                sink (i, l, r);
            }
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

        auto input = [inL, inR] (int i) noexcept { return _mm_unpacklo_ps (_mm_set_ss (inL[i]), _mm_set_ss (inR[i])); };

        auto output = [&sink] (int i, __m128 y) noexcept
        {
            sink (i, _mm_cvtss_f32 (y), _mm_cvtss_f32 (_mm_shuffle_ps (y, y, _MM_SHUFFLE (1, 1, 1, 1))));
        };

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

        // Steady state: all seven sections busy, each on its own sample.
        for (int s = sections - 1; s < n; ++s)
        {
            const __m128 y0 = section (0, input (s));
            const __m128 y1 = section (1, pending[1]);
            const __m128 y2 = section (2, pending[2]);
            const __m128 y3 = section (3, pending[3]);
            const __m128 y4 = section (4, pending[4]);
            const __m128 y5 = section (5, pending[5]);
            const __m128 y6 = section (6, pending[6]);
            pending[1] = y0;
            pending[2] = y1;
            pending[3] = y2;
            pending[4] = y3;
            pending[5] = y4;
            pending[6] = y5;
            output (s - (sections - 1), y6);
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
            sink (i, states[0].process (coeffs, inL[i]), states[1].process (coeffs, inR[i]));
       #endif
    }

private:
   #if QUORVEL_STEREO_TILT_SSE
    __m128 b0[sections];
    __m128 b1a1[sections];
    __m128 xy[sections];
   #else
    TiltCoeffs coeffs;
    TiltState states[2];
   #endif
};

} // namespace quorvel
