#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "dsp/LoudnessMatcher.h"
#include "dsp/TiltFilter.h"

/** A string that the host's state calls and the message thread both touch.
    Neither of them is the audio thread, so a plain mutex is fine here. */
class SharedString
{
public:
    explicit SharedString (juce::String initial) : value (std::move (initial)) {}

    juce::String get() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return value;
    }

    void set (const juce::String& newValue)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        value = newValue;
    }

    SharedString& operator= (const juce::String& newValue) { set (newValue); return *this; }

private:
    mutable std::mutex mutex;
    juce::String value;
};

/** Keeps the message thread out of its callbacks while an object is taken apart on another
    thread. Some wrappers (JUCE's LV2 client among them) delete the processor on the host's
    thread while their own message thread goes on running the processor's timer and the
    value-tree state's, which write into the tree and the undo history. */
class MessageThreadHold
{
public:
    /** How hold() ended. */
    enum class Outcome
    {
        notNeeded,   // on the message thread, or no message manager exists
        held,        // the message thread is held until this object is destroyed
        loopStopped, // the dispatch loop had been told to stop: nothing can reach it any more
        timedOut     // maxWaitMs passed without the message thread coming by
    };

    /** Off the message thread: waits until the message thread is between callbacks and keeps
        it there until this object is destroyed. On the message thread, or when no message loop
        runs, there is nothing to wait for.

        The wait ends after maxWaitMs without the hold, or at once when the dispatch loop has
        already been told to stop (JUCE then posts nothing to it): a message thread that has not
        come by then is blocked (it may be waiting for this very thread), gone, or busy with work
        that is not ours. The caller stops its
        timers first, so that nothing of its own can start on the message thread meanwhile. */
    Outcome hold (int maxWaitMs = defaultMaxWaitMs);

    static constexpr int defaultMaxWaitMs = 2000;

private:
    std::unique_ptr<juce::MessageManager::Lock> lock;
};

class QuorvelVCABrommelAudioProcessor : public juce::AudioProcessor,
                                        private juce::Timer
{
public:
    QuorvelVCABrommelAudioProcessor();
    ~QuorvelVCABrommelAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    /** Reached only when a wrapper bypasses the processor itself (the LV2 host's enabled
        port, see getBypassParameter): the same bypass path as the "bypass" parameter. */
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;

    void getStateInformation (juce::MemoryBlock&) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout&) const override;

    /** Switches between the A and B snapshots of the state. Message thread only. */
    void toggleAB();

    /** The user's preset folder, created when nothing exists at its path. */
    juce::File getPresetDirectory() const;

    /** Under LV2, has the host told every parameter's current value (the meter's excepted):
        JUCE's LV2 client answers no patch:Get, so a host knows only the values the plug-in
        sends. Called once the plug-in is prepared and after each state restore, preset load
        and A/B switch. Does nothing under other wrappers, which tell their hosts themselves. */
    void announceParametersToHost();

    /** Whether a change of this parameter is told to the host: always, except for the
        read-only gain-reduction meter under LV2. JUCE's LV2 client sends every parameter it
        hears of as a patch:Set, which LV2 hosts expect only for properties they may write;
        there the meter's value is only stored, for the editor. */
    bool hostHearsOf (const juce::AudioProcessorParameter& parameter) const noexcept;

    /** Sets a parameter's normalised value, telling the host when it hears of the parameter
        (see hostHearsOf) and only storing it otherwise. */
    void setValueForHost (juce::AudioProcessorParameter& parameter, float newValue);

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Reads a stored "PARAMETERS" tree from a state block's text or a preset file's bytes,
        as quorvel::parseStoredXml reads text. Gives an invalid tree for text that it refuses,
        whose root has another tag, or that would go past its bounds once saved. Every
        parameter of the value-tree state comes out with a finite "value": its default where
        the text has none. */
    juce::ValueTree readStoredState (const char* data, int numBytes);

    /** The largest preset file that is read; ours are about 2 KB. */
    static constexpr juce::int64 maxPresetFileBytes = 1 << 20;

    /** Whether a file is one that readPresetFile reads: a regular file, or a link to one, of
        at most maxPresetFileBytes. A FIFO, a device or a folder is not; nothing is opened. */
    static bool isReadablePresetFile (const juce::File& file);

    /** The stored state in a preset file, read with readStoredState; an invalid tree when the
        file is not one that isReadablePresetFile takes (also when it has become another since),
        cannot be read or holds no state. Never waits on what the file is. */
    juce::ValueTree readPresetFile (const juce::File& file);

    //==============================================================================
    // Members, in construction order.
    /** Taken by the destructor; declared first, so it lets go only once every later member
        is gone. */
    MessageThreadHold messageThreadHold;
    juce::UndoManager undoManager { 30000, 30 };
    juce::AudioProcessorValueTreeState apvts;

    std::atomic<float> outputPeak { 0.0f };
    std::atomic<float> grPeakDb { 0.0f };
    std::atomic<float> inputVuDb { -60.0f };
    std::atomic<float> outputVuDb { -60.0f };
    std::atomic<int> vuSource { 0 };
    std::atomic<bool> autoMakeupAdapting { false };
    /** Blocks processed so far, bypassed ones included, counted after each block's meters
        are out: the editor tells a poll that found no new block from a quiet one by it. */
    std::atomic<juce::uint32> processedBlocks { 0 };

