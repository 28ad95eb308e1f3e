// What the chain does to the signal: compared with closed-form values at chosen moments.

#include <gtest/gtest.h>

#include "ChainTestSupport.h"
#include "ReferenceOversampler.h"
#include "dsp/SaturationCurve.h"
#include "dsp/TiltFilter.h"

#include <complex>

#include <string>

using namespace chaintest;

using brommel_test::referenceOversamplerLatency;

// Ratio 1, THD 0, mix 100 %, no makeup, 0 dB output: every stage is an exact identity,
// so the output is the input after the oversampler's up- and down-sampling alone.
TEST (ChainSignal, NeutralSettingsOnlyResample)
{
    for (int exponent : { 0, 1, 2 })
    {
        Engine e;
        setNeutral (e);
        e.set ("oversampling", (float) exponent);
        e.set ("thrust", 80.0f);

        const auto in = noise (2, 3 * 512, 0.8f);
        const auto out = e.render (in);

        auto expected = in;
        float* chans[2] = { expected[0].data(), expected[1].data() };
        brommel_test::resampleInPlace (chans, 2, (int) in[0].size(), exponent);

        for (int c = 0; c < 2; ++c)
            for (size_t i = 0; i < in[0].size(); ++i)
                ASSERT_EQ (out[(size_t) c][i], expected[(size_t) c][i]) << "factor " << (1 << exponent) << " channel " << c << " sample " << i;

        if (exponent == 0)
            EXPECT_EQ (out, in);
    }
}

// With oversampling on, the dry and the wet signal take the same up- and down-filtering,
// so mixing them cannot comb: the response is flat over the audio band at every mix (the
// filters alone are flat there to far better than the 0.05 dB allowed).
// (A dry signal only delayed by the whole-sample latency drifts out of phase with the
// wet one towards the top of the band and cancels it there.)
TEST (ChainSignal, MixedResponseIsFlatWithOversampling)
{
    constexpr int order = 14, size = 1 << order;

    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int exponent : { 1, 2 })
            for (float mixPercent : { 50.0f, 0.0f, 100.0f, 30.0f })
            {
                Engine e (rate, 512);
                setNeutral (e);
                e.set ("oversampling", (float) exponent);
                e.set ("mix", mixPercent);

                Signal impulse = makeSignal (2, size, [] (int, int i) { return i == 0 ? 1.0f : 0.0f; });
                const auto response = e.render (impulse);

                std::vector<float> spectrum (2 * size);
                std::copy (response[0].begin(), response[0].end(), spectrum.begin());
                juce::dsp::FFT (order).performFrequencyOnlyForwardTransform (spectrum.data(), true);

                double lowest = 0.0, highest = 0.0, lowestAt = 0.0;
                for (int bin = 1; bin < size / 2; ++bin)
                {
                    const double hz = bin * rate / size;
                    if (hz < 20.0 || hz > 19000.0)
                        continue;
                    const double db = 20.0 * std::log10 ((double) spectrum[(size_t) bin]);
                    if (db < lowest) { lowest = db; lowestAt = hz; }
                    highest = std::max (highest, db);
                }

                EXPECT_GT (lowest, -0.05) << rate << " Hz, factor " << (1 << exponent) << ", mix " << mixPercent << " %, at " << lowestAt << " Hz";
                EXPECT_LT (highest, 0.05) << rate << " Hz, factor " << (1 << exponent) << ", mix " << mixPercent << " %";
            }
}

