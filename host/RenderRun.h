#pragma once

// The render itself: the source through the host layer into the output, block by block,
// and the summary printed afterwards.

#include "RenderFailure.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <optional>

class BrommelHostLayer;

namespace render
{
    class Source;
    class OutputFile;

    struct LevelStats
    {
        float peak = 0.0f;
        double sumSquares = 0.0;
        juce::int64 count = 0;

        void add (const juce::AudioBuffer<float>& b, int start, int n);
        double rms() const { return count > 0 ? std::sqrt (sumSquares / (double) count) : 0.0; }
    };

    /** What a render measured, for the summary. */
    struct RenderResult
    {
        LevelStats in, out;
        float largestGainReduction = 0.0f;
        int latency = 0;
        double elapsedMs = 0.0;
    };

    /** Runs the whole source through the host (prepared here) into the output, aligned
        with the input: the reported latency is dropped from the start and the tail is
        flushed with silence. A failed read or write ends it. */
    std::optional<Failure> renderAll (BrommelHostLayer& host, Source& source, OutputFile& output,
                                      int blockSize, RenderResult& result);

    /** The summary on stdout; for the demo, with the settings it was rendered with. */
    void printSummary (BrommelHostLayer& host, const Source& source, const OutputFile& output,
                       int blockSize, bool demo, const RenderResult& result);
}
