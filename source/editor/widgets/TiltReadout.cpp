#include "TiltReadout.h"

float TiltReadout::lowLevelDb (float v)  { return -14.94898f * v; }
float TiltReadout::highLevelDb (float v) { return 14.948373f * v; }

void TiltReadout::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff0a0c09));
}