// While the mix sits at 100 % the dry signal's round trip is skipped. When the mix leaves
// 100 %, the dry filters must be where they would have been had they run all along, or
// their stale state would click into the output. Under neutral settings the wet and the
// dry signal are both the input through the oversampling filters, so the output must be
// that throughout, across the moment the mix moves: long after the filters' last reset,
// and shortly after a change of factor reset them.
TEST (ChainSignal, ResumingTheDryPathCannotClick)
{
    struct Case { int exponent; int offBlocks, onBlocks; };
    const Case cases[] = { { 1, 0, 90 }, { 2, 0, 90 }, { 1, 40, 1 }, { 2, 40, 2 } };
    constexpr int block = 333, after = 40;

    for (const auto& c : cases)
    {
        Engine e (48000.0, 512);
        setNeutral (e);
        e.set ("mix", 100.0f);
        const auto in = noise (2, (c.offBlocks + c.onBlocks + after) * block, 0.5f, 31u);

        // The expected output: the input itself at "OS off", then through freshly reset
        // filters from the switch on.
        auto expected = in;
        const int switchAt = c.offBlocks * block;
        float* fromSwitch[2] = { expected[0].data() + switchAt, expected[1].data() + switchAt };
        brommel_test::resampleInPlace (fromSwitch, 2, (int) in[0].size() - switchAt, c.exponent);

        Signal out = in;
        juce::AudioBuffer<float> buffer;
        for (int k = 0, start = 0; start < (int) in[0].size(); ++k, start += block)
        {
            if (k == c.offBlocks)
                e.set ("oversampling", (float) c.exponent);
            if (k == c.offBlocks + c.onBlocks)
                e.set ("mix", 40.0f);

            float* chans[2] = { out[0].data() + start, out[1].data() + start };
            buffer.setDataToReferTo (chans, 2, block);
            e.process (buffer);
        }

        for (int ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < in[0].size(); ++i)
                ASSERT_NEAR (out[(size_t) ch][i], expected[(size_t) ch][i], 1.0e-6f)
                    << "factor " << (1 << c.exponent) << ", " << c.onBlocks << " blocks at 100 %, channel " << ch << " sample " << i;
    }
}

// A steady level through the saturation stage at "OS off" with no tilt: once the
// envelope has settled on |p| the output is x(1-t) + w t with
// w = p g^2 + s (1 - g), g = min(T(d|p|)/(d|p|), 1), s = T(d p)/d, d = 1 + 3t.
TEST (ChainSignal, SaturationOfASteadyLevel)
{
    struct Case { float thdPercent, level; };
    const Case cases[] = { { 100.0f, 0.02f }, { 100.0f, 0.1f }, { 100.0f, 0.5f }, { 50.0f, 0.1f }, { 100.0f, -0.3f }, { 30.0f, 2.0f } };
    const float preGain[2] = { 0.9678f, 1.0333f };

    for (const auto& c : cases)
    {
        Engine e;
        setNeutral (e);
        e.set ("thrust", 0.0f);
        e.set ("thd", c.thdPercent);

        const auto out = e.renderConstant (2, 4800, c.level);

        const float t = c.thdPercent * 0.01f;
        const double d = 1.0f + 3.0f * t;
        for (int ch = 0; ch < 2; ++ch)
        {
            const float p = preGain[ch] * c.level;
            const double v = std::abs (p);
            const auto g = (float) std::min (quorvel::trafoCurve (d * v) / d / v, 1.0);
            const auto s = (float) (quorvel::trafoCurve (d * p) / d);
            const float w = p * g * g + s * (1.0f - g);
            const float expected = c.level * (1.0f - t) + w * t;

            EXPECT_NEAR (out[(size_t) ch].back(), expected, 2e-6f) << "THD " << c.thdPercent << " level " << c.level << " channel " << ch;
        }
    }
}

