// render: runs an audio file (or a built-in demo signal) through the compressor offline.
//
//   render in.wav out.wav threshold=-20 ratio=4 oversampling=2 --block=256
//   render                      (renders the demo signal to demo-out.wav)
//   render --demo out.wav       (the demo signal to out.wav)
//
// The processor is driven through BrommelHostLayer exactly as the tests drive it; its
// 50 ms timer runs on the audio timeline, so a render is deterministic and auto makeup
// works. The output is 32-bit float WAV, aligned with the input (the reported latency is
// dropped from the start and the tail is flushed with silence), and an existing output
// file is only replaced once the whole render has succeeded.

#include "HostLayer.h"
#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

namespace
{
    constexpr int exitUsage = 2;
    constexpr int exitFailure = 1;
    constexpr double demoSampleRate = 48000.0;
    constexpr double demoSeconds = 4.0;
    constexpr const char* defaultDemoOutput = "demo-out.wav";

    // Settings that make the demo signal compress audibly; anything given on the
    // command line overrides them.
    const std::vector<std::pair<juce::String, juce::String>> demoSettings {
        { "threshold", "-20" }, { "ratio", "4" }, { "attack", "10" }, { "release", "0.2" }
    };

    struct Failure
    {
        juce::String message;
        int code = exitFailure;
    };

    int fail (const Failure& f)
    {
        // One line, always: a multi-line message would be hard to use from scripts.
        const auto line = f.message.replaceCharacters ("\r\n", "  ");
        std::fprintf (stderr, "render: error: %s\n", line.toRawUTF8());
        return f.code;
    }

    //==============================================================================
    struct Options
    {
        bool help = false;
        bool demo = false;
        int blockSize = 512;
        juce::StringArray files;
        std::vector<std::pair<juce::String, juce::String>> parameters;
    };

    bool isParameterName (const juce::String& s)
    {
        return s.isNotEmpty() && s.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
    }

    std::optional<double> parseNumber (const juce::String& text)
    {
        const auto s = text.trim().toStdString();
        if (s.empty())
            return std::nullopt;

        char* end = nullptr;
        const double v = std::strtod (s.c_str(), &end);
        if (end != s.c_str() + s.size() || ! std::isfinite (v))
            return std::nullopt;

        return v;
    }

    std::optional<Failure> parseArguments (int argc, char** argv, Options& options)
    {
        for (int i = 1; i < argc; ++i)
        {
            const juce::String arg = juce::CharPointer_UTF8 (argv[i]);

            if (arg == "--help" || arg == "-h")
            {
                options.help = true;
            }
            else if (arg == "--demo")
            {
                options.demo = true;
            }
            else if (arg == "--block")
            {
                return Failure { "--block needs a value, e.g. --block=256", exitUsage };
            }
            else if (arg.startsWith ("--block="))
            {
                const auto text = arg.fromFirstOccurrenceOf ("=", false, false);
                const auto v = parseNumber (text);
                if (! v.has_value() || *v != std::floor (*v) || *v < 1.0 || *v > 1048576.0)
                    return Failure { "bad block size '" + text + "' (a whole number from 1 to 1048576)", exitUsage };
                options.blockSize = (int) *v;
            }
            else if (arg.startsWith ("-") && arg.length() > 1)
            {
                return Failure { "unknown option '" + arg + "' (see --help)", exitUsage };
            }
            else if (arg.containsChar ('=') && isParameterName (arg.upToFirstOccurrenceOf ("=", false, false)))
            {
                options.parameters.emplace_back (arg.upToFirstOccurrenceOf ("=", false, false),
                                                 arg.fromFirstOccurrenceOf ("=", false, false));
            }
            else
            {
                options.files.add (arg);
            }
        }

        if (options.help)
            return std::nullopt;

        if (options.files.isEmpty())
            options.demo = true;

        if (options.demo && options.files.size() > 1)
            return Failure { "the demo takes at most one file, the output (got " + juce::String (options.files.size()) + ")", exitUsage };

        if (! options.demo && options.files.size() == 1)
            return Failure { "no output file given (usage: render in.wav out.wav [id=value ...])", exitUsage };

        if (options.files.size() > 2)
            return Failure { "too many files: '" + options.files[2] + "' (usage: render in.wav out.wav [id=value ...])", exitUsage };

        return std::nullopt;
    }

