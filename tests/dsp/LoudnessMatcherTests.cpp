#include <gtest/gtest.h>

#include "dsp/LoudnessMatcher.h"

#include <cmath>
#include <memory>

namespace
{
    using quorvel::LoudnessMatcher;

    constexpr double rate = 48000.0;
    constexpr int blockLength = 4800; // 100 ms at 48 kHz

    /** Feeds a matcher whole 100 ms blocks of a 1 kHz sine (100 periods per block, so
        every block of a steady level has the same mean square), A and B with their own
        amplitudes per channel. */
    struct Feeder
    {
        Feeder() { m->prepare (rate); }

        void blocks (int count, float aL, float aR, float bL, float bR)
        {
            for (int i = 0; i < count * blockLength; ++i, ++t)
            {
                const auto s = (float) std::sin (2.0 * M_PI * 1000.0 * (double) t / rate);
                m->push (aL * s, aR * s, bL * s, bR * s);
            }
        }

        void blocks (int count, float a, float b) { blocks (count, a, a, b, b); }

        std::unique_ptr<LoudnessMatcher> m = std::make_unique<LoudnessMatcher>();
        long t = 0;
    };

    // The first window is evaluated when the fourth block completes.
    constexpr int blocksForWindows (int windows) { return windows + 3; }
}

TEST (LoudnessMatcher, KWeightingAt48kHz)
{
    LoudnessMatcher m;
    m.prepare (48000.0);

    for (int chain = 0; chain < LoudnessMatcher::numChains; ++chain)
    {
        const auto& shelf = m.getStage (chain, 0);
        EXPECT_NEAR (shelf.b0, 1.53512485958697, 1e-13);
        EXPECT_NEAR (shelf.b1, -2.69169618940638, 1e-13);
        EXPECT_NEAR (shelf.b2, 1.19839281085285, 1e-13);
        EXPECT_NEAR (shelf.a1, -1.69065929318241, 1e-13);
        EXPECT_NEAR (shelf.a2, 0.73248077421585, 1e-13);

        const auto& highPass = m.getStage (chain, 1);
        EXPECT_EQ (highPass.b0, 1.0);
        EXPECT_EQ (highPass.b1, -2.0);
        EXPECT_EQ (highPass.b2, 1.0);
        EXPECT_NEAR (highPass.a1, -1.99004745483398, 1e-13);
        EXPECT_NEAR (highPass.a2, 0.99007225036621, 1e-13);
    }
}

TEST (LoudnessMatcher, BlockLengthIsATenthOfTheRate)
{
    EXPECT_EQ (LoudnessMatcher().getBlockLength(), 4800); // before any prepare

    struct Case { double rate; int expected; };
    const Case cases[] = { { 44100.0, 4410 }, { 48000.0, 4800 }, { 96000.0, 9600 }, { 192000.0, 19200 },
                           { 25.0, 3 },       // 2.5 rounds away from zero
                           { 15.0, 2 },       { 14.9, 1 },      { 1.0, 1 },         { 0.0, 1 } };

    for (const auto& c : cases)
    {
        LoudnessMatcher m;
        m.prepare (c.rate);
        EXPECT_EQ (m.getBlockLength(), c.expected) << c.rate;
    }
}

TEST (LoudnessMatcher, GainIsTheLoudnessDifferenceLimitedTo0To24dB)
{
    struct Case { const char* name; float aL, aR, bL, bR; double expectedDb; };
    const Case cases[] = {
        { "identical",             0.5f, 0.5f, 0.5f,    0.5f,    0.0 },
        { "B half of A",           0.5f, 0.5f, 0.25f,   0.25f,   6.0206 },
        { "mono source",           0.5f, 0.0f, 0.25f,   0.0f,    6.0206 },
        { "unequal channels",      0.5f, 0.3f, 0.25f,   0.15f,   6.0206 },
        { "B 20 dB quieter",       0.5f, 0.5f, 0.05f,   0.05f,   20.0 },
        { "B louder: never below", 0.25f, 0.25f, 0.5f,  0.5f,    0.0 },
        { "B 30 dB quieter: cap",  0.5f, 0.5f, 0.0158f, 0.0158f, 24.0 },
    };

    for (const auto& c : cases)
    {
        Feeder f;
        f.blocks (30, c.aL, c.aR, c.bL, c.bR);
        EXPECT_NEAR (f.m->getGainDb(), c.expectedDb, 1e-3) << c.name;
        EXPECT_TRUE (f.m->isReady()) << c.name;
        EXPECT_EQ (f.m->getAcceptedCount(), 27) << c.name;
    }
}

