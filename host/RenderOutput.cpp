#include "RenderOutput.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace render
{
    namespace
    {
        // The temporary file's path as the signal handler sees it: a plain buffer and a flag,
        // since a handler may only use async-signal-safe calls (unlink, sigaction, raise, ...).
        // The flag is down while the buffer changes, so no handler, on any thread, sees half a path.
        char temporaryPathForSignals[PATH_MAX];
        std::atomic<bool> haveTemporaryPath { false };
        static_assert (std::atomic<bool>::is_always_lock_free);

        void onSignal (int signalNumber)
        {
            if (haveTemporaryPath.load())
                unlink (temporaryPathForSignals);

            // Then the tool ends by the signal itself, as if it had never been caught: a shell
            // sees that it was interrupted (and stops a loop on Ctrl-C), and a fault signal
            // leaves its core dump as usual.
            struct sigaction byDefault {};
            byDefault.sa_handler = SIG_DFL;
            sigemptyset (&byDefault.sa_mask);
            sigaction (signalNumber, &byDefault, nullptr);
            sigset_t justThisOne;
            sigemptyset (&justThisOne);
            sigaddset (&justThisOne, signalNumber);
            pthread_sigmask (SIG_UNBLOCK, &justThisOne, nullptr);
            raise (signalNumber);
            _exit (128 + signalNumber); // not reached: the signal's default action ends the tool
        }

        /** Holds back every signal while it lives: a file is made, moved or removed in the
            same breath as the handler learns of it, so the handler never misses the tool's
            file nor removes another of the same name. The render runs on this one thread. */
        class SignalsHeldBack
        {
        public:
            SignalsHeldBack() noexcept
            {
                sigset_t all;
                sigfillset (&all);
                pthread_sigmask (SIG_BLOCK, &all, &previous);
            }

            ~SignalsHeldBack() { pthread_sigmask (SIG_SETMASK, &previous, nullptr); }

            SignalsHeldBack (const SignalsHeldBack&) = delete;
            SignalsHeldBack& operator= (const SignalsHeldBack&) = delete;

        private:
            sigset_t previous;
        };

        /** Changes what the handler removes; an empty path: nothing. */
        void setTemporaryPathForSignals (const std::string& path)
        {
            haveTemporaryPath.store (false);
            if (! path.empty() && path.size() < sizeof (temporaryPathForSignals))
            {
                std::memcpy (temporaryPathForSignals, path.c_str(), path.size() + 1);
                haveTemporaryPath.store (true);
            }
        }

        /** The signals whose default action ends the process, besides the real-time ones. */
        constexpr int endingSignals[] = { SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1,
                                          SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ,
                                          SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS };

        std::string folderOf (const std::string& path)
        {
            const auto slash = path.rfind ('/');
            if (slash == std::string::npos)
                return ".";
            return slash == 0 ? "/" : path.substr (0, slash);
        }

        std::string nameOf (const std::string& path) { return path.substr (path.rfind ('/') + 1); }

        bool hasWavExtension (const std::string& path)
        {
            const auto name = nameOf (path);
            if (name.size() < 4)
                return false;
            auto extension = name.substr (name.size() - 4);
            for (auto& c : extension)
                c = (char) std::tolower ((unsigned char) c);
            return extension == ".wav";
        }

        /** The longest file name, in bytes, that `folder` takes. */
        long longestFileName (const std::string& folder)
        {
            const auto limit = pathconf (folder.c_str(), _PC_NAME_MAX);
            return limit > 0 ? limit : 255;
        }

        /** The longest path, in bytes, that the system takes for a file in `folder`. */
        long longestPath (const std::string& folder)
        {
            const auto limit = pathconf (folder.c_str(), _PC_PATH_MAX);
            return (limit > 0 ? limit : PATH_MAX) - 1; // the limit counts the terminating zero
        }

        /** A name next to `target`, named after it ("out_tempXXXXXXXX.wav") so that a
            leftover is recognisable. The target's own name is shortened for it, a whole
            character at a time, when the longer name would not fit in the folder, or the
            longer path not in the system's limit. */
        std::string temporaryNameFor (const std::string& target)
        {
            char suffix[32];
            std::snprintf (suffix, sizeof (suffix), "_temp%08x.wav", (unsigned) juce::Random::getSystemRandom().nextInt());

            const auto folder = folderOf (target);
            const auto name = nameOf (target);
            const auto nameLimit = longestFileName (folder);
            const auto pathLimit = longestPath (folder) - (long) folder.size() - 1; // what the folder and its '/' leave
            auto stem = name.substr (0, name.rfind ('.'));
            while (! stem.empty() && (long) (stem.size() + std::strlen (suffix)) > std::min (nameLimit, pathLimit))
            {
                while (! stem.empty() && ((unsigned char) stem.back() & 0xc0) == 0x80)
                    stem.pop_back(); // a UTF-8 continuation byte
                if (! stem.empty())
                    stem.pop_back();
            }
            return folder + "/" + stem + suffix;
        }

        /** Where the symlink `path` points, as written in it. */
        std::string linkText (const std::string& path)
        {
            char buffer[PATH_MAX];
            const auto n = readlink (path.c_str(), buffer, sizeof (buffer));
            return n > 0 ? std::string (buffer, (size_t) n) : std::string();
        }

        /** The same file, however each is spelled: the same device and inode. A symlink
            counts as the file it points to, a hard link as the file it shares. */
        bool isSameFile (const std::string& a, const std::string& b)
        {
            struct stat sa {}, sb {};
            return stat (a.c_str(), &sa) == 0 && stat (b.c_str(), &sb) == 0
                && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
        }

        bool isFolder (const std::string& path)
        {
            struct stat st {};
            return stat (path.c_str(), &st) == 0 && S_ISDIR (st.st_mode);
        }

        /** Whether this process may write the file `path`, with its effective ids (root may
            write another user's file, as cp does). A file without a write bit for anyone is
            someone's deliberate protection: it is kept even from root. */
        bool mayWrite (const std::string& path, const struct stat& st)
        {
            return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0
                && faccessat (AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
        }

        /** What a node that is not a regular file is, as a message names it. */
        const char* kindOfNode (mode_t mode)
        {
            if (S_ISFIFO (mode)) return "a FIFO";
            if (S_ISCHR (mode))  return "a character device";
            if (S_ISBLK (mode))  return "a block device";
            if (S_ISSOCK (mode)) return "a socket";
            if (S_ISDIR (mode))  return "a folder";
            return "not a regular file";
        }

        /** Refuses an output whose file (`target`, where a symlink `typed` leads) is there and
            is not a regular file: a device, a FIFO or a socket. The render needs a file it can
            seek in, and moving its file over such a node would replace the node, which cp
            never does. Only looked at, never opened: opening a FIFO would wait for a reader. */
        std::optional<Failure> refuseANodeThatIsNoFile (const std::string& typed, const std::string& target)
        {
            struct stat st {};
            if (stat (target.c_str(), &st) != 0 || S_ISREG (st.st_mode))
                return std::nullopt;

            std::string what = "output " + quotedName (typed) + " is ";
            if (struct stat link {}; lstat (typed.c_str(), &link) == 0 && S_ISLNK (link.st_mode))
                what += "a symbolic link to " + quotedName (linkText (typed)) + ", which is ";
            return Failure { what + kindOfNode (st.st_mode) + "; the render writes only regular files" };
        }
    }

    void OutputFile::removeTemporaryFileOnSignals()
    {
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigfillset (&action.sa_mask);

        const auto install = [&action] (int signalNumber)
        {
            // One the tool was started with ignored (nohup, a caller that handles SIGPIPE
            // itself) stays ignored.
            struct sigaction previous {};
            if (sigaction (signalNumber, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
                sigaction (signalNumber, &action, nullptr);
        };

        for (const int signalNumber : endingSignals)
            install (signalNumber);
        for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber)
            install (signalNumber);
    }

    OutputFile::~OutputFile()
    {
        removeTemporaryFile(); // a render that did not succeed
    }

    void OutputFile::removeTemporaryFile()
    {
        sound.reset();
        descriptor.reset();
        const SignalsHeldBack held;
        if (! temporaryPath.empty())
            unlink (temporaryPath.c_str());
        temporaryPath.clear();
        setTemporaryPathForSignals ({});
    }

    std::optional<Failure> OutputFile::check (const std::string& typed, const std::string& input)
    {
        typedPath = typed;
        const auto output = "output " + quotedName (typed);

        if (! hasWavExtension (typed))
            return Failure { output + " must end in .wav (the render is written as WAV only)", exitUsage };

        target = typed;
        if (struct stat st {}; lstat (typed.c_str(), &st) == 0 && S_ISLNK (st.st_mode))
        {
            char* resolved = realpath (typed.c_str(), nullptr);
            if (resolved == nullptr)
            {
                const int error = errno;
                if (error == ENOENT)
                    return Failure { output + " is a symbolic link to " + quotedName (linkText (typed)) + ", which does not exist; it is not written through" };
                return Failure { output + " is a symbolic link that cannot be followed (" + systemReason (error) + ")" };
            }
            target = resolved;
            std::free (resolved);
        }

        const auto nameBytes = (long) nameOf (target).size();
        if (const auto limit = longestFileName (folderOf (target)); nameBytes > limit)
            return Failure { "output file name is too long (" + std::to_string (nameBytes) + " bytes; its folder takes names of at most "
                             + std::to_string (limit) + ")" };

        struct stat st {};
        const bool exists = stat (target.c_str(), &st) == 0;
        if (exists && S_ISDIR (st.st_mode))
            return Failure { output + " is a folder" };
        if (auto f = refuseANodeThatIsNoFile (typed, target))
            return f;
        if (! isFolder (folderOf (target)))
            return Failure { "the folder of " + output + " does not exist" };
        if (! input.empty() && isSameFile (input, target))
            return Failure { output + " is the input file; choose another output name", exitUsage };

        // The render replaces the output by renaming a new file over it, which the folder's
        // permissions allow even for a read-only file; refuse it as cp would.
        if (exists && ! mayWrite (target, st))
            return Failure { "output file " + quotedName (typed) + " is read-only (no write permission); it is left as it is" };

        if (exists)
            existing = st;
        return std::nullopt;
    }

    std::optional<Failure> OutputFile::open (double sampleRate, int numChannels, juce::int64 frames)
    {
        channels = numChannels;

        // Written next to the file it replaces and moved over it only when everything worked,
        // so an existing file is never left half-written.
        for (;;)
        {
            const auto name = temporaryNameFor (target);
            const SignalsHeldBack held;
            const int fd = ::open (name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0)
            {
                descriptor = Descriptor (fd);
                temporaryPath = name;
                setTemporaryPathForSignals (temporaryPath);
                break;
            }
            const int error = errno;
            if (error != EEXIST) // EEXIST: the name is taken, so another one
                return Failure { "cannot write to the folder of output " + quotedName (typedPath) + " (" + systemReason (error) + ")" };
        }
        access.fd = descriptor.get();

        if (existing)
        {
            // As with cp, a replaced file keeps its owner (where the system lets us give it
            // away) and its permission bits.
            if (fchown (access.fd, existing->st_uid, existing->st_gid) != 0)
                errno = 0; // not root: the file stays ours
            if (fchmod (access.fd, existing->st_mode & 07777) != 0)
                return writeFailure (errno);
        }

        // A WAV file's sizes are 32 bits: for more, libsndfile would write a header that wraps
        // around (and report success), so a longer render is written as RF64.
        juce::int64 largestWavData = 0xffffffffLL - 1024; // room for the header
        // Tests, which cannot write 4 GB, lower it (bytes of samples) with this variable.
        if (const char* lowered = std::getenv ("BROMMEL_RENDER_LARGEST_WAV_DATA"))
            if (const auto bytes = std::strtoll (lowered, nullptr, 10); bytes > 0 && bytes < largestWavData)
                largestWavData = bytes;
        rf64 = frames > largestWavData / (juce::int64) (channels * sizeof (float));

        SF_INFO info {};
        info.samplerate = (int) sampleRate;
        info.channels = channels;
        info.format = (rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | SF_FORMAT_FLOAT;
        sound = openSoundFile (access, SFM_WRITE, info);
        if (access.firstError != 0)
            return writeFailure (access.firstError);
        if (sound == nullptr)
            return Failure { "cannot start a WAV file for output " + quotedName (typedPath) + " (" + soundFileReason (nullptr) + ")" };

        // No peak chunk: it holds a time stamp, and renders are meant to be repeatable byte for byte.
        // libsndfile (1.2.0) takes that for WAV only; an RF64 file keeps its peak chunk, whose
        // time stamp is cleared once the file is closed.
        sf_command (sound.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
        double peak = 0.0;
        keepsPeakChunk = sf_command (sound.get(), SFC_GET_SIGNAL_MAX, &peak, sizeof (peak)) == SF_TRUE;
        return std::nullopt;
    }

    std::optional<Failure> OutputFile::clearPeakTimeStamp()
    {
        if (! keepsPeakChunk)
            return std::nullopt;

        // The chunks after the 12-byte RIFF/RF64 header, up to the samples: an id and a
        // little-endian size each. A PEAK chunk holds its version, then the time stamp.
        const int fd = descriptor.get();
        off_t at = 12;
        for (;;)
        {
            unsigned char head[8];
            const auto n = pread (fd, head, sizeof (head), at);
            if (n < 0)
                return writeFailure (errno);
            if (n != (ssize_t) sizeof (head) || std::memcmp (head, "data", 4) == 0)
                return std::nullopt;

            const auto size = (off_t) head[4] | (off_t) head[5] << 8 | (off_t) head[6] << 16 | (off_t) head[7] << 24;
            if (std::memcmp (head, "PEAK", 4) == 0 && size >= 8)
            {
                const unsigned char zero[4] {};
                const auto written = pwrite (fd, zero, sizeof (zero), at + 12);
                if (written != (ssize_t) sizeof (zero))
                    return writeFailure (written < 0 ? errno : EIO);
                return std::nullopt;
            }
            at += 8 + size + (size & 1);
        }
    }

    Failure OutputFile::writeFailure (int error) const
    {
        return Failure { "cannot write output " + quotedName (typedPath) + ": " + systemReason (error) };
    }

    std::optional<Failure> OutputFile::write (const juce::AudioBuffer<float>& buffer, int start, int numSamples)
    {
        interleaved.resize (std::max (interleaved.size(), (size_t) numSamples * (size_t) channels));
        for (int ch = 0; ch < channels; ++ch)
        {
            const float* x = buffer.getReadPointer (ch, start);
            for (int i = 0; i < numSamples; ++i)
                interleaved[(size_t) (i * channels + ch)] = x[i];
        }

        if (sf_writef_float (sound.get(), interleaved.data(), numSamples) != numSamples || access.firstError != 0)
            return access.firstError != 0 ? writeFailure (access.firstError)
                                          : Failure { "cannot write output " + quotedName (typedPath) + ": " + soundFileReason (sound.get()) };
        return std::nullopt;
    }

    std::optional<Failure> OutputFile::commit()
    {
        // Closing the sound file writes its header; every write went through `access`, so
        // a failed one shows there. Only a file that is whole and on the disk may replace
        // the output.
        const int closed = sf_close (sound.release());
        if (access.firstError != 0)
            return writeFailure (access.firstError);
        if (closed != SF_ERR_NO_ERROR)
            return Failure { "cannot write output " + quotedName (typedPath) + ": " + sf_error_number (closed) };
        if (auto f = clearPeakTimeStamp())
            return f;
        if (fsync (descriptor.get()) != 0)
            return writeFailure (errno);
        if (descriptor.reset() != 0)
            return writeFailure (errno);

        // Once more, as the output may have changed during the render.
        if (auto f = refuseANodeThatIsNoFile (typedPath, target))
            return f;

        const SignalsHeldBack held;
        if (rename (temporaryPath.c_str(), target.c_str()) != 0)
        {
            const int error = errno; // before the message's strings are made
            return Failure { "cannot replace output " + quotedName (typedPath) + ": " + systemReason (error) };
        }

        temporaryPath.clear();
        setTemporaryPathForSignals ({});
        return std::nullopt;
    }
}
