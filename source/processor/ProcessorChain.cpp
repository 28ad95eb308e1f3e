// prepareToPlay and processBlock: block control and the three passes of one block.

#include "PluginProcessor.h"

#include "dsp/ChainKernels.h"
#include "dsp/FastMath.h"
#include "dsp/StereoTilt.h"

#include <cmath>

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

/** Pass 3's running values for one block (see outputPass), taken from the processor's
    members at its start and handed back at its end. */
struct QuorvelVCABrommelAudioProcessor::OutputState
{
    float mix = 1.0f, output = 1.0f, thdCompensation = 1.0f;
    float mixTarget = 1.0f, outputTarget = 1.0f, thdCompensationTarget = 1.0f;
    float smoothingAlpha = 0.0f, vuAlpha = 0.0f;
    float inputVuMeanSquare = 0.0f, outputVuMeanSquare = 0.0f, peak = 0.0f;
    bool stereo = true;
    /** Some gain is not on its target at the block's start. Otherwise none moves in this
        block: a smoothing step at the target changes nothing. */
    bool gliding = false;

    /** One frame: the wet and the dry signal of the mix and the input for the VU (the input
        delayed in time with the output) give the output. */
    inline void frame (float wetL, float wetR, float dryL, float dryR, float vuL, float vuR, float& outL, float& outR) noexcept
    {
        if (gliding)
        {
            mix = quorvel::chain::smoothTowards (mix, mixTarget, smoothingAlpha);
            output = quorvel::chain::smoothTowards (output, outputTarget, smoothingAlpha);
            thdCompensation = quorvel::chain::smoothTowards (thdCompensation, thdCompensationTarget, vuAlpha);
        }

        outL = mixed (wetL, dryL, thdCompensation, mix, output);
        outR = mixed (wetR, dryR, thdCompensation, mix, output);

        peak = std::max (peak, std::abs (outL));
        if (stereo)
            peak = std::max (peak, std::abs (outR));

        const float vuIn = vuSample (vuL, vuR), vuOut = vuSample (outL, outR);
        inputVuMeanSquare += (vuIn * vuIn - inputVuMeanSquare) * vuAlpha;
        outputVuMeanSquare += (vuOut * vuOut - outputVuMeanSquare) * vuAlpha;
    }

    /** A chunk of frames at the targets: the mix in one loop the compiler vectorises. */
    inline void mixAtTargets (const float* wetL, const float* wetR, const float* dryL, const float* dryR, int len,
                              float* outL, float* outR) const noexcept
    {
        const float compensation = thdCompensation, wetShare = mix, gain = output;
        for (int i = 0; i < len; ++i)
        {
            outL[i] = mixed (wetL[i], dryL[i], compensation, wetShare, gain);
            outR[i] = mixed (wetR[i], dryR[i], compensation, wetShare, gain);
        }
    }

    /** The output peak and the VU levels over a chunk mixed at the targets. */
    inline void measure (const float* vuL, const float* vuR, const float* outL, const float* outR, int len) noexcept
    {
        alignas (16) float inSquare[chunkSize], outSquare[chunkSize];
        for (int i = 0; i < len; ++i)
        {
            const float vuIn = vuSample (vuL[i], vuR[i]), vuOut = vuSample (outL[i], outR[i]);
            inSquare[i] = vuIn * vuIn;
            outSquare[i] = vuOut * vuOut;
        }

        peak = quorvel::chain::peakOf (outL, len, peak);
        if (stereo)
            peak = quorvel::chain::peakOf (outR, len, peak);

        for (int i = 0; i < len; ++i)
        {
            inputVuMeanSquare += (inSquare[i] - inputVuMeanSquare) * vuAlpha;
            outputVuMeanSquare += (outSquare[i] - outputVuMeanSquare) * vuAlpha;
        }
    }

private:
    static inline float mixed (float wet, float dry, float compensation, float wetShare, float gain) noexcept
    {
        return (wet * compensation * wetShare + dry * (1.0f - wetShare)) * gain;
    }

