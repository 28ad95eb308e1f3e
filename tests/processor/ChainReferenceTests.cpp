// The processor's block-wise, chunked signal chain against a plain per-sample rendering
// of the same formulas (PerSampleChain.h, one sample at a time, with the C library's
// log10, pow and exp). The processor computes levels and gains over chunks and with its
// own log10 and 10^x, so the two agree to a few float ulps per value, not to the bit;
// the comparison allows for that and nothing more.

#include <gtest/gtest.h>

#include "ChainTestSupport.h"
#include "PerSampleChain.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
using chaintest::Access;
using chaintest::Signal;

struct Settings
{
    chaintest::ChainSettings chain;
    int os;                  // 0, 1, 2
    std::vector<int> blocks; // block sizes, used in turn
};

void PrintTo (const Settings& s, std::ostream* os) { *os << s.chain.name; }

class ChainReference : public ::testing::TestWithParam<Settings> {};

TEST_P (ChainReference, ProcessorFollowsThePerSampleFormulas)
{
    const auto& s = GetParam().chain;
    const auto& blocks = GetParam().blocks;
    chaintest::Engine e (s.rate, 1024);
    s.applyTo (e, GetParam().os);

    chaintest::PerSampleChain<chaintest::LiteralMath> ref (s.rate, 1024);

    const int length = (int) (2.8 * s.rate); // long enough for the THD matcher to become ready
    const Signal in = chaintest::steppedProgramme (s.channels, length, 77u);
    Signal expected = in;
    Signal actual = in;

    float peak = 0.0f;
    for (const auto& ch : in)
        for (float v : ch)
            peak = std::max (peak, std::abs (v));

    size_t blockIndex = 0;
    float worst = 0.0f;
    int worstAt = -1;

    bool moved = false;
    for (int start = 0; start < length; )
    {
        if (! moved && start >= length / 2)
        {
            // Move the smoothed settings halfway through; both sides glide to the new values.
            e.set ("gain", s.makeup + 4.0f);
            e.set ("mix", s.mix * 0.5f);
            e.set ("output", s.output - 5.0f);
            e.set ("thd", s.thd > 0.0f ? s.thd * 0.5f : 0.0f);
            moved = true;
        }

        const int n = std::min (blocks[blockIndex++ % blocks.size()], length - start);
        chaintest::processSideBySide (ref, e, expected, actual, start, n);

        for (int c = 0; c < s.channels; ++c)
            for (int i = start; i < start + n; ++i)
            {
                const float d = std::abs (actual[(size_t) c][(size_t) i] - expected[(size_t) c][(size_t) i]);
                if (d > worst) { worst = d; worstAt = i; }
            }

        // The carried state, block by block. The gain integrates thousands of targets and
        // release coefficients, so one-ulp differences in the logarithms and powers of ten
        // add up to a few parts in a million here; a wrong formula is off by far more.
        ASSERT_NEAR (Access::vcaGain (e.p), ref.vcaGain, 1.5e-5f * ref.vcaGain) << "at sample " << start + n;
        ASSERT_NEAR (Access::grSmoothedDb (e.p), ref.grSmoothedDb, 1.0e-4f + 2.0e-5f * ref.grSmoothedDb) << "at sample " << start + n;
        ASSERT_NEAR (e.p.grPeakDb.exchange (0.0f), ref.blockMaxGrDb, 1.0e-4f + 2.0e-5f * ref.blockMaxGrDb) << "at sample " << start + n;
        start += n;
    }

    // A few ulps per computed value, carried through the recurrences: a relative error
    // of a few parts in a million of the signal's peak.
    EXPECT_LE (worst, 2.0e-6f * peak) << "largest difference at sample " << worstAt;

    if (ref.thdActive)
        EXPECT_TRUE (ref.thdMatcher.isReady()) << "the run should reach the THD compensation";
}

INSTANTIATE_TEST_SUITE_P (
    Settings, ChainReference,
    ::testing::Values (
        //          name               rate     ch  thr     ratio att    rel    crest   thrust  makeup mix     thd     out    knee dual  auto     os  blocks
        Settings { { "DefaultsAt1x",    48000.0, 2, -20.0f, 4.0f, 10.0f, 0.3f,  50.0f,  50.0f,  0.0f, 100.0f, 0.0f,   0.0f,  1, true,  false }, 0, { 512 } },
        Settings { { "HardManualThd",   48000.0, 2, -30.0f, 8.0f, 0.5f,  0.05f, 0.0f,   0.0f,   3.0f, 100.0f, 60.0f,  -3.0f, 2, false, false }, 0, { 1024 } },
        Settings { { "SoftRmsAt2x",     44100.0, 2, -25.0f, 2.5f, 30.0f, 1.5f,  100.0f, 100.0f, 6.0f, 70.0f,  100.0f, -6.0f, 0, true,  false }, 1, { 512 } },
        Settings { { "CompensatedAt4x", 48000.0, 2, -18.0f, 4.0f, 3.0f,  0.2f,  30.0f,  70.0f,  0.0f, 100.0f, 40.0f,  0.0f,  1, true,  true },  2, { 256 } },
        Settings { { "MonoAt4x",        96000.0, 1, -22.0f, 10.0f, 1.0f, 0.8f,  60.0f,  20.0f,  2.0f, 85.0f,  25.0f,  4.0f,  0, true,  true },  2, { 480 } },
        Settings { { "RaggedBlocks",    48000.0, 2, -20.0f, 4.0f, 10.0f, 0.3f,  50.0f,  50.0f,  0.0f, 90.0f,  20.0f,  0.0f,  1, true,  true },  1, { 1, 63, 64, 65, 200, 1000, 7 } }),
    [] (const ::testing::TestParamInfo<Settings>& info) { return std::string (info.param.chain.name); });

} // namespace
