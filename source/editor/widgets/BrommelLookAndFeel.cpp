#include "BrommelLookAndFeel.h"

juce::Font brommelLabel (float size, bool bold)
{
    juce::Font f (size, bold ? juce::Font::bold : juce::Font::plain);
    f.setHorizontalScale (0.87f);
    return f;
}

juce::Font brommelNumber (float size, bool bold)
{
    return juce::Font (juce::Font::getDefaultMonospacedFontName(), size, bold ? juce::Font::bold : juce::Font::plain);
}

BrommelLookAndFeel::BrommelLookAndFeel() = default;
BrommelLookAndFeel::~BrommelLookAndFeel() = default;

void BrommelLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    LookAndFeel_V4::drawRotarySlider (g, x, y, width, height, sliderPos, rotaryStartAngle, rotaryEndAngle, slider);
}

juce::Label* BrommelLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    return LookAndFeel_V4::createSliderTextBox (slider);
}
