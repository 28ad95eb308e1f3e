#pragma once

// Deterministic white noise for the tests, from a linear congruential generator: the same
// numbers on every machine. Plain C++, so the DSP tests use it too.

#include <cstdint>

namespace brommel_test
{
    /** Deterministic white noise in -amplitude..amplitude. */
    struct Noise
    {
        explicit Noise (uint32_t seed = 12345u, float amplitude = 1.0f) : state (seed), gain (amplitude) {}

        float operator()()
        {
            state = state * 1664525u + 1013904223u;
            return gain * ((float) (state >> 8) / 8388608.0f - 1.0f);
        }

        uint32_t state;
        float gain;
    };
}
