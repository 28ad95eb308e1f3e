/*
 * Pulls the source through the host layer block by block, drops the host's reported latency from
 * the start of the output, and writes what remains to the output file until it is exactly as long
 * as the input. renderAll prepares the host and fills a RenderResult, which printSummary then
 * reads, so the two are called in that order. LevelStats keeps input and output levels apart.
 * Progress goes to stderr, while the summary goes to stdout.
 */
#include "RenderRun.h"

#include "HostLayer.h"
#include "PluginProcessor.h"
#include "RenderInput.h"
#include "RenderOutput.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace render
{
    namespace
    {
        // Zero, negative and NaN values all fail the positive test and print as -inf. For example,
        // 0.5 gives 20·log10(0.5) ≈ -6.0 dBFS.
        juce::String dbfs (double linear)
        {
            if (! (linear > 0.0))
                return "-inf dBFS";
            return juce::String (20.0 * std::log10 (linear), 1) + " dBFS";
        }

        /** The first sample of the block that is not a finite number, if any. */
        std::optional<int> firstNonFinite (const juce::AudioBuffer<float>& b, int start, int n, float& value)
        {
            // Frames are the outer loop, so the earliest frame holding a bad sample on any channel
            // wins. The returned offset is relative to `start`, and `value` receives that sample.
            for (int i = 0; i < n; ++i)
                for (int ch = 0; ch < b.getNumChannels(); ++ch)
                    if (const float x = b.getSample (ch, start + i); ! std::isfinite (x))
                    {
                        value = x;
                        return i;
                    }
            return std::nullopt;
        }

        /** Progress on stderr: on a terminal for files that take a moment, otherwise only for
            really long files (one line per tenth, so logs stay readable). */
        class Progress
        {
        public:
            // For example, a 90 s file shows progress on a terminal but not in a log, which needs
            // more than 600 s.
            Progress (juce::int64 total, double sampleRate)
                : total (total),
                  terminal (isatty (STDERR_FILENO) != 0)
            {
                const double seconds = (double) total / sampleRate;
                enabled = terminal ? seconds > 60.0 : seconds > 600.0;
            }

            void update (juce::int64 done)
            {
                if (! enabled || total <= 0)
                    return;

                const int percent = (int) std::min<juce::int64> (100, done * 100 / total);
                const int step = terminal ? 1 : 10;
                // A line is printed only when the percentage enters a new step. With lastShown at
                // -1 a terminal prints 0%, because 0/1 differs from -1/1. A log skips 0% because
                // -1/10 truncates to 0, so its first line is 10%.
                if (percent / step == lastShown / step)
                    return;

                lastShown = percent;
                if (terminal)
                    std::fprintf (stderr, "\rrendering %3d%%", percent);
                else
                    std::fprintf (stderr, "rendering %d%%\n", percent);
                std::fflush (stderr);
            }

            // Blanks the carriage-return line so the summary starts clean. Log output already ends
            // in newlines.
            void finish()
            {
                if (enabled && terminal)
                    std::fprintf (stderr, "\r              \r");
            }

        private:
            juce::int64 total;
            bool terminal;
            bool enabled = false;
            int lastShown = -1;
        };
    }

    // `count` counts samples across all channels, so rms() is one figure over every channel
    // together.
    void LevelStats::add (const juce::AudioBuffer<float>& b, int start, int n)
    {
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
        {
            const float* x = b.getReadPointer (ch, start);
            for (int i = 0; i < n; ++i)
            {
                peak = std::max (peak, std::abs (x[i]));
                sumSquares += (double) x[i] * (double) x[i];
            }
        }
        count += (juce::int64) n * b.getNumChannels();
    }

    std::optional<Failure> renderAll (BrommelHostLayer& host, Source& source, OutputFile& output,
                                      int blockSize, RenderResult& result)
    {
        host.prepare (source.sampleRate, blockSize);

        auto& proc = host.processor();
        juce::AudioBuffer<float> buffer (source.channels, blockSize);
        // A latency of -1 means it has not been read yet. `produced` counts frames the host has
        // returned, and `written` counts frames kept for the output.
        int latency = -1;
        juce::int64 readPos = 0, produced = 0, written = 0;
        Progress progress (source.length, source.sampleRate);

        const double startMs = juce::Time::getMillisecondCounterHiRes();

        while (written < source.length)
        {
            // Clearing leaves zeros after a short final read and keeps every block past the input
            // silent.
            buffer.clear();

            const int toRead = (int) std::min<juce::int64> (blockSize, source.length - readPos);
            if (toRead > 0)
            {
                if (auto f = source.read (buffer, toRead))
                    return f;
                result.in.add (buffer, 0, toRead);
                readPos += toRead;
            }
            // Past the end of the input the buffer stays silent: that flushes the latency.

            host.process (buffer);
            // exchange(0) reads and resets the processor's peak, so each block's value is seen
            // once.
            result.largestGainReduction = std::max (result.largestGainReduction, proc.grPeakDb.exchange (0.0f));

            if (latency < 0)
                latency = host.getReportedLatency(); // known once the first block has run

            // Counts the frames of this block that still belong to the latency. With a latency of
            // 300 and a block of 256, the first block skips 256 (produced 0), the second skips 44,
            // and later ones skip 0 because the difference is clamped.
            const int skip = (int) juce::jlimit<juce::int64> (0, blockSize, (juce::int64) latency - produced);
            produced += blockSize;

            // Caps the last write so the output stops at exactly source.length frames, even while
            // silent blocks keep flushing the latency.
            const int count = (int) std::min<juce::int64> (blockSize - skip, source.length - written);
            if (count > 0)
            {
                // Input is cleaned of non-finite samples, but finite samples near the float
                // limit can still leave it after the gain stages: no file gets an infinity.
                float bad = 0.0f;
                if (const auto at = firstNonFinite (buffer, skip, count, bad))
                    return Failure { "the output overflows at " + juce::String ((double) (written + *at) / source.sampleRate, 3)
                                     + " s, where the render gives " + juce::String (bad) + " (the input peaks at "
                                     + dbfs (result.in.peak) + " up to there)" };

                if (auto f = output.write (buffer, skip, count))
                    return f;
                result.out.add (buffer, skip, count);
                written += count;
            }

            progress.update (written);
        }

        result.elapsedMs = juce::Time::getMillisecondCounterHiRes() - startMs;
        // Latency stays -1 only if no block ran (an empty source), and it is then reported as 0.
        result.latency = std::max (latency, 0);
        progress.finish();
        return std::nullopt;
    }

    void printSummary (BrommelHostLayer& host, const Source& source, const OutputFile& output,
                       int blockSize, bool demo, const RenderResult& result)
    {
        const double seconds = (double) source.length / source.sampleRate;
        // Gives seconds of audio per second of processing, with elapsed time floored at 1 µs so it
        // never divides by zero. For example, 60 s rendered in 2000 ms gives 30.0x.
        const double factor = seconds / std::max (result.elapsedMs * 0.001, 1.0e-6);

        // The file names as given, byte for byte; the rest is text.
        const auto files = "render: " + source.description + " -> " + output.path() + "\n";
        juce::String summary;
        // Any channel count other than 1 is labelled stereo.
        summary << "  " << (source.channels == 1 ? "mono" : "stereo") << ", " << formatNumber (source.sampleRate) << " Hz, "
                << juce::String (seconds, 3) << " s, block " << blockSize << ", 32-bit float "
                << (output.isRf64() ? "RF64" : "WAV") << "\n";

        if (demo)
        {
            summary << "  settings";
            for (const auto& [id, text] : demoSettings)
                summary << " " << id << "=" << host.processor().apvts.getParameter (id)->getCurrentValueAsText();
            summary << "\n";
        }

        summary << "  peak in  " << dbfs (result.in.peak) << "   rms in  " << dbfs (result.in.rms()) << "\n"
                << "  peak out " << dbfs (result.out.peak) << "   rms out " << dbfs (result.out.rms()) << "\n"
                << "  largest gain reduction " << juce::String (result.largestGainReduction, 1) << " dB\n"
                << "  latency " << result.latency << " samples (compensated)\n"
                << "  realtime factor " << (source.length > 0 ? juce::String (factor, 1) + "x" : juce::String ("-")) << "\n";

        // The file names go out as raw bytes first, separately from the juce::String text.
        std::fputs (files.c_str(), stdout);
        std::fputs (summary.toRawUTF8(), stdout);
    }
}
