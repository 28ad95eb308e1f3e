#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define QUORVEL_FASTMATH_SSE2 1
#else
 #define QUORVEL_FASTMATH_SSE2 0
#endif

namespace quorvel
{

/** Inline single-precision log10 and 10^x for the block loops of the signal chain.

    They are written without branches, tables or library calls so that a loop over
    a chunk of samples vectorises, and they stay within about one ulp of the C
    library's log10f and powf (10, x) for the arguments the chain uses. */
namespace fastmath
{
    inline std::uint32_t bitsOf (float x) noexcept
    {
        std::uint32_t i;
        std::memcpy (&i, &x, sizeof (i));
        return i;
    }

    inline float floatOf (std::uint32_t i) noexcept
    {
        float x;
        std::memcpy (&x, &i, sizeof (x));
        return x;
    }

    /** log10 (x) for a positive, normal, finite x (no checks: callers clamp to 1e-9 or
        more). The mantissa is reduced to [sqrt(1/2), sqrt(2)); log(1 + f) is evaluated
        as 2 atanh (f / (2 + f)) and split so that the scaling by 1/ln(10) loses nothing. */
    inline float log10 (float x) noexcept
    {
        constexpr float ivln10hi  =  4.3432617188e-01f; // 1/ln(10), high bits
        constexpr float ivln10lo  = -3.1689971365e-05f; // 1/ln(10) - ivln10hi
        constexpr float log10_2hi =  3.0102920532e-01f; // log10(2), high bits
        constexpr float log10_2lo =  7.9034151668e-07f; // log10(2) - log10_2hi
        constexpr float lg1 = 0.66666662693f;
        constexpr float lg2 = 0.40000972152f;
        constexpr float lg3 = 0.28498786688f;
        constexpr float lg4 = 0.24279078841f;

        std::uint32_t ix = bitsOf (x);
        ix += 0x3f800000u - 0x3f3504f3u;
        const int k = (int) (ix >> 23) - 0x7f;
        ix = (ix & 0x007fffffu) + 0x3f3504f3u;

        const float f = floatOf (ix) - 1.0f;
        const float s = f / (2.0f + f);
        const float z = s * s;
        const float w = z * z;
        const float t1 = w * (lg2 + w * lg4);
        const float t2 = z * (lg1 + w * lg3);
        const float R = t2 + t1;
        const float hfsq = 0.5f * f * f;

        const float hi = floatOf (bitsOf (f - hfsq) & 0xfffff000u);
        const float lo = f - hi - hfsq + s * (hfsq + R);
        const float dk = (float) k;
        return dk * log10_2lo + (lo + hi) * ivln10lo + lo * ivln10hi + hi * ivln10hi + dk * log10_2hi;
    }

    /** scale * log2 (x) for a positive, normal, finite x, to an absolute error of about
        1e-7 * scale: one polynomial without a division, so that a serial loop whose next
        sample waits for the result waits less than for log10 above. Exact 0 at x = 1.
        The scale is folded into the coefficients, which saves a multiplication in the
        chain of dependent operations. */
    struct ScaledLog2
    {
        explicit ScaledLog2 (float scale) noexcept
            : s (scale),
              c0 (1.44269499f * scale), c1 (-0.721352931f * scale),
              c2 (0.480916708f * scale), c3 (-0.360225182f * scale),
              c4 (0.287288882f * scale), c5 (-0.249271822f * scale),
              c6 (0.232652579f * scale), c7 (-0.142759734f * scale)
        {}

        /** The exponent's share, scale * e, which is known early; the caller may combine it
            with other terms before it adds the mantissa's share. */
        inline float exponentPart (float x) noexcept
        {
           #if QUORVEL_FASTMATH_SSE2
            // The bit operations stay in the vector register that holds x: moving a value
            // to an integer register and back costs more than the operations themselves.
            const __m128i ix = _mm_add_epi32 (_mm_castps_si128 (_mm_set_ss (x)), _mm_set1_epi32 (0x3f800000 - 0x3f3504f3));
            const __m128i e = _mm_sub_epi32 (_mm_srli_epi32 (ix, 23), _mm_set1_epi32 (0x7f));
            return s * _mm_cvtss_f32 (_mm_cvtepi32_ps (e));
           #else
            std::uint32_t ix = bitsOf (x) + (0x3f800000u - 0x3f3504f3u);
            return s * (float) ((int) (ix >> 23) - 0x7f);
           #endif
        }

        /** The mantissa's share, scale * log2 (m) with m = x / 2^e in [sqrt(1/2), sqrt(2)). */
        inline float mantissaPart (float x) noexcept
        {
           #if QUORVEL_FASTMATH_SSE2
            const __m128i ix = _mm_add_epi32 (_mm_castps_si128 (_mm_set_ss (x)), _mm_set1_epi32 (0x3f800000 - 0x3f3504f3));
            const __m128i m = _mm_add_epi32 (_mm_and_si128 (ix, _mm_set1_epi32 (0x007fffff)), _mm_set1_epi32 (0x3f3504f3));
            const float f = _mm_cvtss_f32 (_mm_castsi128_ps (m)) - 1.0f;
           #else
            std::uint32_t ix = bitsOf (x) + (0x3f800000u - 0x3f3504f3u);
            ix = (ix & 0x007fffffu) + 0x3f3504f3u;
            const float f = floatOf (ix) - 1.0f;
           #endif

            // log2 (1 + f) = f q (f) on [sqrt(1/2) - 1, sqrt(2) - 1], q near-minimax of
            // degree 7, evaluated in pairs to keep the dependent chain short
            const float f2 = f * f;
            const float f4 = f2 * f2;
            const float q = ((c0 + c1 * f) + (c2 + c3 * f) * f2) + ((c4 + c5 * f) + (c6 + c7 * f) * f2) * f4;
            return f * q;
        }

        inline float operator() (float x) noexcept { return exponentPart (x) + mantissaPart (x); }

        float s, c0, c1, c2, c3, c4, c5, c6, c7;
    };

    /** 10^q for q in about -37..38 (clamped there). q is split as n log10(2) + r with
        |r| <= log10(2)/2, 10^r = e^(r ln 10) comes from a polynomial and 2^n from the
        exponent bits. */
    inline float exp10 (float q) noexcept
    {
        constexpr float log2of10 = 3.3219280949f;
        constexpr float log10_2hi = 3.0102920532e-01f; // 12 significant bits: n * hi is exact
        constexpr float log10_2lo = 7.9034151668e-07f;
        constexpr float ln10 = 2.3025850930f;

        // Written so that a NaN lands on a bound too: the conversion to int below must never see one.
        q = q > -37.5f ? q : -37.5f;
        q = q < 38.0f ? q : 38.0f;

        // round to nearest; q * log2of10 lies well inside the range where this is exact
        const float nf = (float) (int) (q * log2of10 + (q < 0.0f ? -0.5f : 0.5f));
        const float r = (q - nf * log10_2hi) - nf * log10_2lo;
        const float z = r * ln10; // |z| <= 0.35

        // e^z, Taylor to z^8 (remainder below 2^-27 relative on |z| <= 0.35)
        float p = 1.0f / 40320.0f;
        p = p * z + 1.0f / 5040.0f;
        p = p * z + 1.0f / 720.0f;
        p = p * z + 1.0f / 120.0f;
        p = p * z + 1.0f / 24.0f;
        p = p * z + 1.0f / 6.0f;
        p = p * z + 0.5f;
        p = p * z + 1.0f;
        p = p * z + 1.0f;

        return p * floatOf ((std::uint32_t) ((int) nf + 127) << 23);
    }
}

} // namespace quorvel
