/*
 * Draws a rounded lamp whose look comes from four flags. on picks the lit gradient in colour;
 * active and hover pick the dark shades and text colour; pulsing, together with pulsePhase, scales
 * the lit brightness. The owner sets the flags through setters that repaint only on a change.
 * Nothing here advances pulsePhase, so the owner must change it and repaint for a pulse to show.
 * glyph chooses between the text caption and an arrow built from a 23-point arc with a triangular
 * head.
 */
#include "LampButton.h"

#include "BrommelLookAndFeel.h"

#include <cmath>

LampButton::LampButton (juce::String t, std::function<void()> click)
    : text (std::move (t)), onClick (std::move (click))
{
}

// Each setter compares first, so an unchanged value costs no repaint.
void LampButton::setOn (bool v)       { if (on != v)      { on = v;      repaint(); } }
void LampButton::setActive (bool v)   { if (active != v)  { active = v;  repaint(); } }
void LampButton::setPulsing (bool v)  { if (pulsing != v) { pulsing = v; repaint(); } }

void LampButton::setText (const juce::String& newText)
{
    if (text != newText)
    {
        text = newText;
        repaint();
    }
}

void LampButton::mouseEnter (const juce::MouseEvent&) { hover = true;  repaint(); }
void LampButton::mouseExit (const juce::MouseEvent&)  { hover = false; repaint(); }

void LampButton::mouseDown (const juce::MouseEvent&)
{
    // An inactive lamp ignores presses, and an empty onClick is skipped.
    if (active && onClick)
        onClick();
}

float LampButton::pulseValue (bool isOn, bool isPulsing, float phase)
{
    // phase counts whole cycles: 0.25 gives the peak 1.0 and 0.75 the trough 0.1. The lit fill
    // then scales brightness by 0.55 + 0.45p, from 0.595 up to 1.
    return (isOn && isPulsing) ? 0.55f + 0.45f * std::sin (6.2831855f * phase) : 1.0f;
}

void LampButton::paint (juce::Graphics& g)
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    // The body sits 0.5 px in from each edge and the inner face a further 1.2 px; jmax stops sizes
    // going negative when the lamp is smaller than those margins.
    const juce::Rectangle<float> body (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f));
    const juce::Rectangle<float> inner (1.7f, 1.7f, juce::jmax (body.getWidth() - 2.4f, 0.0f),
                                        juce::jmax (body.getHeight() - 2.4f, 0.0f));
    const float p = pulseValue (on, pulsing, pulsePhase);

    g.setColour (juce::Colour (0xff0a0c09));
    g.fillRoundedRectangle (body, 3.0f);

    if (on)
    {
        const auto c = colour.withMultipliedBrightness (0.55f + 0.45f * p);
        g.setGradientFill (juce::ColourGradient (c.brighter (0.2f), inner.getCentreX(), inner.getY(),
                                                 c.darker (0.26f), inner.getCentreX(), inner.getBottom(), false));
        g.fillRoundedRectangle (inner, 2.0f);
        // The outline glow follows the pulse, from alpha 0.3 at the peak down to 0.03 at the
        // trough.
        g.setColour (colour.withAlpha (0.3f * p));
        g.drawRoundedRectangle (body, 3.0f, 1.6f);
    }
    else
    {
        const juce::Colour base (0xff15160f);
        // Hover brightens the top of the gradient only on an active lamp.
        const auto top = base.brighter ((hover && active) ? 0.4f : 0.12f);
        g.setGradientFill (juce::ColourGradient (top, inner.getCentreX(), inner.getY(),
                                                 base, inner.getCentreX(), inner.getBottom(), false));
        g.fillRoundedRectangle (inner, 2.0f);
        g.setColour (juce::Colour (active ? 0xd93b3d34 : 0x593b3d34));
        g.drawRoundedRectangle (inner, 2.0f, 1.0f);
    }

    // Text on a lit lamp is always the dark shade; on a dark lamp, inactive takes priority over
    // hover.
    const juce::Colour fg (on ? 0xff2a1a08 : (! active ? 0xff4f4b43 : (hover ? 0xffd8d1c0 : 0xccd8d1c0)));
    g.setColour (fg);

    if (glyph == 0)
    {
        g.setFont (brommelLabel (fontSize, true));
        g.drawText (text, juce::Rectangle<float> (0.0f, 0.0f, w, h), juce::Justification::centred, false);
        // Text lamps stop here, and arrow lamps draw no text.
        return;
    }

    // Undo (glyph 1) is the mirror image of redo about the vertical through the centre.
    const float cx = 0.5f + body.getWidth() / 2.0f;
    // The arrow's centre sits 2 px below the body's centre.
    const float cy = 0.5f + body.getHeight() / 2.0f + 2.0f;
    const float d = glyph == 1 ? -1.0f : 1.0f;
    constexpr float radius = 5.8f;

    juce::Path arc;
    for (int i = 0; i <= 22; ++i)
    {
        // Angles run from 0.35 to 3.05 radians, clockwise from straight up when d is 1; only the
        // sin term is scaled by d, so undo mirrors the same arc left to right.
        const float angle = 0.35f + (float) i * 2.7f / 22.0f;
        const juce::Point<float> pt (cx + d * radius * std::sin (angle), cy - radius * std::cos (angle));
        if (i == 0)
            arc.startNewSubPath (pt);
        else
            arc.lineTo (pt);
    }
    g.strokePath (arc, juce::PathStrokeType (1.7f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    // The head sits at the arc's first point (angle 0.35, near the top), and its x offsets are
    // scaled by d so it flips with the arc.
    const float x0 = cx + d * radius * std::sin (0.35f);
    const float y0 = cy - radius * std::cos (0.35f);
    juce::Path head;
    head.setUsingNonZeroWinding (true);
    head.addTriangle (x0 + 3.6f * d, y0 - 0.6f, x0 - 1.5f * d, y0 - 3.8f, x0 - 1.1f * d, y0 + 3.4f);
    g.fillPath (head);
}
