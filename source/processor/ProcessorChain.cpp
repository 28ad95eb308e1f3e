// prepareToPlay and processBlock: block control and the three passes of one block.

#include "PluginProcessor.h"

#include "dsp/ChainKernels.h"
#include "dsp/FastMath.h"
#include "dsp/StereoTilt.h"

#include <cmath>
#include <type_traits>

namespace
{
    inline float onePoleCoeff (float seconds, float fs) noexcept
    {
        return std::exp (-1.0f / (seconds * fs));
    }

    inline float levelToDb (float meanSquare) noexcept
    {
        return 20.0f * std::log10 (std::max (std::sqrt (meanSquare), 1.0e-6f));
    }

    // Left and right pre-gains of the saturation stage; they differ on purpose.
    constexpr float satPreGain[2] = { 0.9678f, 1.0333f };

    // Samples per chunk of the block loops; the chunk's intermediate values live on the stack.
    constexpr int chunkSize = 64;

    // Input frames kept to bring a paused dry oversampler up to date. Its filters forget an
    // input after about 256 frames (in float, their state then no longer shows what came
    // before), so four times that leaves a wide margin.
    constexpr int dryHistoryLength = 1024;

    std::unique_ptr<juce::dsp::Oversampling<float>> makeOversampler (size_t exponent, int maxBlock)
    {
        auto os = std::make_unique<juce::dsp::Oversampling<float>> (
            2, exponent, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true);
        os->initProcessing ((size_t) maxBlock);
        os->reset();
        return os;
    }
}

//==============================================================================
void QuorvelVCABrommelAudioProcessor::prepareToPlay (double newSampleRate, int samplesPerBlock)
{
    sampleRate = newSampleRate;

    clearSignalState();

    makeupMatcher.prepare (sampleRate);
    matcherResetRequest = false;
    thdMatcher.prepare (sampleRate);
    thdCompGain = 1.0f;
    thdMatcherActive = false;

    const int maxBlock = std::max (1, samplesPerBlock);

    for (size_t exponent = 0; exponent < oversamplers.size(); ++exponent)
    {
        oversamplers[exponent] = makeOversampler (exponent, maxBlock);
        dryOversamplers[exponent] = exponent > 0 ? makeOversampler (exponent, maxBlock) : nullptr;
    }
    oversamplerBlockSize = maxBlock;
    currentOversampling = -1;

    dryHistory.setSize (2, dryHistoryLength, false, false, true);
    dryHistory.clear();
    dryHistoryPosition = 0;
    restartDryPath();

    for (auto* b : { &wetBuffer, &preThdBuffer })
    {
        if (b->getNumChannels() != 2 || b->getNumSamples() != maxBlock)
            b->setSize (2, maxBlock, false, false, true);
        b->clear();
    }

    // Also the scratch of the dry oversampler's catching up, which runs over the whole history.
    dryBuffer.setSize (2, std::max (maxBlock, dryHistoryLength), false, false, true);

    dryDelay.prepare ({ sampleRate, (juce::uint32) maxBlock, 2 });
    dryDelay.reset();

    outputPeak = 0.0f;
    grPeakDb = 0.0f;
    inputVuDb = -60.0f;
    outputVuDb = -60.0f;
    lastMeterValue = -1.0f;

    announceParametersToHost();
}

void QuorvelVCABrommelAudioProcessor::clearSignalState()
{
    vcaGain = 1.0;
    smoothersPrimed = false;
    inputVuMeanSquare = outputVuMeanSquare = 0.0f;
    peakEnvelope = meanSquareEnvelope = 0.0f;
    for (auto& s : sidechainTiltState) s.clear();
    grSmoothedDb = 0.0f;
    saturationEnvelope[0] = saturationEnvelope[1] = 0.0f;
    for (auto& s : wetTiltState) s.clear();
}

bool QuorvelVCABrommelAudioProcessor::signalStateIsFinite() const noexcept
{
    // A non-finite sample poisons every recursive state it reaches; these are the ones it
    // always reaches within a block (the detector, the gain, the saturation envelopes, the VU).
    return std::isfinite (vcaGain + peakEnvelope + meanSquareEnvelope + grSmoothedDb
                          + saturationEnvelope[0] + saturationEnvelope[1]
                          + inputVuMeanSquare + outputVuMeanSquare + thdCompGain);
}

