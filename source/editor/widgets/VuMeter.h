#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Needle meter on a fixed -20..+3 scale. Draws only from its two public fields. */
class VuMeter : public juce::Component
{
public:
    VuMeter() = default;
    ~VuMeter() override = default;

    float level = -20.0f;   // dB: VU level + 9 in modes 0 and 1, gain reduction in mode 2
    int mode = 0;           // 0 output VU, 1 input VU, 2 gain reduction; others drawn as 0

    void paint (juce::Graphics& g) override;

    /** Needle angle in degrees, clockwise from straight up, for a reading and a mode. */
    static float needleAngleDegrees (float level, int mode);

    /** The title shown for a mode. */
    static juce::String titleFor (int mode);
};
