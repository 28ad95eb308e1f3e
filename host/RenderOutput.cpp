#include "RenderOutput.h"

#include <sys/stat.h>

namespace render
{
    namespace
    {
        /** The same file, however each is spelled: the same device and inode. A symlink
            counts as the file it points to, a hard link as the file it shares. */
        bool isSameFile (const juce::File& a, const juce::File& b)
        {
            struct stat sa {}, sb {};
            return stat (a.getFullPathName().toRawUTF8(), &sa) == 0
                && stat (b.getFullPathName().toRawUTF8(), &sb) == 0
                && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
        }
    }

    std::optional<Failure> OutputFile::check (const juce::String& path, const juce::File& input)
    {
        typedPath = path;
        target = juce::File::getCurrentWorkingDirectory().getChildFile (path);

        if (target.isDirectory())
            return Failure { "output '" + path + "' is a folder" };
        if (! target.getParentDirectory().isDirectory())
            return Failure { "the folder of output '" + path + "' does not exist" };
        if (input != juce::File() && isSameFile (input, target))
            return Failure { "output '" + path + "' is the input file; choose another output name", exitUsage };

        return std::nullopt;
    }

    std::optional<Failure> OutputFile::open (double sampleRate, int channels)
    {
        // Written next to the target and moved over it only when everything worked, so an
        // existing output file is never left half-written.
        temp = std::make_unique<juce::TemporaryFile> (target);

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

        return std::nullopt;
    }
}
