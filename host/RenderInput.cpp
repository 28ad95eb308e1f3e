#include "RenderInput.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

        juce::String seconds (juce::int64 frames, double rate) { return juce::String ((double) frames / rate, 3) + " s"; }

        std::string formatName (SNDFILE* file, int format)
        {
            SF_FORMAT_INFO info {};
            info.format = format;
            return sf_command (file, SFC_GET_FORMAT_INFO, &info, sizeof (info)) == 0 && info.name != nullptr ? info.name : "unknown";
        }

        /** Bytes per sample of the sample formats the render reads; 0 for the others
            (compressed ones, whose frames have no fixed size). */
        int bytesPerSample (int format)
        {
            switch (format & SF_FORMAT_SUBMASK)
            {
                case SF_FORMAT_PCM_S8:
                case SF_FORMAT_PCM_U8:  return 1;
                case SF_FORMAT_PCM_16:  return 2;
                case SF_FORMAT_PCM_24:  return 3;
                case SF_FORMAT_PCM_32:
                case SF_FORMAT_FLOAT:   return 4;
                case SF_FORMAT_DOUBLE:  return 8;
                default:                return 0;
            }
        }

        /** The first chunk `id` of the file, its size and up to `bytes` of its content. */
        std::optional<std::pair<juce::int64, std::string>> firstChunk (SNDFILE* file, const char* id, unsigned bytes)
        {
            SF_CHUNK_INFO wanted {};
            std::strncpy (wanted.id, id, sizeof (wanted.id) - 1);
            wanted.id_size = (unsigned) std::strlen (id);

            auto* chunk = sf_get_chunk_iterator (file, &wanted);
            SF_CHUNK_INFO info {};
            if (chunk == nullptr || sf_get_chunk_size (chunk, &info) != SF_ERR_NO_ERROR)
                return std::nullopt;

            const auto size = (juce::int64) info.datalen;
            std::string content (std::min (bytes, info.datalen), '\0');
            info.data = content.data();
            info.datalen = (unsigned) content.size();
            if (! content.empty() && sf_get_chunk_data (chunk, &info) != SF_ERR_NO_ERROR)
                return std::nullopt;
            content.resize (std::min<size_t> (content.size(), info.datalen));
            return std::make_pair (size, content);
        }

        /** `count` bytes from `at` as an unsigned number; at most the largest int64. */
        juce::int64 unsignedAt (const std::string& bytes, size_t at, int count, bool bigEndian)
        {
            uint64_t value = 0;
            for (int i = 0; i < count; ++i)
            {
                const auto byte = (unsigned char) bytes[at + (size_t) (bigEndian ? i : count - 1 - i)];
                value = (value << 8) | byte;
            }
            return (juce::int64) std::min<uint64_t> (value, (uint64_t) std::numeric_limits<juce::int64>::max());
        }

        /** The RIFF chunk's size, from the first bytes of the file; none when it cannot be read. */
        std::optional<juce::int64> riffSize (int fd)
        {
            std::string head (8, '\0');
            if (pread (fd, head.data(), head.size(), 0) != (ssize_t) head.size())
                return std::nullopt;
            return unsignedAt (head, 4, 4, head.compare (0, 4, "RIFX") == 0);
        }

        /** What the header says of the length of the audio. */
        struct HeaderSizes
        {
            /** The frames it announces: the size of a WAV file's data chunk (an RF64 file's
                stands in its ds64 chunk), the frame count of an AIFF file's COMM chunk.
                libsndfile reads a file that ends early as a shorter file; this tells the two
                apart. None when the header does not say. */
            std::optional<juce::int64> announcedFrames;

            /** The sizes are the placeholders that a writer leaves when it cannot seek back
                to fill them in, as when it writes to a pipe: the audio goes on to the end of
                the file, and no size in the header tells where that is. */
            bool placeholders = false;
        };

        HeaderSizes headerSizes (SNDFILE* file, const SF_INFO& info, int fd)
        {
            const auto type = info.format & SF_FORMAT_TYPEMASK;
            const juce::int64 frameBytes = bytesPerSample (info.format) * info.channels;

            if (type == SF_FORMAT_AIFF)
            {
                const auto comm = firstChunk (file, "COMM", 6); // channels (2 bytes), frames (4, big-endian)
                if (! comm || comm->second.size() < 6)
                    return {};
                const auto frames = unsignedAt (comm->second, 2, 4, true);
                const auto ssnd = firstChunk (file, "SSND", 0);
                // sox: as many frames as fit in 0x7f000000 bytes (532676608 of 16-bit stereo);
                // ffmpeg: no frames in an SSND chunk of size 0.
                const bool placeholders = frames == 0x7f000000 / frameBytes || (frames == 0 && ssnd && ssnd->first == 0);
                return { frames, placeholders };
            }

            const auto data = firstChunk (file, "data", 0);
            if (type == SF_FORMAT_RF64)
            {
                const auto ds64 = firstChunk (file, "ds64", 16); // RIFF size, data size: 8 bytes each, little-endian
                if (! ds64 || ds64->second.size() < 16)
                    return {};
                const auto riffBytes = unsignedAt (ds64->second, 0, 8, false);
                const auto dataBytes = unsignedAt (ds64->second, 8, 8, false);
                // ffmpeg (-rf64 always): every ds64 size 0. libsndfile's unfinished file: a
                // RIFF size of 8 and a data size of 0.
                const bool placeholders = (riffBytes == 0 && dataBytes == 0) || (riffBytes == 8 && data && data->first == 0);
                return { dataBytes / frameBytes, placeholders };
            }

            if (! data)
                return {};
            const auto dataBytes = data->first;
            // ffmpeg: 0xffffffff (its RIFF size too). sox: as many whole frames as fit in
            // 0x7ffff000 bytes. libsndfile's unfinished file: a RIFF size of 8 and a data size of 0.
            const bool placeholders = dataBytes == 0xffffffff || dataBytes == 0x7ffff000 / frameBytes * frameBytes
                                   || (dataBytes == 0 && riffSize (fd) == 8);
            return { dataBytes / frameBytes, placeholders };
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

    std::optional<Failure> Source::openFile (const std::string& typed)
    {
        // Opened before it is looked at, so that what is checked is what is read; without
        // blocking, should it be a pipe nobody writes to.
        const int fd = open (typed.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
        {
            const int error = errno;
            if (error == ENOENT)
                return Failure { "input file " + quotedName (typed) + " does not exist" };
            if (error == EACCES)
                return Failure { "input file " + quotedName (typed) + " cannot be read (permission denied)" };
            return Failure { "input file " + quotedName (typed) + " cannot be opened (" + systemReason (error) + ")" };
        }

        Descriptor owner (fd);
        struct stat st {};
        if (fstat (fd, &st) != 0)
            return Failure { "input file " + quotedName (typed) + " cannot be opened (" + systemReason (errno) + ")" };
        if (S_ISDIR (st.st_mode))
            return Failure { "input " + quotedName (typed) + " is a folder, not an audio file" };
        if (! S_ISREG (st.st_mode))
            return Failure { "input " + quotedName (typed) + " is not a regular file (a pipe or a device cannot be rendered)" };

        path = typed;
        return openDescriptor (owner.release(), typed);
    }

    std::optional<Failure> Source::openDescriptor (int fd, const std::string& name)
    {
        descriptor = Descriptor (fd);
        access.fd = fd;
        description = name;
        const auto input = "input file " + quotedName (name);

        SF_INFO info {};
        sound = openSoundFile (access, SFM_READ, info);
        if (sound == nullptr)
            return Failure { input + " is not a readable WAV or AIFF file (" + soundFileReason (nullptr) + ")" };

        const int type = info.format & SF_FORMAT_TYPEMASK;
        if (type != SF_FORMAT_WAV && type != SF_FORMAT_WAVEX && type != SF_FORMAT_RF64 && type != SF_FORMAT_AIFF)
            return Failure { input + " is " + formatName (sound.get(), type) + ", not WAV, RF64 or AIFF" };

        if (bytesPerSample (info.format) == 0)
            return Failure { input + " holds " + formatName (sound.get(), info.format & SF_FORMAT_SUBMASK)
                             + " samples; the render reads PCM and floating-point samples only" };

        if (info.channels != 1 && info.channels != 2)
            return Failure { input + " has " + std::to_string (info.channels) + " channels; only mono and stereo are supported" };

        if (info.samplerate < lowestSampleRate)
            return Failure { input + " has a sample rate of " + std::to_string (info.samplerate) + " Hz; the render needs at least "
                             + std::to_string (lowestSampleRate) + " Hz" };
        if (info.samplerate > highestSampleRate)
            return Failure { input + " has a sample rate of " + std::to_string (info.samplerate) + " Hz; the render takes at most "
                             + std::to_string (highestSampleRate) + " Hz" };

        channels = info.channels;
        sampleRate = (double) info.samplerate;
        length = std::max<juce::int64> (0, info.frames);
        frameBytes = bytesPerSample (info.format) * info.channels;

        // Where the samples start: libsndfile goes there for the first frame.
        if (sf_seek (sound.get(), 0, SEEK_SET) == 0)
            audioStart = lseek (fd, 0, SEEK_CUR);

        const auto sizes = headerSizes (sound.get(), info, fd);
        if (sizes.placeholders)
            return readToTheEnd (info);

        if (sizes.announcedFrames && *sizes.announcedFrames > length)
            return cutShort (*sizes.announcedFrames, length);

        return std::nullopt;
    }

    std::optional<Failure> Source::readToTheEnd (const SF_INFO& info)
    {
        const auto input = "input file " + quotedName (description);
        if (audioStart < 0)
            return Failure { input + " has placeholder sizes in its header, and where its audio starts cannot be found" };

        // The samples as they are, to the end of the file: libsndfile reads them as a raw
        // file that starts where the audio does, in the byte order the header gave.
        auto endian = info.format & SF_FORMAT_ENDMASK;
        if (endian == SF_ENDIAN_FILE)
            endian = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF ? SF_ENDIAN_BIG : SF_ENDIAN_LITTLE;

        SF_INFO raw {};
        raw.samplerate = info.samplerate;
        raw.channels = info.channels;
        raw.format = SF_FORMAT_RAW | (info.format & SF_FORMAT_SUBMASK) | endian;

        sound.reset();
        access.start = audioStart;
        sound = openSoundFile (access, SFM_READ, raw);
        if (sound == nullptr)
            return Failure { input + " has placeholder sizes in its header and cannot be read to its end (" + soundFileReason (nullptr) + ")" };

        length = std::max<juce::int64> (0, raw.frames);
        note = input + " has placeholder sizes in its header, as a file written through a pipe has: it is read to its end";
        return std::nullopt;
    }

    Failure Source::cutShort (juce::int64 announced, juce::int64 held) const
    {
        return Failure { "input file " + quotedName (description) + " is cut short: its header announces " + std::to_string (announced)
                         + " samples (" + seconds (announced, sampleRate).toStdString() + "), the file holds only "
                         + std::to_string (held) + " samples (" + seconds (held, sampleRate).toStdString() + ")" };
    }

    Failure Source::shrunk (juce::int64 reached) const
    {
        const auto cut = "input file " + quotedName (description) + " is cut short: it got shorter while it was read";

        // Where the read stopped is no measure of what is left: the file may have been cut
        // behind that point, even to nothing. Its size now tells.
        struct stat st {};
        if (audioStart < 0 || frameBytes <= 0 || fstat (access.fd, &st) != 0)
            return Failure { cut + ", after " + std::to_string (reached) + " samples (" + seconds (reached, sampleRate).toStdString() + ")" };

        const auto held = std::clamp<juce::int64> (((juce::int64) st.st_size - audioStart) / frameBytes, 0, length);
        return Failure { cut + " and now holds only " + std::to_string (held) + " samples (" + seconds (held, sampleRate).toStdString()
                         + ") of the " + std::to_string (length) + " (" + seconds (length, sampleRate).toStdString() + ") it held" };
    }

    std::optional<Failure> Source::read (juce::AudioBuffer<float>& dest, int numSamples)
    {
        if (sound == nullptr)
        {
            for (int ch = 0; ch < dest.getNumChannels(); ++ch)
                dest.copyFrom (ch, 0, demo, ch, (int) position, numSamples);
            position += numSamples;
            return std::nullopt;
        }

        interleaved.resize (std::max (interleaved.size(), (size_t) numSamples * (size_t) channels));
        const auto got = sf_readf_float (sound.get(), interleaved.data(), numSamples);
        if (got != numSamples)
        {
            if (access.firstError != 0)
                return Failure { "cannot read input file " + quotedName (description) + ": " + systemReason (access.firstError) };
            if (sf_error (sound.get()) != SF_ERR_NO_ERROR)
                return Failure { "cannot read input file " + quotedName (description) + ": " + soundFileReason (sound.get()) };
            return shrunk (position + std::max<sf_count_t> (got, 0));
        }

        // One NaN would spread through the filters and the oversampler into the output.
        for (int ch = 0; ch < channels; ++ch)
        {
            auto* x = dest.getWritePointer (ch);
            for (int i = 0; i < numSamples; ++i)
            {
                const float v = interleaved[(size_t) (i * channels + ch)];
                if (std::isfinite (v))
                {
                    x[i] = v;
                }
                else
                {
                    x[i] = 0.0f;
                    ++nonFiniteSamples;
                }
            }
        }
        position += numSamples;
        return std::nullopt;
    }
}
