// Loops of the chain that are written differently from the formula they stand for, against
// that formula, bit for bit: the envelope as the larger of its two candidates, and the
// output peak taken four at a time.

#include <gtest/gtest.h>

#include "Noise.h"
#include "dsp/ChainKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
    bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }
}

TEST (ChainKernels, StereoEnvelopeIsTheAttackOrReleaseChoice)
{
    // The saturation stage's coefficients at several rates, and a pair of equal ones.
    struct Coeffs { float attack, release; };
    std::vector<Coeffs> pairs { { 0.5f, 0.5f } };
    for (float rate : { 8000.0f, 44100.0f, 48000.0f, 192000.0f, 768000.0f })
        pairs.push_back ({ std::exp (-1.0f / (0.0002f * rate)), std::exp (-1.0f / (0.02f * rate)) });

    for (const auto& c : pairs)
    {
        brommel_test::Noise random (2024u);
        quorvel::chain::StereoEnvelope envelope (0.0f, 0.3f, c.attack, c.release);
        float plain[2] = { 0.0f, 0.3f };

        for (int i = 0; i < 20000; ++i)
        {
            // Levels jump, repeat and fall to 0, so both branches and their boundary are taken.
            float e[2];
            for (int ch = 0; ch < 2; ++ch)
            {
                const float u = random();
                e[ch] = u < -0.8f ? 0.0f : (u > 0.8f ? plain[ch] : std::abs (random()) * (u > 0.0f ? 1.0f : 1.0e-3f));
            }

            envelope.step (quorvel::StereoTilt::frame (e[0], e[1]));
            for (int ch = 0; ch < 2; ++ch)
                plain[ch] = e[ch] + (plain[ch] - e[ch]) * (plain[ch] < e[ch] ? c.attack : c.release);

            ASSERT_TRUE (sameBits (envelope.left(), plain[0]) && sameBits (envelope.right(), plain[1]))
                << "step " << i << " with coefficients " << c.attack << " / " << c.release;
        }
    }
}

TEST (ChainKernels, PeakOfIsTheRunningMaximum)
{
    brommel_test::Noise random (2024u);
    for (int n : { 0, 1, 3, 4, 5, 63, 64, 512 })
        for (bool withNan : { false, true })
        {
            std::vector<float> x ((size_t) n);
            for (float& v : x)
                v = random() * (random() > 0.9f ? 4.0f : 1.0f);
            if (withNan && n > 2)
                x[(size_t) n / 2] = std::numeric_limits<float>::quiet_NaN();

            for (float from : { 0.0f, 0.5f })
            {
                float running = from;
                for (float v : x)
                    running = std::max (running, std::abs (v));
                EXPECT_TRUE (sameBits (quorvel::chain::peakOf (x.data(), n, from), running)) << n << " samples from " << from;
            }
        }
}
