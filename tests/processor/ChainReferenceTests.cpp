// The processor's block-wise, chunked signal chain against a plain per-sample rendering
// of the same formulas (written out below, one sample at a time, with the C library's
// log10, pow and exp). The processor computes levels and gains over chunks and with its
// own log10 and 10^x, so the two agree to a few float ulps per value, not to the bit;
// the comparison allows for that and nothing more.

#include <gtest/gtest.h>

#include "ChainTestSupport.h"
#include "ReferenceOversampler.h"
#include "dsp/LoudnessMatcher.h"
#include "dsp/SaturationCurve.h"
#include "dsp/TiltFilter.h"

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
    const char* name;
    double rate;
    int channels;
    int os;              // 0, 1, 2
    float threshold, ratio, attackMs, releaseS, crest, thrust, makeup, mix, thd, output;
    int knee;            // 0 soft, 1 medium, 2 hard
    bool dual, autoMakeup;
    std::vector<int> blocks; // block sizes, used in turn
};

void PrintTo (const Settings& s, std::ostream* os) { *os << s.name; }

/** The chain, one sample at a time, exactly as the formulas read. */
class ReferenceChain
{
public:
    ReferenceChain (const Settings& s, QuorvelVCABrommelAudioProcessor& p) : rate (s.rate)
    {
        readParameters (p);
        thdSmoothed = thdTarget;
        makeupSmoothed = makeupTarget;
        mixSmoothed = mixTarget;
        outputSmoothed = outputTarget;

        oversampler = brommel_test::makeReferenceOversampler (osIndex, 4096);
        dryOversampler = brommel_test::makeReferenceOversampler (osIndex, 4096);
        thdMatcher.prepare (rate);
    }

    /** Reads the parameters as the processor holds them (snapped to their steps); the
        smoothed values then glide towards the new targets. */
    void readParameters (QuorvelVCABrommelAudioProcessor& p)
    {
        auto raw = [&p] (const char* id) { return p.apvts.getRawParameterValue (id)->load(); };
        threshold = raw ("threshold");
        ratio = raw ("ratio");
        attack = raw ("attack");
        release = raw ("release");
        crest = raw ("crest") * 0.01f;
        tilt = raw ("thrust") * 0.01f;
        makeupTarget = std::pow (10.0f, raw ("gain") / 20.0f);
        outputTarget = std::pow (10.0f, raw ("output") / 20.0f);
        mixTarget = raw ("mix") * 0.01f;
        thdTarget = raw ("thd") * 0.01f;
        const int knee = (int) raw ("knee");
        kneeWidth = knee == 0 ? 12.0f : (knee == 1 ? 6.0f : 0.0f);
        dual = raw ("autorelease") > 0.5f;
        autoMakeup = raw ("automakeup") > 0.5f;
        osIndex = juce::jlimit (0, 2, (int) raw ("oversampling"));
        osFactor = 1 << osIndex;
        const bool wasActive = thdActive;
        thdActive = thdTarget > 0.0005f && autoMakeup;
        if (thdActive && ! wasActive)
            thdMatcher.reset();
    }

