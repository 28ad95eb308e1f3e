#include "RenderInput.h"

#include <cmath>

namespace render
{
    const std::vector<Setting> demoSettings {
        { "threshold", "-20" }, { "ratio", "4" }, { "attack", "10" }, { "release", "0.2" }
    };

    namespace
    {
        constexpr double demoSampleRate = 48000.0;
        constexpr double demoSeconds = 4.0;

        juce::AudioBuffer<float> makeDemoSignal()
        {
            const double fs = demoSampleRate;
            const int n = (int) (demoSeconds * fs);
            juce::AudioBuffer<float> buffer (2, n);
            buffer.clear();

            const double twoPi = juce::MathConstants<double>::twoPi;
            juce::Random noise (0x5eed);
            const int beat = (int) (0.5 * fs); // 120 bpm

            for (int i = 0; i < n; ++i)
            {
                const double t = i / fs;
                const int beatIndex = i / beat;
                const double tb = (i % beat) / fs;

                // A kick on every beat: a sine falling from 150 Hz to 50 Hz, decaying fast.
                const double kickPhase = twoPi * (50.0 * tb + 100.0 * 0.03 * (1.0 - std::exp (-tb / 0.03)));
                const double kick = 0.9 * std::exp (-tb / 0.12) * std::sin (kickPhase);

                // A snare on the off beats: a noise burst over a short 190 Hz body.
                double snare = 0.0;
                if (beatIndex % 2 == 1)
                    snare = std::exp (-tb / 0.07) * (0.45 * (noise.nextDouble() * 2.0 - 1.0) + 0.25 * std::sin (twoPi * 190.0 * tb));

                // A steady chord underneath, slightly wider on the right.
                const double padL = 0.08 * (std::sin (twoPi * 220.0 * t) + std::sin (twoPi * 330.0 * t));
                const double padR = 0.08 * (std::sin (twoPi * 221.0 * t) + std::sin (twoPi * 331.5 * t));

                buffer.setSample (0, i, (float) (kick + snare + padL));
                buffer.setSample (1, i, (float) (kick + 0.8 * snare + padR));
            }

            // Peaks at -1 dBFS.
            const float peak = buffer.getMagnitude (0, n);
            if (peak > 0.0f)
                buffer.applyGain (juce::Decibels::decibelsToGain (-1.0f) / peak);

            return buffer;
        }
    }

    void Source::openDemo()
    {
        demo = makeDemoSignal();
        channels = demo.getNumChannels();
        sampleRate = demoSampleRate;
        length = demo.getNumSamples();
        description = "demo signal";
    }

    std::optional<Failure> Source::openFile (const juce::String& path)
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);

        if (file.isDirectory())
            return Failure { "input '" + path + "' is a folder, not an audio file" };
        if (! file.existsAsFile())
            return Failure { "input file '" + path + "' does not exist" };
        if (! file.hasReadAccess())
            return Failure { "input file '" + path + "' cannot be read (permission denied)" };

        formats.registerBasicFormats();
        reader.reset (formats.createReaderFor (file));
        if (reader == nullptr)
            return Failure { "input file '" + path + "' is not a readable WAV or AIFF file" };

        if (reader->numChannels != 1 && reader->numChannels != 2)
            return Failure { "input file '" + path + "' has " + juce::String (reader->numChannels)
                             + " channels; only mono and stereo are supported" };

        if (! (reader->sampleRate >= 1000.0 && reader->sampleRate <= 768000.0))
            return Failure { "input file '" + path + "' has an unusable sample rate (" + juce::String (reader->sampleRate) + " Hz)" };

        channels = (int) reader->numChannels;
        sampleRate = reader->sampleRate;
        length = std::max<juce::int64> (0, reader->lengthInSamples);
        description = path;
        this->file = file;

        if (const auto held = framesInFile(); held < length)
        {
            const auto seconds = [this] (juce::int64 frames) { return juce::String ((double) frames / sampleRate, 3) + " s"; };
            return Failure { "input file '" + path + "' is cut short: its header announces " + juce::String (length)
                             + " samples (" + seconds (length) + "), the file holds only " + juce::String (held)
                             + " samples (" + seconds (held) + ")" };
        }
        return std::nullopt;
    }

    juce::int64 Source::framesInFile() const
    {
        // The reader pads a file that ends early with silence. A map of the file's audio
        // data ends where the bytes really end.
        for (int i = 0; i < formats.getNumKnownFormats(); ++i)
        {
            auto* format = formats.getKnownFormat (i);
            if (format->getFormatName() != reader->getFormatName())
                continue;

            std::unique_ptr<juce::MemoryMappedAudioFormatReader> mapped (format->createMemoryMappedReader (file));
            if (mapped == nullptr)
                return length; // a format that cannot tell

            // Mapping fails when there is nothing to map: the file ends where its audio
            // data should begin.
            return mapped->mapEntireFile() ? mapped->getMappedSection().getEnd() : 0;
        }
        return length;
    }

    bool Source::read (juce::AudioBuffer<float>& dest, int numSamples, juce::int64 start)
    {
        if (reader == nullptr)
        {
            for (int ch = 0; ch < dest.getNumChannels(); ++ch)
                dest.copyFrom (ch, 0, demo, ch, (int) start, numSamples);
            return true;
        }

        if (! reader->read (&dest, 0, numSamples, start, true, true))
            return false;

        // One NaN would spread through the filters and the oversampler into the output.
        for (int ch = 0; ch < dest.getNumChannels(); ++ch)
        {
            auto* x = dest.getWritePointer (ch);
            for (int i = 0; i < numSamples; ++i)
            {
                if (! std::isfinite (x[i]))
                {
                    x[i] = 0.0f;
                    ++nonFiniteSamples;
                }
            }
        }
        return true;
    }
}