TEST (LoudnessMatcher, MonoFedOnBothChannelsMatchesStereo)
{
    Feeder mono, stereo;
    mono.blocks (30, 0.4f, 0.4f, 0.1f, 0.1f);
    stereo.blocks (30, 0.4f, 0.0f, 0.1f, 0.0f);
    EXPECT_FLOAT_EQ (mono.m->getGainDb(), stereo.m->getGainDb());
    EXPECT_NEAR (mono.m->getGainDb(), 12.0412, 1e-3);
}

TEST (LoudnessMatcher, ReadyExactlyAtTheTwentiethAcceptedWindow)
{
    Feeder f;
    for (int block = 1; block <= blocksForWindows (22); ++block)
    {
        f.blocks (1, 0.5f, 0.25f);
        const int windows = std::max (0, block - 3);
        ASSERT_EQ (f.m->getAcceptedCount(), windows) << block;
        ASSERT_EQ (f.m->isReady(), windows >= 20) << block;
    }
}

TEST (LoudnessMatcher, SilenceIsGatedAndKeepsTheEstimate)
{
    Feeder f;
    f.blocks (30, 0.0f, 0.0f);
    EXPECT_EQ (f.m->getAcceptedCount(), 0);
    EXPECT_EQ (f.m->getGainDb(), 0.0f);
    EXPECT_FALSE (f.m->isReady());

    // The ring is full now, so every loud block completes an accepted window.
    f.blocks (30, 0.5f, 0.25f);
    const float learnt = f.m->getGainDb();
    EXPECT_NEAR (learnt, 6.0206, 1e-3);
    EXPECT_EQ (f.m->getAcceptedCount(), 30);

    // The three windows that still hold some of the signal count; pure silence does not.
    f.blocks (20, 0.0f, 0.0f);
    EXPECT_EQ (f.m->getAcceptedCount(), 30 + 3);
    EXPECT_NEAR (f.m->getGainDb(), learnt, 1e-4);
}

// A 1 kHz sine of amplitude a on both channels measures 20 log10(a) + 0.698 - 0.691 LUFS
// after K-weighting; windows below -60 LUFS are skipped.
TEST (LoudnessMatcher, AbsoluteGateAtMinus60Lufs)
{
    struct Case { const char* name; float amplitude; int accepted; };
    const Case cases[] = { { "-61 LUFS", 0.00089056f, 0 }, { "-59 LUFS", 0.00112115f, 27 } };

    for (const auto& c : cases)
    {
        Feeder f;
        f.blocks (30, c.amplitude, c.amplitude * 0.5f);
        EXPECT_EQ (f.m->getAcceptedCount(), c.accepted) << c.name;
        EXPECT_NEAR (f.m->getGainDb(), c.accepted > 0 ? 6.0206 : 0.0, 1e-3) << c.name;
    }
}

// Loud blocks, then blocks 20 dB quieter: quiet windows are skipped once nine
// windows have been accepted, so the count stops where the closed form says.
TEST (LoudnessMatcher, RelativeGateFromTheTenthWindow)
{
    struct Case { int loudBlocks, finalCount; };
    const Case cases[] = {
        { 4, 9 },   // 1 loud, 3 mixed and 5 quiet windows pass while fewer than nine were accepted
        { 12, 12 }, // 9 loud and 3 mixed windows pass; every quiet one is gated
    };

    for (const auto& c : cases)
    {
        Feeder f;
        f.blocks (c.loudBlocks, 0.5f, 0.25f);
        f.blocks (30, 0.05f, 0.025f);
        EXPECT_EQ (f.m->getAcceptedCount(), c.finalCount) << c.loudBlocks;
    }
}

