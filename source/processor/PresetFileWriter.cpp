// The writing of a preset file.

#include "PresetFileWriter.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    std::string pathOf (const juce::File& file) { return file.getFullPathName().toStdString(); }

    /** Where a save to path writes: the path itself when nothing or a regular file is there,
        the file a link ends at when it is a link (or a chain of them) to a regular file, and
        nowhere (empty) for anything else. Nothing is opened to find out. */
    std::string saveTargetFor (const std::string& path)
    {
        struct stat info {};
        if (::lstat (path.c_str(), &info) != 0)
            return errno == ENOENT ? path : std::string();

        if (S_ISREG (info.st_mode))
            return path;

        if (! S_ISLNK (info.st_mode) || ::stat (path.c_str(), &info) != 0 || ! S_ISREG (info.st_mode))
            return {};

        // Replacing the linked file, not the link, writes through the link and keeps it.
        std::string target;
        if (char* resolved = ::realpath (path.c_str(), nullptr))
        {
            target = resolved;
            std::free (resolved);
        }
        return target;
    }

    bool writeAll (int fd, const char* data, size_t size)
    {
        while (size > 0)
        {
            const auto written = ::write (fd, data, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            data += written;
            size -= (size_t) written;
        }
        return true;
    }

    /** A new regular file beside target holding text, named as target's name without its
        extension + "_temp" + up to 8 hex digits + its extension; an empty File when it could
        not be made or written (nothing is left behind then). O_EXCL makes it a file of its
        own: never a node that was there already, nor the end of a link. */
    juce::File writeBeside (const juce::File& target, const juce::MemoryOutputStream& text)
    {
        for (int attempt = 0; attempt < 16; ++attempt)
        {
            // Not getSiblingFile: that reads a name beginning with "~" as a home folder.
            const juce::File temporary (juce::File::addTrailingSeparator (target.getParentDirectory().getFullPathName())
                                        + target.getFileNameWithoutExtension() + "_temp"
                                        + juce::String::toHexString (juce::Random::getSystemRandom().nextInt())
                                        + target.getFileExtension());
            const auto path = pathOf (temporary);

            const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0)
            {
                if (errno == EEXIST)
                    continue;
                return {};
            }

            // Flushed to the disk before it may replace a preset: a failure that only shows
            // there (a full disk, a quota) then keeps the old preset whole.
            const bool written = writeAll (fd, static_cast<const char*> (text.getData()), text.getDataSize())
                              && ::fsync (fd) == 0;
            if (::close (fd) == 0 && written)
                return temporary;

            ::unlink (path.c_str());
            return {};
        }
        return {};
    }
}

namespace quorvel
{
    bool writePresetFile (const juce::File& file, const juce::XmlElement& xml)
    {
        // Decided before anything is written, from what the path is; nothing there is opened:
        // a FIFO would wait for a reader, and a folder, device or socket is no preset to replace.
        const auto target = saveTargetFor (pathOf (file));
        if (target.empty())
            return false;

        juce::MemoryOutputStream text;
        xml.writeTo (text, {});

        const juce::File targetFile (juce::String (juce::CharPointer_UTF8 (target.c_str())));
        const auto temporary = writeBeside (targetFile, text);
        return temporary != juce::File() && moveOverRegularFile (temporary, targetFile);
    }

    bool moveOverRegularFile (const juce::File& temporary, const juce::File& target)
    {
        const auto from = pathOf (temporary);
        const auto to = pathOf (target);

        // The path may name something other than what the save looked at. What is left
        // between this look and the move is two system calls apart.
        struct stat info {};
        const bool replaceable = ::lstat (to.c_str(), &info) == 0 ? S_ISREG (info.st_mode) : errno == ENOENT;

        if (replaceable && ::rename (from.c_str(), to.c_str()) == 0)
            return true;

        ::unlink (from.c_str());
        return false;
    }
}
