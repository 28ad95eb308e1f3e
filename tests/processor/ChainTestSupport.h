#pragma once

// A processor driven directly (prepareToPlay, then processBlock with blocks no larger
// than prepared), with helpers to set parameters and to render signals.

#include "Noise.h"
#include "PluginProcessor.h"
#include "ProcessorTestAccess.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace chaintest
{
    using Access = ProcessorTestAccess;

    using brommel_test::Noise;

    /** A multichannel signal as one vector per channel. */
    using Signal = std::vector<std::vector<float>>;

    inline Signal makeSignal (int channels, int length, const std::function<float (int channel, int index)>& f)
    {
        Signal s ((size_t) channels, std::vector<float> ((size_t) length));
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
                s[(size_t) c][(size_t) i] = f (c, i);
        return s;
    }

    inline Signal noise (int channels, int length, float amplitude = 1.0f, uint32_t seed = 12345u)
    {
        Noise n (seed, amplitude);
        Signal s ((size_t) channels, std::vector<float> ((size_t) length));
        for (int i = 0; i < length; ++i)
            for (int c = 0; c < channels; ++c)
                s[(size_t) c][(size_t) i] = n();
        return s;
    }

    /** Noise and a tone whose level steps between loud, moderate, quiet and silent
        segments, so the gain moves through attack, both kinds of release and recovery. */
    inline Signal steppedProgramme (int channels, int length, uint32_t seed)
    {
        static const float levels[] = { 0.6f, 0.15f, 0.9f, 0.02f, 0.0f, 0.4f, 0.07f };
        Noise noise (seed);
        return makeSignal (channels, length, [&] (int c, int i) mutable
        {
            const float level = levels[(i / 2900) % 7];
            const float tone = 0.5f * std::sin (0.0131f * (float) i + (float) c);
            return level * (0.6f * noise() + tone);
        });
    }

    struct Engine
    {
        explicit Engine (double rate = 48000.0, int blockSize = 512)
        {
            Access::stopTimer (p); // the glide must not move "gain" behind the test's back
            prepare (rate, blockSize);
        }

        void prepare (double rate, int blockSize)
        {
            preparedBlockSize = blockSize;
            p.setRateAndBufferSizeDetails (rate, blockSize);
            p.prepareToPlay (rate, blockSize);
        }

        /** Sets a parameter in its own units, as the editor or the host would. */
        void set (const char* id, float value)
        {
            auto* param = p.apvts.getParameter (id);
            param->setValueNotifyingHost (param->convertTo0to1 (value));
        }

        /** Writes the raw value the next block reads, without snapping it to the step. */
        void setRaw (const char* id, float value) { p.apvts.getRawParameterValue (id)->store (value); }

        void process (juce::AudioBuffer<float>& buffer) { p.processBlock (buffer, midi); }

        /** Runs the signal through in blocks of blockSize (default: the prepared size)
            and returns the output. */
        Signal render (const Signal& in, int blockSize = 0)
        {
            if (blockSize <= 0)
                blockSize = preparedBlockSize;

            const int channels = (int) in.size();
            const int length = (int) in[0].size();
            Signal out = in;
            juce::AudioBuffer<float> buffer (channels, blockSize);

            for (int start = 0; start < length; start += blockSize)
            {
                const int n = std::min (blockSize, length - start);
                buffer.setSize (channels, n, false, false, true);
                for (int c = 0; c < channels; ++c)
                    buffer.copyFrom (c, 0, in[(size_t) c].data() + start, n);

                process (buffer);

                for (int c = 0; c < channels; ++c)
                    std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n, out[(size_t) c].data() + start);
            }
            return out;
        }

        /** A steady value on every channel for length samples; returns the output. */
        Signal renderConstant (int channels, int length, float value, int blockSize = 0)
        {
            return render (makeSignal (channels, length, [value] (int, int) { return value; }), blockSize);
        }

        QuorvelVCABrommelAudioProcessor p;
        juce::MidiBuffer midi;
        int preparedBlockSize = 512;
    };

    /** Settings under which the chain is an exact identity at "OS off". */
    inline void setNeutral (Engine& e)
    {
        e.set ("ratio", 1.0f);
        e.set ("thd", 0.0f);
        e.set ("mix", 100.0f);
        e.set ("gain", 0.0f);
        e.set ("output", 0.0f);
        e.set ("automakeup", 0.0f);
        e.set ("oversampling", 0.0f);
    }

    inline float dbToGain (float db) { return std::pow (10.0f, db / 20.0f); }
}