    //==============================================================================
    juce::String unitOf (const juce::String& id)
    {
        if (id == "threshold" || id == "gain" || id == "output") return "dB";
        if (id == "attack") return "ms";
        if (id == "release") return "s";
        if (id == "ratio") return ":1";
        if (id == "crest" || id == "thrust" || id == "mix" || id == "thd") return "%";
        return {};
    }

    juce::String formatNumber (double v)
    {
        auto s = juce::String (v, 3);
        if (s.containsChar ('.'))
            s = s.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
        return s == "-0" ? "0" : s;
    }

    juce::String describeRange (juce::RangedAudioParameter& p)
    {
        if (auto* c = dynamic_cast<juce::AudioParameterChoice*> (&p))
        {
            juce::StringArray items;
            for (int i = 0; i < c->choices.size(); ++i)
                items.add (juce::String (i) + " = " + c->choices[i]);
            return items.joinIntoString (", ");
        }

        if (dynamic_cast<juce::AudioParameterBool*> (&p) != nullptr)
            return "0 = off, 1 = on";

        const auto& r = p.getNormalisableRange();
        return formatNumber (r.start) + " .. " + formatNumber (r.end) + " " + unitOf (p.getParameterID());
    }

    juce::String describeDefault (juce::RangedAudioParameter& p)
    {
        return formatNumber (p.convertFrom0to1 (p.getDefaultValue()));
    }

    std::vector<juce::RangedAudioParameter*> hostParameters (BrommelHostLayer& host)
    {
        std::vector<juce::RangedAudioParameter*> list;
        for (auto* p : host.audioProcessor().getParameters())
            if (auto* r = dynamic_cast<juce::RangedAudioParameter*> (p); r != nullptr && r->isAutomatable())
                list.push_back (r);
        return list;
    }

    void printHelp (BrommelHostLayer& host)
    {
        juce::String text;
        text << "render: runs audio through the Quorvel VCA Brommel compressor offline.\n\n"
             << "usage:\n"
             << "  render in.wav out.wav [id=value ...] [--block=N]\n"
             << "  render [--demo] [out.wav] [id=value ...] [--block=N]\n\n"
             << "With no input file a built-in demo signal (drum-like pulses and a tone, 4 s stereo)\n"
             << "is rendered to " << defaultDemoOutput << " with threshold=-20 ratio=4 attack=10 release=0.2 unless\n"
             << "given otherwise. Input: mono or stereo WAV or AIFF; output: 32-bit float WAV with the\n"
             << "same channels and rate, aligned with the input (latency compensated).\n\n"
             << "options:\n"
             << "  --block=N   block size handed to the processor (default 512)\n"
             << "  --demo      render the demo signal; the only file argument is the output\n"
             << "  --help      this text\n\n"
             << "parameters (values in their own units; choices by index or name; switches 0/1):\n";

        for (auto* p : hostParameters (host))
            text << "  " << p->getParameterID().paddedRight (' ', 13) << describeRange (*p).paddedRight (' ', 38)
                 << "default " << describeDefault (*p) << "\n";

        std::fputs (text.toRawUTF8(), stdout);
    }

