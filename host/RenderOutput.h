#pragma once

// Where the render tool's samples go: a 32-bit float WAV file (RF64 when too long for WAV)
// that replaces the output only once the whole render has succeeded and is on the disk.
// Until then the samples go to a temporary file next to the output, which a failed or
// interrupted render removes.

#include "RenderFailure.h"
#include "RenderSoundFile.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace render
{
    class OutputFile
    {
    public:
        /** From now on every signal that would end the tool (SIGINT, SIGTERM, SIGHUP,
            SIGPIPE, SIGQUIT, SIGXFSZ, SIGUSR1, ...) removes the temporary file of a render
            in progress and then ends the tool by that same signal (a shell reports 128 + the
            signal's number). A signal the tool was started with ignored stays ignored. */
        static void removeTemporaryFileOnSignals();

        ~OutputFile();

        /** Checks that `path` can take the render, before any audio is processed. `input`
            is the file rendered from (none for the demo), which must not be replaced. As
            with cp, a symlink is written through: the file it leads to is replaced. Only a
            regular file is replaced, never a device, a FIFO or a socket. */
        std::optional<Failure> check (const std::string& path, const std::string& input);

        /** Starts the temporary file next to the file to be replaced, named after it, for a
            render of `frames` frames: as RF64 when that is more than a WAV file holds. */
        std::optional<Failure> open (double sampleRate, int channels, juce::int64 frames);

        std::optional<Failure> write (const juce::AudioBuffer<float>& buffer, int start, int numSamples);

        /** Finishes the file, flushes it to the disk and moves it over the output, unless a
            node that is not a regular file has taken the output's place meanwhile. */
        std::optional<Failure> commit();

        const std::string& path() const noexcept { return typedPath; }

        /** Whether open() chose RF64, for a render too long for a WAV file. */
        bool isRf64() const noexcept { return rf64; }

    private:
        Failure writeFailure (int error) const;
        /** Sets the closed file's peak chunk time stamp, if libsndfile kept the chunk, to 0. */
        std::optional<Failure> clearPeakTimeStamp();
        void removeTemporaryFile();

        std::string typedPath;
        std::string target;                  // the output, or the file its symlink leads to
        std::optional<struct stat> existing; // the target before the render, if there was one
        std::string temporaryPath;
        int channels = 0;
        bool rf64 = false;
        bool keepsPeakChunk = false; // libsndfile writes one, time stamp and all
        Descriptor descriptor;
        DescriptorAccess access;
        SoundFile sound; // closed before the descriptor
        std::vector<float> interleaved;
    };
}
