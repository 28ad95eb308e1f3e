// Numerical health of the chain: no NaN, infinity or subnormal anywhere in the output or
// the meters, at every rate, block size and oversampling factor, through loud material and
// the long silence after it (where decaying states would turn subnormal); and the output
// does not depend on how the host cuts the signal into blocks.

#include <gtest/gtest.h>

#include "ChainTestSupport.h"
#include "HostLayer.h"

#include <cmath>

using namespace chaintest;

namespace
{
    bool healthy (float x) { return std::isfinite (x) && std::fpclassify (x) != FP_SUBNORMAL; }

    /** +12 dBFS: noise plus a low sine, both at amplitude 2. */
    Signal loudThenSilent (double rate, double loudSeconds, double silentSeconds)
    {
        const int loud = (int) (loudSeconds * rate);
        const int length = loud + (int) (silentSeconds * rate);
        Noise n (4242u, 2.0f);
        return makeSignal (2, length, [&] (int c, int i)
        {
            if (i >= loud)
                return 0.0f;
            return n() + 2.0f * (float) std::sin (2.0 * M_PI * (c == 0 ? 55.0 : 3300.0) * i / rate);
        });
    }

    /** Everything at its most demanding: heavy compression, full THD with its level
        compensation, maximum makeup and output, fastest ballistics, full tilt. */
    void setHot (Engine& e)
    {
        e.set ("threshold", -50.0f);
        e.set ("ratio", 10.0f);
        e.set ("knee", 2.0f);
        e.set ("attack", 0.1f);
        e.set ("release", 0.05f);
        e.set ("crest", 0.0f);
        e.set ("thrust", 100.0f);
        e.set ("gain", 24.0f);
        e.set ("automakeup", 1.0f);
        e.set ("thd", 100.0f);
        e.set ("mix", 50.0f);
        e.set ("output", 18.0f);
    }
}

TEST (Numbers, NoNanInfOrSubnormalAnywhere)
{
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        const auto in = loudThenSilent (rate, 0.2, 0.8);

        for (int blockSize : { 1, 17, 512, 4096 })
            for (int exponent : { 0, 1, 2 })
            {
                Engine e (rate, blockSize);
                setHot (e);
                e.set ("oversampling", (float) exponent);

                const auto out = e.render (in);

                const auto where = [&] { return ::testing::Message() << rate << " Hz, block " << blockSize << ", factor " << (1 << exponent); };
                for (const auto& channel : out)
                    for (size_t i = 0; i < channel.size(); ++i)
                        ASSERT_TRUE (healthy (channel[i])) << where() << ", sample " << i << ": " << channel[i];

                for (float meter : { e.p.outputPeak.load(), e.p.grPeakDb.load(), e.p.inputVuDb.load(), e.p.outputVuDb.load(),
                                     Access::grSmoothedDb (e.p), (float) Access::vcaGain (e.p),
                                     Access::saturationEnvelope (e.p, 0), Access::saturationEnvelope (e.p, 1),
                                     Access::makeupMatcher (e.p).getGainDb(), Access::thdMatcher (e.p).getGainDb() })
                    EXPECT_TRUE (healthy (meter)) << where() << ": " << meter;

                // The silence at the end reaches the output as silence.
                EXPECT_LT (std::abs (out[0].back()), 1e-6f) << where();
                EXPECT_LT (std::abs (out[1].back()), 1e-6f) << where();
            }
    }
}

// With constant parameters the result is the same whether the host sends one sample at a
// time or large blocks. (Auto makeup is off: its level compensation reads the matcher once
// per block by design.)
TEST (Numbers, OutputDoesNotDependOnTheBlockSize)
{
    const auto in = loudThenSilent (48000.0, 0.3, 0.1);

    for (int exponent : { 0, 1, 2 })
    {
        Signal reference;
        for (int blockSize : { 512, 17, 1 })
        {
            Engine e (48000.0, 512);
            setHot (e);
            e.set ("automakeup", 0.0f);
            e.set ("oversampling", (float) exponent);

            const auto out = e.render (in, blockSize);
            const auto where = [&] (int c, size_t i)
            {
                return ::testing::Message() << "factor " << (1 << exponent) << ", block " << blockSize << ", channel " << c << ", sample " << i;
            };

            if (reference.empty())
            {
                reference = out;
                continue;
            }

            // Bit for bit without oversampling. JUCE's oversampler snaps filter states below
            // 1e-8 to zero at the end of each of its blocks, so with it the block size leaves
            // differences far below audibility (a few 1e-6 at +18 dB output).
            for (int c = 0; c < 2; ++c)
                for (size_t i = 0; i < in[0].size(); ++i)
                {
                    if (exponent == 0)
                        ASSERT_EQ (out[(size_t) c][i], reference[(size_t) c][i]) << where (c, i);
                    else
                        ASSERT_NEAR (out[(size_t) c][i], reference[(size_t) c][i], 2e-5f) << where (c, i);
                }
        }
    }
}

// A host may run the plug-in at rates far below what audio files use. Auto makeup and the
// THD compensation measure loudness there too; whatever they make of it, the output stays
// finite and the makeup gain stays within its range.
TEST (Numbers, VeryLowHostRatesGiveFiniteOutput)
{
    for (double rate : { 2000.0, 3000.0, 8000.0 })
    {
        SCOPED_TRACE (::testing::Message() << rate << " Hz");
        BrommelHostLayer host;
        host.useAudioTimeline(); // the glide moves "gain" as it does in a host
        host.setParameter ("threshold", -30.0f);
        host.setParameter ("ratio", 4.0f);
        host.setParameter ("thd", 60.0f);
        host.setParameter ("automakeup", 1.0f);
        host.prepare (rate, 64);

        const int length = 64 * (int) (4.0 * rate / 64.0); // whole blocks, long enough for many loudness windows
        const auto in = noise (2, length, 0.5f);
        juce::AudioBuffer<float> block (2, 64);
        for (int start = 0; start < length; start += 64)
        {
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, in[(size_t) c].data() + start, 64);
            host.process (block);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 64; ++i)
                    ASSERT_TRUE (std::isfinite (block.getSample (c, i))) << "channel " << c << ", sample " << start + i;
        }

        auto& p = host.processor();
        EXPECT_TRUE (Access::makeupMatcher (p).isReady()) << "the matcher measured the signal";
        const float makeup = p.apvts.getRawParameterValue ("gain")->load();
        EXPECT_TRUE (makeup >= 0.0f && makeup <= 24.0f) << makeup;
        for (float gainDb : { Access::makeupMatcher (p).getGainDb(), Access::thdMatcher (p).getGainDb() })
            EXPECT_TRUE (gainDb >= 0.0f && gainDb <= 24.0f) << gainDb;
    }
}