void QuorvelVCABrommelAudioProcessor::recoverFromNonFiniteInput()
{
    // Without this, one infinite or NaN sample from the host would leave the filters,
    // envelopes and matchers NaN, and the output silent or NaN, until the next prepare.
    clearSignalState();
    makeupMatcher.reset();
    thdMatcher.reset();
    thdCompGain = 1.0f;
    for (auto& os : oversamplers)
        os->reset();
    restartDryPath(); // the bad sample is in the dry history too
    dryDelay.reset();
    snapshotValid = false;
}

//==============================================================================
void QuorvelVCABrommelAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    const int chans = buffer.getNumChannels();

    if (n <= 0 || chans <= 0 || oversamplers[0] == nullptr)
        return;

    float* L = buffer.getWritePointer (0);
    float* R = chans >= 2 ? buffer.getWritePointer (1) : L;

    if (bypassParam != nullptr && static_cast<const juce::AudioProcessorParameter*> (bypassParam)->getValue() >= 0.5f)
    {
        processBypassed (L, R, n, chans);
        return;
    }

    auto bv = readBlockValues();
    primeSmoothers (bv);
    updateMatcherBookkeeping (bv);
    selectOversampler (bv.osIndex);
    dryDelay.setDelay (oversamplers[(size_t) bv.osIndex]->getLatencyInSamples());

    for (auto* b : { &wetBuffer, &preThdBuffer, &dryBuffer })
        if (b->getNumSamples() < n)
            b->setSize (2, n, false, false, true);

    if (bv.thdActive != thdMatcherActive)
    {
        thdMatcherActive = bv.thdActive;
        if (thdMatcherActive)
            thdMatcher.reset();
    }

    const auto sv = saturationValues (bv);

    // At 1x with THD at 0 nothing between the passes changes the wet signal and the dry
    // signal is the input itself: pass 1 also runs the other two, a chunk behind.
    if (bv.osFactor == 1 && bv.thdTarget == 0.0f && thdSmoothed == 0.0f)
    {
        auto output = beginOutput (bv, chans);
        compressorPass (L, R, n, bv, sv, &output);
        endOutput (output, bv);
    }
    else
    {
        compressorPass (L, R, n, bv, sv, nullptr);

        if (bv.thdActive)
            for (int ch = 0; ch < 2; ++ch)
                preThdBuffer.copyFrom (ch, 0, wetBuffer, ch, 0, n);

        oversampledPass (n, bv, sv);
        const auto* mixDry = dryPass (L, R, n, bv);
        outputPass (L, R, mixDry, n, chans, bv);
    }

    if (! signalStateIsFinite())
        recoverFromNonFiniteInput();

    publishMeters (bv);
}

//==============================================================================
void QuorvelVCABrommelAudioProcessor::processBypassed (const float* L, const float* R, int n, int chans)
{
    const float fs = (float) sampleRate;
    const float vuAlpha = 1.0f - onePoleCoeff (0.3f, fs);

    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        peak = std::max ({ peak, std::abs (L[i]), std::abs (R[i]) });
        const float m = chans >= 2 ? (L[i] + R[i]) * 0.5f : L[i];
        inputVuMeanSquare += (m * m - inputVuMeanSquare) * vuAlpha;
        outputVuMeanSquare += (m * m - outputVuMeanSquare) * vuAlpha;
    }

    // A non-finite input sample would otherwise hold the meters at NaN for good; the
    // compressor's own state is frozen while bypassed and never saw it.
    if (! std::isfinite (inputVuMeanSquare + outputVuMeanSquare))
        inputVuMeanSquare = outputVuMeanSquare = 0.0f;

    grSmoothedDb = 0.0f;
    grPeakDb = 0.0f;
    outputPeak = std::max (outputPeak.load(), peak);
    inputVuDb = levelToDb (inputVuMeanSquare);
    outputVuDb = levelToDb (outputVuMeanSquare);

    if (grMeterParam != nullptr && std::abs (lastMeterValue) >= 0.1f)
        sendMeterParameter (0.0f);

    smoothersPrimed = false;
    ++processedBlocks;
}

