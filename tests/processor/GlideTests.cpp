// The auto-makeup glide: the 50 ms timer moving "gain" towards the makeup matcher's estimate.
//
// Most tests drive the timer by hand and feed the matcher directly with a reference A and
// a copy B scaled by a chosen gain, which gives an exactly known estimate. The last ones
// run the whole chain through the host layer.

#include <gtest/gtest.h>

#include <cmath>

#include "HostLayer.h"
#include "ProcessorTestAccess.h"

using Processor = QuorvelVCABrommelAudioProcessor;
using Access = ProcessorTestAccess;

namespace
{
    constexpr double rate = 48000.0;

    /** Records what the host hears from the processor: values sent for "gain" and gestures. */
    struct HostEar : juce::AudioProcessorListener
    {
        explicit HostEar (Processor& proc) : p (proc)
        {
            gainIndex = p.apvts.getParameter ("gain")->getParameterIndex();
            p.addListener (this);
        }
        ~HostEar() override { p.removeListener (this); }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float v) override
        {
            if (index == gainIndex)
                gainSent.push_back (p.apvts.getParameter ("gain")->convertFrom0to1 (v));
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++gestures; }

        Processor& p;
        int gainIndex = -1;
        std::vector<float> gainSent;
        int gestures = 0;
    };

    /** A processor whose timer runs only when the test says so, with a matcher fed by hand. */
    struct GlideRig
    {
        GlideRig()
        {
            Access::stopTimer (p);
            matcher().prepare (rate);
        }

        quorvel::LoudnessMatcher& matcher() { return Access::makeupMatcher (p); }

        void set (const char* id, float value)
        {
            auto* param = p.apvts.getParameter (id);
            param->setValueNotifyingHost (param->convertTo0to1 (value));
        }

        float gain() { return p.apvts.getRawParameterValue ("gain")->load(); }

        /** 100 ms of a loud tone as A and the same tone lowered by estimateDb as B. */
        void pushBlock (float estimateDb, float level = 0.5f)
        {
            const float k = std::pow (10.0f, -estimateDb / 20.0f);
            for (int i = 0; i < matcher().getBlockLength(); ++i)
            {
                const float a = level * std::sin ((float) phase);
                phase += 2.0 * juce::MathConstants<double>::pi * 997.0 / rate;
                matcher().push (a, a, a * k, a * k);
            }
        }

        /** Feeds blocks until `windows` more windows have been accepted. */
        void acceptWindows (int windows, float estimateDb)
        {
            const int goal = matcher().getAcceptedCount() + windows;
            while (matcher().getAcceptedCount() < goal)
                pushBlock (estimateDb);
        }

        void tick() { Access::tick (p); }

        /** Auto makeup on from the first tick, with a ready estimate. */
        void startReady (float startGainDb, float estimateDb)
        {
            set ("gain", startGainDb);
            set ("automakeup", 1.0f);
            acceptWindows (quorvel::LoudnessMatcher::readyWindows, estimateDb);
            ASSERT_TRUE (matcher().isReady());
            tick(); // the first tick only looks
        }

        bool adapting() { return p.autoMakeupAdapting.load(); }
        bool settled() { return Access::makeupSettled (p).load(); }

        Processor p;
        double phase = 0.0;
    };

    struct GlideFixture : ::testing::Test, GlideRig {};

    float multipleOfStep (float v) { return std::round (v * 10.0f) / 10.0f; }
}

//==============================================================================
TEST_F (GlideFixture, FirstTickOnlyLooksEvenWithAReadyEstimate)
{
    set ("automakeup", 1.0f);
    acceptWindows (30, 6.0f);
    HostEar ear (p);

    tick();
    EXPECT_TRUE (Access::timerPrimed (p));
    EXPECT_FLOAT_EQ (gain(), 0.0f);
    EXPECT_TRUE (adapting());
    EXPECT_FALSE (p.matcherResetRequest.load()) << "being on from the start is no switch";

    tick();
    EXPECT_FLOAT_EQ (gain(), 0.2f);
    EXPECT_EQ (ear.gestures, 0);
}

TEST_F (GlideFixture, FirstTickWithAutoMakeupOffIsNotAdapting)
{
    acceptWindows (30, 6.0f);
    tick();
    tick();
    EXPECT_FALSE (adapting());
    EXPECT_FLOAT_EQ (gain(), 0.0f);
}