private:
    friend struct ProcessorTestAccess;
    friend class BrommelHostLayer;

    std::array<std::unique_ptr<juce::dsp::Oversampling<float>>, 3> oversamplers;
    int currentOversampling = 0;
    juce::AudioBuffer<float> wetBuffer;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None> dryDelay { 256 };
    /** The 2x and 4x oversamplers of the dry signal ([0] stays empty: without oversampling
        the dry signal is the input itself), built like `oversamplers` so that the dry and
        the wet signal share one phase response. */
    std::array<std::unique_ptr<juce::dsp::Oversampling<float>>, 3> dryOversamplers;
    juce::AudioBuffer<float> dryBuffer;   // the dry signal after the oversampling filters
    juce::AudioBuffer<float> dryHistory;  // the latest inputs, a ring of dryHistoryLength frames
    int dryHistoryPosition = 0;           // where the next input frame goes
    int dryHistoryFrames = 0;             // inputs held since the dry oversampler's reset
    bool dryPathCurrent = true;           // the dry oversampler has seen every input since then
    /** Double, so that a release step near unity, far below a float's resolution there,
        still moves it: in float the gain would stall short of 1 after long releases.
        Everything that reads it takes it rounded to float. */
    double vcaGain = 1.0;
    float peakEnvelope = 0.0f;
    float meanSquareEnvelope = 0.0f;
    quorvel::TiltState sidechainTiltState[2];
    float grSmoothedDb = 0.0f;
    float saturationEnvelope[2] { 0.0f, 0.0f };
    quorvel::TiltState wetTiltState[2];
    float thdSmoothed = 0.0f;
    float makeupSmoothed = 1.0f;
    float mixSmoothed = 1.0f;
    float outputSmoothed = 1.0f;
    bool smoothersPrimed = false;
    float inputVuMeanSquare = 0.0f;
    float outputVuMeanSquare = 0.0f;
    quorvel::LoudnessMatcher makeupMatcher;

public:
    std::atomic<bool> matcherResetRequest { false };

private:
    std::atomic<bool> matcherDirty { false };
    std::atomic<bool> makeupSettled { false };
    bool lastAutoMakeup = false;
    bool timerPrimed = false;
    int lastAcceptedCount = -1;
    int stallTicks = 0;
    std::array<float, 8> paramSnapshot {};
    bool snapshotValid = false;
    quorvel::LoudnessMatcher thdMatcher;
    juce::AudioBuffer<float> preThdBuffer;
    float thdCompGain = 1.0f;
    bool thdMatcherActive = false;

public:
    juce::ValueTree slotA;
    juce::ValueTree slotB;
    int abSlot = 0;
    SharedString currentPresetName { "Default" };

