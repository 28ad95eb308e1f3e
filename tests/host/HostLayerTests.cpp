// BrommelHostLayer: the stand-in for a plug-in host wrapper that the other tests and the
// render tool rely on. These tests check the wrapper duties one by one.

#include <gtest/gtest.h>

#include "HostLayer.h"
#include "PluginProcessor.h"
#include "ReferenceOversampler.h"
#include "../processor/ProcessorTestAccess.h"

#include <atomic>
#include <cmath>
#include <numeric>
#include <thread>
#include <vector>

namespace
{
    using Access = ProcessorTestAccess;

    // Writes the same sine to every channel; phase is a running sample index kept by the caller,
    // so consecutive blocks join without a jump (at 48000 Hz, phase 48000 is one second in,
    // whatever the block size).
    void fillSine (juce::AudioBuffer<float>& b, float amplitude, double freq, double fs, juce::int64& phase)
    {
        // The phase advances once per sample frame, not once per channel.
        for (int i = 0; i < b.getNumSamples(); ++i, ++phase)
        {
            const auto v = (float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * freq * (double) phase / fs));
            for (int ch = 0; ch < b.getNumChannels(); ++ch)
                b.setSample (ch, i, v);
        }
    }

    // nextFloat gives [0, 1), so each sample lies in [-amplitude, amplitude); a seeded Random
    // makes the noise repeat from run to run.
    void fillNoise (juce::AudioBuffer<float>& b, juce::Random& r, float amplitude)
    {
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (ch, i, amplitude * (r.nextFloat() * 2.0f - 1.0f));
    }

    // Gives -1 for an id the host does not know; a count of heard pushes for -1 is then zero.
    int indexOf (BrommelHostLayer& host, const char* id)
    {
        auto* p = host.findParameter (id);
        return p != nullptr ? p->getParameterIndex() : -1;
    }

    // The exponent matches the "oversampling" parameter's value: 1 for 2x, 2 for 4x, as the
    // latency test uses it.
    int oversamplerLatency (int exponent) { return brommel_test::referenceOversamplerLatency (exponent); }
}

