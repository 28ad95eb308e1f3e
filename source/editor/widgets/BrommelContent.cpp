#include "BrommelContent.h"

#include "BrommelLookAndFeel.h"

void BrommelContent::paint (juce::Graphics& g)
{
    // An empty std::function would throw if called, so an unset painter just paints nothing.
    if (painter)
        painter (g);
}

void paintBrommelBackground (juce::Graphics& g)
{
    const juce::Colour shadow (0x66000000);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff24261f), 0.0f, 0.0f,
                                             juce::Colour (0xff1b1c16), 0.0f, 524.0f, false));
    // Fills the whole 980 x 524 canvas, the gradient running top to bottom.
    g.fillRect (0, 0, 980, 524);

    // Top bar under the toolbar.
    g.setColour (juce::Colour (0xff121310));
    // The bar is 46 px tall; a 1 px line at y 45 and a dark 2 px band from 46 shade its lower
    // edge.
    g.fillRect (0, 0, 980, 46);
    g.setColour (juce::Colour (0xff33352d));
    g.fillRect (0, 45, 980, 1);
    g.setColour (juce::Colour (0x59000000));
    g.fillRect (0, 46, 980, 2);

    // Knob panel.
    g.setColour (juce::Colour (0x29000000));
    g.fillRoundedRectangle (12.0f, 230.0f, 956.0f, 263.0f, 5.0f);
    g.setColour (juce::Colour (0xb233352d));
    // Half-pixel offsets centre the 1 px outline on pixel rows, keeping it sharp.
    g.drawRoundedRectangle (12.5f, 230.5f, 955.0f, 262.0f, 5.0f, 1.0f);

    static const char* const titles[] = { "SIDECHAIN", "CURVE", "BALLISTICS", "OUTPUT" };

    for (int s = 0; s < 4; ++s)
    {
        // Each section is 236 px wide, the spacing of kSecX (254 - 18 = 236).
        const int x = kSecX[s];
        g.setFont (brommelLabel (11.0f, true));
        g.setColour (shadow);
        // The shadow is drawn first, one pixel lower (241 against 240), so the title sits on top
        // of it.
        g.drawText (titles[s], juce::Rectangle<float> ((float) x, 241.0f, 236.0f, 15.0f), juce::Justification::centred, false);
        g.setColour (juce::Colour (0xff6f6a60));
        g.drawText (titles[s], juce::Rectangle<float> ((float) x, 240.0f, 236.0f, 15.0f), juce::Justification::centred, false);

        g.setColour (juce::Colour (0xff33352d));
        // The rule is inset 16 px on each side: 16 + 204 + 16 = 236, the section width.
        g.fillRect (x + 16, 262, 204, 1);
        g.setColour (juce::Colour (0x59000000));
        g.fillRect (x + 16, 263, 204, 1);

        // Only sections after the first get a divider, so three are drawn, each a dark line at x -
        // 1 beside a light one at x.
        if (s > 0)
        {
            g.setColour (shadow);
            g.fillRect (x - 1, 244, 1, 237);
            g.setColour (juce::Colour (0xcc33352d));
            g.fillRect (x, 244, 1, 237);
        }
    }

    // Maker's badge.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffa39060), 18.0f, 495.0f,
                                             juce::Colour (0xff6e5f3c), 18.0f, 519.0f, false));
    g.fillRoundedRectangle (18.0f, 495.0f, 150.0f, 24.0f, 2.5f);
    g.setColour (juce::Colour (0x73000000));
    g.drawRoundedRectangle (18.5f, 495.5f, 149.0f, 23.0f, 2.5f, 1.0f);
    g.setColour (juce::Colour (0xff2b2416));
    g.setFont (brommelLabel (12.5f, true));
    g.drawText ("Quorvel", juce::Rectangle<float> (18.0f, 495.0f, 150.0f, 24.0f), juce::Justification::centred, false);
    g.setColour (juce::Colour (0x59000000));
    g.fillEllipse (23.0f, 505.0f, 4.0f, 4.0f);
    g.fillEllipse (159.0f, 505.0f, 4.0f, 4.0f);

    // Product title.
    g.setFont (brommelLabel (16.0f, true));
    g.setColour (shadow);
    // Same one-pixel-lower shadow as the section titles.
    g.drawText ("VCA BROMMEL", juce::Rectangle<float> (182.0f, 496.0f, 300.0f, 24.0f), juce::Justification::centredLeft, false);
    g.setColour (juce::Colour (0xffd8d1c0));
    g.drawText ("VCA BROMMEL", juce::Rectangle<float> (182.0f, 495.0f, 300.0f, 24.0f), juce::Justification::centredLeft, false);

    // Version line, no shadow.
    g.setColour (juce::Colour (0xff4f4b43));
    g.setFont (brommelLabel (9.5f, true));
    // Right-aligned in a box ending at 642 + 320 = 962.
    g.drawText ("BUS COMPRESSOR   v1.7.5", juce::Rectangle<float> (642.0f, 495.0f, 320.0f, 24.0f), juce::Justification::centredRight, false);
}
