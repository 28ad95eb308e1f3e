// The threads of a real host at once: the audio thread processes blocks, the host's
// non-real-time thread automates parameters and saves and restores the state, and the
// message thread runs the timers, switches A/B and changes the VU source and preset name.
// In an ordinary build this checks that nothing breaks; the ThreadSanitizer stage
// (scripts/test-stages/tsan.sh) runs it to find data races.

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "HostLayer.h"
#include "ProcessorTestAccess.h"
#include "TemporaryHome.h"
#include "Watchdog.h"

TEST (StateConcurrency, AudioHostAndMessageThreadsTogether)
{
    // Before any thread starts: the preset folder is created under HOME, which must not be
    // the real one, and setenv must not race with the threads' getenv.
    brommel_test::TemporaryHome home;
    BrommelHostLayer host;
    auto& p = host.processor();
    host.prepare (48000.0, 256);
    host.setParameter ("automakeup", 1.0f);
    host.setParameter ("threshold", -24.0f);

    std::atomic<bool> stop { false };
    std::atomic<int> audioBlocks { 0 };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::Random random (1);
        while (! stop.load())
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (ch, i, random.nextFloat() - 0.5f);
            host.process (buffer);
            ++audioBlocks;
        }
    });

    // Wait for the audio thread so the others overlap with it from the start.
    while (audioBlocks.load() == 0)
        std::this_thread::yield();

    std::atomic<bool> hostDone { false };
    std::thread hostThread ([&] {
        const char* const ids[] = { "threshold", "ratio", "attack", "release", "crest", "thrust", "gain",
                                    "automakeup", "mix", "thd", "output", "oversampling", "knee", "autorelease", "bypass" };
        std::mt19937 random (2);
        std::vector<juce::MemoryBlock> saved;

        for (int i = 0; i < 2000; ++i)
        {
            const auto* id = ids[random() % std::size (ids)];
            host.setParameterNormalised (id, (float) (random() % 1000) / 999.0f);

            if (i % 3 == 0)
                saved.push_back (host.saveState());
            if (i % 7 == 6)
                host.restoreState (saved[random() % saved.size()]);
            if (i % 50 == 49)
            {
                // A damaged block, which the restore must ignore.
                auto block = saved.back();
                block[0] = 'X';
                host.restoreState (block);
            }
        }
        hostDone = true;
    });

    // This thread is the message thread: it runs JUCE's timers (the processor's own and
    // the value-tree state's) and does what the editor does.
    for (int i = 0; ! hostDone.load() || i < 200; ++i)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        host.tickTimer();

        if (i % 5 == 0)
            p.toggleAB();
        if (i % 11 == 0)
            p.vuSource = i % 3;
        if (i % 13 == 0)
            p.currentPresetName = "Preset " + juce::String (i);
        if (i % 17 == 0)
            juce::ignoreUnused (p.getPresetDirectory().getFullPathName(), p.currentPresetName.get());
    }

    hostThread.join();
    stop = true;
    audio.join();

    EXPECT_GT (audioBlocks.load(), 1);

    // Whatever order things happened in, the result is a consistent state.
    const auto block = host.saveState();
    host.restoreState (block);
    EXPECT_EQ (host.saveState(), block);
    EXPECT_TRUE (p.abSlot == 0 || p.abSlot == 1);
    EXPECT_TRUE (p.getPresetDirectory().isAChildOf (home.folder)) << p.getPresetDirectory().getFullPathName();
}

// Some wrappers (JUCE's LV2 client among them) delete the processor on the host's thread while
// their own message thread runs the processor's timers and the value-tree state's, which write
// into the tree and the undo history. Here the main thread is the message thread, busy in a
// callback as a timer would be, while another thread deletes the processor: the deletion must
// wait until the message thread is out of its callback.
TEST (StateConcurrency, DeletingOnAnotherThreadWaitsForTheMessageThread)
{
    auto p = std::make_unique<QuorvelVCABrommelAudioProcessor>();

    std::atomic<bool> inCallback { false }, deleted { false }, deletedDuringCallback { true };
    juce::MessageManager::callAsync ([&]
    {
        inCallback = true;
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        deletedDuringCallback = deleted.load();
    });

    std::thread hostThread ([&]
    {
        while (! inCallback)
            std::this_thread::yield();
        p.reset();
        deleted = true;
    });

    for (int i = 0; i < 500 && ! deleted; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    hostThread.join();

    EXPECT_TRUE (deleted.load());
    EXPECT_FALSE (deletedDuringCallback.load()) << "the processor was taken apart while the message thread was in a callback";
}

// The message thread (here the main thread, which dispatches for the tests) waits for a worker
// thread that deletes the processor, as a host may do when it unloads plug-ins in the
// background: the deletion cannot wait for the message thread then, and must still finish.
TEST (StateConcurrency, DeletingOnAThreadThatTheMessageThreadWaitsForFinishes)
{
    auto p = std::make_unique<QuorvelVCABrommelAudioProcessor>();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (120); // its timers have ticked

    const brommel_test::Watchdog watchdog ("deleting the processor on a thread the message thread joins");
    std::thread worker ([&] { p.reset(); });
    worker.join();

    EXPECT_EQ (p, nullptr);
}

// The thread that made itself the message thread, and created the processor there, has ended
// without stopping the dispatch loop; another thread deletes the processor. No message loop
// will ever run again, so the deletion must not wait for one.
TEST (StateConcurrency, DeletingAfterTheMessageThreadHasEndedFinishes)
{
    auto* mm = juce::MessageManager::getInstance();
    std::unique_ptr<QuorvelVCABrommelAudioProcessor> p;

    std::thread ([&]
    {
        mm->setCurrentThreadAsMessageThread();
        p = std::make_unique<QuorvelVCABrommelAudioProcessor>();
    }).join();

    {
        const brommel_test::Watchdog watchdog ("deleting the processor after the message thread has ended");
        std::thread ([&] { p.reset(); }).join();
    }

    mm->setCurrentThreadAsMessageThread(); // the main thread dispatches for the other tests
    EXPECT_EQ (p, nullptr);
}