//==============================================================================
TEST (HostLayer, PreparesWithTheLargestBlockSeenButNeverLessThan1024)
{
    // prepares are the block sizes handed to prepare in order; a positive processedBlock is
    // processed right after the first prepare; expected is the size both the host and the
    // processor end with. E.g. "after a larger block arrived": 512 is raised to 1024, the 3000
    // block re-prepares to 3000, and the second 512 keeps 3000.
    struct Case { const char* name; std::vector<int> prepares; int processedBlock; int expected; };

    const Case cases[] = {
        { "small block",                  { 64 },        0,    1024 },
        { "exactly 1024",                 { 1024 },      0,    1024 },
        { "large block",                  { 4096 },      0,    4096 },
        { "smaller after larger",         { 4096, 256 }, 0,    4096 },
        { "after a larger block arrived", { 512, 512 },  3000, 3000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        BrommelHostLayer host;

        for (size_t k = 0; k < c.prepares.size(); ++k)
        {
            host.prepare (48000.0, c.prepares[k]);

            // Only after the first prepare, so the later prepare has to keep the larger size it
            // has seen.
            if (k == 0 && c.processedBlock > 0)
            {
                juce::AudioBuffer<float> b (2, c.processedBlock);
                b.clear();
                host.process (b);
            }
        }

        EXPECT_EQ (host.getPreparedBlockSize(), c.expected);
        EXPECT_EQ (host.processor().getBlockSize(), c.expected);
        EXPECT_DOUBLE_EQ (host.processor().getSampleRate(), 48000.0);
    }
}

TEST (HostLayer, LargerBlockRepreparesInsideTheCallbackLockAndIsProcessedWhole)
{
    // Two identical hosts at 4x oversampling: one sees a 1024 block first and then a
    // 4096 block, the other is prepared for 4096 straight away. The re-prepare resets the
    // chain, so the 4096 block must come out the same on both.
    BrommelHostLayer grown, direct;
    // Both hosts get the same settings, so their outputs can differ only through what the chain
    // kept from earlier audio.
    for (auto* h : { &grown, &direct })
    {
        h->setParameter ("oversampling", 2);
        h->setParameter ("threshold", -30.0f);
        h->setParameter ("thd", 40.0f);
    }
    grown.prepare (48000.0, 1024);
    direct.prepare (48000.0, 4096);

    juce::Random rng (7);
    juce::AudioBuffer<float> first (2, 1024), big (2, 4096);
    fillNoise (first, rng, 0.5f);
    fillNoise (big, rng, 0.8f);
    // Leaves history in grown's chain; the exact match below shows that the re-prepare cleared it.
    grown.process (first);

    // Both start as copies of the same input and are processed in place.
    juce::AudioBuffer<float> grownOut (big), directOut (big);
    std::atomic<bool> started { false }, done { false };
    std::thread audio;

    {
        // While another thread holds the callback lock, neither the prepare nor the block may run.
        const juce::ScopedLock holding (grown.processor().getCallbackLock());
        // started is set before process() is entered, so the wait below knows the thread is on its
        // way.
        audio = std::thread ([&] { started = true; grown.process (grownOut); done = true; });

        // Only once the audio thread is on its way into process() does "not done" mean "blocked".
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (! started.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        EXPECT_TRUE (started.load()) << "the audio thread never started"; // no ASSERT: the thread must be joined

        // With the lock held for 100 ms, a block that ran, or a prepare made outside the lock,
        // would show as done or as a block size of 4096.
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        EXPECT_FALSE (done.load());
        EXPECT_EQ (grown.processor().getBlockSize(), 1024);
    }

    // Leaving the scope releases the lock; the join lets the blocked call finish before anything
    // is compared.
    audio.join();
    direct.process (directOut);

    EXPECT_EQ (grown.getPreparedBlockSize(), 4096);
    EXPECT_EQ (grown.processor().getBlockSize(), 4096);
    // The latency reported after the re-prepare is that of 4x oversampling.
    EXPECT_EQ (grown.getReportedLatency(), oversamplerLatency (2));

    // Exact equality, sample by sample; the first difference stops the test.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4096; ++i)
            ASSERT_EQ (grownOut.getSample (ch, i), directOut.getSample (ch, i)) << "channel " << ch << " sample " << i;

    // Rules out both outputs being silent, which would make the match above say nothing.
    EXPECT_GT (directOut.getMagnitude (0, 4096), 0.01f);
}

//==============================================================================
TEST (HostLayer, MeterTapFollowsTheGainReductionMeterAfterEveryBlock)
{
    // A low threshold and ratio 8 make the 0.9 sine reduce heavily.
    BrommelHostLayer host;
    host.setParameter ("threshold", -40.0f);
    host.setParameter ("ratio", 8.0f);
    host.prepare (48000.0, 480);

    auto* meter = host.findParameter ("grmeter");
    ASSERT_NE (meter, nullptr);

    juce::AudioBuffer<float> b (2, 480);
    juce::int64 phase = 0;
    std::vector<float> taps;

    // Loud throughout; bypassed for blocks 80..99 (the meter drops to 0), then silent.
    for (int block = 0; block < 160; ++block)
    {
        if (block == 80) host.setParameter ("bypass", 1.0f);
        if (block == 100) host.setParameter ("bypass", 0.0f);

        fillSine (b, block < 120 ? 0.9f : 0.0f, 220.0, 48000.0, phase);
        host.process (b);

        // Checked after every block, through loud, bypassed and silent stretches alike.
        ASSERT_EQ (host.getMeterTap(), meter->getValue()) << "block " << block;
        // The checks below read the normalised meter value times 24 as dB of reduction.
        taps.push_back (host.getMeterTap() * 24.0f);
    }

    EXPECT_GT (taps[79], 10.0f) << "the loud part shows well over 10 dB of reduction";
    EXPECT_EQ (taps[80], 0.0f) << "bypass drops the meter at once";
    EXPECT_EQ (taps[99], 0.0f);
    EXPECT_GT (taps[119], 10.0f);
    // After 40 silent blocks of 480 samples (0.4 s) the reduction must have fallen from its loud
    // level.
    EXPECT_LT (taps[159], taps[119]);
}

//==============================================================================
TEST (HostLayer, LatencyIsToldAfterEachPrepareAndOnEveryChange)
{
    // Both must be positive and l4 larger, so each report in the table below is told apart from
    // the others and from 0.
    const int l2 = oversamplerLatency (1);
    const int l4 = oversamplerLatency (2);
    ASSERT_GT (l2, 0);
    ASSERT_GT (l4, l2);

    BrommelHostLayer host;
    std::vector<int> told;
    host.onLatency = [&] (int latency) { told.push_back (latency); };

    juce::AudioBuffer<float> b (2, 256);
    auto block = [&] { b.clear(); host.process (b); };

    // newReports holds only the latencies this step reports; they are appended to expected, so
    // told must match the whole history after every step.
    struct Step { const char* what; std::function<void()> action; std::vector<int> newReports; };

    // A prepare reports the current latency even when unchanged; a change is reported by the next
    // block; a change made while bypassed is reported only once bypass is lifted; a larger block
    // re-prepares and reports again.
    const Step steps[] = {
        { "prepare",                       [&] { host.prepare (48000.0, 256); },              { 0 } },
        { "first block at 1x",             [&] { block(); },                                  {} },
        { "switch to 2x",                  [&] { host.setParameter ("oversampling", 1); block(); }, { l2 } },
        { "same setting again",            [&] { block(); block(); },                         {} },
        { "switch to 4x",                  [&] { host.setParameter ("oversampling", 2); block(); }, { l4 } },
        { "prepare again, unchanged",      [&] { host.prepare (48000.0, 256); },              { l4 } },
        { "first block after prepare",     [&] { block(); },                                  {} },
        { "bypassed switch to 1x",         [&] { host.setParameter ("bypass", 1); host.setParameter ("oversampling", 0); block(); }, {} },
        { "bypass off",                    [&] { host.setParameter ("bypass", 0); block(); }, { 0 } },
        { "larger block re-prepares",      [&] { juce::AudioBuffer<float> big (2, 2048); big.clear(); host.process (big); }, { 0 } },
    };

    std::vector<int> expected;
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.what);
        s.action();
        expected.insert (expected.end(), s.newReports.begin(), s.newReports.end());
        EXPECT_EQ (told, expected);
        // After every step the host's figure equals the processor's own latency.
        EXPECT_EQ (host.getReportedLatency(), host.processor().getLatencySamples());
    }
}

