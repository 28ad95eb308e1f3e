#pragma once

// Nodes that are not regular files, made in a test's own folder where a test needs something
// that no file writer may open or replace.

#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace brommel_test
{
    /** A listening socket's node at path; the socket itself is closed again, the node stays.
        False when the path is too long for a socket's address or the node cannot be made. */
    inline bool makeSocketNode (const std::string& path)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof (address.sun_path))
            return false;
        path.copy (address.sun_path, path.size());

        const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
        const bool made = fd >= 0 && ::bind (fd, (const sockaddr*) &address, sizeof (address)) == 0;
        if (fd >= 0)
            ::close (fd);
        return made;
    }

    /** A character device with the null device's numbers at path: the real device is never
        touched. Needs root. */
    inline bool makeNullDeviceNode (const std::string& path)
    {
        return ::mknod (path.c_str(), S_IFCHR | 0666, makedev (1, 3)) == 0;
    }
}
