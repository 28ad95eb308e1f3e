#pragma once

// Points HOME at a fresh temporary folder for the object's lifetime, so the preset folder
// (under JUCE's user application-data folder, $HOME/.config on Linux) is a folder of the test's own.

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace brommel_test
{
    /** A folder name in the temporary folder that no other test process picks at the same time. */
    inline juce::File uniqueTemporaryFolder (const juce::String& prefix)
    {
        return juce::File::getSpecialLocation (juce::File::tempDirectory)
            .getChildFile (prefix + "-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    }

    struct TemporaryHome
    {
        TemporaryHome()
        {
            if (const char* old = std::getenv ("HOME"))
                previous = old;
            folder.createDirectory();
            ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        }

        ~TemporaryHome()
        {
            if (previous)
                ::setenv ("HOME", previous->c_str(), 1);
            else
                ::unsetenv ("HOME");
            folder.deleteRecursively();
        }

        /** Where the processor keeps its presets under this HOME. */
        juce::File presets() const { return folder.getChildFile (".config/Quorvel/VCA Brommel/Presets"); }

        juce::File folder = uniqueTemporaryFolder ("brommel-home");
        std::optional<std::string> previous;

        JUCE_DECLARE_NON_COPYABLE (TemporaryHome)
    };
}
