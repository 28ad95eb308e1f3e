#pragma once

// Where the render tool's samples come from: an audio file, or the built-in demo signal.

#include "RenderArguments.h"
#include "RenderSoundFile.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>
#include <string>
#include <vector>

namespace render
{
    constexpr const char* demoOutputName = "demo-out.wav";

    /** Input sample rates the render takes, in Hz. */
    constexpr int lowestSampleRate = 8000;
    constexpr int highestSampleRate = 768000;

    /** Settings that make the demo signal compress audibly; the command line overrides them. */
    extern const std::vector<Setting> demoSettings;

    class Source
    {
    public:
        /** Opens a mono or stereo WAV, RF64 or AIFF file (known by its content, not its name) of
            PCM or floating-point samples, or explains why it cannot be rendered. A file whose
            header holds the placeholder sizes of a writer that could not seek back (it wrote
            to a pipe) is read to its end, and `note` says so. */
        std::optional<Failure> openFile (const std::string& path);
        /** The same for a file already open, which the source takes over; `name` is how
            messages call it. */
        std::optional<Failure> openDescriptor (int fd, const std::string& name);
        /** The demo signal, made in memory. */
        void openDemo();

        /** Reads the next numSamples frames into the start of the buffer. A sample that is
            not a finite number (NaN, infinity) comes out as silence and is counted. A file
            that ends early (it was cut since it was opened) or cannot be read fails; the
            message tells what the file holds now. */
        std::optional<Failure> read (juce::AudioBuffer<float>& dest, int numSamples);

        int channels = 2;
        double sampleRate = 48000.0;
        juce::int64 length = 0;
        std::string description;          // the file as typed, or "demo signal"
        std::string path;                 // none for the demo
        juce::int64 nonFiniteSamples = 0; // read so far
        std::string note;                 // something the user should know about the input, or none

    private:
        Failure cutShort (juce::int64 announced, juce::int64 held) const;
        /** The file got shorter while it was read. */
        Failure shrunk (juce::int64 reached) const;
        /** Reopens the file as raw samples from where its audio starts to the end of the file. */
        std::optional<Failure> readToTheEnd (const SF_INFO& info);

        Descriptor descriptor;
        DescriptorAccess access;
        SoundFile sound; // closed before the descriptor
        juce::int64 position = 0;
        juce::int64 audioStart = -1; // the byte where the samples start; -1 when not known
        int frameBytes = 0;
        std::vector<float> interleaved;
        juce::AudioBuffer<float> demo;
    };
}
