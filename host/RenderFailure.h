#pragma once

// How the render tool ends when something is wrong: one line on stderr and an exit code.

#include <juce_core/juce_core.h>

#include <cstdio>

namespace render
{
    constexpr int exitFailure = 1; // files or audio: the render could not be done
    constexpr int exitUsage = 2;   // the command line asks for something the tool does not do

    struct Failure
    {
        juce::String message;
        int code = exitFailure;
    };

    /** Prints the failure on stderr and returns its exit code. */
    inline int fail (const Failure& f)
    {
        // One line, always: a multi-line message would be hard to use from scripts.
        const auto line = f.message.replaceCharacters ("\r\n", "  ");
        std::fprintf (stderr, "render: error: %s\n", line.toRawUTF8());
        return f.code;
    }
}
