#include "LampButton.h"

LampButton::LampButton (juce::String t, std::function<void()> click)
    : text (std::move (t)), onClick (std::move (click))
{
}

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
    if (active && onClick)
        onClick();
}

float LampButton::pulseValue (bool isOn, bool isPulsing, float phase)
{
    return (isOn && isPulsing) ? 0.55f + 0.45f * std::sin (6.2831855f * phase) : 1.0f;
}

void LampButton::paint (juce::Graphics& g)
{
    g.fillAll (on ? colour : juce::Colour (0xff0a0c09));
}
