#pragma once

namespace quorvel
{

constexpr int trafoTableSize = 256;

/** Transfer curve of the saturation stage for magnitudes 0..1; entry k belongs to k/255. */
extern const double trafoTable[trafoTableSize];

/** The curve at a, linearly interpolated, odd-symmetric; |a| >= 1 gives the last entry,
    and so does an argument that is not a number, which must never reach the index.
    Written with values only (no std::min or std::abs references), so that loops over it
    can be vectorised. */
inline double trafoCurve (double a) noexcept
{
    const double m = a < 0.0 ? -a : a;
    const double u = (m < 1.0 ? m : 1.0) * 255.0; // false for NaN: the top of the table
    const int i0 = (int) u;                       // u >= 0, so truncation is floor
    const int i1 = (i0 < trafoTableSize - 2 ? i0 : trafoTableSize - 2) + 1;
    const double f = u - (double) i0;
    const double t = (1.0 - f) * trafoTable[i0] + f * trafoTable[i1];
    return a < 0.0 ? -t : t;
}

} // namespace quorvel
