#pragma once

// Where the render tool's samples go: a 32-bit float WAV file that replaces the output only
// once the whole render has succeeded. Until then the samples go to a temporary file next
// to the output, which an interrupted render removes.

#include "RenderFailure.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <optional>

namespace render
{
    class OutputFile
    {
    public:
        /** From now on SIGINT, SIGTERM and SIGHUP remove the temporary file of a render in
            progress and end the tool with 128 + the signal's number. */
        static void removeTemporaryFileOnInterrupt();

        ~OutputFile();

        /** Checks that `path` can take the render, before any audio is processed. `input`
            is the file rendered from (none for the demo), which must not be replaced. */
        std::optional<Failure> check (const juce::String& path, const juce::File& input);

        /** Starts the temporary file next to the output, named after it. */
        std::optional<Failure> open (double sampleRate, int channels);

        bool write (const juce::AudioBuffer<float>& buffer, int start, int numSamples);

        /** Finishes the file and moves it over the output. */
        std::optional<Failure> commit();

        const juce::String& path() const noexcept { return typedPath; }

    private:
        juce::String typedPath;
        juce::File target;
        std::unique_ptr<juce::TemporaryFile> temp;
        std::unique_ptr<juce::AudioFormatWriter> writer;
    };
}
