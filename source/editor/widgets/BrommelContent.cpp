#include "BrommelContent.h"

void BrommelContent::paint (juce::Graphics& g)
{
    if (painter)
        painter (g);
}

void paintBrommelBackground (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff24261f));
}
