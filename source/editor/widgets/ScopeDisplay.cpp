/*
 * Paints a snapshot of public fields that the owner writes before repainting: a ring of level and
 * gain-reduction history, the threshold and two held numbers. Level 0..-54 dB and reduction 0..54
 * dB both run top to bottom over the same area, so one grid serves both traces. The two vectors
 * are read as one ring whose oldest slot is writeIndex, drawn from oldest on the left to newest on
 * the right.
 */
#include "ScopeDisplay.h"

#include "BrommelLookAndFeel.h"

ScopeDisplay::ScopeDisplay()
    : levelHistory ((size_t) historySize, -54.0f), grHistory ((size_t) historySize, 0.0f)
{
}

namespace
{
    // 0 dB and above on the top edge of the graph, -54 dB and below on its bottom edge.
    float levelFraction (float db)
    {
        // For example, -12 dB gives 12 / 54 = 2/9, the second horizontal grid line; anything at or
        // above 0 dB gives 0 and sits on the top edge.
        return db < -54.0f ? 1.0f : -juce::jmin (db, 0.0f) / 54.0f;
    }

    // No reduction on the top edge, 54 dB and more on the bottom edge.
    float reductionFraction (float db)
    {
        // Negative reduction counts as none, and 27 dB gives 0.5, halfway down.
        return db > 54.0f ? 1.0f : juce::jmax (db, 0.0f) / 54.0f;
    }
}