    void process (std::vector<float*> channels, int n)
    {
        juce::ScopedNoDenormals noDenormals; // as on the audio thread
        float* L = channels[0];
        float* R = channels.size() > 1 ? channels[1] : channels[0];
        const bool stereo = channels.size() > 1;
        const float fs = (float) rate;

        const float attackCoeff = std::exp (-1.0f / (0.001f * attack * fs));
        const float releaseCoeff = std::exp (-1.0f / (release * fs));
        const float fastReleaseCoeff = std::exp (-1.0f / (0.04f * fs));
        const float detectorCoeff = std::exp (-1.0f / (0.01f * fs));
        const float grRiseExponent = -1.0f / (0.003f * fs);
        const float grFallExponent = -1.0f / (0.05f * fs);
        const float smoothingAlpha = 1.0f - std::exp (-1.0f / (0.03f * fs));
        quorvel::TiltCoeffs sidechainTilt;
        quorvel::makeTiltCoeffs (tilt, rate, &sidechainTilt);

        juce::AudioBuffer<float> wet (2, n), preThd (2, n);

        // Compressor core.
        for (int i = 0; i < n; ++i)
        {
            const float l = L[i], r = R[i];
            makeupSmoothed += (makeupTarget - makeupSmoothed) * smoothingAlpha;
            const float sL = sidechain[0].process (sidechainTilt, l);
            const float sR = sidechain[1].process (sidechainTilt, r);
            const float det = (std::abs (sL) + std::abs (sR)) * 0.5f + 1.0e-9f;
            peakEnvelope = std::max (peakEnvelope * detectorCoeff, det);
            meanSquareEnvelope += (det * det - meanSquareEnvelope) * (1.0f - detectorCoeff);
            const float peakDb = 20.0f * std::log10 (std::max (peakEnvelope, 1.0e-9f));
            const float rmsDb = 20.0f * std::log10 (std::max (std::sqrt (meanSquareEnvelope), 1.0e-9f));
            const float levelDb = peakDb * (1.0f - crest) + rmsDb * crest;
            const float over = levelDb - threshold;
            const float W = kneeWidth;
            float x;
            if (W <= 0.0f)              x = std::max (over, 0.0f);
            else if (over <= -W / 2.0f) x = 0.0f;
            else if (over >= W / 2.0f)  x = over;
            else                        x = (over + W / 2.0f) * (over + W / 2.0f) / (2.0f * W);
            const float targetDb = -(1.0f - 1.0f / ratio) * x;
            const float target = std::pow (10.0f, targetDb / 20.0f);

            // The gain's state is a double; everything that reads it takes it as a float.
            float g = (float) vcaGain, coeff;
            if (vcaGain > target)
                coeff = attackCoeff;
            else if (dual)
            {
                float t = (-20.0f * std::log10 (std::max (g, 1.0e-9f)) + targetDb) / 6.0f;
                t = t < 0.0f ? 0.0f : std::min (t, 1.0f);
                coeff = (1.0f - t) * releaseCoeff + t * fastReleaseCoeff;
            }
            else
                coeff = releaseCoeff;
            vcaGain = (double) target + (vcaGain - (double) target) * (double) coeff;
            g = (float) vcaGain;

            const float grDb = std::max (-20.0f * std::log10 (std::max (g, 1.0e-7f)), 0.0f);
            const float alpha = grDb > grSmoothedDb ? 1.0f - std::exp (grRiseExponent) : 1.0f - std::exp (grFallExponent);
            grSmoothedDb += (grDb - grSmoothedDb) * alpha;
            blockMaxGrDb = std::max (blockMaxGrDb, grDb);

            wet.setSample (0, i, l * g * makeupSmoothed);
            wet.setSample (1, i, r * g * makeupSmoothed);
        }

        if (thdActive)
            for (int c = 0; c < 2; ++c)
                preThd.copyFrom (c, 0, wet, c, 0, n);

        // Saturation stage at the oversampled rate.
        {
            juce::dsp::AudioBlock<float> block (wet.getArrayOfWritePointers(), 2, (size_t) n);
            auto up = oversampler->processSamplesUp (block);
            const float osRate = (float) osFactor * fs;
            quorvel::TiltCoeffs wetTiltCoeffs;
            quorvel::makeTiltCoeffs (tilt, osRate, &wetTiltCoeffs);
            const float thdAlpha = 1.0f - std::exp (-1.0f / (0.03f * osRate));
            const float satAttack = std::exp (-1.0f / (0.0002f * osRate));
            const float satRelease = std::exp (-1.0f / (0.02f * osRate));
            const float preGain[2] = { 0.9678f, 1.0333f };

            for (size_t j = 0; j < up.getNumSamples(); ++j)
            {
                thdSmoothed += (thdTarget - thdSmoothed) * thdAlpha;
                const float drive = 1.0f + 3.0f * thdSmoothed;
                for (int c = 0; c < 2; ++c)
                {
                    float* x = up.getChannelPointer ((size_t) c);
                    const float p = preGain[c] * x[j];
                    const float e = std::abs (wetTilt[c].process (wetTiltCoeffs, p));
                    float& env = saturationEnvelope[c];
                    env = e + (env - e) * (env < e ? satAttack : satRelease);
                    const double d = drive, v = env;
                    const float g = v <= 0.0001 ? 1.0f : (float) std::min (quorvel::trafoCurve (d * v) / d / v, 1.0);
                    const float s = (float) (quorvel::trafoCurve (d * (double) p) / d);
                    const float w = p * g * g + s * (1.0f - g);
                    x[j] = x[j] * (1.0f - thdSmoothed) + w * thdSmoothed;
                }
            }
            oversampler->processSamplesDown (block);
        }

        // Output stage. The dry signal takes the same up- and down-filtering as the wet one.
        juce::AudioBuffer<float> dry (2, n);
        dry.copyFrom (0, 0, L, n);
        dry.copyFrom (1, 0, R, n);
        {
            juce::dsp::AudioBlock<float> block (dry);
            dryOversampler->processSamplesUp (block);
            dryOversampler->processSamplesDown (block);
        }
        const float vuAlpha = 1.0f - std::exp (-1.0f / (0.3f * fs));
        const float thdCompTarget = (thdActive && thdMatcher.isReady()) ? std::pow (10.0f, thdMatcher.getGainDb() / 20.0f) : 1.0f;
        for (int i = 0; i < n; ++i)
        {
            const float dryL = dry.getSample (0, i), dryR = dry.getSample (1, i);
            mixSmoothed += (mixTarget - mixSmoothed) * smoothingAlpha;
            outputSmoothed += (outputTarget - outputSmoothed) * smoothingAlpha;
            thdCompGain += (thdCompTarget - thdCompGain) * vuAlpha;
            if (thdActive)
                thdMatcher.push (preThd.getSample (0, i), preThd.getSample (1, i), wet.getSample (0, i), wet.getSample (1, i));
            const float outL = (wet.getSample (0, i) * thdCompGain * mixSmoothed + dryL * (1.0f - mixSmoothed)) * outputSmoothed;
            const float outR = (wet.getSample (1, i) * thdCompGain * mixSmoothed + dryR * (1.0f - mixSmoothed)) * outputSmoothed;
            L[i] = outL;
            if (stereo)
                R[i] = outR;
        }
    }