    /** What the VU measures of a frame: the mean of the two sides, or the one channel. */
    inline float vuSample (float left, float right) const noexcept { return stereo ? (left + right) * 0.5f : left; }
};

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

    auto blockValues = readBlockValues();
    primeSmoothers (blockValues);
    updateMatcherBookkeeping (blockValues);
    selectOversampler (blockValues.osIndex);
    dryDelay.setDelay (oversamplers[(size_t) blockValues.osIndex]->getLatencyInSamples());

    for (auto* b : { &wetBuffer, &preThdBuffer, &dryBuffer })
        if (b->getNumSamples() < n)
            b->setSize (2, n, false, false, true);

    if (blockValues.thdActive != thdMatcherActive)
    {
        thdMatcherActive = blockValues.thdActive;
        if (thdMatcherActive)
            thdMatcher.reset();
    }

    const auto saturation = saturationValues (blockValues);

    // At 1x with THD at 0 nothing between the passes changes the wet signal and the dry
    // signal is the input itself: pass 1 also runs the other two, a chunk behind.
    if (blockValues.osFactor == 1 && blockValues.thdTarget == 0.0f && thdSmoothed == 0.0f)
    {
        auto output = beginOutput (blockValues, chans);
        interleavedPasses (L, R, n, blockValues, saturation, output);
        endOutput (output, blockValues);
    }
    else
    {
        compressorPass (L, R, n, blockValues);

        if (blockValues.thdActive)
            for (int ch = 0; ch < 2; ++ch)
                preThdBuffer.copyFrom (ch, 0, wetBuffer, ch, 0, n);

        oversampledPass (n, blockValues, saturation);
        const auto* mixDry = dryPass (L, R, n, blockValues);
        outputPass (L, R, mixDry, n, chans, blockValues);
    }

    if (! signalStateIsFinite())
        recoverFromNonFiniteInput();

    publishMeters (blockValues);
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
    BlockValues blockValues;
    const float fs = (float) sampleRate;

    blockValues.threshold = raw.threshold->load();
    blockValues.ratio = raw.ratio->load();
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
    blockValues.kneeIndex = (int) raw.knee->load();

    blockValues.kneeWidthDb = blockValues.kneeIndex == 0 ? 12.0f : (blockValues.kneeIndex == 1 ? 6.0f : 0.0f);
    blockValues.makeupTarget = std::pow (10.0f, gain / 20.0f);
    blockValues.outputTarget = std::pow (10.0f, output / 20.0f);
    blockValues.mixTarget = mix * 0.01f;
    blockValues.thdTarget = thd * 0.01f;
    blockValues.crestAmount = crest * 0.01f;
    blockValues.tiltAmount = thrust * 0.01f;
    blockValues.attack = attack;
    blockValues.release = release;
    blockValues.crest = crest;
    blockValues.thrust = thrust;
    blockValues.attackCoeff = onePoleCoeff (0.001f * attack, fs);
    blockValues.releaseCoeff = onePoleCoeff (release, fs);
    blockValues.fastReleaseCoeff = onePoleCoeff (0.04f, fs);
    blockValues.detectorCoeff = onePoleCoeff (0.01f, fs);
    blockValues.sidechainTilt = &sidechainTiltDesign.design (blockValues.tiltAmount, sampleRate);
    blockValues.grRiseExponent = -1.0f / (0.003f * fs);
    blockValues.grFallExponent = -1.0f / (0.05f * fs);
    blockValues.smoothingAlpha = 1.0f - onePoleCoeff (0.03f, fs);
    blockValues.dualRelease = autorelease > 0.5f;
    blockValues.autoMakeupOn = automakeup > 0.5f;
    blockValues.osIndex = juce::jlimit (0, 2, (int) raw.oversampling->load());
    blockValues.osFactor = 1 << blockValues.osIndex;
    blockValues.thdActive = blockValues.thdTarget > 0.0005f && blockValues.autoMakeupOn;
    return blockValues;
}

