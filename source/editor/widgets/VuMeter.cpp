#include "VuMeter.h"

float VuMeter::needleAngleDegrees (float lvl, int m)
{
    const float f = (m == 2) ? 0.62f + 0.62f * (lvl / -20.0f) : (lvl + 20.0f) / 23.0f;
    if (f < 0.0f)
        return -52.0f;
    return 104.0f * juce::jmin (f, 1.0f) - 52.0f;
}

juce::String VuMeter::titleFor (int m)
{
    return m == 2 ? "GAIN REDUCTION" : (m == 1 ? "INPUT VU" : "OUTPUT VU");
}

void VuMeter::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff0a0c09));
}
