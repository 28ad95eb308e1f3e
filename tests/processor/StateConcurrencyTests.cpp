// The threads of a real host at once: the audio thread processes blocks, the host's
// non-real-time thread automates parameters and saves and restores the state, and the
// message thread runs the timers, switches A/B and changes the VU source and preset name.
// In an ordinary build this checks that nothing breaks; the ThreadSanitizer stage
// (scripts/test-stages/tsan.sh) runs it to find data races. The tests after it delete the
// processor off the message thread, as some wrappers do, and check each way the wait for
// the message thread can end.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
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
}

// The thread that made itself the message thread, and created the processor there, has ended
// without stopping the dispatch loop; another thread deletes the processor. No message loop
// will ever run again: the deletion gives up at the wait's time limit instead of waiting on.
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
}

// After a wait that gives up, the message thread may come back while the processor's members
// go: its timers are stopped before the wait, so that neither the processor's timer nor the
// value-tree state's calls back into a half-destroyed processor. Here the message thread is
// busy past the wait's time limit and comes back once the members have begun to go (slotA
// holds a value of the test's, whose destructor lets it go on), and its timers run before the
// deletion continues.
TEST (StateConcurrency, NoTimerCallsBackIntoAProcessorWhoseMembersGo)
{
    using Access = ProcessorTestAccess;

    struct CallbackWatch : juce::AudioProcessorListener, juce::ValueTree::Listener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override
        {
            if (membersGoing)
                ++processorTimerCalls; // the processor's timer moving the makeup gain
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override
        {
            if (membersGoing)
                ++stateTimerCalls; // the value-tree state's timer writing a value into the tree
        }

        std::atomic<bool> membersGoing { false };
        std::atomic<int> processorTimerCalls { 0 }, stateTimerCalls { 0 };
    };

    struct CountingTimer : juce::Timer
    {
        void timerCallback() override { ++calls; }
        std::atomic<int> calls { 0 };
    };

    struct OnDestruction : juce::ReferenceCountedObject
    {
        explicit OnDestruction (std::function<void()> f) : action (std::move (f)) {}
        ~OnDestruction() override { action(); }
        std::function<void()> action;
    };

    CallbackWatch watch;
    CountingTimer otherTimer; // its callbacks show that the message thread runs timers
    juce::WaitableEvent backToWork;
    std::atomic<bool> busy { false }, deleted { false }, timersRanWhileMembersWent { false };

    auto p = std::make_unique<QuorvelVCABrommelAudioProcessor>();
    auto setParameter = [&] (const char* id, float value)
    {
        auto* parameter = p->apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    };

    // With auto makeup on and a ready estimate about 6 dB away, every tick of the processor's
    // timer moves the makeup gain, which the host hears of.
    setParameter ("automakeup", 1.0f);
    auto& matcher = Access::makeupMatcher (*p);
    matcher.prepare (48000.0);
    for (double phase = 0.0; ! matcher.isReady(); phase += 0.13)
        matcher.push ((float) std::sin (phase) * 0.5f, (float) std::sin (phase) * 0.5f,
                      (float) std::sin (phase) * 0.25f, (float) std::sin (phase) * 0.25f);
    for (int i = 0; i < 3 && p->apvts.getRawParameterValue ("gain")->load() == 0.0f; ++i)
        Access::tick (*p);
    ASSERT_GT (p->apvts.getRawParameterValue ("gain")->load(), 0.0f) << "a tick moves the makeup gain";

    p->addListener (&watch);
    juce::ValueTree state = p->apvts.state;
    state.addListener (&watch);

    {
        juce::ValueTree slotValue ("OnDestruction");
        slotValue.setProperty ("action", new OnDestruction ([&]
        {
            watch.membersGoing = true;
            const int callsBefore = otherTimer.calls;
            backToWork.signal();
            for (int i = 0; i < 5000 && ! timersRanWhileMembersWent; ++i)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
                timersRanWhileMembersWent = otherTimer.calls >= callsBefore + 2; // all that were due have run
            }
        }), nullptr);
        p->slotA = slotValue;
    }

    otherTimer.startTimer (5);
    juce::MessageManager::callAsync ([&]
    {
        setParameter ("ratio", 4.0f); // a value for the value-tree state's timer to write
        busy = true;
        backToWork.wait (10000);
    });

    const brommel_test::Watchdog watchdog ("deleting the processor while the message thread is busy");
    std::thread hostThread ([&]
    {
        while (! busy)
            std::this_thread::yield();
        p.reset();
        deleted = true;
    });
    while (! deleted)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    hostThread.join();
    otherTimer.stopTimer();
    state.removeListener (&watch);

    ASSERT_TRUE (timersRanWhileMembersWent) << "the wait gave up, and the message thread ran timers while the members went";
    EXPECT_EQ (watch.processorTimerCalls, 0) << "the processor's timer called back into it while its members went";
    EXPECT_EQ (watch.stateTimerCalls, 0) << "the value-tree state's timer called back while the members went";
}

//==============================================================================
// How the wait of MessageThreadHold ends, seen from a thread other than the message thread
// (the main thread, which dispatches for the tests).
namespace
{
    using Outcome = MessageThreadHold::Outcome;

    const char* nameOf (Outcome outcome)
    {
        switch (outcome)
        {
            case Outcome::notNeeded:   return "notNeeded";
            case Outcome::held:        return "held";
            case Outcome::loopStopped: return "loopStopped";
            case Outcome::timedOut:    return "timedOut";
        }
        return "?";
    }
}

void PrintTo (Outcome outcome, std::ostream* os) { *os << nameOf (outcome); }

TEST (MessageThreadHold, HoldsAMessageThreadThatComesBy)
{
    const brommel_test::Watchdog watchdog ("a hold while the message thread dispatches");
    std::atomic<bool> done { false };
    auto outcome = Outcome::notNeeded;
    bool lockedThere = false;

    std::thread worker ([&]
    {
        MessageThreadHold hold;
        outcome = hold.hold();
        lockedThere = juce::MessageManager::existsAndIsLockedByCurrentThread();
        done = true;
    });
    while (! done)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    worker.join();

    EXPECT_EQ (outcome, Outcome::held);
    EXPECT_TRUE (lockedThere);
}

// The message thread waits for the thread that waits for it: only the time limit ends that.
TEST (MessageThreadHold, GivesUpAtTheTimeLimitWhenTheMessageThreadIsBlocked)
{
    const brommel_test::Watchdog watchdog ("a hold whose message thread waits for it");
    auto outcome = Outcome::notNeeded;
    std::thread ([&]
    {
        MessageThreadHold hold;
        outcome = hold.hold (50);
    }).join();

    EXPECT_EQ (outcome, Outcome::timedOut);
}

// Once the dispatch loop has been told to stop, JUCE posts nothing to it, so the hold's message
// can never arrive: the wait ends at once, not at its time limit. Stopping the loop cannot be
// undone, so this runs in a process of its own.
TEST (MessageThreadHoldDeathTest, EndsAtOnceWhenTheLoopHasBeenToldToStop)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            juce::MessageManager::getInstance()->stopDispatchLoop();
            auto outcome = Outcome::notNeeded;
            std::thread ([&]
            {
                MessageThreadHold hold;
                outcome = hold.hold();
            }).join();
            std::fprintf (stderr, "the wait ended: %s\n", nameOf (outcome));
            std::_Exit (outcome == Outcome::loopStopped ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "the wait ended: loopStopped");
}
