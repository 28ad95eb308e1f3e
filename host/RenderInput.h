#pragma once

// Where the render tool's samples come from: an audio file, or the built-in demo signal.

#include "RenderArguments.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace render
{
    constexpr const char* demoOutputName = "demo-out.wav";

    /** Settings that make the demo signal compress audibly; the command line overrides them. */
    extern const std::vector<Setting> demoSettings;

    class Source
    {
    public:
        /** Opens a mono or stereo WAV or AIFF file, or explains why it cannot be rendered. */
        std::optional<Failure> openFile (const juce::String& path);
        /** The demo signal, made in memory. */
        void openDemo();

        /** Reads numSamples from `start` into the start of the buffer. A sample that is not
            a finite number (NaN, infinity) comes out as silence and is counted. */
        bool read (juce::AudioBuffer<float>& dest, int numSamples, juce::int64 start);

        int channels = 2;
        double sampleRate = 48000.0;
        juce::int64 length = 0;
        juce::String description; // the file as typed, or "demo signal"
        juce::File file;          // none for the demo
        juce::int64 nonFiniteSamples = 0; // read so far

    private:
        juce::int64 framesInFile() const;

        juce::AudioFormatManager formats;
        std::unique_ptr<juce::AudioFormatReader> reader;
        juce::AudioBuffer<float> demo;
    };
}
