// The two-channel tilt runner against the one-channel cascade: the same samples must come
// out to the bit, whatever the block length (the block runner staggers the sections and
// has separate paths for filling, the steady state, draining and short blocks).

#include <gtest/gtest.h>

#include "Noise.h"
#include "dsp/StereoTilt.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
struct TiltRun
{
    float tilt;
    double rate;
    std::vector<int> blocks;
};

class StereoTiltMatchesCascade : public ::testing::TestWithParam<TiltRun> {};

TEST_P (StereoTiltMatchesCascade, BitForBit)
{
    const TiltRun& run = GetParam();
    quorvel::TiltCoeffs coeffs;
    quorvel::makeTiltCoeffs (run.tilt, run.rate, &coeffs);

    quorvel::TiltState single[2];   // the plain cascade, one channel at a time
    quorvel::TiltState stereo[2];   // the state the two-channel runner loads and stores

    brommel_test::Noise noise (99u);

    int sample = 0;
    for (int pass = 0; pass < 3; ++pass)
    {
        for (int n : run.blocks)
        {
            std::vector<float> l ((size_t) n), r ((size_t) n);
            for (int i = 0; i < n; ++i)
            {
                l[(size_t) i] = noise();
                r[(size_t) i] = 0.3f * std::sin (0.05f * (float) (sample + i));
            }

            std::vector<float> expectedL (l), expectedR (r);
            for (int i = 0; i < n; ++i)
            {
                expectedL[(size_t) i] = single[0].process (coeffs, l[(size_t) i]);
                expectedR[(size_t) i] = single[1].process (coeffs, r[(size_t) i]);
            }

            quorvel::StereoTilt runner (coeffs, stereo);
            if (pass == 1)
            {
                runner.processBlock (l.data(), r.data(), l.data(), r.data(), n); // in place
            }
            else if (pass == 2)
            {
                for (int i = 0; i < n; ++i)
                    runner.process (l[(size_t) i], r[(size_t) i]);
            }
            else
            {
                std::vector<float> outL ((size_t) n), outR ((size_t) n);
                runner.processBlock (l.data(), r.data(), outL.data(), outR.data(), n);
                l = outL;
                r = outR;
            }
            runner.store (stereo);

            for (int i = 0; i < n; ++i)
            {
                ASSERT_EQ (l[(size_t) i], expectedL[(size_t) i]) << "left, block of " << n << ", sample " << i;
                ASSERT_EQ (r[(size_t) i], expectedR[(size_t) i]) << "right, block of " << n << ", sample " << i;
            }
            ASSERT_EQ (std::memcmp (&single[0], &stereo[0], sizeof (single[0])), 0) << "left state after a block of " << n;
            ASSERT_EQ (std::memcmp (&single[1], &stereo[1], sizeof (single[1])), 0) << "right state after a block of " << n;
            sample += n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Blocks, StereoTiltMatchesCascade,
                          ::testing::Values (TiltRun { 0.5f, 48000.0, { 64, 64, 64 } },
                                             TiltRun { 1.0f, 44100.0, { 1, 2, 5, 6, 7, 8, 13, 63, 65 } },
                                             TiltRun { 0.7f, 8000.0, { 200, 3, 6, 7 } },
                                             TiltRun { 0.0f, 192000.0, { 64, 9 } }));
} // namespace