    //==============================================================================
    /** Converts a command-line value into the parameter's own units, or explains why not. */
    std::optional<Failure> valueInOwnUnits (juce::RangedAudioParameter& p, const juce::String& text, float& result)
    {
        const auto id = p.getParameterID();
        const auto bad = [&] (const juce::String& why)
        {
            return Failure { id + "=" + text + ": " + why + " (allowed: " + describeRange (p) + ")", exitUsage };
        };

        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&p))
        {
            const auto wanted = text.trim().removeCharacters (" ").toLowerCase();
            for (int i = 0; i < choice->choices.size(); ++i)
            {
                const auto name = choice->choices[i].removeCharacters (" ").toLowerCase();
                const auto lastWord = choice->choices[i].fromLastOccurrenceOf (" ", false, false).toLowerCase();
                if (wanted.isNotEmpty() && (wanted == name || wanted == lastWord))
                {
                    result = (float) i;
                    return std::nullopt;
                }
            }

            const auto v = parseNumber (text);
            if (! v.has_value())
                return bad ("not a choice");
            if (*v != std::floor (*v) || *v < 0.0 || *v >= (double) choice->choices.size())
                return bad ("out of range");
            result = (float) *v;
            return std::nullopt;
        }

        if (dynamic_cast<juce::AudioParameterBool*> (&p) != nullptr)
        {
            const auto t = text.trim().toLowerCase();
            if (t == "1" || t == "on" || t == "true")  { result = 1.0f; return std::nullopt; }
            if (t == "0" || t == "off" || t == "false") { result = 0.0f; return std::nullopt; }
            return bad ("not a switch value");
        }

        const auto v = parseNumber (text);
        if (! v.has_value())
            return bad ("not a number");

        const auto& r = p.getNormalisableRange();
        if (*v < (double) r.start || *v > (double) r.end)
            return bad ("out of range");

        result = (float) *v;
        return std::nullopt;
    }

    std::optional<Failure> applyParameters (BrommelHostLayer& host,
                                            const std::vector<std::pair<juce::String, juce::String>>& parameters)
    {
        const auto list = hostParameters (host);

        for (const auto& [id, text] : parameters)
        {
            auto* p = host.findParameter (id);
            if (p == nullptr || std::find (list.begin(), list.end(), p) == list.end())
                return Failure { "unknown parameter '" + id + "' (see --help for the list)", exitUsage };

            float value = 0.0f;
            if (auto f = valueInOwnUnits (*p, text, value))
                return f;

            host.setParameter (id, value);
        }

        return std::nullopt;
    }

    //==============================================================================
    /** Where the samples come from: a file, or the demo signal in memory. */
    struct Source
    {
        int channels = 2;
        double sampleRate = 48000.0;
        juce::int64 length = 0;
        juce::String description;
        std::function<bool (juce::AudioBuffer<float>&, int numSamples, juce::int64 start)> read;
    };

    juce::AudioBuffer<float> makeDemoSignal()
    {
        const double fs = demoSampleRate;
        const int n = (int) (demoSeconds * fs);
        juce::AudioBuffer<float> buffer (2, n);
        buffer.clear();

        const double twoPi = juce::MathConstants<double>::twoPi;
        juce::Random noise (0x5eed);
        const int beat = (int) (0.5 * fs); // 120 bpm

        for (int i = 0; i < n; ++i)
        {
            const double t = i / fs;
            const int beatIndex = i / beat;
            const double tb = (i % beat) / fs;

            // A kick on every beat: a sine falling from 150 Hz to 50 Hz, decaying fast.
            const double kickPhase = twoPi * (50.0 * tb + 100.0 * 0.03 * (1.0 - std::exp (-tb / 0.03)));
            const double kick = 0.9 * std::exp (-tb / 0.12) * std::sin (kickPhase);

            // A snare on the off beats: a noise burst over a short 190 Hz body.
            double snare = 0.0;
            if (beatIndex % 2 == 1)
                snare = std::exp (-tb / 0.07) * (0.45 * (noise.nextDouble() * 2.0 - 1.0) + 0.25 * std::sin (twoPi * 190.0 * tb));

            // A steady chord underneath, slightly wider on the right.
            const double padL = 0.08 * (std::sin (twoPi * 220.0 * t) + std::sin (twoPi * 330.0 * t));
            const double padR = 0.08 * (std::sin (twoPi * 221.0 * t) + std::sin (twoPi * 331.5 * t));

            buffer.setSample (0, i, (float) (kick + snare + padL));
            buffer.setSample (1, i, (float) (kick + 0.8 * snare + padR));
        }

        // Peaks at -1 dBFS.
        const float peak = buffer.getMagnitude (0, n);
        if (peak > 0.0f)
            buffer.applyGain (juce::Decibels::decibelsToGain (-1.0f) / peak);

        return buffer;
    }

    std::optional<Failure> openSource (const Options& options, juce::AudioFormatManager& formats,
                                       std::unique_ptr<juce::AudioFormatReader>& reader,
                                       std::shared_ptr<juce::AudioBuffer<float>>& demo, Source& source)
    {
        if (options.demo)
        {
            demo = std::make_shared<juce::AudioBuffer<float>> (makeDemoSignal());
            source.channels = demo->getNumChannels();
            source.sampleRate = demoSampleRate;
            source.length = demo->getNumSamples();
            source.description = "demo signal";
            source.read = [demo] (juce::AudioBuffer<float>& dest, int numSamples, juce::int64 start)
            {
                for (int ch = 0; ch < dest.getNumChannels(); ++ch)
                    dest.copyFrom (ch, 0, *demo, ch, (int) start, numSamples);
                return true;
            };
            return std::nullopt;
        }

        const auto path = options.files[0];
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);

        if (file.isDirectory())
            return Failure { "input '" + path + "' is a folder, not an audio file" };
        if (! file.existsAsFile())
            return Failure { "input file '" + path + "' does not exist" };
        if (! file.hasReadAccess())
            return Failure { "input file '" + path + "' cannot be read (permission denied)" };

        reader.reset (formats.createReaderFor (file));
        if (reader == nullptr)
            return Failure { "input file '" + path + "' is not a readable WAV or AIFF file" };

        if (reader->numChannels != 1 && reader->numChannels != 2)
            return Failure { "input file '" + path + "' has " + juce::String (reader->numChannels)
                             + " channels; only mono and stereo are supported" };

        if (! (reader->sampleRate >= 1000.0 && reader->sampleRate <= 768000.0))
            return Failure { "input file '" + path + "' has an unusable sample rate (" + juce::String (reader->sampleRate) + " Hz)" };

        source.channels = (int) reader->numChannels;
        source.sampleRate = reader->sampleRate;
        source.length = std::max<juce::int64> (0, reader->lengthInSamples);
        source.description = path;
        auto* r = reader.get();
        source.read = [r] (juce::AudioBuffer<float>& dest, int numSamples, juce::int64 start)
        {
            return r->read (&dest, 0, numSamples, start, true, true);
        };
        return std::nullopt;
    }

    //==============================================================================
    struct LevelStats
    {
        float peak = 0.0f;
        double sumSquares = 0.0;
        juce::int64 count = 0;

        void add (const juce::AudioBuffer<float>& b, int start, int n)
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

        double rms() const { return count > 0 ? std::sqrt (sumSquares / (double) count) : 0.0; }
    };

    juce::String dbfs (double linear)
    {
        if (! (linear > 0.0))
            return "-inf dBFS";
        return juce::String (20.0 * std::log10 (linear), 1) + " dBFS";
    }

    /** Progress on stderr: on a terminal for files that take a moment, otherwise only for
        really long files (one line per tenth, so logs stay readable). */
    class Progress
    {
    public:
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
            if (percent / step == lastShown / step)
                return;

            lastShown = percent;
            if (terminal)
                std::fprintf (stderr, "\rrendering %3d%%", percent);
            else
                std::fprintf (stderr, "rendering %d%%\n", percent);
            std::fflush (stderr);
        }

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

    //==============================================================================
    int run (int argc, char** argv)
    {
        Options options;
        if (auto f = parseArguments (argc, argv, options))
            return fail (*f);

        BrommelHostLayer host (2);
        host.useAudioTimeline();

        if (options.help)
        {
            printHelp (host);
            return 0;
        }

        // The demo's own settings first, so that anything on the command line wins.
        if (options.demo)
            if (auto f = applyParameters (host, demoSettings))
                return fail (*f);

        if (auto f = applyParameters (host, options.parameters))
            return fail (*f);

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        std::unique_ptr<juce::AudioFormatReader> reader;
        std::shared_ptr<juce::AudioBuffer<float>> demo;
        Source source;
        if (auto f = openSource (options, formats, reader, demo, source))
            return fail (*f);

        const juce::String outputPath = options.demo ? (options.files.isEmpty() ? juce::String (defaultDemoOutput) : options.files[0])
                                                     : options.files[1];
        const auto outputFile = juce::File::getCurrentWorkingDirectory().getChildFile (outputPath);

        if (outputFile.isDirectory())
            return fail ({ "output '" + outputPath + "' is a folder" });
        if (! outputFile.getParentDirectory().isDirectory())
            return fail ({ "the folder of output '" + outputPath + "' does not exist" });

        if (! host.setChannels (source.channels))
            return fail ({ "the processor refused " + juce::String (source.channels) + " channels" });

        // Written next to the target and moved over it only when everything worked, so an
        // existing output file is never left half-written.
        juce::TemporaryFile temp (outputFile);
        std::unique_ptr<juce::AudioFormatWriter> writer;
        {
            auto stream = temp.getFile().createOutputStream();
            if (stream == nullptr || stream->failedToOpen())
                return fail ({ "cannot write to the folder of output '" + outputPath + "'" });

            juce::WavAudioFormat wav;
            writer.reset (wav.createWriterFor (stream.get(), source.sampleRate, (unsigned int) source.channels, 32, {}, 0));
            if (writer == nullptr)
                return fail ({ "cannot create a WAV writer for output '" + outputPath + "'" });
            stream.release(); // the writer owns it now
        }

        const int blockSize = options.blockSize;
        host.prepare (source.sampleRate, blockSize);

        auto& proc = host.processor();
        juce::AudioBuffer<float> buffer (source.channels, blockSize);
        LevelStats inStats, outStats;
        float largestGainReduction = 0.0f;
        int latency = -1;
        juce::int64 readPos = 0, produced = 0, written = 0;
        Progress progress (source.length, source.sampleRate);

        const double startMs = juce::Time::getMillisecondCounterHiRes();

        while (written < source.length)
        {
            buffer.clear();

            const int toRead = (int) std::min<juce::int64> (blockSize, source.length - readPos);
            if (toRead > 0)
            {
                if (! source.read (buffer, toRead, readPos))
                    return fail ({ "read error in '" + source.description + "'" });
                inStats.add (buffer, 0, toRead);
                readPos += toRead;
            }
            // Past the end of the input the buffer stays silent: that flushes the latency.

            host.process (buffer);
            largestGainReduction = std::max (largestGainReduction, proc.grPeakDb.exchange (0.0f));

            if (latency < 0)
                latency = host.getReportedLatency(); // known once the first block has run

            const int skip = (int) juce::jlimit<juce::int64> (0, blockSize, (juce::int64) latency - produced);
            produced += blockSize;

            const int count = (int) std::min<juce::int64> (blockSize - skip, source.length - written);
            if (count > 0)
            {
                if (! writer->writeFromAudioSampleBuffer (buffer, skip, count))
                    return fail ({ "write error on output '" + outputPath + "'" });
                outStats.add (buffer, skip, count);
                written += count;
            }

            progress.update (written);
        }

        const double elapsedMs = juce::Time::getMillisecondCounterHiRes() - startMs;
        progress.finish();

        if (! writer->flush())
            return fail ({ "write error on output '" + outputPath + "'" });
        writer.reset();
        reader.reset();

        if (! temp.overwriteTargetFileWithTemporary())
            return fail ({ "cannot replace output '" + outputPath + "'" });

        const double seconds = (double) source.length / source.sampleRate;
        const double factor = seconds / std::max (elapsedMs * 0.001, 1.0e-6);

        juce::String summary;
        summary << "render: " << source.description << " -> " << outputPath << "\n"
                << "  " << (source.channels == 1 ? "mono" : "stereo") << ", " << formatNumber (source.sampleRate) << " Hz, "
                << juce::String (seconds, 3) << " s, block " << blockSize << ", 32-bit float WAV\n";

        if (options.demo)
        {
            summary << "  settings";
            for (const auto& [id, text] : demoSettings)
                summary << " " << id << "=" << proc.apvts.getParameter (id)->getCurrentValueAsText();
            summary << "\n";
        }

        summary << "  peak in  " << dbfs (inStats.peak) << "   rms in  " << dbfs (inStats.rms()) << "\n"
                << "  peak out " << dbfs (outStats.peak) << "   rms out " << dbfs (outStats.rms()) << "\n"
                << "  largest gain reduction " << juce::String (largestGainReduction, 1) << " dB\n"
                << "  latency " << std::max (latency, 0) << " samples (compensated)\n"
                << "  realtime factor " << (source.length > 0 ? juce::String (factor, 1) + "x" : juce::String ("-")) << "\n";

        std::fputs (summary.toRawUTF8(), stdout);
        return 0;
    }
}

int main (int argc, char** argv)
{
    // The processor owns a timer and parameter listeners: it needs JUCE's message manager.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return run (argc, argv);
}