//==============================================================================
TEST (HostLayer, StateRoundTripRestoresAndPushesEveryParameter)
{
    // Values are in each parameter's own units and are set through the host before saving.
    const std::pair<const char*, float> settings[] = {
        { "bypass", 1.0f }, { "oversampling", 2.0f }, { "threshold", -23.4f }, { "ratio", 6.5f },
        { "attack", 3.3f }, { "release", 1.25f }, { "autorelease", 0.0f }, { "crest", 80.0f },
        { "knee", 2.0f }, { "thrust", 12.0f }, { "gain", 4.5f }, { "automakeup", 1.0f },
        { "mix", 66.0f }, { "thd", 33.0f }, { "output", -7.5f },
    };

    BrommelHostLayer source;
    for (const auto& [id, value] : settings)
        ASSERT_TRUE (source.setParameter (id, value)) << id;

    // The listener on target is attached before the restore, so every push the restore makes is
    // recorded.
    const auto state = source.saveState();

    BrommelHostLayer target;
    std::vector<std::pair<int, float>> pushed;
    target.onParameterChange = [&] (int index, float v) { pushed.emplace_back (index, v); };
    target.restoreState (state);

    for (const auto& [id, value] : settings)
    {
        auto* p = target.findParameter (id);
        // Checks both the parameter object, converted out of 0..1, and the raw value the
        // processing reads.
        EXPECT_NEAR (p->convertFrom0to1 (p->getValue()), value, 1.0e-4f) << id;
        EXPECT_NEAR (target.processor().apvts.getRawParameterValue (id)->load(), value, 1.0e-4f) << id;
    }

    // Every parameter reaches the host once more, with the value it now has.
    const auto& params = target.audioProcessor().getParameters();
    std::vector<int> pushedIndices;
    for (const auto& [index, v] : pushed)
    {
        // Each push must name a real index and carry the value that parameter holds now.
        if (index < 0 || index >= params.size())
            ADD_FAILURE() << "pushed index " << index;
        else if (params[index]->getValue() != v)
            ADD_FAILURE() << "parameter " << index << " pushed " << v << " but holds " << params[index]->getValue();
        pushedIndices.push_back (index);
    }

    // A parameter may be pushed more than once; with every index in range, as many distinct
    // indices as parameters means each one was pushed.
    std::sort (pushedIndices.begin(), pushedIndices.end());
    pushedIndices.erase (std::unique (pushedIndices.begin(), pushedIndices.end()), pushedIndices.end());
    EXPECT_EQ ((int) pushedIndices.size(), params.size());

    // Restoring the state it already holds changes nothing, yet every parameter is pushed.
    pushed.clear();
    // The same state again: exactly one push per parameter, in index order 0 to n-1, which the
    // iota sequence spells out.
    target.restoreState (state);
    std::vector<int> indices;
    for (const auto& [index, v] : pushed)
        indices.push_back (index);
    std::vector<int> all ((size_t) params.size());
    std::iota (all.begin(), all.end(), 0);
    EXPECT_EQ (indices, all);
}

