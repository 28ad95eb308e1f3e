#pragma once

// For console test programs that open real JUCE windows on an X display (xvfb-run gives one).
// Link XDisplaySetup.cpp (and X11) into the program: before main, and so before JUCE opens its
// own connection, it makes Xlib thread-safe and replaces Xlib's default error handler, which
// would end the process on errors a display without a window manager produces.

namespace brommel_test
{
    /** Whether there is a display and Xlib was prepared for it; tests skip themselves otherwise. */
    bool xDisplayPrepared();
}