TEST_F (GlideFixture, SwitchingOnRestartsLearningWithoutAStepAndOffKeepsTheGain)
{
    tick(); // primed while off
    acceptWindows (25, 6.0f);
    Access::makeupSettled (p) = true;

    set ("automakeup", 1.0f);
    tick();
    EXPECT_TRUE (p.matcherResetRequest.load());
    EXPECT_FALSE (settled());
    EXPECT_TRUE (adapting());
    EXPECT_FLOAT_EQ (gain(), 0.0f);

    // The next block carries out the reset: no estimate, so no step until a new window.
    matcher().reset();
    for (int i = 0; i < 3; ++i)
        tick();
    EXPECT_FLOAT_EQ (gain(), 0.0f);
    EXPECT_TRUE (adapting());

    pushBlock (6.0f); // three blocks fill the ring, the fourth gives the first window
    pushBlock (6.0f);
    pushBlock (6.0f);
    tick();
    EXPECT_FLOAT_EQ (gain(), 0.0f);
    pushBlock (6.0f);
    ASSERT_EQ (matcher().getAcceptedCount(), 1);
    tick();
    EXPECT_FLOAT_EQ (gain(), 0.2f);
    tick();
    EXPECT_FLOAT_EQ (gain(), 0.4f);

    set ("automakeup", 0.0f);
    tick();
    EXPECT_FALSE (adapting());
    acceptWindows (5, 6.0f);
    tick();
    EXPECT_FLOAT_EQ (gain(), 0.4f);
}

