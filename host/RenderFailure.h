#pragma once

// How the render tool ends when something is wrong: one line on stderr and an exit code.

#include <juce_core/juce_core.h>

#include <cstdio>
#include <string>
#include <utility>

namespace render
{
    constexpr int exitFailure = 1; // files or audio: the render could not be done
    constexpr int exitUsage = 2;   // the command line asks for something the tool does not do

    struct Failure
    {
        // Bytes, not text: a file name is shown exactly as it was given, UTF-8 or not.
        Failure (std::string m, int c = exitFailure) : message (std::move (m)), code (c) {}
        Failure (const char* m, int c = exitFailure) : message (m), code (c) {}
        Failure (const juce::String& m, int c = exitFailure) : message (m.toStdString()), code (c) {}

        std::string message;
        int code = exitFailure;
    };

    /** A file name as messages show it: in quotes, byte for byte as given. */
    inline std::string quotedName (const std::string& name) { return "'" + name + "'"; }

    /** Prints the failure on stderr and returns its exit code. */
    inline int fail (const Failure& f)
    {
        // One line, always: a multi-line message would be hard to use from scripts.
        auto line = f.message;
        for (auto& c : line)
            if (c == '\r' || c == '\n')
                c = ' ';
        std::fprintf (stderr, "render: error: %s\n", line.c_str());
        return f.code;
    }
}
