/*
 * Gives libsndfile virtual I/O callbacks over a descriptor the tool owns. Each callback recovers
 * its DescriptorAccess from the user pointer and keeps the first errno of any failure there, since
 * libsndfile sees only a short count. Positions are shifted by `start`, so libsndfile sees a file
 * beginning there.
 */
#include "RenderSoundFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace render
{
    namespace
    {
        DescriptorAccess& accessOf (void* user) { return *static_cast<DescriptorAccess*> (user); }

        sf_count_t failed (DescriptorAccess& a, sf_count_t result)
        {
            // Only the first failure is kept. An errno of 0 becomes EIO, so a failure is never
            // recorded as no error.
            if (a.firstError == 0)
                a.firstError = errno != 0 ? errno : EIO;
            return result;
        }

        sf_count_t fileLength (void* user)
        {
            auto& a = accessOf (user);
            struct stat st {};
            if (fstat (a.fd, &st) != 0)
                return failed (a, -1);
            // Clamped at 0 when `start` lies past the end of the file.
            return std::max<sf_count_t> (0, (sf_count_t) st.st_size - a.start);
        }

        sf_count_t seekTo (sf_count_t offset, int whence, void* user)
        {
            auto& a = accessOf (user);
            // Only SEEK_SET offsets are shifted. With start 44, seeking to 0 reaches byte 44, and
            // 0 is reported back.
            const auto position = lseek (a.fd, (off_t) (whence == SEEK_SET ? offset + a.start : offset), whence);
            return position >= 0 ? (sf_count_t) position - a.start : failed (a, -1);
        }

        sf_count_t tell (void* user) { return seekTo (0, SEEK_CUR, user); }

        sf_count_t readBytes (void* destination, sf_count_t count, void* user)
        {
            auto& a = accessOf (user);
            sf_count_t done = 0;
            while (done < count)
            {
                const auto n = ::read (a.fd, static_cast<char*> (destination) + done, (size_t) (count - done));
                if (n == 0)
                    break; // the end of the file: the caller sees the short count
                if (n < 0)
                {
                    if (errno == EINTR)
                        continue;
                    // The bytes read before the error are still returned, as a short count.
                    return failed (a, done);
                }
                done += n;
            }
            return done;
        }

        sf_count_t writeBytes (const void* source, sf_count_t count, void* user)
        {
            auto& a = accessOf (user);
            sf_count_t done = 0;
            while (done < count)
            {
                const auto n = ::write (a.fd, static_cast<const char*> (source) + done, (size_t) (count - done));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n == 0)
                    errno = EIO; // no progress and no reason: treat it as an I/O error
                if (n <= 0)
                    return failed (a, done);
                done += n;
            }
            return done;
        }
    }

    int Descriptor::reset() noexcept
    {
        // Setting fd to -1 stops a second reset or the destructor from closing the number again.
        const int result = fd >= 0 ? ::close (fd) : 0;
        fd = -1;
        return result;
    }

    SoundFile openSoundFile (DescriptorAccess& access, int mode, SF_INFO& info)
    {
        // One static table serves every file, and per-file state travels in the user pointer.
        static SF_VIRTUAL_IO io { fileLength, seekTo, readBytes, writeBytes, tell };
        return SoundFile (sf_open_virtual (&io, mode, &info, &access));
    }

    std::string systemReason (int error)
    {
        return std::strerror (error);
    }

    std::string soundFileReason (SNDFILE* file)
    {
        std::string reason = sf_strerror (file);
        // Strips trailing full stops and spaces, so "Error. " becomes "Error".
        while (! reason.empty() && (reason.back() == '.' || reason.back() == ' '))
            reason.pop_back();
        return reason;
    }
}