//==============================================================================
TEST (Glide, StepsTowardsTheEstimateAndSettles)
{
    struct Case
    {
        const char* name;
        float start, estimate;
        std::vector<float> sent; // what the host hears, tick by tick
        bool settles;
    };

    constexpr size_t ticks = 8;
    const Case cases[] = {
        { "1 dB up in five steps", 2.0f, 3.0f, { 2.2f, 2.4f, 2.6f, 2.8f, 3.0f }, true },
        { "1 dB down in five steps", 5.0f, 4.0f, { 4.8f, 4.6f, 4.4f, 4.2f, 4.0f }, true },
        { "less than a step: the gap itself is sent, forever", 2.0f, 2.13f, std::vector<float> (ticks, 2.1f), false },
        { "within 0.02 dB settles at once", 2.0f, 2.015f, {}, true },
        { "up to the matcher's limit", 23.9f, 30.0f, { 24.0f }, true },
        { "down to zero", 0.4f, 0.0f, { 0.2f, 0.0f }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GlideRig r;
        r.startReady (c.start, c.estimate);
        HostEar ear (r.p);

        for (size_t i = 0; i < ticks; ++i)
        {
            r.pushBlock (c.estimate); // a new window per tick: learning is going on
            r.tick();
        }

        ASSERT_EQ (ear.gainSent.size(), c.sent.size());
        for (size_t i = 0; i < c.sent.size(); ++i)
            EXPECT_NEAR (ear.gainSent[i], c.sent[i], 1e-4) << "tick " << i;
        EXPECT_EQ (r.settled(), c.settles);
        EXPECT_EQ (r.adapting(), ! c.settles);
        EXPECT_EQ (ear.gestures, 0);
    }
}

TEST_F (GlideFixture, HalfStepGapIsSentAsIsAndTakenToTheStep)
{
    startReady (2.0f, 2.15f);
    HostEar ear (p);
    const float gap = matcher().getGainDb() - 2.0f;
    ASSERT_NEAR (gap, 0.15f, 1e-4);
    tick();

    ASSERT_EQ (ear.gainSent.size(), 1u);
    const auto* param = p.apvts.getParameter ("gain");
    EXPECT_NEAR (ear.gainSent[0], param->convertFrom0to1 (param->convertTo0to1 (2.0f + gap)), 1e-5);
    EXPECT_NEAR (ear.gainSent[0], multipleOfStep (ear.gainSent[0]), 1e-5);
    EXPECT_NEAR (ear.gainSent[0], 2.15f, 0.05f + 1e-4f);
}

TEST_F (GlideFixture, SettlesOnlyOnceTheEstimateIsReady)
{
    set ("automakeup", 1.0f);
    set ("gain", 3.0f);
    acceptWindows (5, 3.0f);
    ASSERT_FALSE (matcher().isReady());
    tick();

    for (int i = 0; i < 5; ++i)
    {
        pushBlock (3.0f);
        tick();
    }
    EXPECT_FLOAT_EQ (gain(), 3.0f);
    EXPECT_FALSE (settled());
    EXPECT_TRUE (adapting());

    acceptWindows (quorvel::LoudnessMatcher::readyWindows - matcher().getAcceptedWindows(), 3.0f);
    ASSERT_TRUE (matcher().isReady());
    tick();
    EXPECT_TRUE (settled());
    EXPECT_FALSE (adapting());

    // Settled: a moving estimate and a hand-moved gain are both left alone ...
    set ("gain", 1.0f);
    for (int i = 0; i < 5; ++i)
    {
        acceptWindows (1, 8.0f);
        tick();
    }
    EXPECT_FLOAT_EQ (gain(), 1.0f);
    EXPECT_FALSE (adapting());

    // ... until a settings change wakes the glide.
    Access::matcherDirty (p) = true;
    tick();
    EXPECT_FALSE (Access::matcherDirty (p).load()) << "the timer takes the flag";
    EXPECT_FALSE (settled());
    EXPECT_TRUE (adapting());
    EXPECT_FLOAT_EQ (gain(), 1.2f);
}

TEST_F (GlideFixture, SilenceFreezesAfterNineTicksAndTheNextWindowResumes)
{
    startReady (0.0f, 10.0f);
    HostEar ear (p);

    pushBlock (10.0f);
    tick(); // progress: step
    ASSERT_EQ (ear.gainSent.size(), 1u);

    // No window is accepted from here on, as in silence (the ring keeps accepting a few
    // windows after the sound stops, so the matcher is simply not fed).
    for (int i = 1; i <= 9; ++i)
    {
        tick();
        EXPECT_EQ (ear.gainSent.size(), (size_t) 1 + (size_t) i) << "stalled tick " << i << " still steps";
    }

    for (int i = 0; i < 20; ++i)
        tick();
    EXPECT_EQ (ear.gainSent.size(), 10u) << "the tenth stalled tick and all after it only wait";
    EXPECT_NEAR (gain(), 2.0f, 1e-4);
    EXPECT_TRUE (adapting());
    EXPECT_FALSE (settled());

    acceptWindows (1, 10.0f);
    tick();
    EXPECT_EQ (ear.gainSent.size(), 11u);
    EXPECT_NEAR (gain(), 2.2f, 1e-4);
}

TEST_F (GlideFixture, SettingsChangeRestartsTheStallCount)
{
    startReady (0.0f, 10.0f);
    HostEar ear (p);

    for (int i = 0; i < 15; ++i)
        tick();
    const auto frozen = ear.gainSent.size();
    ASSERT_EQ (frozen, 9u);

    Access::matcherDirty (p) = true;
    for (int i = 0; i < 15; ++i)
        tick();
    EXPECT_EQ (ear.gainSent.size(), frozen + 9);
}

TEST_F (GlideFixture, HostAutomationIsPulledBackWhileGliding)
{
    startReady (3.0f, 3.0f);
    tick();
    ASSERT_TRUE (settled());

    Access::matcherDirty (p) = true;
    tick(); // woken; already there, so it settles again
    EXPECT_TRUE (settled());

    Access::matcherDirty (p) = true;
    set ("gain", 2.0f);
    for (int i = 0; i < 6; ++i)
    {
        pushBlock (3.0f);
        tick();
    }
    EXPECT_FLOAT_EQ (gain(), 3.0f);
    EXPECT_TRUE (settled());
}

//==============================================================================
namespace
{
    /** A steady two-tone signal, loud enough to be compressed hard at a -30 dB threshold. */
    struct Render
    {
        explicit Render (BrommelHostLayer& h) : host (h) {}

        /** Processes `seconds` of audio; returns the output's mean square over the last half. */
        double run (double seconds, int block = 480)
        {
            juce::AudioBuffer<float> buffer (2, block);
            const int blocks = (int) std::lround (seconds * rate / block);
            double sumOut = 0.0, sumIn = 0.0;
            long counted = 0;

            for (int b = 0; b < blocks; ++b)
            {
                for (int i = 0; i < block; ++i)
                {
                    const double t = (double) (samples + i) / rate;
                    const float x = (float) (0.35 * std::sin (2 * M_PI * 220.0 * t) + 0.25 * std::sin (2 * M_PI * 1870.0 * t));
                    buffer.setSample (0, i, x);
                    buffer.setSample (1, i, x * 0.9f);
                    if (b >= blocks / 2)
                        sumIn += (double) x * x * (1.0 + 0.81);
                }
                host.process (buffer);
                samples += block;

                if (b >= blocks / 2)
                {
                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < block; ++i)
                            sumOut += (double) buffer.getSample (ch, i) * buffer.getSample (ch, i);
                    counted += block;
                }
            }
            inputMeanSquare = sumIn / (double) counted;
            return sumOut / (double) counted;
        }

        BrommelHostLayer& host;
        long samples = 0;
        double inputMeanSquare = 0.0;
    };
}

