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