QuorvelVCABrommelAudioProcessor::BlockValues QuorvelVCABrommelAudioProcessor::readBlockValues()
{
    BlockValues bv;
    const float fs = (float) sampleRate;

    bv.threshold = raw.threshold->load();
    bv.ratio = raw.ratio->load();
    const float attack = raw.attack->load();
    const float release = raw.release->load();
    const float crest = raw.crest->load();
    const float thrust = raw.thrust->load();
    const float gain = raw.gain->load();
    const float mix = raw.mix->load();
    const float thd = raw.thd->load();
    const float output = raw.output->load();
    const float autorelease = raw.autorelease->load();
    const float automakeup = raw.automakeup->load();
    bv.kneeIndex = (int) raw.knee->load();

    bv.kneeWidthDb = bv.kneeIndex == 0 ? 12.0f : (bv.kneeIndex == 1 ? 6.0f : 0.0f);
    bv.makeupTarget = std::pow (10.0f, gain / 20.0f);
    bv.outputTarget = std::pow (10.0f, output / 20.0f);
    bv.mixTarget = mix * 0.01f;
    bv.thdTarget = thd * 0.01f;
    bv.crestAmount = crest * 0.01f;
    bv.tiltAmount = thrust * 0.01f;
    bv.attack = attack;
    bv.release = release;
    bv.crest = crest;
    bv.thrust = thrust;
    bv.attackCoeff = onePoleCoeff (0.001f * attack, fs);
    bv.releaseCoeff = onePoleCoeff (release, fs);
    bv.fastReleaseCoeff = onePoleCoeff (0.04f, fs);
    bv.detectorCoeff = onePoleCoeff (0.01f, fs);
    bv.sidechainTilt = &sidechainTiltDesign.design (bv.tiltAmount, sampleRate);
    bv.grRiseExponent = -1.0f / (0.003f * fs);
    bv.grFallExponent = -1.0f / (0.05f * fs);
    bv.smoothingAlpha = 1.0f - onePoleCoeff (0.03f, fs);
    bv.dualRelease = autorelease > 0.5f;
    bv.autoMakeupOn = automakeup > 0.5f;
    bv.osIndex = juce::jlimit (0, 2, (int) raw.oversampling->load());
    bv.osFactor = 1 << bv.osIndex;
    bv.thdActive = bv.thdTarget > 0.0005f && bv.autoMakeupOn;
    return bv;
}

void QuorvelVCABrommelAudioProcessor::primeSmoothers (const BlockValues& bv)
{
    if (smoothersPrimed)
        return;

    thdSmoothed = bv.thdTarget;
    makeupSmoothed = bv.makeupTarget;
    mixSmoothed = bv.mixTarget;
    outputSmoothed = bv.outputTarget;
    smoothersPrimed = true;
}

void QuorvelVCABrommelAudioProcessor::updateMatcherBookkeeping (const BlockValues& bv)
{
    if (matcherResetRequest.exchange (false))
    {
        makeupMatcher.reset();
        snapshotValid = false;
        matcherDirty = true;
    }

    const std::array<float, 8> current { bv.threshold, bv.ratio, (float) bv.kneeIndex, bv.crest,
                                         bv.thrust, bv.attack, bv.release, bv.dualRelease ? 1.0f : 0.0f };

    bool unchanged = snapshotValid;
    for (size_t k = 0; k < current.size() && unchanged; ++k)
        unchanged = ! (std::abs (current[k] - paramSnapshot[k]) > 1.0e-4f); // NaN counts as unchanged

    if (unchanged)
        return;

    paramSnapshot = current;
    snapshotValid = true;
    makeupMatcher.partialReset();
    matcherDirty = true;
}

void QuorvelVCABrommelAudioProcessor::selectOversampler (int osIndex)
{
    if (osIndex == currentOversampling)
        return;

    currentOversampling = osIndex;
    auto& os = *oversamplers[(size_t) osIndex];
    os.reset();
    restartDryPath();
    dryDelay.reset();
    setLatencySamples (juce::roundToInt (os.getLatencyInSamples()));
}

