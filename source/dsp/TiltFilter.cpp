/*
 * Designs the seven sections of the tilt cascade for a tilt and a sample rate, writing into a
 * TiltCoeffs that TiltState::process or StereoTilt runs. Each section places a zero at fc/k and a
 * pole at fc*k via the bilinear transform, and section 0 also carries the overall gain.
 */
#include "TiltFilter.h"

#include <algorithm>
#include <cmath>

namespace quorvel
{

const float tiltCentres[TiltCoeffs::numSections] = {
    24.568405f, 65.90956f, 176.8153f, 474.3417f, 1272.5144f, 3413.7693f, 9158.105f
};

void makeTiltCoeffs (float tilt, double sampleRate, TiltCoeffs* out) noexcept
{
    // Too small to hear: the defaults b0 1, b1 0, a1 0 pass each sample unchanged.
    if (tilt < 0.0005f)
    {
        *out = TiltCoeffs {};
        return;
    }

    constexpr float pi = 3.1415927f;
    constexpr float sectionGainDb = 4.285714f;   // 30/7 dB per band at full tilt
    constexpr float overallGainDb = -16.249693f; // pulls the response through 0 dB near 632 Hz

    const float fs = (float) sampleRate;
    const float g = std::pow (10.0f, (sectionGainDb * tilt) / 20.0f);
    // Tilt 1 gives g ≈ 1.638 and k ≈ 1.28, so each pole sits g times above its zero.
    const float k = std::sqrt (g);
    const float fmax = 0.45f * fs;

    for (int i = 0; i < TiltCoeffs::numSections; ++i)
    {
        const float fc = tiltCentres[i];
        // Capping both below Nyquist keeps tan finite.
        const float fz = std::min (fc / k, fmax);
        const float fp = std::min (fc * k, fmax);
        const float kz = 1.0f / std::tan (pi * fz / fs);
        const float kp = 1.0f / std::tan (pi * fp / fs);

        auto& s = out->sections[i];
        s.b0 = (1.0f + kz) / (1.0f + kp);
        s.b1 = (1.0f - kz) / (1.0f + kp);
        s.a1 = (1.0f - kp) / (1.0f + kp);
    }

    // Scaling only section 0's numerator scales the whole cascade's output by G.
    const float G = std::pow (10.0f, (overallGainDb * tilt) / 20.0f);
    out->sections[0].b0 *= G;
    out->sections[0].b1 *= G;
}

} // namespace quorvel
