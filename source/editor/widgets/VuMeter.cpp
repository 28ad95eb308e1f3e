/*
 * Draws a needle meter whose scale, marks and needle all come from one mapping of a 0..1 fraction
 * onto a 104° arc centred on straight up. needleAngleDegrees turns the reading into the needle's
 * angle, with a separate line for gain reduction; titleFor picks the caption, and mode drives both
 * choices. All geometry comes from the size at paint time. The pivot sits 26 px above the face
 * bottom, and the arc radius is 0.62 of the face height.
 */
#include "VuMeter.h"

#include "BrommelLookAndFeel.h"

#include <cmath>

namespace
{
    struct Mark
    {
        const char* label;
        // Position along the arc: 0 is the left end and 1 the right end.
        float fraction;
        juce::uint32 colour;
    };

    constexpr Mark marks[] = {
        { "-20", 0.0f,  0xbfd8d1c0 },
        { "-10", 0.22f, 0xbfd8d1c0 },
        { "-5",  0.44f, 0xbfd8d1c0 },
        { "0",   0.62f, 0xffd36a54 },
        { "+2",  0.79f, 0xffd36a54 },
        { "+3",  1.0f,  0xffd36a54 },
    };

    float fractionToRadians (float f)
    {
        // Fraction 0 gives -52°, 0.5 straight up and 1 gives +52°; JUCE arcs and the at() helper
        // both measure clockwise from 12 o'clock.
        return juce::degreesToRadians (104.0f * f - 52.0f);
    }
}

float VuMeter::needleAngleDegrees (float lvl, int m)
{
    // Gain reduction rests on the "0" mark and falls linearly to "-20" at 20 dB; the VU
    // modes run linearly in dB across the whole arc.
    const float f = (m == 2) ? 0.62f + 0.62f * (lvl / -20.0f) : (lvl + 20.0f) / 23.0f;
    // Readings below the scale pin to the left end; jmin pins readings above it to the right end.
    if (f < 0.0f)
        return -52.0f;
    return 104.0f * juce::jmin (f, 1.0f) - 52.0f;
}

juce::String VuMeter::titleFor (int m)
{
    if (m == 2)
        return "GAIN REDUCTION";
    if (m == 1)
        return "INPUT VU";
    // Any mode other than 1 or 2 gets the output title.
    return "OUTPUT VU";
}

void VuMeter::paint (juce::Graphics& g)
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    const juce::Rectangle<float> face (2.5f, 2.5f, juce::jmax (w - 5.0f, 0.0f), juce::jmax (h - 5.0f, 0.0f));
    const float cx = 2.5f + face.getWidth() / 2.0f;
    const juce::Point<float> pivot (cx, 2.5f + face.getHeight() - 26.0f);
    const float radius = 0.62f * face.getHeight();

    auto at = [&] (float r, float angle)
    {
        // Turns a radius and a clockwise-from-up angle into a point around the pivot.
        return juce::Point<float> (cx + r * std::sin (angle), pivot.y - r * std::cos (angle));
    };

    g.setColour (juce::Colour (0xff0a0c09));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 5.0f);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff1a1b14), cx, face.getY(),
                                             juce::Colour (0xff0e0f0a), cx, face.getBottom(), false));
    g.fillRoundedRectangle (face, 3.5f);

    // The final true makes this a radial gradient centred on the pivot; the accent glow fades to
    // transparent at 1.25 radii.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x29f28b30), pivot.x, pivot.y,
                                             juce::Colour (0x00f28b30), pivot.x + 1.25f * radius, pivot.y, true));
    g.fillRoundedRectangle (face, 3.5f);

    const float arcEnd = juce::degreesToRadians (52.0f);
    juce::Path scale;
    scale.addCentredArc (pivot.x, pivot.y, radius, radius, 0.0f, -arcEnd, arcEnd, true);
    g.setColour (juce::Colour (0x8c9a9488));
    g.strokePath (scale, juce::PathStrokeType (1.3f));

    juce::Path redZone;
    // The red zone runs from the "0" mark at fraction 0.62 to the right end of the arc.
    redZone.addCentredArc (pivot.x, pivot.y, radius, radius, 0.0f, fractionToRadians (0.62f), arcEnd, true);
    g.setColour (juce::Colour (0xffc8452a));
    g.strokePath (redZone, juce::PathStrokeType (2.6f));

    g.setFont (brommelNumber (9.0f, true));
    for (const auto& mark : marks)
    {
        const float angle = fractionToRadians (mark.fraction);
        g.setColour (juce::Colour (mark.colour));
        g.drawLine ({ at (radius - 8.0f, angle), at (radius, angle) }, 1.5f);
        // Labels sit 19 px inside the arc, centred in 28 × 14 boxes snapped to whole pixels.
        const auto centre = at (radius - 19.0f, angle);
        const int bx = (int) centre.x;
        const int by = (int) centre.y;
        g.drawText (mark.label, juce::Rectangle<float> ((float) (bx - 14), (float) (by - 7), 28.0f, 14.0f),
                    juce::Justification::centred, false);
    }

    g.setColour (juce::Colour (0x599a9488));
    for (int i = 0; i < 20; ++i)
    {
        // Dividing by 19 across 20 ticks puts the first and last tick exactly on the arc ends.
        const float angle = fractionToRadians ((float) i / 19.0f);
        g.drawLine ({ at (radius - 4.0f, angle), at (radius, angle) }, 0.9f);
    }

    g.setColour (juce::Colour (0xff6f6a60));
    g.setFont (brommelLabel (8.5f, true));
    // The title sits 54 px above the pivot, spanning the face width.
    g.drawText (titleFor (mode), juce::Rectangle<float> (2.0f, (float) ((int) pivot.y - 54), (float) (int) face.getWidth(), 11.0f),
                juce::Justification::centred, false);

    const float needle = juce::degreesToRadians (needleAngleDegrees (level, mode));
    const juce::Point<float> dir (std::sin (needle), -std::cos (needle));
    // The tip stops 6 px short of the arc, and the tail reaches 9 px behind the pivot.
    const auto tip = pivot + dir * (radius - 6.0f);
    const auto tail = pivot - dir * 9.0f;
    const juce::Point<float> shadowOffset (1.5f, 2.0f);

    g.setColour (juce::Colour (0x59000000));
    // The shadow is drawn first so the needle covers it.
    g.drawLine ({ tail + shadowOffset, tip + shadowOffset }, 2.0f);
    g.setColour (juce::Colour (0xffe2dcd0));
    g.drawLine ({ tail, tip }, 1.9f);

    g.setColour (juce::Colour (0xff22241d));
    // The hub is drawn last so it covers the needle's base.
    g.fillEllipse (cx - 7.0f, pivot.y - 7.0f, 14.0f, 14.0f);
    g.setColour (juce::Colour (0xcca39060));
    g.fillEllipse (cx - 2.4f, pivot.y - 2.4f, 4.8f, 4.8f);
}
