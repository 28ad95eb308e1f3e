// The processor against the plain per-sample form of its own arithmetic (PerSampleChain.h
// with the processor's primitives), bit for bit: the audio of every block and every state
// the host or the editor can see. Whatever the processor does for speed (chunks, vector
// registers, skipped no-op work) must leave every bit of the result as it was. Each run
// moves the settings mid-stream: the output and makeup gains, the mix away from 100 % and
// back, THD on and off, the tilt, bypass, the oversampling factor; over several block-size
// patterns, including blocks longer than prepared and single samples.

#include <gtest/gtest.h>

#include "ChainTestSupport.h"
#include "PerSampleChain.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
using chaintest::Access;
using chaintest::Signal;

using Settings = chaintest::ChainSettings;

struct BlockPattern
{
    const char* name;
    int prepared;
    std::vector<int> sizes; // used in turn
};

struct Case
{
    Settings settings;
    int os;
    BlockPattern blocks;
};

void PrintTo (const Case& c, std::ostream* os) { *os << c.settings.name << " os" << c.os << " " << c.blocks.name; }

const Settings settingsTable[] = {
    //          name         rate     ch  thr     ratio  att    rel    crest   thrust  makeup mix     thd    out    knee dual  auto
    Settings { "Defaults",    48000.0, 2, -20.0f, 4.0f,  10.0f, 0.3f,  50.0f,  50.0f,  0.0f, 100.0f, 0.0f,  0.0f,  1, true,  false },
    Settings { "HardManual",  44100.0, 2, -30.0f, 8.0f,  0.5f,  0.05f, 0.0f,   0.0f,   3.0f, 100.0f, 60.0f, -3.0f, 2, false, false },
    Settings { "SoftRms",     96000.0, 2, -25.0f, 2.5f,  30.0f, 1.5f,  100.0f, 100.0f, 6.0f, 70.0f,  0.0f,  -6.0f, 0, true,  false },
    Settings { "Compensated", 48000.0, 2, -18.0f, 4.0f,  3.0f,  0.2f,  30.0f,  70.0f,  0.0f, 100.0f, 40.0f, 0.0f,  1, true,  true },
    Settings { "Mono",        48000.0, 1, -22.0f, 10.0f, 1.0f,  0.8f,  60.0f,  20.0f,  2.0f, 85.0f,  25.0f, 4.0f,  0, true,  true },
    Settings { "MonoNoThd",   44100.0, 1, -28.0f, 3.0f,  5.0f,  0.4f,  40.0f,  60.0f,  1.0f, 100.0f, 0.0f,  -2.0f, 2, false, false },
};

const BlockPattern blockPatterns[] = {
    { "Blocks512", 512, { 512 } },
    { "Ragged", 512, { 1, 63, 64, 65, 200, 512, 7, 700 } }, // 700: longer than prepared
    { "Small", 96, { 96, 33, 1, 2, 95 } },
};

std::vector<Case> allCases()
{
    std::vector<Case> cases;
    for (const auto& s : settingsTable)
        for (int os : { 0, 1, 2 })
            for (const auto& b : blockPatterns)
                cases.push_back ({ s, os, b });
    return cases;
}

/** Bit for bit: -0 and +0 differ, and so would two NaNs with different payloads. */
bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }

class ChainGolden : public ::testing::TestWithParam<Case> {};

