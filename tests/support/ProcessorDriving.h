#pragma once

// Driving the processor as a host would in the real-time tests: parameters set in their own
// units, and blocks of reproducible noise made without allocating.

#include "Noise.h"
#include "PluginProcessor.h"

#include <cstdint>

namespace brommel_test
{
    /** Sets a parameter from a value in its own units, telling the host as automation would. */
    inline void setParameter (QuorvelVCABrommelAudioProcessor& p, const char* id, float value)
    {
        auto* param = p.apvts.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    /** The stretches of the real-time tests, in turn: each oversampling factor with THD on,
        then each again with THD at 0, where the saturation stage only keeps its states and,
        at 1x, the later passes run inside the first. The tests end each stretch with a
        bypassed block, after which the smoothed THD starts at the next stretch's value: a
        THD of 0 is exactly 0 from that stretch's first block on. */
    struct Stretch { int exponent; float thd; };
    inline constexpr Stretch realtimeStretches[] = { { 0, 70.0f }, { 1, 70.0f }, { 2, 70.0f },
                                                     { 0, 0.0f }, { 2, 0.0f }, { 1, 0.0f } };

    /** Fills the buffer with noise in [-amplitude, amplitude), the generator carried on in
        `seed`: no allocation, the same numbers on every machine. */
    inline void fillNoise (juce::AudioBuffer<float>& buffer, uint32_t& seed, float amplitude)
    {
        Noise noise (seed, amplitude);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, noise());
        seed = noise.state;
    }
}
