// Block control: bypass, empty blocks, latency, the meter parameter, the settings-change
// bookkeeping of auto makeup, the saturation stage's level compensation and channel handling.

#include <gtest/gtest.h>

#include "ChainTestSupport.h"
#include "ReferenceOversampler.h"
#include "HostLayer.h"

using namespace chaintest;

namespace
{
    juce::AudioBuffer<float> toBuffer (const Signal& s)
    {
        juce::AudioBuffer<float> b ((int) s.size(), (int) s[0].size());
        for (int c = 0; c < b.getNumChannels(); ++c)
            b.copyFrom (c, 0, s[(size_t) c].data(), b.getNumSamples());
        return b;
    }

    /** Counts the notifications of one parameter that reach the processor's listeners. */
    struct ParameterSpy : juce::AudioProcessorListener
    {
        ParameterSpy (juce::AudioProcessor& proc, int index) : p (proc), watched (index) { p.addListener (this); }
        ~ParameterSpy() override { p.removeListener (this); }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            if (index == watched)
            {
                ++count;
                lastValue = value;
            }
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        juce::AudioProcessor& p;
        int watched;
        int count = 0;
        float lastValue = -1.0f;
    };

    constexpr int meterIndex = 15;
}

//==============================================================================
TEST (ChainControl, BypassLeavesTheAudioUntouched)
{
    struct Case { float bypassValue; int channels; bool bypassed; };
    const Case cases[] = { { 0.5f, 2, true }, { 1.0f, 2, true }, { 0.5f, 1, true }, { 0.49f, 2, false } };

    for (const auto& c : cases)
    {
        Engine e;
        e.set ("oversampling", 2.0f);
        e.set ("thd", 100.0f);
        e.set ("threshold", -40.0f);
        e.p.getBypassParameter()->setValue (c.bypassValue);

        const auto in = noise (c.channels, 512, 0.9f);
        const auto out = e.render (in);

        EXPECT_EQ (out == in, c.bypassed) << c.bypassValue << " with " << c.channels << " channels";
        if (c.bypassed)
        {
            EXPECT_EQ (e.p.getLatencySamples(), 0);             // a bypassed first block sets no latency
            EXPECT_EQ (Access::currentOversampling (e.p), -1);
            EXPECT_EQ (e.p.grPeakDb.load(), 0.0f);
            EXPECT_EQ (Access::lastMeterValue (e.p), 0.0f);     // the host meter got 0 once
            EXPECT_EQ (e.p.getParameters()[meterIndex]->getValue(), 0.0f);
        }
    }
}

// The VU levels follow the mean of the two sides (the one channel in mono) with the
// 300 ms coefficient: the input's in bypass and in processing alike, the output's after
// the output gain. Neutral settings make the processed output the input times that gain.
TEST (ChainControl, VuMetersAndPeak)
{
    struct Case { bool bypassed; int channels; float left, right, outputDb; };
    const Case cases[] = {
        { true, 2, 1.0f, -1.0f, 0.0f },  // (L + R) / 2 = 0
        { false, 2, 0.5f, -0.5f, 0.0f },
        { true, 2, 0.5f, 0.3f, 0.0f },
        { false, 2, 0.5f, 0.3f, -6.0f },
        { true, 1, 0.5f, 0.0f, -6.0f },  // bypass ignores the output gain
        { false, 1, 0.5f, 0.0f, -6.0f },
    };
    const double alpha = 1.0 - std::exp (-1.0 / (0.3 * 48000.0));
    const auto vuDb = [alpha] (double m)
    {
        const double meanSquare = m * m * (1.0 - std::pow (1.0 - alpha, 512));
        return m == 0.0 ? -120.0 : 10.0 * std::log10 (meanSquare);
    };

    for (const auto& c : cases)
    {
        Engine e;
        setNeutral (e);
        e.set ("output", c.outputDb);
        e.set ("bypass", c.bypassed ? 1.0f : 0.0f);
        e.render (makeSignal (c.channels, 512, [&c] (int ch, int) { return ch == 0 ? c.left : c.right; }));

        const double in = c.channels == 2 ? (c.left + c.right) * 0.5 : c.left;
        const double gain = c.bypassed ? 1.0 : dbToGain (c.outputDb);
        const double peak = (c.channels == 2 ? std::max (std::abs (c.left), std::abs (c.right)) : std::abs (c.left)) * gain;
        const auto name = ::testing::Message() << (c.bypassed ? "bypassed " : "processed ") << c.channels << " channels, "
                                               << c.left << " / " << c.right << ", output " << c.outputDb;

        EXPECT_NEAR (e.p.inputVuDb.load(), vuDb (in), 1e-3) << name;
        EXPECT_NEAR (e.p.outputVuDb.load(), vuDb (in * gain), 1e-3) << name;
        EXPECT_NEAR (e.p.outputPeak.load(), peak, 1e-6) << name;
    }
}