// The saturation stage's envelope follows the pre-gained signal through the tilt designed
// for the oversampled rate: for a steady 100 Hz sine its peak is amplitude x pre-gain x
// |H(100 Hz)|. It runs even with THD at 0 %, where the stage leaves the signal alone.
TEST (ChainSignal, SaturationEnvelopeSeesTheTiltedSignal)
{
    const float preGain[2] = { 0.9678f, 1.0333f };
    constexpr double hz = 100.0, rate = 48000.0;
    constexpr float amplitude = 0.1f;

    for (int exponent : { 0, 2 })
    {
        Engine e;
        setNeutral (e);
        e.set ("thrust", 100.0f);
        e.set ("oversampling", (float) exponent);

        const auto sine = [] (int, int i) { return amplitude * (float) std::sin (2.0 * M_PI * hz * i / rate); };
        e.render (makeSignal (2, 24000, sine));

        // Ten more milliseconds one sample at a time, keeping each side's highest envelope.
        float highest[2] = { 0.0f, 0.0f };
        for (int i = 24000; i < 24480; ++i)
        {
            e.render (makeSignal (2, 1, [&] (int c, int) { return sine (c, i); }), 1);
            for (int c = 0; c < 2; ++c)
                highest[c] = std::max (highest[c], Access::saturationEnvelope (e.p, c));
        }

        quorvel::TiltCoeffs tilt;
        const double osRate = rate * (1 << exponent);
        quorvel::makeTiltCoeffs (1.0f, osRate, &tilt);
        const auto zInv = std::polar (1.0, -2.0 * M_PI * hz / osRate);
        std::complex<double> h { 1.0, 0.0 };
        for (const auto& sec : tilt.sections)
            h *= ((double) sec.b0 + (double) sec.b1 * zInv) / (1.0 + (double) sec.a1 * zInv);

        for (int c = 0; c < 2; ++c)
        {
            const double expected = amplitude * preGain[c] * std::abs (h);
            EXPECT_NEAR (highest[c] / expected, 1.0, 0.02) << "factor " << (1 << exponent) << " channel " << c;
        }
    }
}

// Static curve of the gain computer: a steady level "over" dB above the threshold,
// after the ballistics have settled, is reduced by (1 - 1/ratio) x, with x the knee's
// output for that over.
TEST (ChainSignal, KneeCurves)
{
    struct Case { int knee; float ratio, overDb, x; };
    const Case cases[] = {
        { 0, 2.0f, -7.0f, 0.0f }, { 0, 2.0f, -6.0f, 0.0f }, { 0, 2.0f, -3.0f, 0.375f }, { 0, 2.0f, 0.0f, 1.5f },
        { 0, 2.0f, 3.0f, 3.375f }, { 0, 2.0f, 6.0f, 6.0f }, { 0, 2.0f, 10.0f, 10.0f },
        { 1, 2.0f, -3.0f, 0.0f }, { 1, 2.0f, 0.0f, 0.75f }, { 1, 2.0f, 2.0f, 25.0f / 12.0f }, { 1, 4.0f, 3.0f, 3.0f },
        { 2, 10.0f, -1.0f, 0.0f }, { 2, 10.0f, 0.0f, 0.0f }, { 2, 10.0f, 10.0f, 10.0f },
        { 5, 2.0f, 0.0f, 0.0f }, { -1, 2.0f, 0.0f, 0.0f }, // raw values outside the choices: "Hard"
    };
    constexpr float threshold = -20.0f;

    for (const auto& c : cases)
    {
        Engine e;
        setNeutral (e);
        e.set ("thrust", 0.0f);
        e.setRaw ("knee", (float) c.knee);
        e.set ("ratio", c.ratio);
        e.set ("threshold", threshold);
        e.set ("attack", 1.0f);

        const float level = dbToGain (threshold + c.overDb);
        const auto out = e.renderConstant (2, 9600, level);

        const double gainDb = 20.0 * std::log10 (out[0].back() / level);
        EXPECT_NEAR (gainDb, -(1.0 - 1.0 / c.ratio) * c.x, 0.002) << "knee " << c.knee << " over " << c.overDb;
        EXPECT_EQ (out[0].back(), out[1].back());
    }
}