    double rate;
    float threshold = 0, ratio = 1, attack = 0, release = 0, crest = 0, tilt = 0;
    float makeupTarget = 1, outputTarget = 1, mixTarget = 1, thdTarget = 0, kneeWidth = 0;
    bool dual = false, autoMakeup = false, thdActive = false;
    int osIndex = 0, osFactor = 1;

    double vcaGain = 1;
    float peakEnvelope = 0, meanSquareEnvelope = 0, grSmoothedDb = 0, blockMaxGrDb = 0;
    quorvel::TiltState sidechain[2], wetTilt[2];
    float saturationEnvelope[2] {};
    float thdSmoothed = 0, makeupSmoothed = 1, mixSmoothed = 1, outputSmoothed = 1, thdCompGain = 1;
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    std::unique_ptr<juce::dsp::Oversampling<float>> dryOversampler;
    quorvel::LoudnessMatcher thdMatcher;
};

/** Noise whose level steps between loud, moderate, quiet and silent segments, so the
    gain moves through attack, both kinds of release and recovery. */
Signal programme (int channels, int length, uint32_t seed)
{
    static const float levels[] = { 0.6f, 0.15f, 0.9f, 0.02f, 0.0f, 0.4f, 0.07f };
    chaintest::Noise noise (seed);
    return chaintest::makeSignal (channels, length, [&] (int c, int i) mutable
    {
        const float level = levels[(i / 2900) % 7];
        const float tone = 0.5f * std::sin (0.0131f * (float) i + (float) c);
        return level * (0.6f * noise() + tone);
    });
}