namespace
{
    /** The glide's resting place for an estimate: the multiple of 0.1 dB nearest to it; it
        settles there only when that is within 0.02 dB, else it keeps re-sending it. */
    void expectConvergedOn (QuorvelVCABrommelAudioProcessor& p, float estimate)
    {
        const float makeup = p.apvts.getRawParameterValue ("gain")->load();
        EXPECT_NEAR (makeup, multipleOfStep (estimate), 1e-4);
        const bool reachable = std::abs (estimate - multipleOfStep (estimate)) < 0.02f;
        EXPECT_EQ (Access::makeupSettled (p).load(), reachable);
        EXPECT_EQ (p.autoMakeupAdapting.load(), ! reachable);
    }
}

TEST (GlideOnAudio, SwitchOnLearnsAfreshAndBringsBackTheInputLoudness)
{
    BrommelHostLayer host;
    auto& p = host.processor();
    host.prepare (rate, 480);
    host.useAudioTimeline();
    ASSERT_FALSE (Access::isTimerRunning (p));

    host.setParameter ("threshold", -30.0f);
    host.setParameter ("ratio", 4.0f);

    std::vector<std::pair<long, float>> gainMoves;
    Render render (host);
    const int gainIndex = p.apvts.getParameter ("gain")->getParameterIndex();
    host.onParameterChange = [&] (int index, float v) {
        if (index == gainIndex)
            gainMoves.emplace_back (render.samples, p.apvts.getParameter ("gain")->convertFrom0to1 (v));
    };

    render.run (1.0);
    EXPECT_TRUE (gainMoves.empty());

    // Switched on by host automation: the next tick asks for a fresh start.
    host.setParameter ("automakeup", 1.0f);
    const long switchedOnAt = render.samples;
    render.run (12.0);

    ASSERT_FALSE (gainMoves.empty());
    EXPECT_GE (gainMoves.front().first - switchedOnAt, (long) (0.4 * rate))
        << "no step before the restarted matcher has accepted its first window";
    for (size_t i = 1; i < gainMoves.size(); ++i)
        EXPECT_LE (std::abs (gainMoves[i].second - gainMoves[i - 1].second), 0.2f + 1e-4f);

    auto& matcher = Access::makeupMatcher (p);
    EXPECT_TRUE (matcher.isReady());
    EXPECT_GT (matcher.getGainDb(), 6.0f) << "the signal should be compressed by several dB";
    expectConvergedOn (p, matcher.getGainDb());

    // Steady state: the output is about as loud as the input again.
    const double outMs = render.run (2.0);
    EXPECT_NEAR (10.0 * std::log10 (outMs / render.inputMeanSquare), 0.0, 1.0);
}

TEST (GlideOnAudio, SettlesThenASettingsChangeWakesIt)
{
    BrommelHostLayer host;
    auto& p = host.processor();
    host.prepare (rate, 480);
    host.useAudioTimeline();
    host.setParameter ("threshold", 15.0f); // nothing is compressed: the estimate is exactly 0
    host.setParameter ("automakeup", 1.0f);

    Render render (host);
    render.run (4.0);
    EXPECT_TRUE (Access::makeupSettled (p).load());
    EXPECT_FALSE (p.autoMakeupAdapting.load());
    EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue ("gain")->load(), 0.0f);

    host.setParameter ("threshold", -30.0f);
    render.run (0.1);
    EXPECT_FALSE (Access::makeupSettled (p).load());
    EXPECT_TRUE (p.autoMakeupAdapting.load());

    // It glides towards the estimate, which after a settings change keeps moving towards
    // the new material for a while. Either it meets the estimate within 0.02 dB once the
    // matcher is ready and settles there, or it rests on the nearest multiple of 0.1 dB.
    for (int i = 0; i < 200; ++i)
    {
        render.run (0.05, 2400);
        if (Access::makeupSettled (p).load())
        {
            EXPECT_NEAR (p.apvts.getRawParameterValue ("gain")->load(), Access::makeupMatcher (p).getGainDb(), 0.05f);
            break;
        }
    }
    EXPECT_GT (p.apvts.getRawParameterValue ("gain")->load(), 6.0f);
    if (! Access::makeupSettled (p).load())
        expectConvergedOn (p, Access::makeupMatcher (p).getGainDb());
}
