// Loaded into the render tool by a test (LD_PRELOAD): a signal arrives at the worst moment for
// the tool's temporary file. BROMMEL_SIGNAL_RACE says when: "open" (another program takes the
// name while the tool creates its temporary file), "opened" (just after the tool's file was
// made, before the tool goes on) or "rename" (another program takes the name just after the
// tool moved its file over the output).

#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace
{
    template <typename Function>
    Function next (const char* name)
    {
        return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
    }

    using Open = int (*) (const char*, int, ...);

    /** Once, at the moment named, for a temporary file of the tool. */
    bool now (const char* moment, const char* path)
    {
        static bool done = false;
        const char* wanted = std::getenv ("BROMMEL_SIGNAL_RACE");
        if (done || wanted == nullptr || std::strcmp (wanted, moment) != 0 || std::strstr (path, "_temp") == nullptr)
            return false;
        done = true;
        return true;
    }

    void anotherProgramTakesTheNameAndASignalArrives (const char* path)
    {
        static const auto realOpen = next<Open> ("open");
        const int fd = realOpen (path, O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0)
        {
            const char text[] = "another program's file";
            if (write (fd, text, sizeof (text) - 1) < 0)
                std::abort();
            close (fd);
        }
        raise (SIGTERM);
    }
}

extern "C" int open (const char* path, int flags, ...)
{
    va_list arguments;
    va_start (arguments, flags);
    const auto mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t) va_arg (arguments, unsigned) : 0;
    va_end (arguments);

    if ((flags & O_CREAT) != 0 && now ("open", path))
        anotherProgramTakesTheNameAndASignalArrives (path);
    const int fd = next<Open> ("open") (path, flags, mode);
    if (fd >= 0 && (flags & O_CREAT) != 0 && now ("opened", path))
        raise (SIGTERM);
    return fd;
}

// The same function under its large-file name, which the tool may call instead (on 64-bit
// systems the two are one).
extern "C" int open64 (const char* path, int flags, ...) __attribute__ ((alias ("open")));

extern "C" int rename (const char* from, const char* to) noexcept
{
    const int result = next<int (*) (const char*, const char*)> ("rename") (from, to);
    if (result == 0 && now ("rename", from))
        anotherProgramTakesTheNameAndASignalArrives (from);
    return result;
}