class ChainReference : public ::testing::TestWithParam<Settings> {};

TEST_P (ChainReference, ProcessorFollowsThePerSampleFormulas)
{
    const Settings& s = GetParam();
    chaintest::Engine e (s.rate, 1024);
    e.set ("threshold", s.threshold);
    e.set ("ratio", s.ratio);
    e.set ("attack", s.attackMs);
    e.set ("release", s.releaseS);
    e.set ("crest", s.crest);
    e.set ("thrust", s.thrust);
    e.set ("gain", s.makeup);
    e.set ("mix", s.mix);
    e.set ("thd", s.thd);
    e.set ("output", s.output);
    e.set ("knee", (float) s.knee);
    e.set ("autorelease", s.dual ? 1.0f : 0.0f);
    e.set ("automakeup", s.autoMakeup ? 1.0f : 0.0f);
    e.set ("oversampling", (float) s.os);

    ReferenceChain ref (s, e.p);

    const int length = (int) (2.8 * s.rate); // long enough for the THD matcher to become ready
    const Signal in = programme (s.channels, length, 77u);
    Signal expected = in;
    Signal actual = in;

    float peak = 0.0f;
    for (const auto& ch : in)
        for (float v : ch)
            peak = std::max (peak, std::abs (v));

    juce::AudioBuffer<float> buffer;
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
            ref.readParameters (e.p);
            moved = true;
        }

        const int n = std::min (s.blocks[blockIndex++ % s.blocks.size()], length - start);

        std::vector<float*> refChannels, procChannels;
        for (int c = 0; c < s.channels; ++c)
        {
            refChannels.push_back (expected[(size_t) c].data() + start);
            procChannels.push_back (actual[(size_t) c].data() + start);
        }
        ref.process (refChannels, n);
        buffer.setDataToReferTo (procChannels.data(), s.channels, n);
        e.process (buffer);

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
        ref.blockMaxGrDb = 0.0f;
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
        //        name               rate     ch os  thr    ratio att   rel   crest thrust makeup mix  thd  out   knee dual  auto  blocks
        Settings { "DefaultsAt1x",     48000.0, 2, 0, -20.0f, 4.0f, 10.0f, 0.3f, 50.0f, 50.0f, 0.0f, 100.0f, 0.0f, 0.0f, 1, true, false, { 512 } },
        Settings { "HardManualThd",    48000.0, 2, 0, -30.0f, 8.0f, 0.5f, 0.05f, 0.0f, 0.0f, 3.0f, 100.0f, 60.0f, -3.0f, 2, false, false, { 1024 } },
        Settings { "SoftRmsAt2x",      44100.0, 2, 1, -25.0f, 2.5f, 30.0f, 1.5f, 100.0f, 100.0f, 6.0f, 70.0f, 100.0f, -6.0f, 0, true, false, { 512 } },
        Settings { "CompensatedAt4x",  48000.0, 2, 2, -18.0f, 4.0f, 3.0f, 0.2f, 30.0f, 70.0f, 0.0f, 100.0f, 40.0f, 0.0f, 1, true, true, { 256 } },
        Settings { "MonoAt4x",         96000.0, 1, 2, -22.0f, 10.0f, 1.0f, 0.8f, 60.0f, 20.0f, 2.0f, 85.0f, 25.0f, 4.0f, 0, true, true, { 480 } },
        Settings { "RaggedBlocks",     48000.0, 2, 1, -20.0f, 4.0f, 10.0f, 0.3f, 50.0f, 50.0f, 0.0f, 90.0f, 20.0f, 0.0f, 1, true, true, { 1, 63, 64, 65, 200, 1000, 7 } }),
    [] (const ::testing::TestParamInfo<Settings>& info) { return std::string (info.param.name); });

} // namespace
