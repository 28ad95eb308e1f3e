// Prepares Xlib for a console program that opens real JUCE windows. Kept apart from the tests:
// Xlib's macros (KeyPress, None, Bool) clash with JUCE's names.

#include "XDisplaySetup.h"

#include <cstdio>
#include <cstdlib>

#include <X11/Xlib.h>

namespace
{
    int logXError (Display*, XErrorEvent* e)
    {
        // Without a window manager some _NET_WM atoms are missing; Xlib's default handler
        // would end the process.
        std::fprintf (stderr, "X error %d (request %d) ignored\n", (int) e->error_code, (int) e->request_code);
        return 0;
    }

    // Runs before main, and so before JUCE opens its own connection to the display.
    const bool xPrepared = []
    {
        if (std::getenv ("DISPLAY") == nullptr)
            return false;
        XInitThreads();
        XSetErrorHandler (logXError);
        return true;
    }();
}

bool brommel_test::xDisplayPrepared() { return xPrepared; }
