// The 30 Hz tick, run by hand: holds and their fall, the scope's rings, the tilt readout,
// the VU source and lamps, the auto-makeup pulse, and ticks that find no new audio block.

#include <gtest/gtest.h>

#include "EditorTestAccess.h"
#include "ProcessorDriving.h"

using namespace editortest;
using A = EditorTestAccess;

namespace
{
    struct PollFixture : ::testing::Test
    {
        QuorvelVCABrommelAudioProcessor p;
        std::unique_ptr<QuorvelVCABrommelAudioProcessorEditor> editor = openEditor (p);

        void SetUp() override { A::stopTimer (*editor); }
        void tick() { A::tick (*editor); }
    };
}

TEST_F (PollFixture, SilentLevelFallsFromMinus60ToMinus80InSevenTicks)
{
    const float expected[] = { -63, -66, -69, -72, -75, -78, -80, -80 };
    for (float e : expected)
    {
        tick();
        EXPECT_FLOAT_EQ (A::levelHold (*editor), e);
        EXPECT_FLOAT_EQ (A::scope (*editor).levelHold, e);
    }
    EXPECT_FLOAT_EQ (A::scope (*editor).levelHistory[0], -80.0f) << "the tick's own reading, not the hold";
}

// A 6 dB reading is taken by exchange, which leaves 0 in the processor, so every later tick here
// reads no gain reduction and only the hold keeps 6 dB up.
TEST_F (PollFixture, GainReductionSpikeHoldsTwentyTicksThenFalls)
{
    p.grPeakDb = 6.0f;
    tick();
    EXPECT_FLOAT_EQ (A::grHold (*editor), 6.0f);
    EXPECT_FLOAT_EQ (p.grPeakDb.load(), 0.0f) << "the reading is taken by exchange";

    for (int i = 0; i < 20; ++i)
    {
        tick();
        EXPECT_FLOAT_EQ (A::grHold (*editor), 6.0f) << "hold tick " << i;
    }

    // After the twenty held ticks the hold falls 1.5 dB per tick, 6 to 4.5, 3, 1.5, 0, and a fall
    // below zero stops at 0.
    for (float e : { 4.5f, 3.0f, 1.5f, 0.0f, 0.0f })
    {
        tick();
        EXPECT_FLOAT_EQ (A::grHold (*editor), e);
        EXPECT_FLOAT_EQ (A::scope (*editor).grHold, e);
    }
}

// A peak of 0.1 is 20·log10(0.1) = -20 dB and 0.01 is -40 dB; the second -20 dB reading comes
// after 15 quieter ticks, still inside the hold, and starts the count again.
TEST_F (PollFixture, EqualReadingRestartsTheHoldAndFallStopsAtTheReading)
{
    p.outputPeak = 0.1f; // -20 dB
    tick();
    for (int i = 0; i < 15; ++i) { p.outputPeak = 0.01f; tick(); }  // -40 dB, within the hold
    p.outputPeak = 0.1f;
    tick();                                                         // equal: the hold starts again
    for (int i = 0; i < 20; ++i) { p.outputPeak = 0.01f; tick(); }
    // Twenty quiet ticks after the restart still show -20 dB; counted from the first reading the
    // hold would already be falling.
    EXPECT_NEAR (A::levelHold (*editor), -20.0f, 1e-4f);

    // The fall goes 3 dB per tick toward the current -40 dB reading, not the -80 floor: -38 - 3 =
    // -41 stops at -40.
    const float falls[] = { -23, -26, -29, -32, -35, -38, -40, -40 };
    for (float e : falls)
    {
        p.outputPeak = 0.01f;
        tick();
        EXPECT_NEAR (A::levelHold (*editor), e, 1e-4f);
    }
}

