#include <gtest/gtest.h>

#include "dsp/TiltFilter.h"

TEST (TiltFilter, BelowThresholdIsIdentity)
{
    for (float tilt : { 0.0f, 0.0001f, 0.000499f })
    {
        quorvel::TiltCoeffs c;
        c.sections[3].b0 = 5.0f;
        quorvel::makeTiltCoeffs (tilt, 48000.0, &c);
        for (const auto& s : c.sections)
        {
            EXPECT_EQ (s.b0, 1.0f);
            EXPECT_EQ (s.b1, 0.0f);
            EXPECT_EQ (s.a1, 0.0f);
        }
    }
}
