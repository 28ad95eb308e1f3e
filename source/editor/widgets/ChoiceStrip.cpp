/*
 * Keeps a choice parameter and its strip of cells in step both ways. The attachment's callback
 * stores the selected index and repaints. A mouse press turns an x position into a cell and sends
 * that cell's value back through the same attachment. Hover is tracked separately and only changes
 * painting. cellAt and getNumCells use the same geometry as paint, so the clickable cells line up
 * with the drawn ones. A parameter that is not an AudioParameterChoice has one cell, and the strip
 * paints only its caption.
 */
#include "ChoiceStrip.h"

#include "BrommelLookAndFeel.h"

#include <cmath>
#include <limits>

ChoiceStrip::ChoiceStrip (juce::RangedAudioParameter& p, juce::String l)
    : parameter (p),
      label (std::move (l)),
      attachment (p, [this] (float value)
                  {
                      index = (int) value;
                      repaint();
                  })
{
    // Pushes the parameter's current value through the callback now, so index is right before the
    // first paint instead of staying 0 until the value next changes.
    attachment.sendInitialUpdate();
}

bool ChoiceStrip::approximatelyEqual (float a, float b) noexcept
{
    // For two equal infinities a - b is NaN, and the test below would call them unequal; a == b
    // keeps equal infinities equal and NaN unequal to everything.
    if (! (std::isfinite (a) && std::isfinite (b)))
        return a == b;

    const auto diff = std::abs (a - b);
    // The first clause covers values near zero, where the relative bound shrinks to nothing; for
    // example, two neighbouring floats near 0.5 differ by about 6e-8, which equals epsilon × 0.5,
    // so they compare equal.
    return diff <= std::numeric_limits<float>::min()
        || diff <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
}

int ChoiceStrip::getNumCells() const
{
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter))
        return std::max (1, choice->choices.size());

    return 1;
}

int ChoiceStrip::cellAt (int x) const
{
    const auto w = getWidth();
    // At 12 px or less, the usable width w - 2 * sideInset is zero or negative, so no division is
    // tried.
    if (w < 2 * sideInset + 1)
        return -1;

    const auto n = getNumCells();
    // Maps the inner width linearly onto n cells; for example, width 112, three cells, x = 40
    // gives (34 * 3) / 100 = 1, the middle cell.
    const auto s = ((x - sideInset) * n) / (w - 2 * sideInset); // truncates toward zero
    return (s >= 0 && s < n) ? s : -1;
}

void ChoiceStrip::mouseMove (const juce::MouseEvent& e)
{
    const auto pos = e.getPosition();
    int h = -1;

    // Only the area below the caption row and inside the side insets counts as hovering;
    // everywhere else sets hover to -1.
    if (pos.x >= sideInset && pos.y >= segmentTop && pos.x < getWidth() - sideInset && pos.y < getHeight())
        h = cellAt (pos.x);

    // Repaints only when the hovered cell changes, not on every mouse move.
    if (h != hover)
    {
        hover = h;
        repaint();
    }
}

void ChoiceStrip::mouseExit (const juce::MouseEvent&)
{
    hover = -1;
    repaint();
}

void ChoiceStrip::mouseDown (const juce::MouseEvent& e)
{
    // Only x is tested, so a press on the caption above a cell also selects that cell.
    const auto s = cellAt (e.getPosition().x);
    if (s < 0)
        return;

    // The attachment itself compares exactly; an unchanged choice must not reach the host
    // as a gesture, so compare with the documented tolerance first.
    if (approximatelyEqual (parameter.convertTo0to1 ((float) s), parameter.getValue()))
        return;

    // Begins, sets and ends the gesture in one call; the new index comes back through the
    // attachment callback, which updates index and repaints.
    attachment.setValueAsCompleteGesture ((float) s);
}

void ChoiceStrip::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto caption = label.toUpperCase();

    g.setFont (brommelLabel (10.0f, true));
    g.setColour (juce::Colour (0x66000000));
    // Drawing the caption 1 px lower in translucent black first gives the grey copy a drop shadow.
    g.drawText (caption, juce::Rectangle<int> (0, 1, w, 13), juce::Justification::centred, false);
    g.setColour (juce::Colour (0xff9a9488));
    g.drawText (caption, juce::Rectangle<int> (0, 0, w, 13), juce::Justification::centred, false);

    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter);
    if (choice == nullptr)
        return;

    const auto wf = (float) w;
    const auto hf = (float) h;

    g.setColour (juce::Colour (0xff0a0c09));
    g.fillRoundedRectangle (4.6f, 16.6f, std::max (wf - 9.2f, 0.0f), std::max (hf - 15.2f, 0.0f), 4.0f);

    const auto n = getNumCells();
    // The cells share the width left after the 6 px insets, matching cellAt; for example, width
    // 112 with three cells gives 33.33 px each, and cell 1 starts at 6 + 33.33 + 1.4 = 40.73 with
    // width 30.53.
    const auto cellWidth = (wf - 12.0f) / (float) n;

    for (int i = 0; i < n; ++i)
    {
        const juce::Rectangle<float> cell (6.0f + (float) i * cellWidth + 1.4f, 19.4f,
                                           std::max (cellWidth - 2.8f, 0.0f), std::max (hf - 20.8f, 0.0f));
        // An index outside 0..n-1 lights no cell.
        const bool selected = (i == index);
        juce::Colour textColour;

        if (selected)
        {
            g.setGradientFill (juce::ColourGradient (juce::Colour (0xfff39b4c), cell.getCentreX(), 19.4f,
                                                     juce::Colour (0xffc37026), cell.getCentreX(), cell.getBottom(),
                                                     false));
            g.fillRoundedRectangle (cell, 2.5f);
            textColour = juce::Colour (0xff2a1a08);
        }
        else
        {
            const bool hovered = (i == hover);
            g.setColour (juce::Colour (hovered ? 0xff575853 : 0xff2e2e28));
            g.fillRoundedRectangle (cell, 2.5f);
            g.setColour (juce::Colour (0xcc3b3d34));
            g.drawRoundedRectangle (cell, 2.5f, 1.0f);
            textColour = juce::Colour (hovered ? 0xffd8d1c0 : 0xc7d8d1c0);
        }

        g.setColour (textColour);
        g.setFont (brommelLabel (10.5f, selected));
        // Since n is at least 1, this guard matters when the choice list is empty; the single cell
        // is then drawn blank.
        g.drawText (i < choice->choices.size() ? choice->choices[i] : juce::String(),
                    cell, juce::Justification::centred, false);
    }
}
