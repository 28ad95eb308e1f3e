#include "ScopeDisplay.h"

ScopeDisplay::ScopeDisplay()
    : levelHistory ((size_t) historySize, -54.0f), grHistory ((size_t) historySize, 0.0f)
{
}

void ScopeDisplay::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff0a0c09));
}