//==============================================================================
// Pass 1: tilted side-chain, peak/RMS detector, soft-knee gain computer, ballistics.
//
// The block is worked through in chunks: a serial loop runs the tilt and the two
// detector envelopes, the levels in dB and the gain computer's targets follow for the
// whole chunk at once (they depend only on the envelopes), then a serial loop runs the
// ballistics; the meters' gain reduction and the wet signal follow for the whole chunk.
// The gain's ballistics are one long chain of dependent operations from each sample to
// the next, which leaves the processor mostly waiting; work that does not feed the gain
// runs in the same loop, on the previous chunk, to fill that time.
void QuorvelVCABrommelAudioProcessor::compressorPass (float* L, float* R, int n, BlockValues& bv, const SaturationValues& sv,
                                                      OutputState* output)
{
    float* wetL = wetBuffer.getWritePointer (0);
    float* wetR = wetBuffer.getWritePointer (1);

    quorvel::chain::GainComputerValues gc;
    gc.threshold = bv.threshold;
    gc.slope = 1.0f - 1.0f / bv.ratio;
    gc.kneeWidthDb = bv.kneeWidthDb;
    gc.crestAmount = bv.crestAmount;

    const float detectorCoeff = bv.detectorCoeff;
    const float msCoeff = 1.0f - bv.detectorCoeff;
    const float grRiseAlpha = 1.0f - std::exp (bv.grRiseExponent);
    const float grFallAlpha = 1.0f - std::exp (bv.grFallExponent);
    const float makeupTarget = bv.makeupTarget;
    const float smoothingAlpha = bv.smoothingAlpha;
    const float attackCoeff = bv.attackCoeff;
    const float releaseCoeff = bv.releaseCoeff;
    const float fastReleaseCoeff = bv.fastReleaseCoeff;
    const bool dualRelease = bv.dualRelease;
    const float releaseSpan = fastReleaseCoeff - releaseCoeff;
    quorvel::fastmath::ScaledLog2 sixthOfDb (6.0205999f / 6.0f); // 20 log10 (2) / 6
    float blockMaxGrDb = 0.0f;

    quorvel::StereoTilt tilt (*bv.sidechainTilt, sidechainTiltState);
    float peak = peakEnvelope;
    float meanSquare = meanSquareEnvelope;
    float makeup = makeupSmoothed;
    double g = vcaGain;        // the ballistics' state
    float gain = (float) g;    // what everything else reads
    float grSmoothed = grSmoothedDb;

    alignas (16) float makeupAt[chunkSize], peakAt[chunkSize], meanSquareAt[chunkSize];
    alignas (16) float targetDbAt[chunkSize], targetAt[chunkSize], gainAt[chunkSize], grDbAt[chunkSize];
    alignas (16) float reducedL[chunkSize], reducedR[chunkSize];

    // At 1x with THD at 0 (given `output`) the saturation stage changes no sample: only its
    // tilt and envelope states move, driven by the wet signal; and the output stage mixes
    // the wet signal with the input itself. Both then run here, a chunk behind like the
    // meter smoothing, frame by frame.
    const bool laterPassesHere = output != nullptr;
    auto withLaterPassesOrNot = [laterPassesHere] (auto&& f)
    {
        if (laterPassesHere)
            f (std::true_type {});
        else
            f (std::false_type {});
    };
    quorvel::StereoTilt saturationTilt (*sv.wetTilt, wetTiltState);
    quorvel::chain::StereoEnvelope saturationEnvelopes (saturationEnvelope[0], saturationEnvelope[1], sv.attackCoeff, sv.releaseCoeff);
    const auto preGains = quorvel::StereoTilt::frame (satPreGain[0], satPreGain[1]);

    // The previous chunk's work still to do: `pending` samples from `pendingStart`.
    int pending = 0, pendingStart = 0;
    auto catchUp = [&] (int i, auto laterPasses) noexcept
    {
        const float grDb = grDbAt[i];
        grSmoothed += (grDb - grSmoothed) * (grDb > grSmoothed ? grRiseAlpha : grFallAlpha);

        if constexpr (decltype (laterPasses)::value)
        {
            using T = quorvel::StereoTilt;
            const int at = pendingStart + i;
            const auto x = T::frame (wetL[at], wetR[at]);
            saturationEnvelopes.step (T::magnitudes (saturationTilt.process (T::scaled (x, preGains))));

            const float inL = L[at], inR = R[at]; // read before writing: in mono R is L
            float outL, outR;
            output->frame (wetL[at], wetR[at], inL, inR, inL, inR, outL, outR);
            L[at] = outL;
            if (output->stereo)
                R[at] = outR;
        }
    };

    for (int start = 0; start < n; start += chunkSize)
    {
        const int len = std::min (chunkSize, n - start);
        const float* l = L + start;
        const float* r = R + start;

        tilt.processBlock (l, r, len, [&] (int i, float sL, float sR) noexcept
        {
            makeup = quorvel::chain::smoothTowards (makeup, makeupTarget, smoothingAlpha);
            makeupAt[i] = makeup;

            const float det = (std::abs (sL) + std::abs (sR)) * 0.5f + 1.0e-9f;
            peak = std::max (peak * detectorCoeff, det);
            meanSquare += (det * det - meanSquare) * msCoeff;
            peakAt[i] = peak;
            meanSquareAt[i] = meanSquare;
        });

        quorvel::chain::gainTargets (gc, peakAt, meanSquareAt, len, targetDbAt, targetAt);

        // The gain's own recurrence, and alongside it the work left from the previous
        // chunk, which does not feed the gain and so runs while the gain waits for its
        // own chain from one sample to the next.
        withLaterPassesOrNot ([&] (auto laterPasses) noexcept
        {
            for (int i = 0; i < len; ++i)
            {
                const float target = targetAt[i];
                float coeff;
                if (g > (double) target)
                {
                    coeff = attackCoeff;
                }
                else if (dualRelease)
                {
                    // t = (targetDb - 20 log10 (g)) / 6, the recovery still to go in units of
                    // 6 dB. This loop waits for it on every sample, so it uses a log2 of short
                    // latency with the scaling folded in; t only blends two coefficients that
                    // differ by well under 1 %, so its last bits hardly reach the coefficient.
                    const float gClamped = gain > 1.0e-9f ? gain : 1.0e-9f;
                    const float base = targetDbAt[i] * (1.0f / 6.0f) - sixthOfDb.exponentPart (gClamped);
                    float t = base - sixthOfDb.mantissaPart (gClamped);
                    t = t > 0.0f ? t : 0.0f; // written as selects: branches here would be mispredicted
                    t = t < 1.0f ? t : 1.0f;
                    coeff = releaseCoeff + t * releaseSpan;
                }
                else
                {
                    coeff = releaseCoeff;
                }

                g = (double) target + (g - (double) target) * (double) coeff;
                gain = (float) g;
                gainAt[i] = gain;

                if (i < pending)
                    catchUp (i, laterPasses);
            }
            for (int i = len; i < pending; ++i)
                catchUp (i, laterPasses);
        });

        // The meters' reduction four at a time; its smoothing runs during the next chunk.
        blockMaxGrDb = quorvel::chain::gainReductionDb (gainAt, len, grDbAt, blockMaxGrDb);
        pending = len;
        pendingStart = start;

        for (int i = 0; i < len; ++i)
        {
            wetL[start + i] = l[i] * gainAt[i] * makeupAt[i];
            wetR[start + i] = r[i] * gainAt[i] * makeupAt[i];
        }

        if (bv.autoMakeupOn)
        {
            for (int i = 0; i < len; ++i)
            {
                reducedL[i] = l[i] * gainAt[i];
                reducedR[i] = r[i] * gainAt[i];
            }
            makeupMatcher.pushBlock (l, r, reducedL, reducedR, len);
        }
    }

    withLaterPassesOrNot ([&] (auto laterPasses) noexcept
    {
        for (int i = 0; i < pending; ++i)
            catchUp (i, laterPasses);
    });

    if (laterPassesHere)
    {
        saturationTilt.store (wetTiltState);
        saturationEnvelope[0] = saturationEnvelopes.left();
        saturationEnvelope[1] = saturationEnvelopes.right();
    }

    tilt.store (sidechainTiltState);
    peakEnvelope = peak;
    meanSquareEnvelope = meanSquare;
    makeupSmoothed = makeup;
    vcaGain = g;
    grSmoothedDb = grSmoothed;
    bv.blockMaxGrDb = blockMaxGrDb;
}

