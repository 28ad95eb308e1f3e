#pragma once

// An oversampler built the way the processor builds its own, so tests can compute what the
// up- and down-sampling alone does to a signal and which latency the processor must report.

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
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

    /** Runs one or two channels of `length` samples in place through the up- and
        down-sampling of a freshly reset reference oversampler (a mono signal as both of its
        channels), in blocks of at most blockSize: what the processor's filters do to it,
        the latency included. Exponent 0 leaves the signal as it is. */
    inline void resampleInPlace (float* const* channels, int numChannels, int length, int exponent, int blockSize = 512)
    {
        auto os = makeReferenceOversampler (exponent, blockSize);
        juce::AudioBuffer<float> work (2, blockSize); // two channels of their own, also for mono
        for (int start = 0; start < length; start += blockSize)
        {
            const int n = std::min (blockSize, length - start);
            for (int ch = 0; ch < 2; ++ch)
                work.copyFrom (ch, 0, channels[std::min (ch, numChannels - 1)] + start, n);
            juce::dsp::AudioBlock<float> block (work.getArrayOfWritePointers(), 2, (size_t) n);
            os->processSamplesUp (block);
            os->processSamplesDown (block);
            for (int ch = 0; ch < numChannels; ++ch)
                std::copy (work.getReadPointer (ch), work.getReadPointer (ch) + n, channels[ch] + start);
        }
    }

    /** The input through the reference oversampler's filters with their latency taken off
        the start, as a host that compensates the reported latency receives it. */
    inline juce::AudioBuffer<float> resampledAndAligned (const juce::AudioBuffer<float>& input, int exponent)
    {
        const int latency = referenceOversamplerLatency (exponent);
        const int n = input.getNumSamples();
        juce::AudioBuffer<float> padded (input.getNumChannels(), n + latency);
        padded.clear();
        for (int ch = 0; ch < input.getNumChannels(); ++ch)
            padded.copyFrom (ch, 0, input, ch, 0, n);
        resampleInPlace (padded.getArrayOfWritePointers(), padded.getNumChannels(), n + latency, exponent);

        juce::AudioBuffer<float> aligned (input.getNumChannels(), n);
        for (int ch = 0; ch < input.getNumChannels(); ++ch)
            aligned.copyFrom (ch, 0, padded, ch, latency, n);
        return aligned;
    }
}