// Silence asks for no reduction, so a reduced gain recovers. With "Dual" the
// coefficient blends the user's release and the 40 ms release by t = gap / 6 dB.
TEST (ChainSignal, ReleaseCoefficientBlend)
{
    struct Case { bool dual; float gapDb, t; };
    const Case cases[] = { { true, 3.0f, 0.5f }, { true, 1.5f, 0.25f }, { true, 6.0f, 1.0f },
                           { true, 12.0f, 1.0f }, { false, 3.0f, 0.0f }, { false, 12.0f, 0.0f } };
    const double fs = 48000.0;
    const double userRelease = std::exp (-1.0 / (1.0 * fs));
    const double fastRelease = std::exp (-1.0 / (0.04 * fs));

    for (const auto& c : cases)
    {
        Engine e;
        setNeutral (e);
        e.set ("ratio", 4.0f);
        e.set ("release", 1.0f);
        e.set ("autorelease", c.dual ? 1.0f : 0.0f);
        e.renderConstant (2, 16, 0.0f);

        const float g0 = dbToGain (-c.gapDb);
        Access::vcaGain (e.p) = g0;
        e.renderConstant (2, 1, 0.0f);
        const double g1 = Access::vcaGain (e.p);

        // g1 = 1 + (g0 - 1) coeff
        const double coeff = (1.0 - g1) / (1.0 - g0);
        const double t = (coeff - userRelease) / (fastRelease - userRelease);
        EXPECT_NEAR (t, c.t, 0.003) << (c.dual ? "Dual " : "Manual ") << c.gapDb << " dB";
    }
}

// After a loud burst and a long quiet stretch the gain comes all the way back to unity,
// even where one release step near unity is far smaller than a float's resolution
// (a slow release at a high rate).
TEST (ChainSignal, GainRecoversFullyAfterALongRelease)
{
    for (double rate : { 48000.0, 192000.0 })
        for (bool dual : { false, true })
        {
            Engine e (rate, 512);
            setNeutral (e);
            e.set ("threshold", -20.0f);
            e.set ("ratio", 4.0f);
            e.set ("release", 3.0f);
            e.set ("autorelease", dual ? 1.0f : 0.0f);

            juce::AudioBuffer<float> buffer (2, 512);
            Noise noise (7u);
            const auto run = [&] (double seconds, float amplitude)
            {
                for (int blocks = (int) (seconds * rate / 512); blocks > 0; --blocks)
                {
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < 512; ++i)
                            buffer.setSample (c, i, amplitude * noise());
                    e.process (buffer);
                }
            };

            run (0.5, 0.25f);   // over the threshold
            ASSERT_GT (Access::grSmoothedDb (e.p), 4.0f);
            run (22.0, 0.001f); // 40 dB under it

            const auto name = ::testing::Message() << rate << " Hz, " << (dual ? "Dual" : "Manual");
            EXPECT_GT (20.0 * std::log10 ((double) Access::vcaGain (e.p)), -0.005) << name;
            EXPECT_LT (Access::grSmoothedDb (e.p), 0.005f) << name;
        }
}

// A full-scale step after silence: the peak envelope takes it at once, the gain moves
// towards its target with the attack coefficient, the block's peak reduction is the
// unsmoothed one and the meter's smoothed reduction rises with its 3 ms coefficient.
TEST (ChainSignal, AttackStepFromSilence)
{
    Engine e;
    setNeutral (e);
    e.set ("thrust", 0.0f);
    e.set ("crest", 0.0f);
    e.set ("knee", 2.0f);
    e.set ("ratio", 10.0f);
    e.set ("threshold", -20.0f);
    e.set ("attack", 5.0f);
    e.renderConstant (2, 64, 0.0f);
    e.p.grPeakDb = 0.0f;

    const auto out = e.renderConstant (2, 1, 1.0f);

    const double fs = 48000.0;
    const double target = std::pow (10.0, -18.0 / 20.0); // 20 dB over at 10:1
    const double attack = std::exp (-1.0 / (0.005 * fs));
    const double g1 = target + (1.0 - target) * attack;
    const double grDb = -20.0 * std::log10 (g1);

    EXPECT_NEAR (Access::vcaGain (e.p), g1, 2e-6);
    EXPECT_NEAR (out[0][0], g1, 2e-6);
    EXPECT_NEAR (e.p.grPeakDb.load(), grDb, 1e-4);
    EXPECT_NEAR (Access::grSmoothedDb (e.p), grDb * (1.0 - std::exp (-1.0 / (0.003 * fs))), 1e-5);
}