QuorvelVCABrommelAudioProcessor::SaturationValues QuorvelVCABrommelAudioProcessor::saturationValues (const BlockValues& bv)
{
    const float osRate = (float) bv.osFactor * (float) sampleRate;

    SaturationValues sv;
    sv.wetTilt = &wetTiltDesign.design (bv.tiltAmount, osRate);
    sv.thdTarget = bv.thdTarget;
    sv.thdAlpha = 1.0f - onePoleCoeff (0.03f, osRate);
    sv.attackCoeff = onePoleCoeff (0.0002f, osRate);
    sv.releaseCoeff = onePoleCoeff (0.02f, osRate);
    return sv;
}

//==============================================================================
// Pass 2: up-sample, saturate, down-sample. Runs in pieces no longer than the
// oversamplers were prepared for.
void QuorvelVCABrommelAudioProcessor::oversampledPass (int n, const BlockValues& bv, const SaturationValues& sv)
{
    auto& os = *oversamplers[(size_t) bv.osIndex];

    // Without oversampling the oversampler would only copy the block there and back.
    if (bv.osFactor == 1)
    {
        saturationPass (wetBuffer.getWritePointer (0), wetBuffer.getWritePointer (1), n, sv);
        return;
    }

    for (int start = 0; start < n; start += oversamplerBlockSize)
    {
        const int len = std::min (oversamplerBlockSize, n - start);
        juce::dsp::AudioBlock<float> block (wetBuffer.getArrayOfWritePointers(), 2, (size_t) start, (size_t) len);
        auto up = os.processSamplesUp (block);
        saturationPass (up.getChannelPointer (0), up.getChannelPointer (1), (int) up.getNumSamples(), sv);
        os.processSamplesDown (block);
    }
}

