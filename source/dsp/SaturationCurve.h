#pragma once

#include <algorithm>
#include <cmath>

namespace quorvel
{

constexpr int trafoTableSize = 256;

/** Transfer curve of the saturation stage for magnitudes 0..1; entry k belongs to k/255. */
extern const double trafoTable[trafoTableSize];

/** The curve at a, linearly interpolated, odd-symmetric; |a| >= 1 gives the last entry. */
inline double trafoCurve (double a) noexcept
{
    const double u = std::min (std::abs (a), 1.0) * 255.0;
    const int i0 = (int) u;  // u >= 0, so truncation is floor
    const int i1 = std::min (i0, trafoTableSize - 2) + 1;
    const double f = u - i0;
    const double t = (1.0 - f) * trafoTable[i0] + f * trafoTable[i1];
    return a < 0.0 ? -t : t;
}

} // namespace quorvel
