#include <gtest/gtest.h>

#include "Noise.h"
#include "dsp/TiltFilter.h"

#include <cmath>
#include <complex>

namespace
{
    using quorvel::TiltCoeffs;

    TiltCoeffs design (float tilt, double sampleRate)
    {
        TiltCoeffs c;
        c.sections[3].b0 = 5.0f; // garbage that the design must overwrite
        quorvel::makeTiltCoeffs (tilt, sampleRate, &c);
        return c;
    }

    // |H(e^jw)| of the seven-section cascade in dB, evaluated in double.
    double responseDb (const TiltCoeffs& c, double hz, double sampleRate)
    {
        const auto zInv = std::polar (1.0, -2.0 * M_PI * hz / sampleRate);
        std::complex<double> h { 1.0, 0.0 };

        for (const auto& s : c.sections)
            h *= ((double) s.b0 + (double) s.b1 * zInv) / (1.0 + (double) s.a1 * zInv);

        return 20.0 * std::log10 (std::abs (h));
    }
}

TEST (TiltFilter, BelowTheSmallestTiltTheRecordIsTheIdentity)
{
    for (double rate : { 8000.0, 48000.0, 192000.0 })
        for (float tilt : { 0.0f, 0.0001f, 0.000499f, -0.3f })
        {
            const auto c = design (tilt, rate);
            for (const auto& s : c.sections)
            {
                EXPECT_EQ (s.b0, 1.0f) << tilt;
                EXPECT_EQ (s.b1, 0.0f) << tilt;
                EXPECT_EQ (s.a1, 0.0f) << tilt;
            }
        }
}

TEST (TiltFilter, SmallestDesignedTiltIsAlmostUnity)
{
    const auto c = design (0.0005f, 48000.0);
    EXPECT_NE (c.sections[0].b0, 1.0f); // designed, not the identity

    for (double hz : { 20.0, 632.0, 20000.0 })
        EXPECT_NEAR (responseDb (c, hz, 48000.0), 0.0, 0.02) << hz;
}

// Response figures of the cascade at 48 kHz; for tilt 0.5 every figure is halved.
TEST (TiltFilter, ResponseAt48kHz)
{
    struct Point { double hz, dbAtFullTilt; };
    const Point points[] = { { 5.0, -16.0 },   { 20.0, -14.1 },     { 100.0, -8.0 },    { 632.0, 0.0 },
                             { 1000.0, 2.0 },  { 10000.0, 12.3 },   { 15000.0, 14.1 },  { 23000.0, 15.2 } };

    for (float tilt : { 1.0f, 0.5f })
    {
        const auto c = design (tilt, 48000.0);
        for (const auto& p : points)
            EXPECT_NEAR (responseDb (c, p.hz, 48000.0), p.dbAtFullTilt * tilt, 0.05) << tilt << " at " << p.hz << " Hz";
    }
}

TEST (TiltFilter, GainAtZeroHertzIsTheOverallGain)
{
    for (double rate : { 8000.0, 44100.0, 48000.0, 192000.0 })
        for (float tilt : { 0.0005f, 0.25f, 0.7f, 1.0f })
            EXPECT_NEAR (responseDb (design (tilt, rate), 0.0, rate), -16.249693 * tilt, 0.001) << tilt << " at " << rate;
}

// Pre-warping keeps each corner where it was designed, so the low and middle
// bands hardly depend on the rate the cascade runs at.
TEST (TiltFilter, LowAndMiddleBandsDoNotDependOnTheRate)
{
    const auto reference = design (1.0f, 48000.0);

    for (double rate : { 44100.0, 96000.0, 176400.0 })
    {
        const auto c = design (1.0f, rate);
        for (double hz : { 20.0, 100.0, 632.0, 1000.0 })
            EXPECT_NEAR (responseDb (c, hz, rate), responseDb (reference, hz, 48000.0), 0.02) << rate << " at " << hz;
    }
}

TEST (TiltFilter, ClampedCornersAt8kHzStayFiniteAndStable)
{
    for (float tilt : { 0.7f, 1.0f })
    {
        const auto c = design (tilt, 8000.0);

        for (const auto& s : c.sections)
        {
            EXPECT_TRUE (std::isfinite (s.b0) && std::isfinite (s.b1) && std::isfinite (s.a1));
            EXPECT_LT (std::abs (s.a1), 1.0f); // pole inside the unit circle
        }

        // Zero and pole of the top section both reach 0.45 fs: it cancels to an all-pass of gain 1.
        EXPECT_FLOAT_EQ (c.sections[6].b0, 1.0f);
        EXPECT_FLOAT_EQ (c.sections[6].b1, c.sections[6].a1);

        // Loud noise for a second, then silence: the output stays bounded and dies away.
        quorvel::TiltState state;
        brommel_test::Noise loud (1u, 4.0f);
        float peak = 0.0f, last = 1.0f;
        for (int i = 0; i < 16000; ++i)
        {
            const float x = i < 8000 ? loud() : 0.0f;
            const float y = state.process (c, x);
            ASSERT_TRUE (std::isfinite (y));
            peak = std::max (peak, std::abs (y));
            last = std::abs (y);
        }
        EXPECT_LT (peak, 40.0f);
        EXPECT_LT (last, 1.0e-6f);
    }
}

// Running the sections on a steady sine gives the amplitude the design promises:
// this checks the running order and the sign of the feedback term.
TEST (TiltFilter, RunningTheCascadeMatchesItsResponse)
{
    const double rate = 48000.0;
    const auto c = design (1.0f, rate);

    for (double hz : { 100.0, 1000.0, 10000.0 })
    {
        // Whole periods of each frequency fit into the measured second, so the
        // mean square of a unit sine is exactly 1/2 times the squared gain.
        quorvel::TiltState state;
        double sumSquares = 0.0;
        for (int i = 0; i < 96000; ++i)
        {
            const double y = state.process (c, (float) std::sin (2.0 * M_PI * hz * i / rate));
            if (i >= 48000)
                sumSquares += y * y;
        }
        EXPECT_NEAR (10.0 * std::log10 (2.0 * sumSquares / 48000.0), responseDb (c, hz, rate), 0.01) << hz;
    }
}
