#include "RenderOutput.h"

#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace render
{
    namespace
    {
        // The temporary file's path as the signal handler sees it: a plain buffer and a flag,
        // since a handler may only use async-signal-safe calls (unlink, _exit).
        char temporaryPath[4097];
        volatile std::sig_atomic_t haveTemporaryPath = 0;

        void onInterrupt (int signalNumber)
        {
            if (haveTemporaryPath != 0)
                unlink (temporaryPath);
            _exit (128 + signalNumber);
        }

        /** Changes what the handler removes, with the signals held back meanwhile so that it
            never sees half a path. An empty file: nothing to remove. */
        void setTemporaryPathForInterrupt (const juce::File& file)
        {
            sigset_t all, previous;
            sigfillset (&all);
            sigprocmask (SIG_BLOCK, &all, &previous);

            const auto path = file.getFullPathName().toStdString();
            haveTemporaryPath = 0;
            if (! path.empty() && path.size() < sizeof (temporaryPath))
            {
                std::memcpy (temporaryPath, path.c_str(), path.size() + 1);
                haveTemporaryPath = 1;
            }

            sigprocmask (SIG_SETMASK, &previous, nullptr);
        }

        /** The longest file name, in bytes, that the folder of `file` takes. */
        long longestFileName (const juce::File& file)
        {
            const auto limit = pathconf (file.getParentDirectory().getFullPathName().toRawUTF8(), _PC_NAME_MAX);
            return limit > 0 ? limit : 255;
        }

        /** A new file next to the output, named after it ("out_tempXXXXXXXX.wav") so that a
            leftover is recognisable. The output's own name is shortened for it when the
            longer name would not fit in the folder. */
        juce::File temporaryFileFor (const juce::File& target)
        {
            const auto limit = longestFileName (target);
            for (;;)
            {
                const auto suffix = "_temp" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()) + ".wav";
                auto stem = target.getFileNameWithoutExtension();
                while (stem.isNotEmpty() && (long) (stem + suffix).getNumBytesAsUTF8() > limit)
                    stem = stem.dropLastCharacters (1);

                const auto file = target.getSiblingFile (stem + suffix);
                if (! file.exists())
                    return file;
            }
        }

        /** The same file, however each is spelled: the same device and inode. A symlink
            counts as the file it points to, a hard link as the file it shares. */
        bool isSameFile (const juce::File& a, const juce::File& b)
        {
            struct stat sa {}, sb {};
            return stat (a.getFullPathName().toRawUTF8(), &sa) == 0
                && stat (b.getFullPathName().toRawUTF8(), &sb) == 0
                && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
        }

        /** Whether the permission bits let this user write the file: the owner's, the
            group's or the others' bits, whichever class the user falls in. Root is held to
            them too: a file made read-only is meant to be kept. */
        bool permissionBitsAllowWriting (const struct stat& st)
        {
            if (st.st_uid == geteuid())
                return (st.st_mode & S_IWUSR) != 0;

            bool inGroup = st.st_gid == getegid();
            gid_t groups[256];
            const int numGroups = getgroups (256, groups);
            for (int i = 0; i < numGroups && ! inGroup; ++i)
                inGroup = groups[i] == st.st_gid;

            return (st.st_mode & (inGroup ? S_IWGRP : S_IWOTH)) != 0;
        }
    }

    void OutputFile::removeTemporaryFileOnInterrupt()
    {
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        sigfillset (&action.sa_mask);

        for (const int signalNumber : { SIGINT, SIGTERM, SIGHUP })
            sigaction (signalNumber, &action, nullptr);
    }

    OutputFile::~OutputFile()
    {
        // A render that did not succeed: the temporary file goes (TemporaryFile removes it).
        writer.reset();
        temp.reset();
        setTemporaryPathForInterrupt ({});
    }

    std::optional<Failure> OutputFile::check (const juce::String& path, const juce::File& input)
    {
        typedPath = path;
        target = juce::File::getCurrentWorkingDirectory().getChildFile (path);

        if (! target.hasFileExtension ("wav"))
            return Failure { "output '" + path + "' must end in .wav (the render is written as WAV only)", exitUsage };

        const auto nameBytes = (long) target.getFileName().getNumBytesAsUTF8();
        if (const auto limit = longestFileName (target); nameBytes > limit)
            return Failure { "output file name is too long (" + juce::String (nameBytes) + " bytes; its folder takes names of at most "
                             + juce::String (limit) + ")" };

        if (target.isDirectory())
            return Failure { "output '" + path + "' is a folder" };
        if (! target.getParentDirectory().isDirectory())
            return Failure { "the folder of output '" + path + "' does not exist" };
        if (input != juce::File() && isSameFile (input, target))
            return Failure { "output '" + path + "' is the input file; choose another output name", exitUsage };

        // The render replaces the output by renaming a new file over it, which the folder's
        // permissions allow even for a read-only file; refuse it as cp would.
        if (struct stat st {}; stat (target.getFullPathName().toRawUTF8(), &st) == 0 && ! permissionBitsAllowWriting (st))
            return Failure { "output file '" + path + "' is read-only (no write permission); it is left as it is" };

        return std::nullopt;
    }

    std::optional<Failure> OutputFile::open (double sampleRate, int channels)
    {
        // Written next to the target and moved over it only when everything worked, so an
        // existing output file is never left half-written.
        temp = std::make_unique<juce::TemporaryFile> (target, temporaryFileFor (target));
        setTemporaryPathForInterrupt (temp->getFile());

        auto stream = temp->getFile().createOutputStream();
        if (stream == nullptr || stream->failedToOpen())
            return Failure { "cannot write to the folder of output '" + typedPath + "'" };

        writer.reset (juce::WavAudioFormat().createWriterFor (stream.get(), sampleRate, (unsigned int) channels, 32, {}, 0));
        if (writer == nullptr)
            return Failure { "cannot create a WAV writer for output '" + typedPath + "'" };
        stream.release(); // the writer owns it now
        return std::nullopt;
    }

    bool OutputFile::write (const juce::AudioBuffer<float>& buffer, int start, int numSamples)
    {
        return writer->writeFromAudioSampleBuffer (buffer, start, numSamples);
    }

    std::optional<Failure> OutputFile::commit()
    {
        if (! writer->flush())
            return Failure { "write error on output '" + typedPath + "'" };
        writer.reset();

        if (! temp->overwriteTargetFileWithTemporary())
            return Failure { "cannot replace output '" + typedPath + "'" };

        setTemporaryPathForInterrupt ({});

        return std::nullopt;
    }
}
