#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** Scrolling history of output level and gain reduction with the threshold line and two
    held readouts. Draws only from its public fields. */
class ScopeDisplay : public juce::Component
{
public:
    static constexpr int historySize = 320;

    ScopeDisplay();
    ~ScopeDisplay() override = default;

    std::vector<float> levelHistory;   // output peak level per tick, dB
    std::vector<float> grHistory;      // gain reduction per tick, dB (positive = reduction)
    int writeIndex = 0;                // next slot to write; also the oldest entry
    float thresholdDb = 0.0f;
    float grHold = 0.0f;
    float levelHold = -60.0f;

    void paint (juce::Graphics& g) override;
};
