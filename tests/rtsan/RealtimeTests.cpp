// processBlock runs in a real-time context: RealtimeSanitizer aborts the program on any
// call that may block (allocation, locks, system calls) made inside it. The only accepted
// exceptions are JUCE's listener locks inside the meter parameter's setValueNotifyingHost
// and inside setLatencySamples; the stage's suppression file names exactly those two.

#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "ProcessorDriving.h"

namespace
{
    using Processor = QuorvelVCABrommelAudioProcessor;
    using brommel_test::fillNoise;
    using brommel_test::setParameter;

    /** The audio callback: the sanitizer checks everything this function calls. */
    void runBlock (Processor& p, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) [[clang::nonblocking]]
    {
        p.processBlock (buffer, midi);
    }

    /** Counts what reaches the host side, as a wrapper's listener would see it. */
    struct HostSide : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { meterSends += index == 15 ? 1 : 0; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override { latencyChanges += d.latencyChanged ? 1 : 0; }

        int meterSends = 0, latencyChanges = 0;
    };
}

// Every block size up to the prepared one, every oversampling factor (so latency changes),
// auto makeup and THD on (both matchers, the level compensation) and then THD at 0 (the
// saturation stage only keeps its states; at 1x the later passes run inside the first),
// loud blocks and silent ones (the meter parameter is sent as the reduction moves), a
// bypassed block, mono and stereo. A blocking call anywhere in there aborts the program.
TEST (Realtime, ProcessBlockMakesNoBlockingCall)
{
    constexpr int preparedSize = 512;

    for (int channels : { 2, 1 })
    {
        Processor p;
        HostSide host;
        p.addListener (&host);
        p.prepareToPlay (48000.0, preparedSize);

        setParameter (p, "automakeup", 1.0f);
        setParameter (p, "threshold", -30.0f);

        juce::MidiBuffer midi;
        juce::AudioBuffer<float> storage (channels, preparedSize);
        uint32_t seed = 5u;

        for (auto [exponent, thd] : brommel_test::realtimeStretches)
        {
            setParameter (p, "oversampling", (float) exponent);
            setParameter (p, "thd", thd);

            for (int blockSize : { 1, 17, 333, preparedSize })
            {
                // Blocks of size 1 run at 100 % mix, which right after the bypassed block (or
                // the prepare) skips the dry signal's filters; the next ones catch them up.
                setParameter (p, "mix", blockSize == 1 ? 100.0f : 80.0f);

                juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), channels, blockSize);

                for (int repeat = 0; repeat < 24; ++repeat)
                {
                    fillNoise (block, seed, repeat < 12 ? 0.9f : 0.0f);
                    runBlock (p, block, midi);
                }
            }

            setParameter (p, "bypass", 1.0f);
            juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), channels, preparedSize);
            runBlock (p, block, midi);
            setParameter (p, "bypass", 0.0f);
        }

        // The two accepted exceptions were really exercised.
        EXPECT_GT (host.latencyChanges, 2);
        EXPECT_GT (host.meterSends, 10);
        p.removeListener (&host);
    }
}
