#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

class QuorvelVCABrommelAudioProcessor;

/** A small plug-in host: drives the processor the way a host wrapper does.

    - prepares with max(block size, 1024) and prepares again, inside the callback
      lock, when a block larger than any before arrives;
    - calls processBlock for every block under the callback lock (bypass reaches the
      processor only as its parameter);
    - copies the "grmeter" value into a meter tap after every block;
    - tells its listener about the latency after each prepare and on every change;
    - saves and restores the state block and pushes every parameter back after a restore;
    - sets parameters as host automation does, without echoing the change back;
    - optionally takes over the processor's 50 ms timer and delivers its ticks on the
      audio timeline, each at its own sample (a block is processed in pieces split at the
      ticks), so offline renders are deterministic and do not depend on the block size. */
class BrommelHostLayer : private juce::AudioProcessorListener
{
public:
    explicit BrommelHostLayer (int numChannels = 2);
    ~BrommelHostLayer() override;

    QuorvelVCABrommelAudioProcessor& processor() noexcept { return *proc; }
    juce::AudioProcessor& audioProcessor() noexcept;

    /** Mono (1) or stereo (2); returns false when the processor refuses the layout. */
    bool setChannels (int numChannels);
    int getChannels() const noexcept { return channels; }

    /** The host's initialise call: prepares with the largest block seen so far, never
        less than 1024 (and releases the resources first when already prepared). */
    void prepare (double sampleRate, int blockSize);

    /** One audio callback. Larger blocks than any before re-prepare first. */
    void process (juce::AudioBuffer<float>& buffer);

    /** Stops the processor's wall-clock timer; from now on process() delivers one timer
        tick for every 50 ms of audio, at the sample where it is due: a block with a tick
        inside it reaches processBlock as two or more pieces, the tick in between. */
    void useAudioTimeline();
    /** Runs one tick of the processor's timer now. */
    void tickTimer();

    /** Host automation: value in the parameter's own units (dB, ms, %, choice index). */
    bool setParameter (const juce::String& id, float valueInOwnUnits);
    /** Host automation with a normalised value. */
    bool setParameterNormalised (const juce::String& id, float normalised);
    juce::RangedAudioParameter* findParameter (const juce::String& id) const;

    juce::MemoryBlock saveState();
    void restoreState (const void* data, int size);
    void restoreState (const juce::MemoryBlock& block) { restoreState (block.getData(), (int) block.getSize()); }

    float getMeterTap() const noexcept { return meterTap; }
    int getReportedLatency() const noexcept { return reportedLatency; }
    int getPreparedBlockSize() const noexcept { return preparedBlockSize; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getNumLatencyReports() const noexcept { return latencyReports; }
    int getNumParameterPushes() const noexcept { return parameterPushes; }
    /** Timer ticks delivered by this layer (tickTimer and the audio timeline). */
    int getNumTimerTicks() const noexcept { return timerTicks; }

    /** Called whenever the host side hears of a latency (after each prepare and on every change). */
    std::function<void (int)> onLatency;
    /** Called for every parameter change that reaches the host side (not host automation echoes). */
    std::function<void (int index, float normalised)> onParameterChange;

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;
    /** Prepares the processor for blocks of up to blockSize samples; under the callback lock. */
    void prepareProcessor (int blockSize);
    void reportLatency (bool always = false);
    juce::int64 nextTickSample() const;

    std::unique_ptr<QuorvelVCABrommelAudioProcessor> proc;
    int channels = 2;
    double sampleRate = 48000.0;
    int preparedBlockSize = 0;
    int reportedLatency = 0;
    int latencyReports = 0;
    int parameterPushes = 0;
    int timerTicks = 0;
    bool prepared = false;
    float meterTap = 0.0f;
    juce::RangedAudioParameter* meterParameter = nullptr;
    bool timerOnAudioTimeline = false;
    juce::int64 timelineSamples = 0;
    juce::int64 timelineTicks = 0;
    juce::MidiBuffer midi;
    static thread_local bool inHostParameterChange;
};