void QuorvelVCABrommelAudioProcessor::saturationPass (float* xL, float* xR, int numSamples, const SaturationValues& sv)
{
    // A serial loop runs the THD smoothing, the tilt and the envelopes; the curve lookups
    // then run over the chunk, and not at all while the THD amount is exactly 0, where
    // they would be multiplied by zero. Once the THD amount has reached its target its
    // update changes nothing, and at 0 the loop needs to keep nothing but the states.
    quorvel::StereoTilt tilt (*sv.wetTilt, wetTiltState);
    quorvel::chain::StereoEnvelope envelope (saturationEnvelope[0], saturationEnvelope[1], sv.attackCoeff, sv.releaseCoeff);
    float thd = thdSmoothed;
    const float thdTarget = sv.thdTarget;
    const float thdAlpha = sv.thdAlpha;

    alignas (16) float thdAt[chunkSize], preL[chunkSize], preR[chunkSize], envLAt[chunkSize], envRAt[chunkSize];

    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const int len = std::min (chunkSize, numSamples - start);
        float* l = xL + start;
        float* r = xR + start;

        for (int j = 0; j < len; ++j)
        {
            preL[j] = satPreGain[0] * l[j];
            preR[j] = satPreGain[1] * r[j];
        }

        if (thd == thdTarget && thd == 0.0f)
        {
            tilt.processBlock (preL, preR, len, [&] (int, quorvel::StereoTilt::Frame t) noexcept
            {
                envelope.step (quorvel::StereoTilt::magnitudes (t));
            });
            continue;
        }

        const bool thdMoving = thd != thdTarget;
        bool anyThd = thd != 0.0f;
        tilt.processBlock (preL, preR, len, [&] (int j, quorvel::StereoTilt::Frame t) noexcept
        {
            if (thdMoving)
            {
                thd = quorvel::chain::smoothTowards (thd, thdTarget, thdAlpha);
                thdAt[j] = thd;
                anyThd |= thd != 0.0f;
            }

            envelope.step (quorvel::StereoTilt::magnitudes (t));
            envLAt[j] = envelope.left();
            envRAt[j] = envelope.right();
        });

        if (! anyThd)
            continue;

        if (! thdMoving)
            std::fill (thdAt, thdAt + len, thd);

        quorvel::chain::saturate ({ l, preL, envLAt, thdAt }, len, l);
        quorvel::chain::saturate ({ r, preR, envRAt, thdAt }, len, r);
    }

    tilt.store (wetTiltState);
    thdSmoothed = thd;
    saturationEnvelope[0] = envelope.left();
    saturationEnvelope[1] = envelope.right();
}

//==============================================================================
// The dry signal of the mix. With oversampling on it takes the same up- and down-filtering
// as the wet signal, in an oversampler of its own on the same pieces of the block with
// nothing in between, so that dry and wet keep one phase response and cannot comb when
// mixed. Returns its two channels, or nullptr where the mix takes the input as it is (no
// oversampling) or takes no dry signal at all.
//
// While the mix sits exactly at 100 % for a whole block, the dry signal is multiplied by
// 0 and its round trip is skipped. The oversampler's filters then fall behind; before they
// are needed again they are reset and run over the inputs they missed (the ring holds the
// latest dryHistoryLength frames since their last reset, far more than they remember),
// which leaves them as if they had run all along, so resuming cannot click.
const float* const* QuorvelVCABrommelAudioProcessor::dryPass (const float* L, const float* R, int n, const BlockValues& bv)
{
    auto* os = dryOversamplers[(size_t) bv.osIndex].get();
    if (os == nullptr)
        return nullptr;

    const bool needed = ! (bv.mixTarget == 1.0f && mixSmoothed == 1.0f);

    if (needed && ! dryPathCurrent)
    {
        // The missed inputs, oldest first, into the scratch, and through the filters there.
        const int oldest = (dryHistoryPosition - dryHistoryFrames + dryHistoryLength) % dryHistoryLength;
        const int firstPart = std::min (dryHistoryFrames, dryHistoryLength - oldest);
        for (int ch = 0; ch < 2; ++ch)
        {
            dryBuffer.copyFrom (ch, 0, dryHistory, ch, oldest, firstPart);
            dryBuffer.copyFrom (ch, firstPart, dryHistory, ch, 0, dryHistoryFrames - firstPart);
        }
        os->reset();
        resampleDry (*os, dryBuffer.getReadPointer (0), dryBuffer.getReadPointer (1), dryHistoryFrames);
    }

    if (needed)
        resampleDry (*os, L, R, n);

    dryPathCurrent = needed;
    rememberDryInput (L, R, n);
    return needed ? dryBuffer.getArrayOfReadPointers() : nullptr;
}

