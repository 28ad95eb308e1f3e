#pragma once

// An oversampler built the way the processor builds its own, so tests can compute what the
// up- and down-sampling alone does to a signal and which latency the processor must report.

#include <juce_dsp/juce_dsp.h>

#include <memory>

namespace brommel_test
{
    /** Stereo, 2^exponent times (exponent 0: no oversampling), half-band polyphase IIR filters
        at maximum quality, latency rounded to whole samples; prepared and reset. */
    inline std::unique_ptr<juce::dsp::Oversampling<float>> makeReferenceOversampler (int exponent, int blockSize)
    {
        auto os = std::make_unique<juce::dsp::Oversampling<float>> (
            2, (size_t) exponent, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true);
        os->initProcessing ((size_t) blockSize); // the integer-latency delay is set up here
        os->reset();
        return os;
    }

    /** The latency, in samples, that the reference oversampler of 2^exponent adds. */
    inline int referenceOversamplerLatency (int exponent)
    {
        return juce::roundToInt (makeReferenceOversampler (exponent, 1024)->getLatencyInSamples());
    }
}