// Bypass freezes the compressor; leaving it primes the smoothers to their targets.
TEST (ChainControl, BypassFreezesTheGainAndPrimesOnReturn)
{
    Engine e;
    e.set ("threshold", -30.0f);
    e.renderConstant (2, 2048, 0.5f);
    const double frozen = Access::vcaGain (e.p);
    ASSERT_LT (frozen, 0.5f);

    e.set ("bypass", 1.0f);
    e.renderConstant (2, 512, 0.0f);
    EXPECT_EQ (Access::vcaGain (e.p), frozen);
    EXPECT_EQ (Access::grSmoothedDb (e.p), 0.0f);

    // Output changed while bypassed: the first sample afterwards already has the new
    // gain instead of gliding there from the old one.
    setNeutral (e);
    e.set ("output", -12.0f);
    e.set ("bypass", 0.0f);
    Access::vcaGain (e.p) = 1.0;
    const auto out = e.renderConstant (2, 1, 0.25f);
    EXPECT_FLOAT_EQ (out[0][0], 0.25f * dbToGain (-12.0f));
}

TEST (ChainControl, EmptyBlocksChangeNothing)
{
    Engine plain, interrupted;
    for (auto* e : { &plain, &interrupted })
    {
        e->set ("oversampling", 1.0f);
        e->set ("thd", 40.0f);
        e->set ("automakeup", 1.0f);
        e->set ("threshold", -30.0f);
    }

    // Right after prepare an empty block does not even select the oversampler.
    juce::AudioBuffer<float> noSamples (2, 0), noChannels (0, 64);
    interrupted.process (noSamples);
    interrupted.process (noChannels);
    EXPECT_EQ (Access::currentOversampling (interrupted.p), -1);
    EXPECT_EQ (interrupted.p.getLatencySamples(), 0);
    EXPECT_FALSE (Access::matcherDirty (interrupted.p).load());
    EXPECT_EQ (Access::lastMeterValue (interrupted.p), -1.0f);

    const auto in = noise (2, 4 * 512, 0.7f);
    Signal outPlain = plain.render (in), outInterrupted = in;

    for (int start = 0; start < (int) in[0].size(); start += 512)
    {
        Signal chunk (2);
        for (int c = 0; c < 2; ++c)
            chunk[(size_t) c].assign (in[(size_t) c].begin() + start, in[(size_t) c].begin() + start + 512);

        auto buffer = toBuffer (chunk);
        interrupted.process (buffer);
        interrupted.process (noSamples);
        interrupted.process (noChannels);

        for (int c = 0; c < 2; ++c)
            std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + 512, outInterrupted[(size_t) c].begin() + start);
    }

    EXPECT_EQ (outPlain, outInterrupted);
    EXPECT_EQ (plain.p.outputPeak.load(), interrupted.p.outputPeak.load());
    EXPECT_EQ (plain.p.grPeakDb.load(), interrupted.p.grPeakDb.load());
    EXPECT_EQ (plain.p.inputVuDb.load(), interrupted.p.inputVuDb.load());
    EXPECT_EQ (plain.p.outputVuDb.load(), interrupted.p.outputVuDb.load());
    EXPECT_EQ (Access::grSmoothedDb (plain.p), Access::grSmoothedDb (interrupted.p));
    EXPECT_EQ (Access::makeupMatcher (plain.p).getGainDb(), Access::makeupMatcher (interrupted.p).getGainDb());
}