//==============================================================================
TEST (HostLayer, HostAutomationIsNotEchoedButProcessorChangesAre)
{
    BrommelHostLayer host;
    // Drives the processor's timer from processed audio rather than the wall clock, as the
    // timeline tests below show.
    host.useAudioTimeline();

    std::vector<int> heard;
    host.onParameterChange = [&] (int index, float) { heard.push_back (index); };
    // Counts the pushes heard for one parameter's index.
    auto heardOf = [&] (const char* id) { return std::count (heard.begin(), heard.end(), indexOf (host, id)); };

    // Automation: the host is not told about its own change, but the next block reads it.
    host.setParameter ("threshold", -35.0f);
    host.setParameter ("ratio", 6.0f);
    host.setParameter ("automakeup", 1.0f);
    EXPECT_TRUE (heard.empty());
    EXPECT_FLOAT_EQ (host.processor().apvts.getRawParameterValue ("threshold")->load(), -35.0f);
    EXPECT_FLOAT_EQ (host.processor().apvts.getRawParameterValue ("automakeup")->load(), 1.0f);

    // The processor's own changes reach the host: the meter on every real movement and
    // the auto-makeup glide of "gain" on its timer ticks.
    host.prepare (48000.0, 512);
    juce::AudioBuffer<float> b (2, 512);
    juce::int64 phase = 0;
    // 48000 * 4 / 512 = 375 blocks, about four seconds, so the timeline gives the gain glide
    // roughly 80 ticks.
    for (int block = 0; block < 48000 * 4 / 512; ++block)
    {
        fillSine (b, 0.7f, 440.0, 48000.0, phase);
        host.process (b);
    }

    EXPECT_GT (heardOf ("grmeter"), 0);
    EXPECT_GT (heardOf ("gain"), 0);
    EXPECT_GT (host.processor().apvts.getRawParameterValue ("gain")->load(), 0.5f);
    // Parameters the host set are never echoed back, even while blocks run.
    EXPECT_EQ (heardOf ("threshold") + heardOf ("ratio") + heardOf ("automakeup"), 0);

    // A change from the plug-in's side (as the editor makes it) is heard as well.
    heard.clear();
    auto* mix = host.findParameter ("mix");
    // setValueNotifyingHost is the editor's path; it is heard exactly once.
    mix->setValueNotifyingHost (mix->convertTo0to1 (50.0f));
    EXPECT_EQ (heardOf ("mix"), 1);
}

//==============================================================================
TEST (HostLayer, AudioTimelineDeliversTwentyTicksPerSecondAtAnyBlockSize)
{
    // Blocks of one sample, blocks that do not divide 50 ms, and a block of half a second (10
    // ticks in one call at 96000 Hz).
    struct Case { double rate; int block; };
    const Case cases[] = {
        { 48000.0, 1 }, { 48000.0, 64 }, { 48000.0, 512 }, { 48000.0, 2400 }, { 48000.0, 4096 },
        { 44100.0, 441 }, { 44100.0, 1000 }, { 22050.0, 100 }, { 96000.0, 48000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("rate " + std::to_string (c.rate) + ", block " + std::to_string (c.block));

        BrommelHostLayer host;
        host.useAudioTimeline();
        // useAudioTimeline stops the timer even before any prepare.
        EXPECT_FALSE (Access::isTimerRunning (host.processor()));
        host.prepare (c.rate, c.block);

        juce::AudioBuffer<float> b (2, c.block);
        juce::int64 total = 0;
        const auto twoSeconds = (juce::int64) (2.0 * c.rate);

        while (total < twoSeconds)
        {
            b.clear();
            host.process (b);
            total += c.block;

            // Tick k is due once k * 50 ms of audio have gone through.
            const auto expected = (int) (total * 20 / (juce::int64) c.rate);
            ASSERT_EQ (host.getNumTimerTicks(), expected) << "after " << total << " samples";
        }

        // The loop stops once total reaches two seconds of audio, so total * 20 / rate is at least
        // 40.
        EXPECT_GE (host.getNumTimerTicks(), 40);
        EXPECT_TRUE (Access::timerPrimed (host.processor())) << "the ticks must reach the processor's timer";
    }
}

TEST (HostLayer, AudioTimelineStopsTheWallClockTimer)
{
    BrommelHostLayer host;
    // A new host starts on the wall clock with its processor's timer running.
    EXPECT_TRUE (Access::isTimerRunning (host.processor()));
    host.useAudioTimeline();

    // With no audio, the message loop runs no tick of the processor's timer.
    BrommelHostLayer wallClock; // left on the wall clock, for comparison

    // Without audio, the message loop runs no tick on the audio timeline, while the
    // wall-clock processor's timer does fire (however slow the machine).
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    // Runs the message loop in 20 ms slices until the wall-clock processor's timer has fired or
    // ten seconds pass; the host on the audio timeline sees the same loop.
    while (! Access::timerPrimed (wallClock.processor()) && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    // No audio went through, so the timeline host's processor got no tick.
    EXPECT_FALSE (Access::timerPrimed (host.processor()));
    EXPECT_EQ (host.getNumTimerTicks(), 0);
    EXPECT_TRUE (Access::timerPrimed (wallClock.processor()));
}
