// processBlock must not allocate or free memory: the audio thread may not wait for the
// allocator. This program counts every allocation call the processor makes inside
// processBlock (support/CountingAllocator.cpp).

#include <gtest/gtest.h>

#include "CountingAllocator.h"
#include "PluginProcessor.h"
#include "ProcessorDriving.h"
#include "../processor/ProcessorTestAccess.h"

using brommel_test::countAllocations;
using brommel_test::fillNoise;
using brommel_test::setParameter;

// The guard itself must see what it is meant to catch, or the tests below prove nothing.
TEST (Allocation, TheCounterSeesAllocations)
{
    if (! BROMMEL_COUNT_ALLOCATIONS)
        GTEST_SKIP() << "allocation counting is off under sanitizers";

    // Each pointer escapes through a volatile, or the compiler may drop the pair of calls.
    auto counts = countAllocations ([] { int* volatile p = new int (3); delete p; });
    EXPECT_EQ (counts.operators, 2);

    counts = countAllocations ([] { juce::HeapBlock<float> block (1000); float* volatile p = block.get(); (void) p; });
    EXPECT_EQ (counts.allocator, 2);

    counts = countAllocations ([] { juce::AudioBuffer<float> b (2, 64); b.setSize (2, 4096); });
    EXPECT_GT (counts.allocator, 0);

    // The one allocation processBlock may make: a block longer than the prepared size
    // grows the work buffers (a host re-prepares before it sends such a block).
    QuorvelVCABrommelAudioProcessor p;
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> longBlock (2, 1024);
    longBlock.clear();
    juce::MidiBuffer midi;
    counts = countAllocations ([&] { p.processBlock (longBlock, midi); });
    EXPECT_GT (counts.allocator, 0);
}

// Every block size up to the prepared one, every oversampling factor, with auto makeup
// and THD on (both matchers fed, the level compensation active) and then with THD at 0
// (the saturation stage only keeps its states; at 1x the later passes run inside the
// first), stereo and mono, with parameter moves and the switches between factors, and a
// bypassed block in between.
TEST (Allocation, ProcessBlockNeverAllocates)
{
    if (! BROMMEL_COUNT_ALLOCATIONS)
        GTEST_SKIP() << "allocation counting is off under sanitizers";

    constexpr int preparedSize = 512;

    for (int channels : { 2, 1 })
    {
        QuorvelVCABrommelAudioProcessor p;
        p.prepareToPlay (48000.0, preparedSize);

        setParameter (p, "automakeup", 1.0f);
        setParameter (p, "threshold", -30.0f);

        juce::MidiBuffer midi;
        juce::AudioBuffer<float> storage (channels, preparedSize);
        uint32_t seed = 99u;

        for (auto [exponent, thd] : brommel_test::realtimeStretches)
        {
            setParameter (p, "oversampling", (float) exponent);
            setParameter (p, "thd", thd);
            setParameter (p, "thrust", 20.0f * (float) exponent + 10.0f);

            for (int blockSize : { 1, 17, 64, 333, preparedSize })
            {
                // Blocks of size 1 run at 100 % mix, which right after the bypassed block (or
                // the prepare) skips the dry signal's filters; the next ones catch them up.
                setParameter (p, "mix", blockSize == 1 ? 100.0f : 80.0f);

                juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), channels, blockSize);

                for (int repeat = 0; repeat < 12; ++repeat)
                {
                    fillNoise (block, seed, 0.8f);
                    const auto counts = countAllocations ([&] { p.processBlock (block, midi); });
                    ASSERT_EQ (counts.allocator + counts.operators, 0)
                        << "allocator " << counts.allocator << ", new/delete " << counts.operators << ": "
                        << channels << " channels, factor " << (1 << exponent) << ", THD " << thd << ", block " << blockSize;
                }
            }

            setParameter (p, "bypass", 1.0f);
            juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), channels, preparedSize);
            const auto counts = countAllocations ([&] { p.processBlock (block, midi); });
            EXPECT_EQ (counts.allocator + counts.operators, 0) << "bypassed block";
            setParameter (p, "bypass", 0.0f);
        }

        // Both matchers completed windows inside the guarded calls.
        EXPECT_GT (ProcessorTestAccess::makeupMatcher (p).getAcceptedCount(), 0);
        EXPECT_GT (ProcessorTestAccess::thdMatcher (p).getAcceptedCount(), 0);
    }
}
