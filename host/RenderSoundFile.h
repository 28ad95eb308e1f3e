#pragma once

// The render tool's audio files go through libsndfile, on file descriptors the tool opens
// itself: so it learns the system's reason for every failed read or write, and can fsync
// and close the output before anything is replaced.

#include <sndfile.h>

#include <memory>
#include <string>

namespace render
{
    /** An open file descriptor, closed with its owner. */
    class Descriptor
    {
    public:
        Descriptor() = default;
        explicit Descriptor (int fd) noexcept : fd (fd) {}
        ~Descriptor() { reset(); }
        Descriptor (Descriptor&& other) noexcept : fd (other.release()) {}
        Descriptor& operator= (Descriptor&& other) noexcept
        {
            reset();
            fd = other.release();
            return *this;
        }

        int get() const noexcept { return fd; }
        /** Gives up ownership without closing. */
        int release() noexcept { const int f = fd; fd = -1; return f; }
        /** Closes the descriptor; returns close's result (0 when there was none). */
        int reset() noexcept;

    private:
        int fd = -1;
    };

    /** libsndfile's access to a file descriptor. libsndfile notices a failed write only
        by its count, so the first error of any call is kept here with its errno. */
    struct DescriptorAccess
    {
        int fd = -1;
        int firstError = 0;
        /** Where libsndfile's file begins within the descriptor's: a file's samples can be
            read on their own, as a raw file, when its header cannot be trusted. */
        long long start = 0;
    };

    struct CloseSoundFile { void operator() (SNDFILE* f) const noexcept { sf_close (f); } };
    using SoundFile = std::unique_ptr<SNDFILE, CloseSoundFile>;

    /** sf_open_virtual on `access`, which must outlive the returned file. */
    SoundFile openSoundFile (DescriptorAccess& access, int mode, SF_INFO& info);

    /** Why a call failed, in the system's words ("No space left on device"). */
    std::string systemReason (int error);

    /** libsndfile's own words for its last error, without the trailing full stop. */
    std::string soundFileReason (SNDFILE* file);
}