// Mix 0 %: the dry input times the output gain; with oversampling on, the dry input
// through the oversampling filters (which delay it by their latency), as the wet signal.
TEST (ChainSignal, MixZeroIsTheDryInputThroughTheOversamplingFilters)
{
    for (int exponent : { 0, 1, 2 })
        for (float outputDb : { 0.0f, -6.0f, 18.0f })
        {
            Engine e;
            e.set ("mix", 0.0f);
            e.set ("thd", 100.0f);
            e.set ("threshold", -40.0f);
            e.set ("output", outputDb);
            e.set ("oversampling", (float) exponent);

            const auto in = noise (2, 3 * 512, 0.5f);
            const auto out = e.render (in);

            const int latency = e.p.getLatencySamples();
            const int expectedLatency = referenceOversamplerLatency (exponent);
            EXPECT_EQ (latency, expectedLatency);
            if (exponent > 0)
                EXPECT_GT (latency, 0);

            auto dry = in;
            float* chans[2] = { dry[0].data(), dry[1].data() };
            brommel_test::resampleInPlace (chans, 2, (int) in[0].size(), exponent);

            const float outputGain = dbToGain (outputDb);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < (int) in[0].size(); ++i)
                    ASSERT_EQ (out[(size_t) c][(size_t) i], dry[(size_t) c][(size_t) i] * outputGain)
                        << "factor " << (1 << exponent) << " output " << outputDb << " channel " << c << " sample " << i;
        }
}

// A change of makeup, mix or output glides to its target with the 30 ms coefficient.
// Ratio 1 and +6 dB of makeup make the wet signal the dry one times 10^(6/20), so the
// mix is visible too. (The float coefficient carries a relative error near 1e-4.)
TEST (ChainSignal, ParameterMovesGlideIn30ms)
{
    struct Case { const char* id; float from, to; };
    const Case cases[] = { { "output", 0.0f, -12.0f }, { "gain", 6.0f, 18.0f }, { "mix", 100.0f, 0.0f } };
    const double step = std::exp (-1.0 / (0.03 * 48000.0));
    constexpr float level = 0.5f;

    for (const auto& c : cases)
    {
        Engine e;
        setNeutral (e);
        e.set ("gain", 6.0f);
        e.set (c.id, c.from);
        e.renderConstant (2, 64, level);

        e.set (c.id, c.to);
        const auto out = e.renderConstant (2, 2048, level);

        const auto isDb = std::string (c.id) != "mix";
        const double from = isDb ? std::pow (10.0, c.from / 20.0) : c.from * 0.01;
        const double to = isDb ? std::pow (10.0, c.to / 20.0) : c.to * 0.01;
        for (int k = 0; k < 2048; k += 97)
        {
            const double v = to + (from - to) * std::pow (step, k + 1);
            const double makeup = std::string (c.id) == "gain" ? v : std::pow (10.0, 6.0 / 20.0);
            const double mix = std::string (c.id) == "mix" ? v : 1.0;
            const double output = std::string (c.id) == "output" ? v : 1.0;
            const double expected = level * (makeup * mix + (1.0 - mix)) * output;
            ASSERT_NEAR (out[0][(size_t) k], expected, 1e-4 * std::abs (expected)) << c.id << " sample " << k;
        }
    }
}

// Output gain and makeup are linear factors on the wet signal, primed to their targets.
TEST (ChainSignal, MakeupAndOutputScaleTheWetSignal)
{
    struct Case { float makeupDb, outputDb; };
    const Case cases[] = { { 6.0f, 0.0f }, { 0.0f, -18.0f }, { 24.0f, -12.5f } };

    for (const auto& c : cases)
    {
        Engine e;
        setNeutral (e);
        e.set ("gain", c.makeupDb);
        e.set ("output", c.outputDb);

        const auto in = noise (2, 1024, 0.01f);
        const auto out = e.render (in);
        const float expectedGain = dbToGain (c.makeupDb) * dbToGain (c.outputDb);

        for (size_t i = 0; i < in[0].size(); ++i)
            ASSERT_NEAR (out[0][i], in[0][i] * expectedGain, 1e-6f * expectedGain) << c.makeupDb << " / " << c.outputDb;
    }
}
