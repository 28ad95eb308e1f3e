#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** A small rounded push lamp: lit in its own colour or dark, showing a caption or an undo/redo
    arrow. It runs `onClick` on the mouse press (any button) while `active`; its owner decides
    when it is lit. */
class LampButton : public juce::Component
{
public:
    LampButton (juce::String text, std::function<void()> onClick);
    ~LampButton() override = default;

    juce::String text;
    std::function<void()> onClick;
    juce::Colour colour { 0xfff28b30 };
    int glyph = 0;          // 0 = text, 1 = undo arrow, 2 (or any other value) = redo arrow
    float fontSize = 11.5f;
    float pulsePhase = 0.0f;
    bool on = false;
    bool active = true;
    bool hover = false;
    bool pulsing = false;

    void setOn (bool shouldBeOn);
    void setActive (bool shouldBeActive);
    void setPulsing (bool shouldPulse);
    void setText (const juce::String& newText);

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics& g) override;

    /** The brightness swing of a pulsing lit lamp: 0.55 + 0.45 sin(2 pi phase) while `on` and
        `pulsing`, otherwise 1. */
    static float pulseValue (bool on, bool pulsing, float phase);
};