/** The dry signal's filters from rest, with no input missed since: nothing for a later
    catching up to replay. */
void QuorvelVCABrommelAudioProcessor::restartDryPath()
{
    for (auto& os : dryOversamplers)
        if (os != nullptr)
            os->reset();
    dryHistoryFrames = 0;
    dryPathCurrent = true;
}

/** n input frames up and down through the dry oversampler into dryBuffer, in pieces no
    longer than the oversampler was prepared for (the input may be dryBuffer itself). */
void QuorvelVCABrommelAudioProcessor::resampleDry (juce::dsp::Oversampling<float>& os, const float* l, const float* r, int n)
{
    for (int start = 0; start < n; start += oversamplerBlockSize)
    {
        const int len = std::min (oversamplerBlockSize, n - start);
        const float* in[2] = { l + start, r + start };
        os.processSamplesUp (juce::dsp::AudioBlock<const float> (in, 2, (size_t) len));
        juce::dsp::AudioBlock<float> out (dryBuffer.getArrayOfWritePointers(), 2, (size_t) start, (size_t) len);
        os.processSamplesDown (out);
    }
}

void QuorvelVCABrommelAudioProcessor::rememberDryInput (const float* L, const float* R, int n)
{
    const int count = std::min (n, dryHistoryLength);
    for (int k = n - count; k < n; )
    {
        const int len = std::min (n - k, dryHistoryLength - dryHistoryPosition);
        dryHistory.copyFrom (0, dryHistoryPosition, L + k, len);
        dryHistory.copyFrom (1, dryHistoryPosition, R + k, len);
        dryHistoryPosition = (dryHistoryPosition + len) % dryHistoryLength;
        k += len;
    }
    dryHistoryFrames = std::min (dryHistoryFrames + n, dryHistoryLength);
}

//==============================================================================
// Pass 3: THD level compensation, mix with the dry signal, output gain, VU.
QuorvelVCABrommelAudioProcessor::OutputState QuorvelVCABrommelAudioProcessor::beginOutput (const BlockValues& bv, int chans)
{
    OutputState o;
    o.mix = mixSmoothed;
    o.out = outputSmoothed;
    o.comp = thdCompGain;
    o.inVu = inputVuMeanSquare;
    o.outVu = outputVuMeanSquare;
    o.mixTarget = bv.mixTarget;
    o.outputTarget = bv.outputTarget;
    o.compTarget = (bv.thdActive && thdMatcher.isReady()) ? std::pow (10.0f, thdMatcher.getGainDb() / 20.0f) : 1.0f;
    o.smoothingAlpha = bv.smoothingAlpha;
    o.vuAlpha = 1.0f - onePoleCoeff (0.3f, (float) sampleRate);
    o.stereo = chans >= 2;
    return o;
}

void QuorvelVCABrommelAudioProcessor::endOutput (const OutputState& o, BlockValues& bv)
{
    mixSmoothed = o.mix;
    outputSmoothed = o.out;
    thdCompGain = o.comp;
    inputVuMeanSquare = o.inVu;
    outputVuMeanSquare = o.outVu;
    bv.blockOutputPeak = o.peak;
}