//==============================================================================
TEST (ChainControl, LatencyIsSetByTheFirstProcessedBlockAfterPrepare)
{
    for (int exponent : { 0, 1, 2 })
    {
        BrommelHostLayer host;
        auto& p = host.processor();
        host.setParameter ("oversampling", (float) exponent);
        host.prepare (48000.0, 512);
        const int reportsAfterPrepare = host.getNumLatencyReports();

        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        host.process (buffer);

        const int expected = brommel_test::referenceOversamplerLatency (exponent);
        EXPECT_EQ (host.getReportedLatency(), expected);
        EXPECT_EQ (host.getNumLatencyReports(), reportsAfterPrepare + (expected != 0 ? 1 : 0));

        // Whatever the latency was, the first block after the next prepare sets it again,
        // though the choice did not change.
        host.prepare (48000.0, 512);
        p.setLatencySamples (77);
        host.process (buffer);
        EXPECT_EQ (p.getLatencySamples(), expected) << exponent;
    }
}

// Raw oversampling values outside the three choices are clamped to them.
TEST (ChainControl, OversamplingChoiceIsClamped)
{
    struct Case { float raw; int index; };
    const Case cases[] = { { 7.0f, 2 }, { 2.9f, 2 }, { -3.0f, 0 }, { 1.5f, 1 } };

    for (const auto& c : cases)
    {
        Engine e;
        e.setRaw ("oversampling", c.raw);
        e.renderConstant (2, 64, 0.1f);
        EXPECT_EQ (Access::currentOversampling (e.p), c.index) << c.raw;
    }
}

TEST (ChainControl, ABypassedFirstBlockReportsNoLatency)
{
    BrommelHostLayer host;
    host.setParameter ("oversampling", 2.0f);
    host.setParameter ("bypass", 1.0f);
    host.prepare (48000.0, 512);
    const int reports = host.getNumLatencyReports();

    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    host.process (buffer);
    host.process (buffer);
    EXPECT_EQ (host.processor().getLatencySamples(), 0);
    EXPECT_EQ (host.getNumLatencyReports(), reports);

    host.setParameter ("bypass", 0.0f);
    host.process (buffer);
    EXPECT_GT (host.processor().getLatencySamples(), 0);
    EXPECT_EQ (host.getNumLatencyReports(), reports + 1);

    // Bypassing again keeps the latency as it was.
    host.setParameter ("bypass", 1.0f);
    host.process (buffer);
    EXPECT_GT (host.processor().getLatencySamples(), 0);
    EXPECT_EQ (host.getNumLatencyReports(), reports + 1);
}

// "OS off" to "OS 2x": the dry signal's filters start from rest at the switch, like the
// wet signal's, and the host hears of the new latency once. Twice over: the second time
// the 2x filters have run before and still hold what they last saw.
TEST (ChainControl, OversamplingSwitchRestartsTheDryPath)
{
    BrommelHostLayer host;
    host.setParameter ("mix", 0.0f);
    host.prepare (48000.0, 512);

    uint32_t seed = 1u;
    for (int round = 0; round < 2; ++round)
    {
        host.setParameter ("oversampling", 0.0f);
        auto first = toBuffer (noise (2, 512, 0.5f, seed++));
        host.process (first);
        const int reports = host.getNumLatencyReports();

        host.setParameter ("oversampling", 1.0f);
        auto in = noise (2, 512, 0.5f, seed++);
        auto second = toBuffer (in);
        host.process (second);

        const int latency = host.processor().getLatencySamples();
        ASSERT_GT (latency, 0);
        EXPECT_EQ (host.getNumLatencyReports(), reports + 1);

        float* chans[2] = { in[0].data(), in[1].data() };
        brommel_test::resampleInPlace (chans, 2, 512, 1);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (second.getSample (c, i), in[(size_t) c][(size_t) i]) << "round " << round << ", " << c << " " << i;

        auto third = toBuffer (noise (2, 512, 0.5f, seed++));
        host.process (third);
        EXPECT_EQ (host.getNumLatencyReports(), reports + 1);
    }
}

