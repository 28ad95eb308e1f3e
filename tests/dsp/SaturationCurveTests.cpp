#include <gtest/gtest.h>

#include "dsp/SaturationCurve.h"

#include <limits>

using quorvel::trafoCurve;
using quorvel::trafoTable;

TEST (SaturationCurve, TableShape)
{
    EXPECT_EQ (trafoTable[0], -0.000012846);
    EXPECT_EQ (trafoTable[48], 0.188224838);
    EXPECT_EQ (trafoTable[76], 0.261654633);
    EXPECT_EQ (trafoTable[255], 0.247926361);

    // Rises to its maximum at entry 76, then falls slowly.
    for (int k = 1; k <= 76; ++k)
        EXPECT_GT (trafoTable[k], trafoTable[k - 1]) << k;
    for (int k = 77; k < quorvel::trafoTableSize; ++k)
        EXPECT_LT (trafoTable[k], trafoTable[k - 1]) << k;
}

TEST (SaturationCurve, LookupInterpolatesAndIsOdd)
{
    const double mid01 = 0.5 * (trafoTable[0] + trafoTable[1]);
    const double quarter100 = 0.75 * trafoTable[100] + 0.25 * trafoTable[101];

    struct Case { double a, expected; };
    const Case cases[] = {
        { 0.0, trafoTable[0] },
        { 0.5 / 255.0, mid01 },
        { -0.5 / 255.0, -mid01 },
        { 100.25 / 255.0, quarter100 },
        { 254.5 / 255.0, 0.5 * (trafoTable[254] + trafoTable[255]) },
        { 1.0, trafoTable[255] },   // the top of the table, no read past its end
        { 7.5, trafoTable[255] },
        { -1.0, -trafoTable[255] },
        { -40.0, -trafoTable[255] },
        // Arguments that are not numbers land on the top of the table, never outside it.
        { std::numeric_limits<double>::infinity(), trafoTable[255] },
        { -std::numeric_limits<double>::infinity(), -trafoTable[255] },
        { std::numeric_limits<double>::quiet_NaN(), trafoTable[255] },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (trafoCurve (c.a), c.expected, 1e-15) << c.a;
}

// The ratio T(x)/x that the saturation stage uses as its gain.
TEST (SaturationCurve, GainFigures)
{
    struct Case { double x, ratio, tolerance; };
    const Case cases[] = { { 0.0002, 0.94, 0.005 }, { 0.001, 0.99, 0.005 }, { 0.25, 0.95, 0.005 }, { 0.5, 0.51, 0.01 } };

    for (const auto& c : cases)
        EXPECT_NEAR (trafoCurve (c.x) / c.x, c.ratio, c.tolerance) << c.x;

    for (double x = 0.005; x <= 0.19; x += 0.001)
        EXPECT_NEAR (trafoCurve (x) / x, 1.0, 3e-4) << x;
}
