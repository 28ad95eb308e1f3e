// libFuzzer entry point for the render tool's input path: the bytes as an input file,
// opened and read to its end as the tool does. A file is either refused or read in full
// as finite samples; anything else (a crash, a hang, a leak, a broken property) is kept.

#include "RenderInput.h"

#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
    [[noreturn]] void broken (const char* property)
    {
        std::fprintf (stderr, "broken property: %s\n", property);
        std::abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // A file in memory: the tool reads through a file descriptor, and so does this.
    const int fd = memfd_create ("render-input", MFD_CLOEXEC);
    if (fd < 0 || write (fd, data, size) != (ssize_t) size || lseek (fd, 0, SEEK_SET) != 0)
        broken ("a file in memory could not be made");

    render::Source source;
    if (source.openDescriptor (fd, "input.wav"))
        return 0; // refused: one error line in the tool

    if (source.channels < 1 || source.channels > 2)
        broken ("only mono and stereo are accepted");
    if (source.sampleRate < render::lowestSampleRate || source.sampleRate > render::highestSampleRate)
        broken ("the sample rate is in range");
    if (source.length < 0 || source.length > (juce::int64) size)
        broken ("the length fits in the file");

    constexpr int block = 1024;
    juce::AudioBuffer<float> buffer (source.channels, block);
    for (juce::int64 done = 0; done < source.length; done += block)
    {
        const int n = (int) std::min<juce::int64> (block, source.length - done);
        if (source.read (buffer, n))
            return 0; // a clean error

        for (int ch = 0; ch < source.channels; ++ch)
            for (int i = 0; i < n; ++i)
                if (! std::isfinite (buffer.getSample (ch, i)))
                    broken ("every sample read is finite");
    }
    return 0;
}