void QuorvelVCABrommelAudioProcessor::primeSmoothers (const BlockValues& blockValues)
{
    if (smoothersPrimed)
        return;

    thdSmoothed = blockValues.thdTarget;
    makeupSmoothed = blockValues.makeupTarget;
    mixSmoothed = blockValues.mixTarget;
    outputSmoothed = blockValues.outputTarget;
    smoothersPrimed = true;
}

void QuorvelVCABrommelAudioProcessor::updateMatcherBookkeeping (const BlockValues& blockValues)
{
    if (matcherResetRequest.exchange (false))
    {
        makeupMatcher.reset();
        snapshotValid = false;
        matcherDirty = true;
    }

    const std::array<float, 8> current { blockValues.threshold, blockValues.ratio, (float) blockValues.kneeIndex, blockValues.crest,
                                         blockValues.thrust, blockValues.attack, blockValues.release, blockValues.dualRelease ? 1.0f : 0.0f };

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
// Pass 1: the compressor core at the host's rate.
namespace
{
    /** The detector's two envelopes of the tilted side-chain's level: a peak that jumps up
        at once and decays with the detector's coefficient, and a mean square averaged with it. */
    struct Detector
    {
        float peak, meanSquare;
        const float coeff, meanSquareCoeff;

        inline void step (float sideLeft, float sideRight) noexcept
        {
            const float level = (std::abs (sideLeft) + std::abs (sideRight)) * 0.5f + 1.0e-9f;
            peak = std::max (peak * coeff, level);
            meanSquare += (level * level - meanSquare) * meanSquareCoeff;
        }
    };

    /** The gain's attack and release. The state is a double: near unity a long release's
        step is far below a float's resolution, and a float gain would stall short of 1. */
    class Ballistics
    {
    public:
        Ballistics (double gainState, float attack, float release, float fastRelease, bool dual) noexcept
            : gain (gainState), gainAsFloat ((float) gainState), attackCoeff (attack), releaseCoeff (release),
              releaseSpan (fastRelease - release), dualRelease (dual)
        {}

        /** One frame towards the gain computer's target; gives the gain as the chain applies
            it, in float. */
        inline float step (float target, float targetDb) noexcept
        {
            float coeff;
            if (gain > (double) target)
                coeff = attackCoeff;
            else if (dualRelease)
                coeff = releaseCoeff + fastReleaseShare (targetDb) * releaseSpan;
            else
                coeff = releaseCoeff;

            gain = (double) target + (gain - (double) target) * (double) coeff;
            gainAsFloat = (float) gain;
            return gainAsFloat;
        }

        double state() const noexcept { return gain; }

    private:
        /** The recovery still to go, (targetDb - 20 log10 (gain)) / 6, limited to 0..1. Every
            frame waits for it, hence the short log2; its last bits barely move the blend. */
        inline float fastReleaseShare (float targetDb) noexcept
        {
            const float clamped = gainAsFloat > 1.0e-9f ? gainAsFloat : 1.0e-9f;
            const float withoutMantissa = targetDb * (1.0f / 6.0f) - sixthOfDb.exponentPart (clamped);
            float share = withoutMantissa - sixthOfDb.mantissaPart (clamped);
            share = share > 0.0f ? share : 0.0f;
            return share < 1.0f ? share : 1.0f;
        }

        double gain;
        float gainAsFloat;
        const float attackCoeff, releaseCoeff, releaseSpan;
        const bool dualRelease;
        quorvel::fastmath::ScaledLog2 sixthOfDb { 6.0205999f / 6.0f }; // 20 log10 (2) / 6
    };

    /** The gain reduction for the host's meter, rising with one coefficient and falling
        with the other. */
    struct ReductionMeter
    {
        float smoothedDb;
        const float riseAlpha, fallAlpha;

        inline void step (float grDb) noexcept
        {
            smoothedDb += (grDb - smoothedDb) * (grDb > smoothedDb ? riseAlpha : fallAlpha);
        }
    };
}

// Pass 1, a chunk of frames at a time. The ballistics are a recursion, each frame waiting for
// the one before, so work on the chunk before, whose gains are known by then, fills that wait
// in the same loop: its meter smoothing, and `alsoBehind (frame)` for each of its frames.
template <typename AlsoBehind>
void QuorvelVCABrommelAudioProcessor::compressorChunks (float* L, float* R, int n, BlockValues& blockValues,
                                                        AlsoBehind&& alsoBehind)
{
    float* wetL = wetBuffer.getWritePointer (0);
    float* wetR = wetBuffer.getWritePointer (1);

    const float makeupTarget = blockValues.makeupTarget;
    const float smoothingAlpha = blockValues.smoothingAlpha;
    float makeup = makeupSmoothed;
    quorvel::StereoTilt sidechain (*blockValues.sidechainTilt, sidechainTiltState);
    Detector detector { peakEnvelope, meanSquareEnvelope, blockValues.detectorCoeff, 1.0f - blockValues.detectorCoeff };
    const quorvel::chain::GainComputerValues gainComputer { blockValues.threshold, 1.0f - 1.0f / blockValues.ratio,
                                                            blockValues.kneeWidthDb, blockValues.crestAmount };
    Ballistics ballistics (vcaGain, blockValues.attackCoeff, blockValues.releaseCoeff, blockValues.fastReleaseCoeff,
                           blockValues.dualRelease);
    ReductionMeter meter { grSmoothedDb, 1.0f - std::exp (blockValues.grRiseExponent), 1.0f - std::exp (blockValues.grFallExponent) };
    float blockMaxGrDb = 0.0f;

    alignas (16) float makeupAt[chunkSize], peakAt[chunkSize], meanSquareAt[chunkSize];
    alignas (16) float targetDbAt[chunkSize], targetAt[chunkSize], gainAt[chunkSize], grDbAt[chunkSize];
    alignas (16) float reducedL[chunkSize], reducedR[chunkSize];

    // The chunk before, whose work is still to run.
    int behindStart = 0, behindLength = 0;
    auto frameBehind = [&] (int i) noexcept
    {
        meter.step (grDbAt[i]);
        alsoBehind (behindStart + i);
    };

    // The gain's ballistics over `len` frames, with the chunk before alongside.
    auto ballisticsBesideChunkBehind = [&] (int len) noexcept
    {
        for (int i = 0; i < len; ++i)
        {
            gainAt[i] = ballistics.step (targetAt[i], targetDbAt[i]);
            if (i < behindLength)
                frameBehind (i);
        }
        for (int i = len; i < behindLength; ++i)
            frameBehind (i);
    };

    for (int start = 0; start < n; start += chunkSize)
    {
        const int len = std::min (chunkSize, n - start);
        const float* l = L + start;
        const float* r = R + start;

        // Makeup smoothing, side-chain tilt and detector, frame by frame.
        sidechain.processBlock (l, r, len, [&] (int i, float sideLeft, float sideRight) noexcept
        {
            makeup = quorvel::chain::smoothTowards (makeup, makeupTarget, smoothingAlpha);
            makeupAt[i] = makeup;
            detector.step (sideLeft, sideRight);
            peakAt[i] = detector.peak;
            meanSquareAt[i] = detector.meanSquare;
        });

        // Levels in dB and the gain computer's targets, over the chunk.
        quorvel::chain::gainTargets (gainComputer, peakAt, meanSquareAt, len, targetDbAt, targetAt);

        ballisticsBesideChunkBehind (len);

        // The meters' reduction over the chunk; its smoothing runs with the next chunk.
        blockMaxGrDb = quorvel::chain::gainReductionDb (gainAt, len, grDbAt, blockMaxGrDb);
        behindStart = start;
        behindLength = len;

        // The makeup matcher compares the input with the gain-reduced signal before makeup.
        if (blockValues.autoMakeupOn)
        {
            for (int i = 0; i < len; ++i)
            {
                reducedL[i] = l[i] * gainAt[i];
                reducedR[i] = r[i] * gainAt[i];
            }
            makeupMatcher.pushBlock (l, r, reducedL, reducedR, len);
        }

        // The wet signal: the input (not the side-chain) times the gain and the makeup.
        for (int i = 0; i < len; ++i)
        {
            wetL[start + i] = l[i] * gainAt[i] * makeupAt[i];
            wetR[start + i] = r[i] * gainAt[i] * makeupAt[i];
        }
    }

    ballisticsBesideChunkBehind (0); // no frames left, only the last chunk's behind

    makeupSmoothed = makeup;
    sidechain.store (sidechainTiltState);
    peakEnvelope = detector.peak;
    meanSquareEnvelope = detector.meanSquare;
    vcaGain = ballistics.state();
    grSmoothedDb = meter.smoothedDb;
    blockValues.blockMaxGrDb = blockMaxGrDb;
}

void QuorvelVCABrommelAudioProcessor::compressorPass (float* L, float* R, int n, BlockValues& blockValues)
{
    compressorChunks (L, R, n, blockValues, [] (int) noexcept {});
}

// At 1x with THD at 0 (see processBlock) passes 2 and 3 need only a frame's wet and input
// samples: they run inside pass 1, a chunk behind, in the waits of its ballistics, instead of
// in trips of their own through the block.
void QuorvelVCABrommelAudioProcessor::interleavedPasses (float* L, float* R, int n, BlockValues& blockValues,
                                                         const SaturationValues& saturation, OutputState& output)
{
    const float* wetL = wetBuffer.getReadPointer (0);
    const float* wetR = wetBuffer.getReadPointer (1);

    quorvel::StereoTilt saturationTilt (*saturation.wetTilt, wetTiltState);
    quorvel::chain::StereoEnvelope saturationEnvelopes (saturationEnvelope[0], saturationEnvelope[1],
                                                        saturation.attackCoeff, saturation.releaseCoeff);
    const auto preGains = quorvel::StereoTilt::frame (satPreGain[0], satPreGain[1]);

    compressorChunks (L, R, n, blockValues, [&] (int at) noexcept
    {
        using Tilt = quorvel::StereoTilt;
        const auto tilted = saturationTilt.process (Tilt::scaled (Tilt::frame (wetL[at], wetR[at]), preGains));
        saturationEnvelopes.step (Tilt::magnitudes (tilted));

        const float inL = L[at], inR = R[at]; // read before writing: in mono R is L
        float outL, outR;
        output.frame (wetL[at], wetR[at], inL, inR, inL, inR, outL, outR);
        L[at] = outL;
        if (output.stereo)
            R[at] = outR;
    });

    saturationTilt.store (wetTiltState);
    saturationEnvelope[0] = saturationEnvelopes.left();
    saturationEnvelope[1] = saturationEnvelopes.right();
}

QuorvelVCABrommelAudioProcessor::SaturationValues QuorvelVCABrommelAudioProcessor::saturationValues (const BlockValues& blockValues)
{
    const float osRate = (float) blockValues.osFactor * (float) sampleRate;

    SaturationValues saturation;
    saturation.wetTilt = &wetTiltDesign.design (blockValues.tiltAmount, osRate);
    saturation.thdTarget = blockValues.thdTarget;
    saturation.thdAlpha = 1.0f - onePoleCoeff (0.03f, osRate);
    saturation.attackCoeff = onePoleCoeff (0.0002f, osRate);
    saturation.releaseCoeff = onePoleCoeff (0.02f, osRate);
    return saturation;
}

//==============================================================================
// Pass 2: up-sample, saturate, down-sample. Runs in pieces no longer than the
// oversamplers were prepared for.
void QuorvelVCABrommelAudioProcessor::oversampledPass (int n, const BlockValues& blockValues, const SaturationValues& saturation)
{
    auto& os = *oversamplers[(size_t) blockValues.osIndex];

    // Without oversampling the oversampler would only copy the block there and back.
    if (blockValues.osFactor == 1)
    {
        saturationPass (wetBuffer.getWritePointer (0), wetBuffer.getWritePointer (1), n, saturation);
        return;
    }

    for (int start = 0; start < n; start += oversamplerBlockSize)
    {
        const int len = std::min (oversamplerBlockSize, n - start);
        juce::dsp::AudioBlock<float> block (wetBuffer.getArrayOfWritePointers(), 2, (size_t) start, (size_t) len);
        auto up = os.processSamplesUp (block);
        saturationPass (up.getChannelPointer (0), up.getChannelPointer (1), (int) up.getNumSamples(), saturation);
        os.processSamplesDown (block);
    }
}

void QuorvelVCABrommelAudioProcessor::saturationPass (float* xL, float* xR, int numSamples, const SaturationValues& saturation)
{
    // A serial loop runs the THD smoothing, the tilt and the envelopes; the curve lookups
    // then run over the chunk, and not at all while the THD amount is exactly 0, where
    // they would be multiplied by zero. Once the THD amount has reached its target its
    // update changes nothing, and at 0 the loop needs to keep nothing but the states.
    quorvel::StereoTilt tilt (*saturation.wetTilt, wetTiltState);
    quorvel::chain::StereoEnvelope envelope (saturationEnvelope[0], saturationEnvelope[1], saturation.attackCoeff, saturation.releaseCoeff);
    float thd = thdSmoothed;
    const float thdTarget = saturation.thdTarget;
    const float thdAlpha = saturation.thdAlpha;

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
const float* const* QuorvelVCABrommelAudioProcessor::dryPass (const float* L, const float* R, int n, const BlockValues& blockValues)
{
    auto* os = dryOversamplers[(size_t) blockValues.osIndex].get();
    if (os == nullptr)
        return nullptr;

    const bool needed = ! (blockValues.mixTarget == 1.0f && mixSmoothed == 1.0f);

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
// Pass 3: the dry signal in time with the wet one, the THD stage's level compensation,
// the mix, the output gain, the output peak and the VU levels.

namespace
{
    using DryDelayLine = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None>;

    /** The input delayed by the oversampler's whole-sample latency, chunk by chunk: the delay
        line's history, then the chunk's input copied before the output overwrites it. The line
        is left holding what a push and pop per sample would leave in it. */
    class DelayedInput
    {
    public:
        explicit DelayedInput (DryDelayLine& line) noexcept
            : latency (juce::jlimit (0, maxLatency, (int) line.getDelay()))
        {
            for (int j = 1; j <= latency; ++j)
            {
                // oldest first: index latency - j holds the input j samples before this block
                historyL[latency - j] = line.popSample (0, (float) j, false);
                historyR[latency - j] = line.popSample (1, (float) j, false);
            }
        }

        /** The delayed input for the chunk whose input is l and r; valid until advance(). */
        void chunk (const float* l, const float* r, int len, const float*& delayedL, const float*& delayedR) noexcept
        {
            if (latency == 0)
            {
                delayedL = l;
                delayedR = r;
                return;
            }
            std::copy (l, l + len, historyL + latency);
            std::copy (r, r + len, historyR + latency);
            delayedL = historyL;
            delayedR = historyR;
        }

        void advance (int len) noexcept
        {
            if (latency == 0)
                return;
            std::copy (historyL + len, historyL + len + latency, historyL);
            std::copy (historyR + len, historyR + len + latency, historyR);
        }

        /** Leaves the line holding the block's last `latency` inputs. Without latency the
            line stays empty until a change of oversampling resets it. */
        void storeInto (DryDelayLine& line) const noexcept
        {
            if (latency == 0)
                return;
            line.reset();
            line.setDelay ((float) latency);
            for (int k = 0; k < latency; ++k)
            {
                line.pushSample (0, historyL[k]);
                line.pushSample (1, historyR[k]);
                line.popSample (0);
                line.popSample (1);
            }
        }

    private:
        static constexpr int maxLatency = 256; // the delay line's maximum
        const int latency;
        alignas (16) float historyL[maxLatency + chunkSize], historyR[maxLatency + chunkSize];
    };
}

QuorvelVCABrommelAudioProcessor::OutputState QuorvelVCABrommelAudioProcessor::beginOutput (const BlockValues& blockValues, int chans)
{
    OutputState state;
    state.mix = mixSmoothed;
    state.output = outputSmoothed;
    state.thdCompensation = thdCompGain;
    state.mixTarget = blockValues.mixTarget;
    state.outputTarget = blockValues.outputTarget;
    state.thdCompensationTarget = (blockValues.thdActive && thdMatcher.isReady())
                                      ? std::pow (10.0f, thdMatcher.getGainDb() / 20.0f) : 1.0f;
    state.smoothingAlpha = blockValues.smoothingAlpha;
    state.vuAlpha = 1.0f - onePoleCoeff (0.3f, (float) sampleRate);
    state.inputVuMeanSquare = inputVuMeanSquare;
    state.outputVuMeanSquare = outputVuMeanSquare;
    state.stereo = chans >= 2;
    state.gliding = ! (state.mix == state.mixTarget && state.output == state.outputTarget
                       && state.thdCompensation == state.thdCompensationTarget);
    return state;
}

void QuorvelVCABrommelAudioProcessor::endOutput (const OutputState& state, BlockValues& blockValues)
{
    mixSmoothed = state.mix;
    outputSmoothed = state.output;
    thdCompGain = state.thdCompensation;
    inputVuMeanSquare = state.inputVuMeanSquare;
    outputVuMeanSquare = state.outputVuMeanSquare;
    blockValues.blockOutputPeak = state.peak;
}

// `filteredDry` is the dry signal through the oversampling filters (dryPass), or nullptr
// where the mix takes the delayed input itself.
void QuorvelVCABrommelAudioProcessor::outputPass (float* L, float* R, const float* const* filteredDry, int n, int chans,
                                                  BlockValues& blockValues)
{
    auto state = beginOutput (blockValues, chans);
    const float* wetL = wetBuffer.getReadPointer (0);
    const float* wetR = wetBuffer.getReadPointer (1);
    DelayedInput delayedInput (dryDelay);

    // The THD stage's matcher compares the wet signal before and after the stage.
    if (blockValues.thdActive)
        thdMatcher.pushBlock (preThdBuffer.getReadPointer (0), preThdBuffer.getReadPointer (1), wetL, wetR, n);

    for (int start = 0; start < n; start += chunkSize)
    {
        const int len = std::min (chunkSize, n - start);
        float* l = L + start;
        float* r = R + start;
        const float* delayedL;
        const float* delayedR;
        delayedInput.chunk (l, r, len, delayedL, delayedR);
        const float* dryL = filteredDry != nullptr ? filteredDry[0] + start : delayedL;
        const float* dryR = filteredDry != nullptr ? filteredDry[1] + start : delayedR;

        // Into chunk arrays first: the host's buffer may be the dry signal.
        alignas (16) float outL[chunkSize], outR[chunkSize];
        if (state.gliding)
        {
            for (int i = 0; i < len; ++i)
                state.frame (wetL[start + i], wetR[start + i], dryL[i], dryR[i], delayedL[i], delayedR[i], outL[i], outR[i]);
        }
        else
        {
            state.mixAtTargets (wetL + start, wetR + start, dryL, dryR, len, outL, outR);
            state.measure (delayedL, delayedR, outL, outR, len);
        }

        std::copy (outL, outL + len, l);
        if (state.stereo)
            std::copy (outR, outR + len, r);

        delayedInput.advance (len);
    }

    delayedInput.storeInto (dryDelay);
    endOutput (state, blockValues);
}

void QuorvelVCABrommelAudioProcessor::publishMeters (const BlockValues& blockValues)
{
    outputPeak = std::max (outputPeak.load(), blockValues.blockOutputPeak);
    grPeakDb = std::max (grPeakDb.load(), blockValues.blockMaxGrDb);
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
