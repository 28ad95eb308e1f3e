// render: runs an audio file (or a built-in demo signal) through the compressor offline.
//
//   render in.wav out.wav threshold=-20 ratio=4 oversampling=2 --block=256
//   render                      (renders the demo signal to demo-out.wav)
//   render --demo out.wav       (the demo signal to out.wav)
//   render mix=0 -- -in.wav out.wav  (after "--" every argument is a file name)
//
// The processor is driven through BrommelHostLayer exactly as the tests drive it; its
// 50 ms timer runs on the audio timeline, so a render is deterministic and auto makeup
// works. Files are read and written through libsndfile. The output is 32-bit float WAV
// (RF64 when too long for WAV), aligned with the input, and an existing output file is only
// replaced once the whole render has succeeded and is on the disk.

#include "HostLayer.h"
#include "RenderArguments.h"
#include "RenderInput.h"
#include "RenderOutput.h"
#include "RenderRun.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

namespace render
{
    namespace
    {
        int run (int argc, char** argv)
        {
            OutputFile::removeTemporaryFileOnSignals();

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

            Source source;
            if (options.demo)
                source.openDemo();
            else if (auto f = source.openFile (options.inputPath()))
                return fail (*f);
            if (! source.note.empty())
                std::fprintf (stderr, "render: note: %s\n", source.note.c_str());

            OutputFile output;
            if (auto f = output.check (options.outputPath(), source.path))
                return fail (*f);

            if (! host.setChannels (source.channels))
                return fail ({ "the processor refused " + std::to_string (source.channels) + " channels" });

            if (auto f = output.open (source.sampleRate, source.channels, source.length))
                return fail (*f);

            RenderResult result;
            if (auto f = renderAll (host, source, output, options.blockSize, result))
                return fail (*f);

            if (auto f = output.commit())
                return fail (*f);

            if (source.nonFiniteSamples > 0)
                std::fprintf (stderr, "render: input holds %lld non-finite samples, rendered as silence\n",
                              (long long) source.nonFiniteSamples);

            printSummary (host, source, output, options.blockSize, options.demo, result);
            return 0;
        }
    }
}

int main (int argc, char** argv)
{
    // The processor owns a timer and parameter listeners: it needs JUCE's message manager.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return render::run (argc, argv);
}
