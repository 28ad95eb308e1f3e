/*
 * Models the processor's block processing for tests that run the two side by side.
 * PerSampleChain::process reads the processor's parameters from its value tree, compresses sample
 * by sample into a wet buffer, saturates that buffer in oversampled pieces, filters or delays the
 * dry input, then mixes, scales and meters into the caller's channels in place. All running state
 * (gain, envelopes, smoothers, matchers, oversamplers, delay, meters) belongs to the model, so a
 * model must be fed the same blocks, in the same order, as the processor it is compared with.
 * ChainSettings writes one row of parameters to an Engine, and processSideBySide runs one stretch
 * of two signals through the model and the processor under those parameters.
 */
#pragma once

// The signal chain one sample at a time, written as plainly as it reads: the parameters
// read once per block, the three passes sample by sample, the meters at the block's end.
// Its arithmetic primitives come from a policy, so that one model serves twice:
//  - LiteralMath: the C library's log10, pow and exp with every formula taken literally;
//    the processor computes with its own log10 and 10^x, so it agrees with this to a few
//    float ulps per value (ChainReferenceTests);
//  - ProductMath: the processor's own primitives in the processor's order of operations;
//    the processor, however it is organised for speed, must agree with this to the bit
//    (ChainGoldenTests).

#include "ChainTestSupport.h"
#include "ReferenceOversampler.h"
#include "dsp/FastMath.h"
#include "dsp/LoudnessMatcher.h"
#include "dsp/SaturationCurve.h"
#include "dsp/TiltFilter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace chaintest
{
    struct LiteralMath
    {
        static float log10 (float x) { return std::log10 (x); }
        static float exp10 (float q) { return std::pow (10.0f, q); }

        /** The "Dual" release's recovery still to go, in units of 6 dB (not yet limited to 0..1). */
        static float releaseDistance (float gain, float targetDb)
        {
            // -20 log10 g is the current reduction in dB, and targetDb is zero or negative.
            // Example: g = 0.5 (6.02 dB down) and target -12 dB give (6.02 - 12) / 6 ≈ -1, later
            // clamped to 0 for the slow release. The same gain with a 0 dB target gives ≈ 1, the
            // fast release. The 1e-9 floor keeps the log finite at zero gain.
            return (-20.0f * std::log10 (std::max (gain, 1.0e-9f)) + targetDb) / 6.0f;
        }

        // t = 0 gives the set release and t = 1 the fast one.
        static float blend (float t, float release, float fastRelease) { return (1.0f - t) * release + t * fastRelease; }

        /** The curve's gain at the envelope's level, and its output, in double. */
        static double curveGain (double d, double v) { return std::min (quorvel::trafoCurve (d * v) / d / v, 1.0); }
        static double curveOutput (double d, double p) { return quorvel::trafoCurve (d * p) / d; }
    };

    // Equals LiteralMath algebraically. Only rounding differs, through the processor's primitives
    // and the order of operations.
    struct ProductMath
    {
        static float log10 (float x) { return quorvel::fastmath::log10 (x); }
        static float exp10 (float q) { return quorvel::fastmath::exp10 (q); }

        static float releaseDistance (float gain, float targetDb)
        {
            // The same distance as LiteralMath, regrouped: target/6 comes first, then the two
            // parts that sixthOfDb gives for g are subtracted one after the other. The float
            // result depends on keeping this order.
            quorvel::fastmath::ScaledLog2 sixthOfDb (6.0205999f / 6.0f); // 20 log10 (2) / 6
            const float g = gain > 1.0e-9f ? gain : 1.0e-9f;
            return (targetDb * (1.0f / 6.0f) - sixthOfDb.exponentPart (g)) - sixthOfDb.mantissaPart (g);
        }

        // The same interpolation as LiteralMath, rearranged to release + t (fast - release). It
        // rounds differently.
        static float blend (float t, float release, float fastRelease) { return release + t * (fastRelease - release); }

        static double curveGain (double d, double v)
        {
            // Divides once by d·v, where LiteralMath divides twice, and caps the result at 1 with
            // a comparison.
            const double ratio = quorvel::trafoCurve (d * v) / (d * v);
            return ratio < 1.0 ? ratio : 1.0;
        }

        // Multiplies by 1/d, where LiteralMath divides by d.
        static double curveOutput (double d, double p) { return quorvel::trafoCurve (d * p) * (1.0 / d); }
    };

    /** One step of a smoothed setting: x += (t - x) a, except that a step which no longer
        moves x (it rounds back to x) lands it on t. */
    inline float smoothTowards (float x, float t, float a)
    {
        const float next = x + (t - x) * a;
        // Without the snap, a smoother close to its target can stall one ulp away when (t - x)·a
        // rounds to nothing. With it, the smoother reaches the target exactly, which the mix ==
        // 1.0f test before the dry filters depends on.
        return next == x ? t : next;
    }

    // Math supplies log10, exp10, releaseDistance, blend, curveGain and curveOutput. Everything
    // else is shared by both variants.
    template <typename Math>
    class PerSampleChain
    {
    public:
        /** As after prepareToPlay (rate, preparedBlockSize). */
        PerSampleChain (double sampleRate, int preparedBlockSize)
            : rate (sampleRate), pieceSize (std::max (1, preparedBlockSize))
        {
            // A wet and a dry oversampler for each exponent 0..2 (factors 1, 2, 4), all built
            // here, so a change of factor only resets the pair it switches to.
            for (int exponent = 0; exponent < 3; ++exponent)
            {
                wetOversampler[(size_t) exponent] = brommel_test::makeReferenceOversampler (exponent, pieceSize);
                dryOversampler[(size_t) exponent] = brommel_test::makeReferenceOversampler (exponent, pieceSize);
            }
            // Two channels, with blocks up to pieceSize. The delay line's maximum of 256 samples
            // comes from the member's initialiser.
            dryDelay.prepare ({ rate, (juce::uint32) pieceSize, 2 });
            dryDelay.reset();
            makeupMatcher.prepare (rate);
            thdMatcher.prepare (rate);
        }

        /** One block in place, with the parameters the processor holds now. */
        void process (QuorvelVCABrommelAudioProcessor& p, float* const* channels, int numChannels, int n)
        {
            juce::ScopedNoDenormals noDenormals; // as on the audio thread
            // An empty block returns before any state or meter changes.
            if (n <= 0)
                return;

            float* L = channels[0];
            // With one channel, R aliases L. Reads then see the same samples twice, and the stereo
            // flag keeps R from being written.
            float* R = numChannels > 1 ? channels[1] : channels[0];
            const bool stereo = numChannels > 1;
            const float fs = (float) rate;
            // A 300 ms one-pole; at 48000 Hz it is 1 - exp(-1/14400) ≈ 6.94e-5 per sample. It
            // drives the VU meters and the THD compensation smoother.
            const float vuAlpha = 1.0f - std::exp (-1.0f / (0.3f * fs));

            // Reads the host bypass parameter's normalised value; 0.5 or more means bypassed. The
            // samples then pass unchanged and only the meters move.
            if (p.getBypassParameter()->getValue() >= 0.5f)
            {
                processBypassed (L, R, n, stereo, vuAlpha);
                return;
            }

            auto raw = [&p] (const char* id) { return p.apvts.getRawParameterValue (id)->load(); };
            const float threshold = raw ("threshold"), ratio = raw ("ratio"), attack = raw ("attack"), release = raw ("release");
            const float crestPercent = raw ("crest"), thrust = raw ("thrust");
            const float crest = crestPercent * 0.01f, tilt = thrust * 0.01f;
            // dB to linear with std::pow in both variants; e.g. 24 dB gives ≈ 15.85.
            const float makeupTarget = std::pow (10.0f, raw ("gain") / 20.0f);
            const float outputTarget = std::pow (10.0f, raw ("output") / 20.0f);
            const float mixTarget = raw ("mix") * 0.01f;
            const float thdTarget = raw ("thd") * 0.01f;
            const int knee = (int) raw ("knee");
            // Knee width in dB: 12 for soft, 6 for medium, 0 for hard.
            const float W = knee == 0 ? 12.0f : (knee == 1 ? 6.0f : 0.0f);
            const bool dual = raw ("autorelease") > 0.5f;
            const bool autoMakeup = raw ("automakeup") > 0.5f;
            // The index is clamped to 0..2, so the factor is 1, 2 or 4.
            const int osIndex = juce::jlimit (0, 2, (int) raw ("oversampling"));
            const int osFactor = 1 << osIndex;

            // Attack is in ms, hence the 0.001. At 10 ms and 48 kHz the coefficient is exp(-1/480)
            // ≈ 0.99792.
            const float attackCoeff = std::exp (-1.0f / (0.001f * attack * fs));
            const float releaseCoeff = std::exp (-1.0f / (release * fs));
            // A fixed 40 ms release that Dual mode blends towards.
            const float fastReleaseCoeff = std::exp (-1.0f / (0.04f * fs));
            const float detectorCoeff = std::exp (-1.0f / (0.01f * fs));
            // The smoothed gain-reduction meter rises with 3 ms and falls with 50 ms.
            const float grRiseAlpha = 1.0f - std::exp (-1.0f / (0.003f * fs));
            const float grFallAlpha = 1.0f - std::exp (-1.0f / (0.05f * fs));
            // A 30 ms constant shared by the makeup, mix and output smoothers.
            const float smoothingAlpha = 1.0f - std::exp (-1.0f / (0.03f * fs));
            quorvel::TiltCoeffs sidechainTilt;
            // The sidechain tilt runs at the base rate; the wet tilt below runs at the oversampled
            // rate.
            quorvel::makeTiltCoeffs (tilt, rate, &sidechainTilt);

            // On the first active block, and on the first one after bypass (which clears the
            // flag), the smoothers start at their targets instead of ramping from old values.
            if (! smoothersPrimed)
            {
                thdSmoothed = thdTarget;
                makeupSmoothed = makeupTarget;
                mixSmoothed = mixTarget;
                outputSmoothed = outputTarget;
                smoothersPrimed = true;
            }

            // A move of the compression settings withdraws the makeup matcher's readiness.
            const std::array<float, 8> settings { threshold, ratio, (float) knee, crestPercent, thrust, attack, release, dual ? 1.0f : 0.0f };
            // Settings count as changed if any differs by more than 1e-4. The first block always
            // counts as changed, because snapshotValid starts false, so the makeup matcher gets a
            // partialReset then too.
            bool unchanged = snapshotValid;
            for (size_t k = 0; k < settings.size(); ++k)
                unchanged = unchanged && ! (std::abs (settings[k] - snapshot[k]) > 1.0e-4f);
            if (! unchanged)
            {
                snapshot = settings;
                snapshotValid = true;
                makeupMatcher.partialReset();
            }

            // currentOversampling starts at -1, so the first block always resets the chosen pair,
            // the dry history and the delay. Freshly reset dry filters count as current.
            if (osIndex != currentOversampling)
            {
                currentOversampling = osIndex;
                wetOversampler[(size_t) osIndex]->reset();
                dryOversampler[(size_t) osIndex]->reset();
                dryInputsSinceReset[0].clear();
                dryInputsSinceReset[1].clear();
                dryFiltersCurrent = true;
                dryDelay.reset();
            }
            // Set on every block: the unfiltered dry path is delayed by the wet oversampler's
            // latency so it lines up with the wet signal.
            dryDelay.setDelay (wetOversampler[(size_t) osIndex]->getLatencyInSamples());

            const bool wasThdActive = thdActive;
            // THD compensation runs only with THD above 0.05 % and auto makeup on. Its matcher
            // restarts each time it turns on.
            thdActive = thdTarget > 0.0005f && autoMakeup;
            if (thdActive && ! wasThdActive)
                thdMatcher.reset();

            // Allocated per block with n samples each. preThd is filled only while THD
            // compensation runs.
            juce::AudioBuffer<float> wet (2, n), preThd (2, n), dry (2, n);

            // Pass 1: compressor core.
            blockMaxGrDb = 0.0f;
            // Pass 1 runs at the base rate: makeup smoothing, detection, gain computer and gain
            // ballistics for each sample.
            for (int i = 0; i < n; ++i)
            {
                const float l = L[i], r = R[i];
                makeupSmoothed = smoothTowards (makeupSmoothed, makeupTarget, smoothingAlpha);
                const float sL = sidechainTiltState[0].process (sidechainTilt, l);
                const float sR = sidechainTiltState[1].process (sidechainTilt, r);
                // The mean of the two tilted sidechain magnitudes. The 1e-9 keeps it above zero.
                const float det = (std::abs (sL) + std::abs (sR)) * 0.5f + 1.0e-9f;
                // The peak envelope jumps up at once and decays by detectorCoeff each sample.
                peakEnvelope = std::max (peakEnvelope * detectorCoeff, det);
                meanSquareEnvelope += (det * det - meanSquareEnvelope) * (1.0f - detectorCoeff);
                const float peakDb = 20.0f * Math::log10 (std::max (peakEnvelope, 1.0e-9f));
                const float rmsDb = 20.0f * Math::log10 (std::max (std::sqrt (meanSquareEnvelope), 1.0e-9f));
                // Crest 0 uses the peak level alone and 1 the RMS level alone; values in between
                // blend the two in dB.
                const float levelDb = peakDb * (1.0f - crest) + rmsDb * crest;
                const float over = levelDb - threshold;
                float x;
                // Inside ±W/2 the soft knee is quadratic. With W = 6 and over = 0, x = 3²/12 =
                // 0.75 dB; at over = 3, x = 36/12 = 3, which meets the straight line.
                if (W <= 0.0f)              x = std::max (over, 0.0f);
                else if (over <= -W / 2.0f) x = 0.0f;
                else if (over >= W / 2.0f)  x = over;
                else                        x = (over + W / 2.0f) * (over + W / 2.0f) / (2.0f * W);
                // For example, ratio 4 and x = 8 dB give a target of -6 dB.
                const float targetDb = -(1.0f - 1.0f / ratio) * x;
                const float target = Math::exp10 (targetDb / 20.0f);

                // The gain's state is a double; everything that reads it takes it as a float.
                float g = (float) vcaGain, coeff;
                // A gain above its target is moving down, so the attack coefficient applies;
                // otherwise it releases.
                if (vcaGain > target)
                    coeff = attackCoeff;
                else if (dual)
                {
                    float t = Math::releaseDistance (g, targetDb);
                    // Clamped to 0..1, so a gain still far below its target releases at the set
                    // rate.
                    t = t < 0.0f ? 0.0f : std::min (t, 1.0f);
                    coeff = Math::blend (t, releaseCoeff, fastReleaseCoeff);
                }
                else
                    coeff = releaseCoeff;
                // A one-pole step in double towards the target, with the float coefficient
                // widened.
                vcaGain = (double) target + (vcaGain - (double) target) * (double) coeff;
                g = (float) vcaGain;

                // The 1e-7 floor keeps the log finite. The max with 0 keeps the reduction from
                // going negative.
                const float grDb = std::max (-20.0f * Math::log10 (std::max (g, 1.0e-7f)), 0.0f);
                grSmoothedDb += (grDb - grSmoothedDb) * (grDb > grSmoothedDb ? grRiseAlpha : grFallAlpha);
                blockMaxGrDb = std::max (blockMaxGrDb, grDb);

                // The matcher is fed the input and the compressed signal before makeup.
                if (autoMakeup)
                    makeupMatcher.push (l, r, l * g, r * g);

                wet.setSample (0, i, l * g * makeupSmoothed);
                wet.setSample (1, i, r * g * makeupSmoothed);
            }

            // Keeps the wet signal before saturation for the THD matcher.
            if (thdActive)
                for (int c = 0; c < 2; ++c)
                    preThd.copyFrom (c, 0, wet, c, 0, n);

            // Pass 2: saturation stage at the oversampled rate.
            const float osRate = (float) osFactor * fs;
            quorvel::TiltCoeffs wetTilt;
            quorvel::makeTiltCoeffs (tilt, osRate, &wetTilt);
            // Time constants use the oversampled rate, so their length in seconds stays the same
            // at every factor.
            const float thdAlpha = 1.0f - std::exp (-1.0f / (0.03f * osRate));
            const float satAttack = std::exp (-1.0f / (0.0002f * osRate));
            const float satRelease = std::exp (-1.0f / (0.02f * osRate));
            const float preGain[2] = { 0.9678f, 1.0333f };

            // Pieces are at most pieceSize samples, the block size the oversamplers were made for.
            inPieces (n, [&] (int start, int len)
            {
                // A view of wet from start; up holds len × factor samples.
                juce::dsp::AudioBlock<float> block (wet.getArrayOfWritePointers(), 2, (size_t) start, (size_t) len);
                auto up = wetOversampler[(size_t) osIndex]->processSamplesUp (block);
                for (size_t j = 0; j < up.getNumSamples(); ++j)
                {
                    // The THD amount is smoothed once per oversampled sample.
                    thdSmoothed = smoothTowards (thdSmoothed, thdTarget, thdAlpha);
                    const float drive = 1.0f + 3.0f * thdSmoothed;
                    for (int c = 0; c < 2; ++c)
                    {
                        float* xs = up.getChannelPointer ((size_t) c);
                        const float p = preGain[c] * xs[j];
                        const float e = std::abs (wetTiltState[c].process (wetTilt, p));
                        float& env = saturationEnvelope[c];
                        // A rising magnitude uses the 0.2 ms attack, a falling one the 20 ms
                        // release. The envelope is updated even at zero THD, so it is current when
                        // THD comes back.
                        env = e + (env - e) * (env < e ? satAttack : satRelease);
                        if (thdSmoothed == 0.0f)
                            continue; // x (1 - 0) + w 0 is x
                        const double d = drive, v = env;
                        // Below an envelope of 1e-4 the curve's gain is taken as 1.
                        const float g = v <= 0.0001 ? 1.0f : (float) Math::curveGain (d, v);
                        const float s = (float) Math::curveOutput (d, (double) p);
                        // g = 1 gives p unchanged and g = 0 gives the curve's output s. Values in
                        // between cross-fade the two.
                        const float w = p * g * g + s * (1.0f - g);
                        xs[j] = xs[j] * (1.0f - thdSmoothed) + w * thdSmoothed;
                    }
                }
                // Downsamples back into the same wet view.
                wetOversampler[(size_t) osIndex]->processSamplesDown (block);
            });

            // The dry signal of the mix: with oversampling on, through the same filters as the
            // wet one, except while the mix sits at 100 % (where it is multiplied by 0); the
            // filters then catch up on the inputs since their reset, at most the last 1024.
            const bool dryFiltered = osIndex > 0 && ! (mixTarget == 1.0f && mixSmoothed == 1.0f);
            // When the filters did not run on the previous block, they are reset and fed the last
            // (at most 1024) inputs, and that output is discarded. With no history, missed is 0
            // and nothing runs.
            if (dryFiltered)
            {
                auto& os = *dryOversampler[(size_t) osIndex];
                if (! dryFiltersCurrent)
                {
                    const int missed = std::min ((int) dryInputsSinceReset[0].size(), 1024);
                    juce::AudioBuffer<float> catchUp (2, missed);
                    for (int c = 0; c < 2; ++c)
                        catchUp.copyFrom (c, 0, dryInputsSinceReset[c].data() + dryInputsSinceReset[c].size() - (size_t) missed, missed);
                    os.reset();
                    resample (os, catchUp.getArrayOfReadPointers(), catchUp, missed);
                }
                const float* in[2] = { L, R };
                resample (os, in, dry, n);
            }
            // A block without dry filtering makes the next filtered block replay the history
            // first.
            dryFiltersCurrent = dryFiltered;
            // Dry history is kept only with oversampling on and is cleared when the factor
            // changes.
            if (osIndex > 0)
            {
                dryInputsSinceReset[0].insert (dryInputsSinceReset[0].end(), L, L + n);
                dryInputsSinceReset[1].insert (dryInputsSinceReset[1].end(), R, R + n);
            }

            // Pass 3: output stage.
            const float thdCompTarget = (thdActive && thdMatcher.isReady()) ? std::pow (10.0f, thdMatcher.getGainDb() / 20.0f) : 1.0f;
            float blockOutputPeak = 0.0f;
            for (int i = 0; i < n; ++i)
            {
                // The delay receives every sample even when the dry path is filtered, so it stays
                // in step with the input and feeds the input VU.
                dryDelay.pushSample (0, L[i]);
                dryDelay.pushSample (1, R[i]);
                const float delayedL = dryDelay.popSample (0), delayedR = dryDelay.popSample (1);
                const float dryL = dryFiltered ? dry.getSample (0, i) : delayedL;
                const float dryR = dryFiltered ? dry.getSample (1, i) : delayedR;

                mixSmoothed = smoothTowards (mixSmoothed, mixTarget, smoothingAlpha);
                outputSmoothed = smoothTowards (outputSmoothed, outputTarget, smoothingAlpha);
                // The compensation gain moves towards its target with the 300 ms VU constant.
                thdCompGain = smoothTowards (thdCompGain, thdCompTarget, vuAlpha);
                if (thdActive)
                    thdMatcher.push (preThd.getSample (0, i), preThd.getSample (1, i), wet.getSample (0, i), wet.getSample (1, i));

                // out = (wet · compensation · mix + dry · (1 - mix)) · output.
                const float outL = (wet.getSample (0, i) * thdCompGain * mixSmoothed + dryL * (1.0f - mixSmoothed)) * outputSmoothed;
                const float outR = (wet.getSample (1, i) * thdCompGain * mixSmoothed + dryR * (1.0f - mixSmoothed)) * outputSmoothed;
                L[i] = outL;
                blockOutputPeak = std::max (blockOutputPeak, std::abs (outL));
                if (stereo)
                {
                    R[i] = outR;
                    blockOutputPeak = std::max (blockOutputPeak, std::abs (outR));
                }

                // The input VU reads the delayed input, so it lines up with the output.
                const float vIn = stereo ? (delayedL + delayedR) * 0.5f : delayedL;
                const float vOut = stereo ? (outL + outR) * 0.5f : outL;
                inputVuMeanSquare += (vIn * vIn - inputVuMeanSquare) * vuAlpha;
                outputVuMeanSquare += (vOut * vOut - outputVuMeanSquare) * vuAlpha;
            }

            // Peaks only grow across blocks; the model never lowers them.
            outputPeak = std::max (outputPeak, blockOutputPeak);
            grPeakDb = std::max (grPeakDb, blockMaxGrDb);
            publishLevels();
            // The meter value follows only moves of 0.1 dB or more. From its start at -1, the
            // first block with no reduction sets it to 0.
            if (std::abs (grSmoothedDb - lastMeterValue) >= 0.1f)
                lastMeterValue = grSmoothedDb;
        }

        double rate;
        int pieceSize;

        // The only double in the state. All readers of it take it as a float.
        double vcaGain = 1.0;
        float peakEnvelope = 0, meanSquareEnvelope = 0, grSmoothedDb = 0, blockMaxGrDb = 0;
        quorvel::TiltState sidechainTiltState[2], wetTiltState[2];
        float saturationEnvelope[2] {};
        // Before the first active block these values are replaced by the targets.
        float thdSmoothed = 0, makeupSmoothed = 1, mixSmoothed = 1, outputSmoothed = 1, thdCompGain = 1;
        bool smoothersPrimed = false, thdActive = false;
        float inputVuMeanSquare = 0, outputVuMeanSquare = 0;
        // Meters start at -60 dB; lastMeterValue starts at -1.
        float outputPeak = 0, grPeakDb = 0, inputVuDb = -60, outputVuDb = -60, lastMeterValue = -1;
        quorvel::LoudnessMatcher makeupMatcher, thdMatcher;

    private:
        // The samples stay untouched. Peak and VU are measured on the input, and both VUs receive
        // the same signal.
        void processBypassed (const float* L, const float* R, int n, bool stereo, float vuAlpha)
        {
            float peak = 0.0f;
            for (int i = 0; i < n; ++i)
            {
                peak = std::max ({ peak, std::abs (L[i]), std::abs (R[i]) });
                const float m = stereo ? (L[i] + R[i]) * 0.5f : L[i];
                inputVuMeanSquare += (m * m - inputVuMeanSquare) * vuAlpha;
                outputVuMeanSquare += (m * m - outputVuMeanSquare) * vuAlpha;
            }
            grSmoothedDb = 0.0f;
            grPeakDb = 0.0f;
            outputPeak = std::max (outputPeak, peak);
            publishLevels();
            // The meter value snaps to 0 once it is 0.1 dB or more away.
            if (std::abs (lastMeterValue) >= 0.1f)
                lastMeterValue = 0.0f;
            // The next active block starts its smoothers at their targets.
            smoothersPrimed = false;
        }

        void publishLevels()
        {
            // The 1e-6 floor limits each VU reading to at least -120 dB.
            inputVuDb = 20.0f * std::log10 (std::max (std::sqrt (inputVuMeanSquare), 1.0e-6f));
            outputVuDb = 20.0f * std::log10 (std::max (std::sqrt (outputVuMeanSquare), 1.0e-6f));
        }

        /** The oversamplers run on pieces no longer than the prepared block size. */
        template <typename Function>
        void inPieces (int n, Function&& f)
        {
            // The last piece holds what is left; e.g. n = 1000 with pieceSize 512 gives pieces of
            // 512 and 488.
            for (int start = 0; start < n; start += pieceSize)
                f (start, std::min (pieceSize, n - start));
        }

        // Upsamples then downsamples each piece, writing the result into out at the same offsets.
        // Inputs are read only.
        void resample (juce::dsp::Oversampling<float>& os, const float* const* in, juce::AudioBuffer<float>& out, int n)
        {
            inPieces (n, [&] (int start, int len)
            {
                const float* piece[2] = { in[0] + start, in[1] + start };
                os.processSamplesUp (juce::dsp::AudioBlock<const float> (piece, 2, (size_t) len));
                juce::dsp::AudioBlock<float> block (out.getArrayOfWritePointers(), 2, (size_t) start, (size_t) len);
                os.processSamplesDown (block);
            });
        }

        std::array<std::unique_ptr<juce::dsp::Oversampling<float>>, 3> wetOversampler, dryOversampler;
        // The -1 makes the first block count as a change of factor.
        int currentOversampling = -1;
        juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None> dryDelay { 256 };
        // Each channel's inputs since the last reset of the oversampling, replayed when the dry
        // filters resume.
        std::vector<float> dryInputsSinceReset[2];
        bool dryFiltersCurrent = true;
        // The compression settings as of the last makeup-matcher reset, in the order process
        // builds them.
        std::array<float, 8> snapshot {};
        bool snapshotValid = false;
    };

    /** A row of settings in the parameters' own units, for the tables of the tests that
        run the processor beside the model. */
    struct ChainSettings
    {
        const char* name;
        double rate;
        int channels;
        // attackMs is in milliseconds, releaseS in seconds, crest, thrust, mix and thd in percent,
        // makeup and output in dB.
        float threshold, ratio, attackMs, releaseS, crest, thrust, makeup, mix, thd, output;
        int knee; // 0 soft, 1 medium, 2 hard
        bool dual, autoMakeup;

        // Sets every parameter. Oversampling is passed in separately, so one row can run at each
        // factor.
        void applyTo (Engine& e, int oversampling) const
        {
            e.set ("threshold", threshold);
            e.set ("ratio", ratio);
            e.set ("attack", attackMs);
            e.set ("release", releaseS);
            e.set ("crest", crest);
            e.set ("thrust", thrust);
            e.set ("gain", makeup);
            e.set ("mix", mix);
            e.set ("thd", thd);
            e.set ("output", output);
            e.set ("knee", (float) knee);
            e.set ("autorelease", dual ? 1.0f : 0.0f);
            e.set ("automakeup", autoMakeup ? 1.0f : 0.0f);
            e.set ("oversampling", (float) oversampling);
        }
    };

    /** The n samples from `start` of `expected` through the model and the same of `actual`
        through the processor, each in place, with the parameters as they are now. */
    template <typename Math>
    void processSideBySide (PerSampleChain<Math>& model, Engine& e, Signal& expected, Signal& actual, int start, int n)
    {
        // Pointers into both signals, offset by start, one per channel.
        std::vector<float*> modelChannels, processorChannels;
        for (size_t c = 0; c < expected.size(); ++c)
        {
            modelChannels.push_back (expected[c].data() + start);
            processorChannels.push_back (actual[c].data() + start);
        }
        // The model reads the processor's current parameters before the processor handles the same
        // samples.
        model.process (e.p, modelChannels.data(), (int) expected.size(), n);
        // The buffer refers to the signal's memory, so the processor writes its output straight
        // into actual.
        juce::AudioBuffer<float> buffer (processorChannels.data(), (int) actual.size(), n);
        e.process (buffer);
    }
}
