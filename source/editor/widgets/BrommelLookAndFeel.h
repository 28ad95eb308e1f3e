#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The label font: the default sans-serif, bold or regular, condensed to 0.87 of its width. */
juce::Font brommelLabel (float size, bool bold);

/** The number font: the default monospaced typeface, bold or regular. */
juce::Font brommelNumber (float size, bool bold);

/** The editor's look: draws the rotary knobs and their value boxes and colours JUCE's own
    widgets (value boxes, caret, pop-up menus, alert windows). */
class BrommelLookAndFeel : public juce::LookAndFeel_V4
{
public:
    BrommelLookAndFeel();
    ~BrommelLookAndFeel() override;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    juce::Label* createSliderTextBox (juce::Slider& slider) override;

    /** The knob unit: every radius and stroke of a knob is a multiple of it. */
    static constexpr float knobUnit = 24.0f / 1.3f;

    /** Value position up to which a knob shows no value arc. */
    static constexpr float valueArcThreshold = 0.004f;
};