//==============================================================================
// The smoothed reduction reaches the host's meter only when it moved by 0.1 dB or more
// since the last value sent; the value sent is rounded to the 0.1 dB step.
TEST (ChainControl, MeterParameterIsSentOnlyOnATenthOfADecibel)
{
    // A one-sample silent block lowers the smoothed reduction by the factor
    // exp(-1 / (0.05 fs)); the starting values are chosen so that it ends where wanted.
    const float fall = std::exp (-1.0f / (0.05f * 48000.0f));

    struct Case { float lastSent, endsAt; bool sent; float sentDb; };
    const Case cases[] = {
        { 3.00f, 3.05f, false, 0.0f },
        { 3.00f, 3.15f, true, 3.2f },  // halves round upwards
        { 3.00f, 2.89f, true, 2.9f },
        { 3.00f, 3.12f, true, 3.1f },
    };

    for (const auto& c : cases)
    {
        Engine e;
        setNeutral (e);
        ParameterSpy spy (e.p, meterIndex);

        e.renderConstant (2, 1, 0.0f);
        EXPECT_EQ (spy.count, 1) << "the first block after prepare always sends";
        EXPECT_EQ (spy.lastValue, 0.0f);

        Access::lastMeterValue (e.p) = c.lastSent;
        Access::grSmoothedDb (e.p) = c.endsAt / fall * 1.000001f;
        e.renderConstant (2, 1, 0.0f);
        const float reached = Access::grSmoothedDb (e.p);
        ASSERT_NEAR (reached, c.endsAt, 1e-4f);

        EXPECT_EQ (spy.count, c.sent ? 2 : 1) << c.endsAt;
        if (c.sent)
        {
            EXPECT_NEAR (spy.lastValue, c.sentDb / 24.0f, 1e-6f) << c.endsAt;
            EXPECT_EQ (Access::lastMeterValue (e.p), reached); // the unrounded value
        }
        else
        {
            EXPECT_EQ (Access::lastMeterValue (e.p), c.lastSent);
        }
    }
}

TEST (ChainControl, OutputPeakHoldsTheLargestUntilTaken)
{
    Engine e;
    setNeutral (e);
    e.renderConstant (2, 512, 0.9f);
    e.renderConstant (2, 512, 0.1f);
    EXPECT_FLOAT_EQ (e.p.outputPeak.exchange (0.0f), 0.9f);
    e.renderConstant (2, 512, 0.1f);
    EXPECT_FLOAT_EQ (e.p.outputPeak.load(), 0.1f);
}

//==============================================================================
// A move of more than 1e-4 in one of the eight compression settings raises matcherDirty
// and partially resets the makeup matcher; smaller moves count as no change.
TEST (ChainControl, SettingsChangeDetection)
{
    struct Case { const char* id; float base, moved; bool change; };
    const Case cases[] = {
        { "threshold", -20.0f, -20.00005f, false }, { "threshold", -20.0f, -20.0002f, true },
        { "ratio", 4.0f, 4.00005f, false },         { "ratio", 4.0f, 4.0002f, true },
        { "crest", 50.0f, 50.00005f, false },       { "crest", 50.0f, 50.0002f, true },
        { "thrust", 50.0f, 49.99995f, false },      { "thrust", 50.0f, 49.9998f, true },
        { "attack", 10.0f, 10.00005f, false },      { "attack", 10.0f, 10.0002f, true },
        { "release", 0.3f, 0.30005f, false },       { "release", 0.3f, 0.3002f, true },
        { "knee", 1.0f, 1.9f, false },              { "knee", 1.0f, 2.0f, true },     // the index counts
        { "autorelease", 1.0f, 0.6f, false },       { "autorelease", 1.0f, 0.0f, true },
        { "gain", 0.0f, 6.0f, false },              { "mix", 100.0f, 50.0f, false },  // not compression settings
    };

    for (const auto& c : cases)
    {
        Engine e;
        e.setRaw (c.id, c.base);
        e.renderConstant (2, 64, 0.1f);
        EXPECT_TRUE (Access::matcherDirty (e.p).exchange (false)) << "first block after construction";

        e.renderConstant (2, 64, 0.1f);
        EXPECT_FALSE (Access::matcherDirty (e.p).exchange (false));

        e.setRaw (c.id, c.moved);
        e.renderConstant (2, 64, 0.1f);
        EXPECT_EQ (Access::matcherDirty (e.p).load(), c.change) << c.id << " " << c.base << " -> " << c.moved;
    }
}

