/*
 * Draws a straight line from the tilt level at 20 Hz on the left to the level at 20 kHz on the
 * right, over a plot with decade lines, a 0 dB centre line and a dashed vertical at the pivot. The
 * line and the printed readout both use the static level functions, so they cannot disagree. value
 * also sets the line's opacity.
 */
#include "TiltReadout.h"

#include "BrommelLookAndFeel.h"

namespace
{
    // Positions on the 20 Hz..20 kHz log axis.
    constexpr float gridFractions[] = { 0.23298998f, 0.56632334f, 0.8996566f };   // 100 Hz, 1 kHz, 10 kHz
    constexpr float pivotFraction = 0.50001013f;                                  // 632.5 Hz
    constexpr float rangeDb = 16.0f;
    const juce::Colour accent (0xfff28b30);
}

// 3 dB per octave over the octaves between each band edge and the 632.5 Hz pivot.
float TiltReadout::lowLevelDb (float v)  { return -14.94898f * v; }
// 20 Hz and 20 kHz each lie about 4.98 octaves from 632.5 Hz, and times 3 dB that gives these
// nearly equal factors; value 0.5 gives -7.47 dB at 20 Hz and +7.47 dB at 20 kHz.
float TiltReadout::highLevelDb (float v) { return 14.948373f * v; }

void TiltReadout::paint (juce::Graphics& g)
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();

    g.setColour (juce::Colour (0xff0a0c09));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);

    const juce::Rectangle<float> inner (1.5f, 1.5f, juce::jmax (0.0f, w - 3.0f), juce::jmax (0.0f, h - 3.0f));
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff0e100c), inner.getCentreX(), inner.getY(),
                                             juce::Colour (0xff070806), inner.getCentreX(), inner.getBottom(), false));
    g.fillRoundedRectangle (inner, 3.0f);

    // The plot is inset 11.5 px on each side and starts 20.5 px down, below the caption row.
    const juce::Rectangle<float> plot (11.5f, 20.5f, juce::jmax (0.0f, w - 23.0f), juce::jmax (0.0f, h - 30.0f));
    const float left = plot.getX();
    const float top = plot.getY();
    const float right = plot.getRight();
    const float bottom = plot.getBottom();
    const float centreY = plot.getCentreY();

    g.setColour (juce::Colour (0x8c33352d));
    for (auto c : gridFractions)
    {
        // The grid fractions are scaled by the plot width, so the decade lines stay in place at
        // any size.
        const float x = left + plot.getWidth() * c;
        g.drawLine (x, top, x, bottom, 1.0f);
    }

    g.setColour (juce::Colour (0xff33352d));
    g.drawLine (left, centreY, right, centreY, 1.0f);

    g.setColour (juce::Colour (0xff4f4b43));
    // Dashes 2.5 px long every 5 px, from top to bottom.
    const float pivotX = left + plot.getWidth() * pivotFraction;
    for (float y = top; y < bottom; y += 5.0f)
        g.fillRect (juce::Rectangle<float> (pivotX, y, 1.0f, 2.5f));

    const float low = lowLevelDb (value);
    const float high = highLevelDb (value);
    auto levelY = [&] (float db)
    {
        // Clamps to ±16 dB, the plot's half-height. Full tilt gives about ±14.95 dB, so the line
        // reaches about 93% of the way to the edges. Value 0.5 puts the left end 0.467
        // half-heights below centreY.
        const float n = db < -rangeDb ? -1.0f : juce::jmin (db, rangeDb) / rangeDb;
        return centreY - n * plot.getHeight() * 0.5f;
    };

    juce::Path tiltLine;
    tiltLine.startNewSubPath (left, levelY (low));
    tiltLine.lineTo (right, levelY (high));

    // value 0 gives opacity 0.3 and value 1 gives full opacity; jlimit keeps alpha valid if value
    // leaves 0..1.
    const float alpha = 0.3f + 0.7f * value;
    const juce::PathStrokeType glowStroke (5.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    const juce::PathStrokeType lineStroke (1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    g.setColour (accent.withAlpha (juce::jlimit (0.0f, 1.0f, 0.14f * alpha)));
    // The wide faint stroke goes first, so the thin line draws over its own glow.
    g.strokePath (tiltLine, glowStroke);
    g.setColour (accent.withAlpha (juce::jlimit (0.0f, 1.0f, alpha)));
    g.strokePath (tiltLine, lineStroke);

    // Truncated to whole pixels so both text rows share the same width.
    const float textWidth = (float) (int) (inner.getWidth() - 16.0f);
    g.setColour (juce::Colour (0xff6f6a60));
    g.setFont (brommelLabel (8.5f, true));
    g.drawText ("SIDECHAIN TILT   3 dB / OCT", juce::Rectangle<float> (9.0f, 3.0f, textWidth, 11.0f),
                juce::Justification::centredLeft, false);

    const juce::Rectangle<float> readoutRow (9.0f, (float) (int) inner.getBottom() - 12.0f, textWidth, 11.0f);
    g.setColour (juce::Colour (0xff4f4b43));
    g.setFont (brommelNumber (8.5f, false));
    // %+ always prints a sign; value 0.5 prints "-7.5 dB @ 20 Hz", and the pivot frequency is
    // right-justified on the same row.
    g.drawText (juce::String::formatted ("%+.1f dB @ 20 Hz", (double) low), readoutRow, juce::Justification::centredLeft, false);
    g.drawText ("632 Hz", readoutRow, juce::Justification::centredRight, false);
}