TEST_F (PollFixture, ScopeRingsAdvanceTogetherAndWrap)
{
    auto& scope = A::scope (*editor);
    // The threshold is set through its normalised value, so -20 dB is converted with convertTo0to1
    // first.
    p.apvts.getParameter ("threshold")->setValueNotifyingHost (p.apvts.getParameter ("threshold")->convertTo0to1 (-20.0f));

    // 320 ticks fill each ring exactly once; writeIndex names the next slot, so after tick i+1 it
    // is (i+1) % 320 and returns to 0 after the last.
    for (int i = 0; i < 320; ++i)
    {
        p.outputPeak = 1.0f;
        p.grPeakDb = (float) (i % 7);
        tick();
        EXPECT_EQ (scope.writeIndex, (i + 1) % 320);
    }
    EXPECT_FLOAT_EQ (scope.thresholdDb, -20.0f);
    // A peak of 1.0 is 0 dB, and slot 13 holds the reading 13 % 7 = 6.
    EXPECT_FLOAT_EQ (scope.levelHistory[5], 0.0f);
    EXPECT_FLOAT_EQ (scope.grHistory[13], 6.0f);

    // The 321st tick overwrites slot 0 and moves writeIndex to 1; the previous tick's exchange
    // left no gain reduction, so slot 0 gets 0.
    p.outputPeak = 0.5f;
    tick();
    EXPECT_EQ (scope.writeIndex, 1);
    EXPECT_NEAR (scope.levelHistory[0], 20.0f * std::log10 (0.5f), 1e-5f);
    EXPECT_FLOAT_EQ (scope.grHistory[0], 0.0f);
}

TEST_F (PollFixture, TiltReadoutMovesOnlyForChangesOfAtLeastTwoThousandths)
{
    auto& tilt = A::tilt (*editor);
    auto& thrust = *p.apvts.getParameter ("thrust");

    // The thrust parameter's default appears as 0.5 in the readout, and 51 appears as 0.51.
    tick();
    EXPECT_FLOAT_EQ (tilt.value, 0.5f);

    thrust.setValueNotifyingHost (thrust.convertTo0to1 (51.0f));
    tick();
    EXPECT_FLOAT_EQ (tilt.value, 0.51f) << "one percent always shows";

    // Each case writes a value straight into the readout and ticks with thrust still at 0.51; only
    // a gap of at least 0.002 replaces it, so 0.5095 and 0.5085 stay and 0.5070 becomes 0.51.
    struct Case { float shown; float expectedAfterTick; };
    const Case cases[] = {
        { 0.5095f, 0.5095f },  // 0.0005 away: left alone
        { 0.5085f, 0.5085f },  // 0.0015 away: left alone
        { 0.5070f, 0.51f },    // 0.003 away: updated
    };
    for (const auto& c : cases)
    {
        tilt.value = c.shown;
        tick();
        EXPECT_FLOAT_EQ (tilt.value, c.expectedAfterTick) << "shown " << c.shown;
    }
}

TEST_F (PollFixture, VuSourceSelectsReadingModeAndLamps)
{
    p.inputVuDb = -30.0f;
    p.outputVuDb = -12.0f;

    // Sources 0 and 1 show the output and input VU plus 9 dB (-12 + 9 = -3, -30 + 9 = -21), source
    // 2 the gain reduction as read; any other source shows the output VU, keeps the source as its
    // mode and lights no lamp.
    struct Case { int source; float grReading; float level; int mode; int litLamp; };
    const Case cases[] = {
        { 0, 0.0f, -3.0f, 0, 0 },
        { 1, 0.0f, -21.0f, 1, 1 },
        { 2, 7.5f, 7.5f, 2, 2 },    // gain reduction without the 9 dB offset
        { 5, 0.0f, -3.0f, 5, -1 },  // out of range: output VU, no lamp lit
        { -1, 0.0f, -3.0f, -1, -1 },
    };
    for (const auto& c : cases)
    {
        p.vuSource = c.source;
        p.grPeakDb = c.grReading;
        tick();
        EXPECT_FLOAT_EQ (A::vu (*editor).level, c.level) << "source " << c.source;
        EXPECT_EQ (A::vu (*editor).mode, c.mode);
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ (A::vuLamps (*editor)[(size_t) j]->on, j == c.litLamp) << "source " << c.source << " lamp " << j;
    }
}

TEST_F (PollFixture, PulsePhaseWrapsOnTheTwentyNinthStepAndHoldsWhileIdle)
{
    auto& lamp = A::autoMakeupLamp (*editor);
    // While the processor reports adapting, each tick adds 0.035 to the phase and sets the lamp
    // pulsing; 28 steps reach 0.98 and the 29th, 1.015, wraps to 0.015.
    p.autoMakeupAdapting = true;

    for (int step = 1; step <= 28; ++step)
    {
        tick();
        EXPECT_NEAR (A::pulsePhase (*editor), 0.035f * (float) step, 1e-5f) << "step " << step;
        EXPECT_TRUE (lamp.pulsing);
    }
    tick();
    EXPECT_NEAR (A::pulsePhase (*editor), 29.0f * 0.035f - 1.0f, 1e-5f);
    EXPECT_FLOAT_EQ (lamp.pulsePhase, A::pulsePhase (*editor));

    const float held = A::pulsePhase (*editor);
    // When adapting stops the lamp stops pulsing but the phase is kept, so the next adapting tick
    // adds 0.035 to the held value.
    p.autoMakeupAdapting = false;
    tick();
    tick();
    EXPECT_FALSE (lamp.pulsing);
    EXPECT_FLOAT_EQ (A::pulsePhase (*editor), held);

    p.autoMakeupAdapting = true;
    tick();
    EXPECT_NEAR (A::pulsePhase (*editor), held + 0.035f, 1e-6f) << "the next pulse resumes from there";
}

