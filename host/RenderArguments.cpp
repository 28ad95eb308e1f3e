/*
 * Turns the render tool's command line into Options and applies its id=value settings to a
 * BrommelHostLayer's parameters. parseArguments sorts each argument into a flag, a block size, a
 * setting or a file, then checks the file count against demo mode. applyParameters later converts
 * each setting's text into the parameter's own units with valueInOwnUnits and hands it to the
 * host. Help text and validation both draw on hostParameters, so the parameters listed are the
 * ones that can be set. Every refusal is a Failure carrying a readable message and exitUsage.
 */
#include "RenderArguments.h"

#include "HostLayer.h"
#include "RenderInput.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace render
{
    namespace
    {
        bool isParameterName (const juce::String& s)
        {
            // Only ASCII letters, digits and '_' count; empty text is refused, so an argument such
            // as "=5" is not read as a setting.
            return s.isNotEmpty() && s.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
        }

        bool hasAudioFileExtension (const juce::String& name)
        {
            // Lower-cased first so "TAKE.WAV" and "Loop.AIFF" match too.
            const auto lower = name.toLowerCase();
            for (const char* extension : { ".wav", ".aif", ".aiff", ".aifc" })
                if (lower.endsWith (extension))
                    return true;
            return false;
        }

        /** "a=b.wav": no parameter takes a file name as its value, so it is a file name
            that happens to hold '='. */
        bool looksLikeAudioFileName (const juce::String& setting)
        {
            // Looks only at the part after the first '=': "gain=take.wav" gives "take.wav", which
            // has an audio extension, so the argument is refused as a setting.
            return hasAudioFileExtension (setting.fromFirstOccurrenceOf ("=", false, false));
        }

        std::optional<double> parseNumber (const juce::String& text)
        {
            const auto s = text.trim().toStdString();
            if (s.empty())
                return std::nullopt;

            char* end = nullptr;
            // The whole trimmed text must be consumed: "3dB" stops at 'd' and is refused. "inf"
            // and "nan" parse but fail isfinite.
            const double v = std::strtod (s.c_str(), &end);
            if (end != s.c_str() + s.size() || ! std::isfinite (v))
                return std::nullopt;

            return v;
        }

        juce::String unitOf (const juce::String& id)
        {
            // Used only to label ranges in messages and help; an id not listed here gets no unit.
            if (id == "threshold" || id == "gain" || id == "output") return "dB";
            if (id == "attack") return "ms";
            if (id == "release") return "s";
            if (id == "ratio") return ":1";
            if (id == "crest" || id == "thrust" || id == "mix" || id == "thd") return "%";
            return {};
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
            // The default is stored normalised, so it is converted back into the parameter's own
            // units before printing.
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

        /** Names a user may type for a choice besides the choices' own: "1x" is no
            oversampling, next to "2x" and "4x". */
        struct ChoiceAlias { const char* id; const char* typed; int index; };
        // Aliases are checked before the choices' own names, so "1x" picks index 0 even though no
        // choice is named that.
        constexpr ChoiceAlias choiceAliases[] = { { "oversampling", "1x", 0 } };

        /** Converts a command-line value into the parameter's own units, or explains why not. */
        std::optional<Failure> valueInOwnUnits (juce::RangedAudioParameter& p, const juce::String& text, float& result)
        {
            const auto id = p.getParameterID();
            // Each message names the setting as typed and lists the allowed values, e.g.
            // "ratio=abc: not a number (allowed: ...)".
            const auto bad = [&] (const juce::String& why)
            {
                return Failure { id + "=" + text + ": " + why + " (allowed: " + describeRange (p) + ")", exitUsage };
            };

            if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&p))
            {
                // Spaces are removed and case folded, so "4 X" is compared as "4x".
                const auto wanted = text.trim().removeCharacters (" ").toLowerCase();
                for (const auto& alias : choiceAliases)
                {
                    if (id == alias.id && wanted == alias.typed)
                    {
                        result = (float) alias.index;
                        return std::nullopt;
                    }
                }

                for (int i = 0; i < choice->choices.size(); ++i)
                {
                    const auto name = choice->choices[i].removeCharacters (" ").toLowerCase();
                    const auto lastWord = choice->choices[i].fromLastOccurrenceOf (" ", false, false).toLowerCase();
                    // A choice matches by its full name without spaces or by its last word. The
                    // non-empty check keeps blank input from matching a choice that ends in a
                    // space, whose last word is empty.
                    if (wanted.isNotEmpty() && (wanted == name || wanted == lastWord))
                    {
                        result = (float) i;
                        return std::nullopt;
                    }
                }

                const auto v = parseNumber (text);
                if (! v.has_value())
                    return bad ("not a choice");
                // An index must be whole and inside the list: with three choices, 1.5, -1 and 3
                // are all refused.
                if (*v != std::floor (*v) || *v < 0.0 || *v >= (double) choice->choices.size())
                    return bad ("out of range");
                result = (float) *v;
                return std::nullopt;
            }

            if (dynamic_cast<juce::AudioParameterBool*> (&p) != nullptr)
            {
                const auto t = text.trim().toLowerCase();
                // Switches take 1/on/true or 0/off/false in any case; anything else, including
                // "2", is refused.
                if (t == "1" || t == "on" || t == "true")  { result = 1.0f; return std::nullopt; }
                if (t == "0" || t == "off" || t == "false") { result = 0.0f; return std::nullopt; }
                return bad ("not a switch value");
            }

            const auto v = parseNumber (text);
            if (! v.has_value())
                return bad ("not a number");

            // The parameter holds a float: a value counts as inside when it rounds into the
            // range, so the ends as printed (0.05 is just below 0.05f) are accepted.
            const auto& r = p.getNormalisableRange();
            const auto value = (float) *v;
            if (value < r.start || value > r.end)
                return bad ("out of range");

            // The result is in the parameter's own units; setParameter does the conversion to
            // 0..1.
            result = value;
            return std::nullopt;
        }
    }

    juce::String formatNumber (double v)
    {
        // Fixed three decimals, then trailing zeros and the dot are trimmed: 2.500 becomes "2.5"
        // and 4.000 becomes "4". The '.' check keeps "100" from losing its zeros. A small negative
        // such as -0.0001 gives "-0.000", which trims to "-0" and is printed as "0".
        auto s = juce::String (v, 3);
        if (s.containsChar ('.'))
            s = s.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
        return s == "-0" ? "0" : s;
    }

    std::optional<Failure> parseArguments (int argc, char** argv, Options& options)
    {
        // Arguments are read left to right, and the order of the tests below decides what each one
        // is: "--", the known flags, then any other leading '-', then id=value, and otherwise a
        // file.
        bool onlyFilesFollow = false; // after "--", as with other Unix tools

        for (int i = 1; i < argc; ++i)
        {
            // Files keep the raw argv bytes, so a name that is not valid UTF-8 still reaches the
            // file system unchanged. The decoded copy is used only for matching.
            const std::string bytes = argv[i];
            const auto arg = juce::String::fromUTF8 (argv[i]);

            if (onlyFilesFollow)
            {
                options.files.push_back (bytes);
            }
            else if (arg == "--")
            {
                onlyFilesFollow = true;
            }
            else if (arg == "--help" || arg == "-h")
            {
                options.help = true;
            }
            else if (arg == "--demo")
            {
                // "render mysong.wav --demo" must not replace mysong.wav with the demo.
                if (! options.files.empty())
                    return Failure { quotedName (options.files[0]) + " before --demo reads as an input file, which the demo does not take"
                                     " (usage: render --demo [out.wav])", exitUsage };
                options.demo = true;
            }
            else if (arg == "--block")
            {
                // A bare "--block" is refused rather than taking the next argument as its value.
                return Failure { "--block needs a value, e.g. --block=256", exitUsage };
            }
            else if (arg.startsWith ("--block="))
            {
                const auto text = arg.fromFirstOccurrenceOf ("=", false, false);
                const auto v = parseNumber (text);
                // "256.0" and "1e3" pass as 256 and 1000, since only wholeness and the 1..1048576
                // range are checked.
                if (! v.has_value() || *v != std::floor (*v) || *v < 1.0 || *v > 1048576.0)
                    return Failure { "bad block size '" + text + "' (a whole number from 1 to 1048576)", exitUsage };
                options.blockSize = (int) *v;
            }
            else if (arg.startsWith ("-") && arg.length() > 1)
            {
                // For "-x.wav" the message tells the user how to name such a file.
                if (hasAudioFileExtension (arg))
                    return Failure { "unknown option " + quotedName (bytes) + "; for a file of that name, write it ./" + bytes + " or after --", exitUsage };
                return Failure { "unknown option '" + arg + "' (see --help)", exitUsage };
            }
            else if (arg.containsChar ('=') && isParameterName (arg.upToFirstOccurrenceOf ("=", false, false)))
            {
                if (looksLikeAudioFileName (arg))
                    return Failure { quotedName (bytes) + " reads as a setting; for a file of that name, write it ./" + bytes, exitUsage };

                // The value is everything after the first '=', so "a=b=c" sets a to "b=c".
                // Repeated ids are all kept, in order.
                options.parameters.emplace_back (arg.upToFirstOccurrenceOf ("=", false, false),
                                                 arg.fromFirstOccurrenceOf ("=", false, false));
            }
            else
            {
                // An argument whose part before '=' is not a parameter name, such as "my take=1",
                // is a file.
                options.files.push_back (bytes);
            }
        }

        // With --help no file counts are checked.
        if (options.help)
            return std::nullopt;

        // With no files at all the demo is rendered.
        if (options.files.empty())
            options.demo = true;

        if (options.demo && options.files.size() > 1)
            return Failure { "the demo takes at most one file, the output (got " + std::to_string (options.files.size()) + ")", exitUsage };

        // Outside demo mode exactly two files are needed: input, then output.
        if (! options.demo && options.files.size() == 1)
            return Failure { "no output file given (usage: render in.wav out.wav [id=value ...])", exitUsage };

        if (options.files.size() > 2)
            return Failure { "too many files: " + quotedName (options.files[2]) + " (usage: render in.wav out.wav [id=value ...])", exitUsage };

        return std::nullopt;
    }

    std::string Options::outputPath() const
    {
        if (demo)
            return files.empty() ? std::string (demoOutputName) : files[0];
        // Outside demo mode this relies on parseArguments having succeeded without help, which
        // leaves exactly two files.
        return files[1];
    }

    std::optional<Failure> applyParameters (BrommelHostLayer& host, const std::vector<Setting>& settings)
    {
        const auto list = hostParameters (host);

        // Settings are applied in order, and the first bad one stops the loop. Settings before it
        // stay applied, and for a repeated id the last one wins.
        for (const auto& [id, text] : settings)
        {
            auto* p = host.findParameter (id);
            // findParameter would also find parameters that are not automatable; the check against
            // list refuses those.
            if (p == nullptr || std::find (list.begin(), list.end(), p) == list.end())
                return Failure { "unknown parameter '" + id + "' (see --help for the list)", exitUsage };

            float value = 0.0f;
            if (auto f = valueInOwnUnits (*p, text, value))
                return f;

            // The parameter is already known to exist here, so the result of setParameter is not
            // checked.
            host.setParameter (id, value);
        }

        return std::nullopt;
    }

    void printHelp (BrommelHostLayer& host)
    {
        juce::StringArray demoDefaults;
        for (const auto& [id, value] : demoSettings)
            demoDefaults.add (id + "=" + value);

        juce::String text;
        text << "render: runs audio through the Quorvel VCA Brommel compressor offline.\n\n"
             << "usage:\n"
             << "  render in.wav out.wav [id=value ...] [--block=N]\n"
             << "  render [id=value ...] [--block=N] -- in.wav out.wav\n"
             << "  render [--demo [out.wav]] [id=value ...] [--block=N]\n\n"
             << "With no input file a built-in demo signal (drum-like pulses and a tone, 4 s stereo)\n"
             << "is rendered to " << demoOutputName << " with " << demoDefaults.joinIntoString (" ") << " unless\n"
             << "given otherwise. Input: mono or stereo WAV, RF64 or AIFF (known by its content), PCM or\n"
             << "floating point, " << lowestSampleRate / 1000 << " to " << highestSampleRate / 1000 << " kHz; "
             << "output: 32-bit float WAV (RF64 past 4 GB) with\n"
             << "the same channels and rate, aligned with the input (latency compensated). A file name with '=' in it\n"
             << "or a leading '-' is written with its folder (./a=b.wav, ./-x.wav) or after --, past\n"
             << "which every argument is a file name.\n\n"
             << "options:\n"
             << "  --block=N   block size handed to the processor (default 512)\n"
             << "  --demo      render the demo signal; the only file argument is the output, after it\n"
             << "  --help      this text\n"
             << "  --          every argument after it is a file name\n\n"
             << "parameters (values in their own units; choices by index or name; switches 0/1):\n";

        for (auto* p : hostParameters (host))
            text << "  " << p->getParameterID().paddedRight (' ', 13) << describeRange (*p).paddedRight (' ', 38)
                 << "default " << describeDefault (*p) << "\n";

        std::fputs (text.toRawUTF8(), stdout);
    }
}