void ScopeDisplay::paint (juce::Graphics& g)
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    const float iw = juce::jmax (w - 5.0f, 0.0f);
    const float ih = juce::jmax (h - 5.0f, 0.0f);
    const float cx = 2.5f + iw / 2.0f;
    const float pw = juce::jmax (iw - 20.0f, 0.0f);

    constexpr float gx = 12.5f;
    constexpr float gy = 35.5f;
    // The graph starts 12.5 px from the left and 35.5 px down, below the readouts; its right edge
    // xr lands at w - 44.5, leaving room for the dB labels.
    const float gw = juce::jmax (pw - 32.0f, 0.0f);
    const float gh = juce::jmax (ih - 42.0f, 0.0f);
    const float xr = gx + gw;
    const float yb = gy + gh;

    g.setColour (juce::Colour (0xff0a0c09));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 5.0f);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff0d0f0b), cx, 2.5f,
                                             juce::Colour (0xff060706), cx, 2.5f + ih, false));
    g.fillRoundedRectangle (2.5f, 2.5f, iw, ih, 3.5f);

    g.setColour (juce::Colour (0x7333352d));
    // Every second ninth is 12 dB on the level scale, so these lines sit at -12, -24, -36 and -48,
    // the same heights as the axis labels.
    for (int k = 2; k <= 8; k += 2)
        g.fillRect (juce::Rectangle<float> (gx, gy + gh * (float) k / 9.0f, gw, 1.0f));
    for (int k = 1; k <= 9; ++k)
        g.fillRect (juce::Rectangle<float> (gx + gw * (float) k / 10.0f, gy, 1.0f, gh));

    g.setColour (juce::Colour (0xff33352d));
    g.drawRect (juce::Rectangle<float> (gx, gy, gw, gh), 1.0f);

    // Threshold: a dashed line with its caption above the right end.
    const float yT = gy + levelFraction (thresholdDb) * gh;
    g.setColour (juce::Colour (0x738d9a7e));
    for (float x = gx; x < xr - 3.0f; x += 11.0f)
        g.fillRect (juce::Rectangle<float> (x, yT, 6.0f, 1.0f));
    g.setFont (brommelNumber (8.5f, true));
    // The caption box ends 2 px left of xr and sits just above the dashed line.
    g.drawText ("THR", juce::Rectangle<float> ((float) ((int) xr - 36), (float) ((int) yT - 11), 34.0f, 10.0f),
                juce::Justification::centredRight, false);

    // History from the oldest entry (at writeIndex) on the left to the newest on the right.
    const int size = (int) juce::jmin (levelHistory.size(), grHistory.size());
    // Spreads historySize points so the first lands on gx and the last on xr.
    auto stepX = [&] (int i) { return gx + gw * (float) i / (float) (historySize - 1); };
    auto entry = [&] (const std::vector<float>& v, int i)
    {
        // The double modulo keeps the slot in range even for a negative writeIndex; with size 320
        // and writeIndex 300, i = 0 reads slot 300 and i = 20 wraps to slot 0. If either vector is
        // empty, every entry reads 0.
        return size > 0 ? v[(size_t) (((writeIndex + i) % size + size) % size)] : 0.0f;
    };

    juce::Path area, line, reduction;
    // The area path starts at the bottom-left corner, follows the level trace and closes along the
    // bottom, so the fill covers everything under the level line.
    area.startNewSubPath (gx, yb);
    for (int i = 0; i < historySize; ++i)
    {
        const juce::Point<float> lp (stepX (i), gy + levelFraction (entry (levelHistory, i)) * gh);
        const juce::Point<float> rp (stepX (i), gy + reductionFraction (entry (grHistory, i)) * gh);
        area.lineTo (lp);
        if (i == 0)
        {
            line.startNewSubPath (lp);
            reduction.startNewSubPath (rp);
        }
        else
        {
            line.lineTo (lp);
            reduction.lineTo (rp);
        }
    }
    area.lineTo (xr, yb);
    area.closeSubPath();

    g.setColour (juce::Colour (0x298d9a7e));
    g.fillPath (area);
    g.setColour (juce::Colour (0xd98d9a7e));
    g.strokePath (line, juce::PathStrokeType (1.1f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    g.setColour (juce::Colour (0x2ef28b30));
    // The reduction trace is stroked wide and faint first, then narrow and solid on top, which
    // gives it a glow.
    g.strokePath (reduction, juce::PathStrokeType (6.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (juce::Colour (0xfff28b30));
    g.strokePath (reduction, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    // dB axis on the right of the graph.
    g.setColour (juce::Colour (0xff4f4b43));
    g.setFont (brommelNumber (9.0f, false));
    static const char* const axisLabels[] = { "0", "-12", "-24", "-36", "-48" };
    for (int k = 0; k < 5; ++k)
    {
        // Label k sits on the 2k/9 line, so "-12" lands at the same height as a level of -12 dB.
        const float y = gy + gh * (float) (2 * k) / 9.0f;
        g.drawText (axisLabels[k], juce::Rectangle<float> ((float) ((int) xr + 3), (float) ((int) y - 7), 28.0f, 14.0f),
                    juce::Justification::centredLeft, false);
    }

    g.setColour (juce::Colour (0xff6f6a60));
    g.setFont (brommelLabel (8.5f, true));
    g.drawText ("GR", juce::Rectangle<float> (12.0f, 10.0f, 26.0f, 10.0f), juce::Justification::centredLeft, false);
    g.drawText ("OUT", juce::Rectangle<float> (124.0f, 10.0f, 30.0f, 10.0f), juce::Justification::centredLeft, false);

    g.setFont (brommelNumber (17.0f, true));
    g.setColour (juce::Colour (0xfff28b30));
    // grHold is printed after a fixed minus sign, so a reduction of 4 dB reads -4.0.
    g.drawText (juce::String::formatted ("-%.1f", (double) grHold), juce::Rectangle<float> (36.0f, 7.0f, 84.0f, 20.0f),
                juce::Justification::centredLeft, false);
    g.setColour (juce::Colour (0xffa3ae97));
    // Levels below -99 dB, including minus infinity, print as -99.0.
    g.drawText (juce::String::formatted ("%.1f", (double) juce::jmax (levelHold, -99.0f)),
                juce::Rectangle<float> (154.0f, 7.0f, 84.0f, 20.0f), juce::Justification::centredLeft, false);

    g.setColour (juce::Colour (0xff4f4b43));
    g.setFont (brommelLabel (8.5f, true));
    // Right-justified in a box starting at 12, so this caption ends at 12 + pw, to the right of
    // the GR and OUT readouts.
    g.drawText ("GAIN REDUCTION   10 s", juce::Rectangle<float> (12.0f, 10.0f, (float) juce::roundToInt (pw), 10.0f),
                juce::Justification::centredRight, false);
}