// After learning B = A/2, B drops to A/4. The running mean of B follows with
// alpha = max(0.005, 1/accepted); a partial reset cuts accepted to 6, so it follows
// with 1/7, 1/8, ... The expected gain is computed from the window contents.
TEST (LoudnessMatcher, RunningMeanFollowsNewMaterialWithTheRightWeight)
{
    struct Case { int trainedWindows; bool partialReset; };
    const Case cases[] = { { 50, true }, { 50, false }, { 250, false } };
    constexpr int newWindows = 8;

    for (const auto& c : cases)
    {
        Feeder f;
        f.blocks (blocksForWindows (c.trainedWindows), 0.5f, 0.25f);
        ASSERT_EQ (f.m->getAcceptedCount(), c.trainedWindows);

        if (c.partialReset)
        {
            f.m->partialReset();
            EXPECT_EQ (f.m->getAcceptedWindows(), 6);
            EXPECT_FALSE (f.m->isReady());
            EXPECT_NEAR (f.m->getGainDb(), 6.0206, 1e-3); // the estimate stays
        }

        f.blocks (newWindows, 0.5f, 0.125f);

        // Mean squares relative to A's: 1/4 before the drop, 1/16 after.
        double runB = 0.25;
        int accepted = c.partialReset ? 6 : c.trainedWindows;
        for (int j = 1; j <= newWindows; ++j)
        {
            const int fresh = std::min (j, 4);
            const double windowB = ((4 - fresh) * 0.25 + fresh * 0.0625) / 4.0;
            runB += std::max (0.005, 1.0 / ++accepted) * (windowB - runB);
        }

        EXPECT_NEAR (f.m->getGainDb(), 10.0 * std::log10 (1.0 / runB), 0.02)
            << c.trainedWindows << (c.partialReset ? " with partial reset" : "");
        EXPECT_EQ (f.m->getAcceptedCount(), c.trainedWindows + newWindows); // never cut back
    }
}

TEST (LoudnessMatcher, PartialResetWithdrawsReadinessForFourteenWindows)
{
    Feeder f;
    f.blocks (blocksForWindows (50), 0.5f, 0.25f);
    ASSERT_TRUE (f.m->isReady());

    f.m->partialReset();
    for (int window = 1; window <= 14; ++window)
    {
        EXPECT_FALSE (f.m->isReady()) << window;
        f.blocks (1, 0.5f, 0.25f);
    }
    EXPECT_TRUE (f.m->isReady());
    EXPECT_EQ (f.m->getAcceptedWindows(), 20);
    EXPECT_EQ (f.m->getAcceptedCount(), 64);

    // A matcher with fewer than six windows keeps its count.
    Feeder young;
    young.blocks (blocksForWindows (4), 0.5f, 0.25f);
    young.m->partialReset();
    EXPECT_EQ (young.m->getAcceptedWindows(), 4);
}

TEST (LoudnessMatcher, ResetForgetsEverythingButTheDesign)
{
    Feeder used, fresh;
    used.m->prepare (44100.0);
    fresh.m->prepare (44100.0);

    used.blocks (30, 0.5f, 0.1f);
    used.m->reset();
    EXPECT_EQ (used.m->getGainDb(), 0.0f);
    EXPECT_FALSE (used.m->isReady());
    EXPECT_EQ (used.m->getAcceptedCount(), 0);
    EXPECT_EQ (used.m->getAcceptedWindows(), 0);
    EXPECT_EQ (used.m->getBlockLength(), 4410);

    // Same material afterwards: bit for bit what a freshly prepared matcher learns,
    // so no filter state, ring or partial block survived.
    used.t = fresh.t = 0;
    used.blocks (25, 0.3f, 0.2f);
    fresh.blocks (25, 0.3f, 0.2f);
    EXPECT_EQ (used.m->getGainDb(), fresh.m->getGainDb());
    EXPECT_EQ (used.m->getAcceptedCount(), fresh.m->getAcceptedCount());
    EXPECT_EQ (used.m->isReady(), fresh.m->isReady());
}