TEST_P (ChainGolden, ProcessorMatchesThePlainFormBitForBit)
{
    const Case& c = GetParam();
    const Settings& s = c.settings;

    chaintest::Engine e (s.rate, c.blocks.prepared);
    s.applyTo (e, c.os);

    chaintest::PerSampleChain<chaintest::ProductMath> plain (s.rate, c.blocks.prepared);

    // Long enough for the THD level compensation to become ready where it is on.
    const int length = (int) (2.6 * s.rate);
    const Signal in = chaintest::steppedProgramme (s.channels, length, 91u);
    Signal expected = in, actual = in;

    // Mid-stream moves, each at its share of the run. Bypass primes the smoothers on
    // return, which puts a mix of 100 % exactly at 1 (the dry filters pause) and lets the
    // next mix move catch them up.
    struct Move { double at; const char* id; float value; };
    const float otherThd = s.thd > 0.0f ? 0.0f : 35.0f;
    const float otherThrust = s.thrust > 50.0f ? 10.0f : 85.0f;
    const Move moves[] = {
        { 0.02, "output", s.output - 3.0f },            { 0.05, "gain", s.makeup + 2.5f },
        { 0.15, "mix", 60.0f },                         { 0.30, "thd", otherThd },
        { 0.38, "thrust", otherThrust },
        { 0.45, "bypass", 1.0f },                       { 0.47, "bypass", 0.0f },
        { 0.55, "oversampling", (float) ((c.os + 1) % 3) }, { 0.65, "mix", 100.0f },
        { 0.72, "thd", s.thd },                         { 0.78, "bypass", 1.0f },
        { 0.79, "bypass", 0.0f },                       { 0.86, "oversampling", (float) c.os },
        { 0.88, "mix", 80.0f },
    };
    size_t nextMove = 0;

    size_t blockIndex = 0;

    for (int start = 0; start < length; )
    {
        while (nextMove < std::size (moves) && start >= moves[nextMove].at * length)
        {
            e.set (moves[nextMove].id, moves[nextMove].value);
            ++nextMove;
        }

        const int n = std::min (c.blocks.sizes[blockIndex++ % c.blocks.sizes.size()], length - start);

        chaintest::processSideBySide (plain, e, expected, actual, start, n);

        const auto where = [&] { return ::testing::Message() << "block at " << start << " (" << n << " samples), moves made " << nextMove; };

        for (int ch = 0; ch < s.channels; ++ch)
            for (int i = start; i < start + n; ++i)
                ASSERT_TRUE (sameBits (actual[(size_t) ch][(size_t) i], expected[(size_t) ch][(size_t) i]))
                    << "channel " << ch << " sample " << i << ": " << actual[(size_t) ch][(size_t) i]
                    << " instead of " << expected[(size_t) ch][(size_t) i] << ", " << where();

        ASSERT_EQ (Access::vcaGain (e.p), plain.vcaGain) << where();
        ASSERT_TRUE (sameBits (Access::grSmoothedDb (e.p), plain.grSmoothedDb)) << where();
        ASSERT_TRUE (sameBits (Access::lastMeterValue (e.p), plain.lastMeterValue)) << where();
        ASSERT_TRUE (sameBits (Access::thdCompGain (e.p), plain.thdCompGain)) << where();
        ASSERT_TRUE (sameBits (e.p.outputPeak.load(), plain.outputPeak)) << where();
        ASSERT_TRUE (sameBits (e.p.grPeakDb.load(), plain.grPeakDb)) << where();
        ASSERT_TRUE (sameBits (e.p.inputVuDb.load(), plain.inputVuDb)) << where();
        ASSERT_TRUE (sameBits (e.p.outputVuDb.load(), plain.outputVuDb)) << where();
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_TRUE (sameBits (Access::saturationEnvelope (e.p, ch), plain.saturationEnvelope[ch])) << where();

        start += n;
    }

    ASSERT_EQ (nextMove, std::size (moves));
    EXPECT_EQ (Access::makeupMatcher (e.p).getGainDb(), plain.makeupMatcher.getGainDb());
    EXPECT_EQ (Access::makeupMatcher (e.p).getAcceptedCount(), plain.makeupMatcher.getAcceptedCount());
    EXPECT_EQ (Access::thdMatcher (e.p).getGainDb(), plain.thdMatcher.getGainDb());
    EXPECT_EQ (Access::thdMatcher (e.p).isReady(), plain.thdMatcher.isReady());
}

INSTANTIATE_TEST_SUITE_P (
    Cases, ChainGolden, ::testing::ValuesIn (allCases()),
    [] (const ::testing::TestParamInfo<Case>& info)
    {
        return std::string (info.param.settings.name) + "_os" + std::to_string (info.param.os) + "_" + info.param.blocks.name;
    });

} // namespace
