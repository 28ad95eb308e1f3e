#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Pictures the side-chain tilt as a line on a 20 Hz..20 kHz log axis turning about 632.5 Hz,
    and prints its level at 20 Hz. Draws only from `value`. */
class TiltReadout : public juce::Component
{
public:
    TiltReadout() = default;
    ~TiltReadout() override = default;

    float value = 0.0f;   // tilt amount 0..1

    void paint (juce::Graphics& g) override;

    /** Tilt level in dB at 20 Hz and at 20 kHz for a tilt amount. */
    static float lowLevelDb (float value);
    static float highLevelDb (float value);
};
