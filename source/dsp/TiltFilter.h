#pragma once

namespace quorvel
{

/** Coefficients of the seven first-order shelving sections that tilt a spectrum:
    per section b0, b1, a1 (a1 applied with a minus sign). */
struct TiltCoeffs
{
    static constexpr int numSections = 7;

    struct Section
    {
        float b0 = 1.0f, b1 = 0.0f, a1 = 0.0f;
    };

    Section sections[numSections];
};

/** State of one channel of the tilt cascade: previous input and output of each section. */
struct TiltState
{
    float x1[TiltCoeffs::numSections] {};
    float y1[TiltCoeffs::numSections] {};

    void clear() noexcept { *this = TiltState {}; }

    /** Runs one sample through all seven sections. */
    inline float process (const TiltCoeffs& c, float x) noexcept
    {
        for (int k = 0; k < TiltCoeffs::numSections; ++k)
        {
            const auto& s = c.sections[k];
            const float y = s.b0 * x + s.b1 * x1[k] - s.a1 * y1[k];
            x1[k] = x;
            y1[k] = y;
            x = y;
        }
        return x;
    }
};

/** The side-chain tilt: about 10*tilt dB per decade, 0 dB near 632 Hz.
    tilt is 0..1; below 0.0005 the identity is written. Allocates nothing. */
void makeTiltCoeffs (float tilt, double sampleRate, TiltCoeffs* out) noexcept;

/** A tilt design kept from one block to the next and made again only when the tilt or
    the rate changed: designing costs fourteen tangents, and the same arguments always
    give the same coefficients. */
class TiltDesign
{
public:
    const TiltCoeffs& design (float tilt, double sampleRate) noexcept
    {
        if (! (tilt == designedTilt && sampleRate == designedRate)) // a NaN never matches
        {
            makeTiltCoeffs (tilt, sampleRate, &coeffs);
            designedTilt = tilt;
            designedRate = sampleRate;
        }
        return coeffs;
    }

private:
    float designedTilt = 0.0f;
    double designedRate = 0.0; // no rate: the first call designs
    TiltCoeffs coeffs;
};

/** Geometric centres of the seven bands between 15 Hz and 15 kHz. */
extern const float tiltCentres[TiltCoeffs::numSections];

} // namespace quorvel
