// The matcher's block feed against its frame-by-frame feed: the same filter states, the
// same published results, to the bit, for any way of cutting the signal into blocks.

#include <gtest/gtest.h>

#include "Noise.h"
#include "dsp/LoudnessMatcher.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// One case: a sample rate, B's level against A, and block lengths that the feed cycles through.
struct Feed
{
    double rate;
    float gainOfB;            // B = A * gainOfB (plus a little of its own)
    std::vector<int> blocks;  // block lengths, used in turn
};

class MatcherBlockFeed : public ::testing::TestWithParam<Feed> {};

// Feeds one signal to two matchers, one frame by frame through push and one through pushBlock, and
// compares their published results after every block, so a divergence shows at the block where it
// starts.
TEST_P (MatcherBlockFeed, SameAsFrameByFrame)
{
    const Feed& feed = GetParam();
    quorvel::LoudnessMatcher byFrame, byBlock;
    byFrame.prepare (feed.rate);
    byBlock.prepare (feed.rate);

    // Three seconds: 144000 frames at 48 kHz.
    const int length = (int) (3.0 * feed.rate);
    std::vector<float> aL ((size_t) length), aR ((size_t) length), bL ((size_t) length), bR ((size_t) length);
    brommel_test::Noise random (4242u);
    for (int i = 0; i < length; ++i)
    {
        const float noise = random();
        // In each 27000-frame cycle, frames 18000 to 26999 drop to 0.001.
        const float level = (i / 9000) % 3 == 2 ? 0.001f : 0.3f; // quiet stretches meet the gates
        aL[(size_t) i] = level * noise;
        aR[(size_t) i] = level * std::sin (0.02f * (float) i);
        // The added noise keeps B's left channel from being an exact multiple of A's.
        bL[(size_t) i] = feed.gainOfB * aL[(size_t) i] + 0.01f * noise;
        bR[(size_t) i] = feed.gainOfB * aR[(size_t) i];
    }

    size_t next = 0;
    for (int start = 0; start < length; )
    {
        // The last block is cut to the frames that remain.
        const int n = std::min (feed.blocks[next++ % feed.blocks.size()], length - start);
        for (int i = start; i < start + n; ++i)
            byFrame.push (aL[(size_t) i], aR[(size_t) i], bL[(size_t) i], bR[(size_t) i]);
        byBlock.pushBlock (aL.data() + start, aR.data() + start, bL.data() + start, bR.data() + start, n);
        start += n;

        ASSERT_EQ (byBlock.getGainDb(), byFrame.getGainDb()) << "after " << start << " frames";
        ASSERT_EQ (byBlock.isReady(), byFrame.isReady()) << "after " << start << " frames";
        ASSERT_EQ (byBlock.getAcceptedCount(), byFrame.getAcceptedCount()) << "after " << start << " frames";
    }

    // Raw bytes, so even a differing sign of zero or NaN in a filter stage fails.
    for (int chain = 0; chain < quorvel::LoudnessMatcher::numChains; ++chain)
        for (int stage = 0; stage < 2; ++stage)
            EXPECT_EQ (std::memcmp (&byBlock.getStage (chain, stage), &byFrame.getStage (chain, stage),
                                    sizeof (quorvel::LoudnessMatcher::Biquad)), 0)
                << "chain " << chain << ", stage " << stage;

    EXPECT_GT (byFrame.getAcceptedCount(), 20) << "the signal should exercise the windows";
}

// 4410 is a whole matcher block at 44.1 kHz; 4801 and 13 do not divide 96 kHz's 9600.
INSTANTIATE_TEST_SUITE_P (Feeds, MatcherBlockFeed,
                          ::testing::Values (Feed { 48000.0, 0.5f, { 512 } },
                                             Feed { 44100.0, 0.25f, { 1, 7, 64, 333, 4410 } },
                                             Feed { 96000.0, 1.2f, { 4801, 13 } }));
} // namespace