TEST_F (PollFixture, TickEndsWithAToolbarRefresh)
{
    // A preset name and a parameter change in a fresh transaction, flushed so the undo manager
    // holds it; the tick's refresh must then show both without any other call.
    p.currentPresetName = "Drum Bus";
    p.undoManager.beginNewTransaction();
    p.apvts.getParameter ("ratio")->setValueNotifyingHost (0.8f);
    flush (p);

    tick();
    EXPECT_EQ (A::presetTool (*editor).text, "Drum Bus");
    EXPECT_TRUE (A::undoTool (*editor).active);
}

TEST_F (PollFixture, TicksWithoutANewBlockRepeatTheReadingsUntilBlocksStop)
{
    auto& scope = A::scope (*editor);
    // The newest entry sits just before writeIndex; adding 319 instead of subtracting 1 keeps the
    // index non-negative when writeIndex is 0.
    const auto newest = [&] (const std::vector<float>& ring) { return ring[(size_t) ((scope.writeIndex + 319) % 320)]; };

    p.prepareToPlay (48000.0, 512);
    // With the threshold at -30 dB, noise at 0.5 is compressed, so the unbypassed pass shows clear
    // gain reduction.
    brommel_test::setParameter (p, "threshold", -30.0f);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    uint32_t seed = 1;

    // A bypassed block is a block as well: the meters follow its input.
    for (const bool bypassed : { false, true })
    {
        SCOPED_TRACE (bypassed ? "bypassed" : "compressing");
        // Each pass uses its own clock origin, 10 s or 20 s, so the settling ticks of the second
        // pass come long after the first pass's block.
        const double t0 = bypassed ? 20000.0 : 10000.0;
        // Sixty ticks 33.3 ms apart give floor readings, more than the 20 held ticks plus the
        // fall, so both holds start this pass at their floor.
        for (int i = 0; i < 60; ++i)  // long after any block: the holds settle at the floor
            A::tickAt (*editor, t0 - 5000.0 + 33.3 * i);

        brommel_test::setParameter (p, "bypass", bypassed ? 1.0f : 0.0f);
        brommel_test::fillNoise (buffer, seed, 0.5f);
        p.processBlock (buffer, midi);
        A::tickAt (*editor, t0);
        const float level = newest (scope.levelHistory), gr = newest (scope.grHistory);
        EXPECT_GT (level, -20.0f);
        EXPECT_EQ (gr > 0.5f, ! bypassed) << gr;

        // Timer jitter: ticks with no block since the one before, within 200 ms of the last block.
        for (const double dt : { 10.0, 33.3, 66.7, 100.0, 133.3, 166.7, 199.9 })
        {
            A::tickAt (*editor, t0 + dt);
            EXPECT_FLOAT_EQ (newest (scope.levelHistory), level) << dt << " ms";
            EXPECT_FLOAT_EQ (newest (scope.grHistory), gr) << dt << " ms";
        }

        // The blocks have stopped: the readings drop, and the holds fall as after any quiet
        // spell: 20 ticks held, then 3 dB (level) and 1.5 dB (gain reduction) per tick.
        for (int k = 1; k <= 22; ++k)
        {
            // From 200 ms on the readings are the floors; the repeated equal readings restarted
            // the holds, so they stay for 20 ticks and then fall, e.g. tick 22 shows level minus 6
            // dB and gain reduction minus 3 dB.
            A::tickAt (*editor, t0 + 200.0 + 33.3 * (k - 1));
            EXPECT_FLOAT_EQ (newest (scope.levelHistory), -80.0f) << "tick " << k;
            EXPECT_FLOAT_EQ (newest (scope.grHistory), 0.0f) << "tick " << k;
            const int falls = std::max (0, k - 20);
            EXPECT_FLOAT_EQ (A::levelHold (*editor), level - 3.0f * (float) falls) << "tick " << k;
            EXPECT_FLOAT_EQ (A::grHold (*editor), std::max (0.0f, gr - 1.5f * (float) falls)) << "tick " << k;
        }
    }
}
