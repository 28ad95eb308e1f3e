#pragma once

// The render tool's command line: files, options and parameter settings, and the help text.

#include "RenderFailure.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

class BrommelHostLayer;

namespace render
{
    /** A parameter setting as typed: the parameter's ID and the value's text. */
    using Setting = std::pair<juce::String, juce::String>;

    struct Options
    {
        bool help = false;
        bool demo = false;
        int blockSize = 512;
        std::vector<std::string> files; // as given, byte for byte: a name need not be UTF-8
        std::vector<Setting> parameters;

        /** The input file as typed; only without --demo. */
        std::string inputPath() const { return files[0]; }
        /** The output file as typed, or the demo's default. */
        std::string outputPath() const;
    };

    std::optional<Failure> parseArguments (int argc, char** argv, Options& options);

    /** Sets each parameter from its typed value, or explains the first that is wrong. */
    std::optional<Failure> applyParameters (BrommelHostLayer& host, const std::vector<Setting>& settings);

    void printHelp (BrommelHostLayer& host);

    /** A number as the help prints it: at most three decimals, no trailing zeros. */
    juce::String formatNumber (double v);
}