// A reset request empties the makeup matcher; a settings change cuts its learning back
// to six windows; both in one block leave it fully reset.
TEST (ChainControl, MatcherResetAndSettingsChangeInOneBlock)
{
    struct Case { bool resetRequest, settingsChange; int windowsAfter; bool countKept; };
    const Case cases[] = { { true, true, 0, false }, { true, false, 0, false }, { false, true, 6, true }, { false, false, -1, true } };

    for (const auto& c : cases)
    {
        Engine e (48000.0, 4800);
        e.set ("automakeup", 1.0f);
        e.set ("threshold", -30.0f);
        e.render (noise (2, 30 * 4800, 0.5f));

        auto& matcher = Access::makeupMatcher (e.p);
        ASSERT_TRUE (matcher.isReady());
        const int learnt = matcher.getAcceptedCount();
        const int windows = matcher.getAcceptedWindows();
        Access::matcherDirty (e.p) = false;

        e.p.matcherResetRequest = c.resetRequest;
        if (c.settingsChange)
            e.set ("threshold", -25.0f);
        e.renderConstant (2, 1, 0.0f);

        const char* name = c.resetRequest ? (c.settingsChange ? "both" : "reset") : (c.settingsChange ? "change" : "neither");
        EXPECT_FALSE (e.p.matcherResetRequest.load()) << name;
        EXPECT_EQ (Access::matcherDirty (e.p).load(), c.resetRequest || c.settingsChange) << name;
        EXPECT_EQ (matcher.getAcceptedWindows(), c.windowsAfter < 0 ? windows : c.windowsAfter) << name;
        EXPECT_EQ (matcher.getAcceptedCount(), c.countKept ? learnt : 0) << name;
        EXPECT_EQ (matcher.isReady(), ! (c.resetRequest || c.settingsChange)) << name;
        if (c.resetRequest)
            EXPECT_EQ (matcher.getGainDb(), 0.0f) << name;
        else
            EXPECT_GT (matcher.getGainDb(), 0.0f) << name;
    }
}

TEST (ChainControl, MakeupMatcherLearnsOnlyWithAutoMakeup)
{
    for (bool autoMakeup : { false, true })
    {
        Engine e (48000.0, 4800);
        e.set ("automakeup", autoMakeup ? 1.0f : 0.0f);
        e.set ("threshold", -30.0f);
        e.render (noise (2, 10 * 4800, 0.5f));
        EXPECT_EQ (Access::makeupMatcher (e.p).getAcceptedCount() > 0, autoMakeup);
    }
}

// The saturation stage's level compensation runs while THD is above 0.05 % and auto
// makeup is on; its matcher is reset once, in the block where that becomes true.
TEST (ChainControl, ThdCompensationActivation)
{
    struct Case { float thdRaw; bool autoMakeup, active; };
    const Case cases[] = { { 0.05f, true, false }, { 0.06f, true, true }, { 0.0f, true, false },
                           { 50.0f, false, false }, { 50.0f, true, true } };

    for (const auto& c : cases)
    {
        Engine e;
        e.setRaw ("thd", c.thdRaw);
        e.set ("automakeup", c.autoMakeup ? 1.0f : 0.0f);
        e.renderConstant (2, 64, 0.1f);
        EXPECT_EQ (Access::thdMatcherActive (e.p), c.active) << c.thdRaw << (c.autoMakeup ? " auto" : "");
    }

    Engine e (48000.0, 4800);
    e.set ("thd", 80.0f);
    e.set ("automakeup", 1.0f);
    auto& matcher = Access::thdMatcher (e.p);

    e.render (noise (2, 10 * 4800, 0.5f, 7u));
    const int learnt = matcher.getAcceptedCount();
    EXPECT_EQ (learnt, 7); // kept learning from block to block: no reset while active

    e.set ("automakeup", 0.0f);
    e.render (noise (2, 5 * 4800, 0.5f, 8u));
    EXPECT_EQ (matcher.getAcceptedCount(), learnt); // not fed while inactive

    e.set ("automakeup", 1.0f);
    e.renderConstant (2, 1, 0.0f);
    EXPECT_EQ (matcher.getAcceptedCount(), 0);
    EXPECT_FALSE (matcher.isReady());
}