void QuorvelVCABrommelAudioProcessor::outputPass (float* L, float* R, const float* const* mixDry, int n, int chans, BlockValues& bv)
{
    auto o = beginOutput (bv, chans);
    const float* wetL = wetBuffer.getReadPointer (0);
    const float* wetR = wetBuffer.getReadPointer (1);
    const float* preL = preThdBuffer.getReadPointer (0);
    const float* preR = preThdBuffer.getReadPointer (1);
    const bool stereo = o.stereo;
    const bool gliding = ! (o.mix == o.mixTarget && o.out == o.outputTarget && o.comp == o.compTarget);

    // The input VU measures the input delayed by the oversampler's latency, a whole number
    // of samples, in time with the output; so does the mix where dryPass gave no dry
    // signal (without oversampling, or with the mix at 100 %, where it is multiplied by
    // 0). Between blocks the delay line holds the last `latency` input samples; within
    // a block the delayed samples are taken from that history and from the block's own
    // input (copied before the output overwrites it), and at the end the line is left
    // holding the block's last `latency` samples, just as a push and pop per sample would
    // leave it (only its internal positions differ, which nothing reads). With no latency
    // the dry signal is the input itself and the line stays empty until a change of
    // oversampling resets it.
    constexpr int maxLatency = 256; // the delay line's maximum
    const int latency = juce::jlimit (0, maxLatency, (int) dryDelay.getDelay());
    alignas (16) float historyL[maxLatency + chunkSize], historyR[maxLatency + chunkSize];

    for (int j = 1; j <= latency; ++j)
    {
        // oldest first: index latency - j holds the input j samples before this block
        historyL[latency - j] = dryDelay.popSample (0, (float) j, false);
        historyR[latency - j] = dryDelay.popSample (1, (float) j, false);
    }

    if (bv.thdActive)
        thdMatcher.pushBlock (preL, preR, wetL, wetR, n);

    for (int start = 0; start < n; start += chunkSize)
    {
        const int len = std::min (chunkSize, n - start);
        float* l = L + start;
        float* r = R + start;
        const float* dryL = l;
        const float* dryR = r;

        if (latency > 0)
        {
            std::copy (l, l + len, historyL + latency);
            std::copy (r, r + len, historyR + latency);
            dryL = historyL; // entry i is the input latency samples before l[i]
            dryR = historyR;
        }
        const float* wl = wetL + start;
        const float* wr = wetR + start;
        const float* ml = mixDry != nullptr ? mixDry[0] + start : dryL;
        const float* mr = mixDry != nullptr ? mixDry[1] + start : dryR;

        // The outputs into chunk arrays first (the input may be the dry signal). While the
        // smoothed values sit at their targets, where their updates change nothing, the
        // mix vectorises and the VU recurrences follow; otherwise frame by frame.
        alignas (16) float outL[chunkSize], outR[chunkSize];
        if (gliding)
        {
            for (int i = 0; i < len; ++i)
                o.frame (wl[i], wr[i], ml[i], mr[i], dryL[i], dryR[i], outL[i], outR[i]);
        }
        else
        {
            alignas (16) float inSquare[chunkSize], outSquare[chunkSize];
            for (int i = 0; i < len; ++i)
            {
                outL[i] = (wl[i] * o.comp * o.mix + ml[i] * (1.0f - o.mix)) * o.out;
                outR[i] = (wr[i] * o.comp * o.mix + mr[i] * (1.0f - o.mix)) * o.out;
            }

            for (int i = 0; i < len; ++i)
            {
                const float vIn = stereo ? (dryL[i] + dryR[i]) * 0.5f : dryL[i];
                const float vOut = stereo ? (outL[i] + outR[i]) * 0.5f : outL[i];
                inSquare[i] = vIn * vIn;
                outSquare[i] = vOut * vOut;
            }

            o.peak = quorvel::chain::peakOf (outL, len, o.peak);
            if (stereo)
                o.peak = quorvel::chain::peakOf (outR, len, o.peak);

            for (int i = 0; i < len; ++i)
            {
                o.inVu += (inSquare[i] - o.inVu) * o.vuAlpha;
                o.outVu += (outSquare[i] - o.outVu) * o.vuAlpha;
            }
        }

        std::copy (outL, outL + len, l);
        if (stereo)
            std::copy (outR, outR + len, r);

        if (latency > 0)
        {
            std::copy (historyL + len, historyL + len + latency, historyL);
            std::copy (historyR + len, historyR + len + latency, historyR);
        }
    }

    if (latency > 0)
    {
        dryDelay.reset();
        dryDelay.setDelay ((float) latency);
        for (int k = 0; k < latency; ++k)
        {
            dryDelay.pushSample (0, historyL[k]);
            dryDelay.pushSample (1, historyR[k]);
            dryDelay.popSample (0);
            dryDelay.popSample (1);
        }
    }

    endOutput (o, bv);
}

void QuorvelVCABrommelAudioProcessor::publishMeters (const BlockValues& bv)
{
    outputPeak = std::max (outputPeak.load(), bv.blockOutputPeak);
    grPeakDb = std::max (grPeakDb.load(), bv.blockMaxGrDb);
    inputVuDb = levelToDb (inputVuMeanSquare);
    outputVuDb = levelToDb (outputVuMeanSquare);

    if (grMeterParam != nullptr && std::abs (grSmoothedDb - lastMeterValue) >= 0.1f)
        sendMeterParameter (grSmoothedDb);
    ++processedBlocks;
}

void QuorvelVCABrommelAudioProcessor::sendMeterParameter (float grDb)
{
    lastMeterValue = grDb;

    // Under LV2 a notified meter would go out as a patch:Set after nearly every block (Ardour
    // warns for each one), so there the value is only stored.
    setValueForHost (*grMeterParam, grMeterParam->convertTo0to1 (grDb));
}