private:
    juce::AudioParameterBool* bypassParam = nullptr;
    juce::AudioParameterFloat* grMeterParam = nullptr;
    float lastMeterValue = -1.0f;
    double sampleRate = 44100.0;

    //==============================================================================
    /** Raw parameter values, looked up once so the audio thread never searches by ID. */
    struct RawParameters
    {
        std::atomic<float>* threshold = nullptr;
        std::atomic<float>* ratio = nullptr;
        std::atomic<float>* attack = nullptr;
        std::atomic<float>* release = nullptr;
        std::atomic<float>* crest = nullptr;
        std::atomic<float>* thrust = nullptr;
        std::atomic<float>* gain = nullptr;
        std::atomic<float>* mix = nullptr;
        std::atomic<float>* thd = nullptr;
        std::atomic<float>* output = nullptr;
        std::atomic<float>* autorelease = nullptr;
        std::atomic<float>* automakeup = nullptr;
        std::atomic<float>* knee = nullptr;
        std::atomic<float>* oversampling = nullptr;
    };
    RawParameters raw;

    /** Values shared by the passes of one block, computed once per block. */
    struct BlockValues
    {
        float threshold = 0.0f, ratio = 1.0f, attack = 0.0f, release = 0.0f, crest = 0.0f, thrust = 0.0f;
        int kneeIndex = 0;
        float kneeWidthDb = 0.0f;
        float makeupTarget = 1.0f, outputTarget = 1.0f;
        float mixTarget = 1.0f, thdTarget = 0.0f, crestAmount = 0.0f, tiltAmount = 0.0f;
        float attackCoeff = 0.0f, releaseCoeff = 0.0f, fastReleaseCoeff = 0.0f, detectorCoeff = 0.0f;
        const quorvel::TiltCoeffs* sidechainTilt = nullptr;
        float grRiseExponent = 0.0f, grFallExponent = 0.0f;
        float smoothingAlpha = 0.0f;
        bool dualRelease = false, autoMakeupOn = false;
        int osIndex = 0, osFactor = 1;
        bool thdActive = false;

        // Results handed from one pass to the next.
        float blockMaxGrDb = 0.0f;
        float blockOutputPeak = 0.0f;
    };

    /** Values of the saturation stage, designed for the oversampled rate. */
    struct SaturationValues
    {
        const quorvel::TiltCoeffs* wetTilt = nullptr;
        float thdTarget = 0.0f, thdAlpha = 0.0f, attackCoeff = 0.0f, releaseCoeff = 0.0f;
    };

    /** Pass 3's running values for one block; defined beside the pass. */
    struct OutputState;

    /** The block size the oversamplers were prepared for; pass 2 never hands them more. */
    int oversamplerBlockSize = 1;

    quorvel::TiltDesign sidechainTiltDesign, wetTiltDesign;

    void timerCallback() override;

    void clearSignalState();
    bool signalStateIsFinite() const noexcept;
    void recoverFromNonFiniteInput();
    void processBypassed (const float* L, const float* R, int n, int chans);
    BlockValues readBlockValues();
    void primeSmoothers (const BlockValues&);
    void updateMatcherBookkeeping (const BlockValues&);
    void selectOversampler (int osIndex);
    void compressorPass (float* L, float* R, int n, BlockValues&);
    /** All three passes in pass 1's loop, for a block at 1x with THD at 0. */
    void interleavedPasses (float* L, float* R, int n, BlockValues&, const SaturationValues&, OutputState&);
    template <typename AlsoBehind>
    void compressorChunks (float* L, float* R, int n, BlockValues&, AlsoBehind&& alsoBehind);
    SaturationValues saturationValues (const BlockValues&);
    void oversampledPass (int n, const BlockValues&, const SaturationValues&);
    const float* const* dryPass (const float* L, const float* R, int n, const BlockValues&);
    void restartDryPath();
    void resampleDry (juce::dsp::Oversampling<float>&, const float* l, const float* r, int n);
    void rememberDryInput (const float* L, const float* R, int n);
    void saturationPass (float* xL, float* xR, int numSamples, const SaturationValues&);
    OutputState beginOutput (const BlockValues&, int chans);
    void endOutput (const OutputState&, BlockValues&);
    void outputPass (float* L, float* R, const float* const* filteredDry, int n, int chans, BlockValues&);
    void publishMeters (const BlockValues&);
    void sendMeterParameter (float grDb);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorvelVCABrommelAudioProcessor)
};