//==============================================================================
// One host channel stands for both sides: the mono output is exactly the left channel of
// a stereo block whose two channels are equal. Channels beyond the second are left alone.
TEST (ChainControl, ChannelHandling)
{
    for (int exponent : { 0, 2 })
    {
        auto configure = [exponent] (Engine& e)
        {
            e.set ("oversampling", (float) exponent);
            e.set ("thd", 60.0f);
            e.set ("threshold", -30.0f);
            e.set ("mix", 70.0f);
        };

        Engine mono, stereo, wide;
        configure (mono);
        configure (stereo);
        configure (wide);

        const auto left = noise (1, 2048, 0.8f);
        const auto outMono = mono.render (left);
        const auto outStereo = stereo.render ({ left[0], left[0] });
        const auto outWide = wide.render ({ left[0], left[0], std::vector<float> (2048, 0.25f) });

        EXPECT_EQ (outMono[0], outStereo[0]) << exponent;
        EXPECT_NE (outStereo[0], outStereo[1]) << "the saturation stage's pre-gains differ per side";
        EXPECT_EQ (outWide[0], outStereo[0]);
        EXPECT_EQ (outWide[1], outStereo[1]);
        EXPECT_EQ (outWide[2], std::vector<float> (2048, 0.25f));
    }
}

// While it is active and its matcher is ready, the compensation of the saturation stage
// moves to the matcher's estimate with the 300 ms coefficient; switched off, it glides
// back to 1 the same way, and arrives at 1 exactly.
TEST (ChainControl, ThdCompensationGlidesToTheEstimateAndBack)
{
    Engine e (48000.0, 4800);
    setNeutral (e);
    e.set ("thd", 100.0f);
    e.set ("automakeup", 1.0f);
    e.set ("thrust", 0.0f);

    e.render (noise (2, 70 * 4800, 0.9f, 11u)); // seven seconds: ready after 2.3 s, then settled
    auto& matcher = Access::thdMatcher (e.p);
    ASSERT_TRUE (matcher.isReady());
    const float estimate = dbToGain (matcher.getGainDb());
    EXPECT_GT (matcher.getGainDb(), 0.5f); // the saturated signal is quieter
    EXPECT_NEAR (Access::thdCompGain (e.p), estimate, 0.01f * estimate);

    e.set ("automakeup", 0.0f);
    const float before = Access::thdCompGain (e.p);
    e.renderConstant (2, 4800, 0.0f);
    const double decay = std::pow (std::exp (-1.0 / (0.3 * 48000.0)), 4800.0);
    EXPECT_NEAR (Access::thdCompGain (e.p), 1.0 + (before - 1.0) * decay, 1e-4);

    e.renderConstant (2, 4 * 48000, 0.0f);
    EXPECT_EQ (Access::thdCompGain (e.p), 1.0f);
}

// A second prepareToPlay starts the chain afresh: after it the processor renders exactly
// what a new one renders (ballistics, envelopes, filter states, matchers, meters, delay).
TEST (ChainControl, PrepareStartsAfresh)
{
    for (int exponent : { 0, 2 })
    {
        Engine used, fresh;
        for (auto* e : { &used, &fresh })
        {
            e->set ("oversampling", (float) exponent);
            e->set ("threshold", -35.0f);
            e->set ("thd", 60.0f);
            e->set ("automakeup", 1.0f);
            e->set ("mix", 80.0f);
        }

        used.render (noise (2, 4 * 48000, 0.9f, 3u)); // long enough for the THD compensation to act
        used.prepare (48000.0, 512);

        const auto in = noise (2, 4 * 4800, 0.6f, 4u);
        EXPECT_EQ (used.render (in), fresh.render (in)) << "factor " << (1 << exponent);
        EXPECT_EQ (used.p.outputPeak.load(), fresh.p.outputPeak.load());
        EXPECT_EQ (used.p.grPeakDb.load(), fresh.p.grPeakDb.load());
        EXPECT_EQ (used.p.inputVuDb.load(), fresh.p.inputVuDb.load());
        EXPECT_EQ (used.p.outputVuDb.load(), fresh.p.outputVuDb.load());
        EXPECT_EQ (Access::makeupMatcher (used.p).getAcceptedCount(), Access::makeupMatcher (fresh.p).getAcceptedCount());
        EXPECT_EQ (Access::makeupMatcher (used.p).getGainDb(), Access::makeupMatcher (fresh.p).getGainDb());
        EXPECT_EQ (Access::lastMeterValue (used.p), Access::lastMeterValue (fresh.p));
    }
}
