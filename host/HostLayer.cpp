#include "HostLayer.h"

#include "PluginProcessor.h"

thread_local bool BrommelHostLayer::inHostParameterChange = false;

BrommelHostLayer::BrommelHostLayer (int numChannels)
    : proc (std::make_unique<QuorvelVCABrommelAudioProcessor>())
{
    setChannels (numChannels);
    meterParameter = findParameter ("grmeter");
    proc->addListener (this);
}

BrommelHostLayer::~BrommelHostLayer()
{
    proc->removeListener (this);
}

juce::AudioProcessor& BrommelHostLayer::audioProcessor() noexcept { return *proc; }

bool BrommelHostLayer::setChannels (int numChannels)
{
    const auto set = juce::AudioChannelSet::canonicalChannelSet (numChannels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);

    if (! proc->setBusesLayout (layout))
        return false;

    channels = numChannels;
    return true;
}

void BrommelHostLayer::prepare (double newSampleRate, int blockSize)
{
    const juce::ScopedLock sl (proc->getCallbackLock());

    if (prepared)
        proc->releaseResources();

    sampleRate = newSampleRate;
    prepareProcessor (std::max ({ preparedBlockSize, blockSize, 1024 }));
    prepared = true;
}

void BrommelHostLayer::prepareProcessor (int blockSize)
{
    preparedBlockSize = blockSize;
    proc->setRateAndBufferSizeDetails (sampleRate, preparedBlockSize);
    proc->prepareToPlay (sampleRate, preparedBlockSize);
    reportLatency (true);
}

void BrommelHostLayer::process (juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();

    // On the audio timeline the block goes to the processor in pieces that end where a tick
    // is due, and each tick runs between them: the timer then sees exactly the audio before
    // its moment, and what it changes acts from there, whatever the block size.
    int done = 0;
    do
    {
        const int length = timerOnAudioTimeline
                               ? (int) std::min<juce::int64> (n - done, std::max<juce::int64> (1, nextTickSample() - timelineSamples))
                               : n;
        {
            const juce::ScopedLock sl (proc->getCallbackLock());

            if (done == 0 && n > preparedBlockSize)
                prepareProcessor (n);

            // A view of the block's samples; with few channels it allocates nothing.
            juce::AudioBuffer<float> section (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), done, length);
            midi.clear();
            proc->processBlock (section, midi);
        }
        done += length;

        if (timerOnAudioTimeline)
        {
            timelineSamples += length;
            while (nextTickSample() <= timelineSamples)
            {
                ++timelineTicks;
                tickTimer();
            }
        }
    }
    while (done < n);

    if (meterParameter != nullptr)
        meterTap = meterParameter->getValue();

    reportLatency();
}

juce::int64 BrommelHostLayer::nextTickSample() const
{
    // Tick k is due once k * 50 ms of audio have passed: at the first whole sample s with
    // k * rate <= 20 * s. Counted from the start, so no rounding drift builds up.
    const auto k = (double) (timelineTicks + 1);
    auto s = (juce::int64) std::floor (k * sampleRate / 20.0);
    while (k * sampleRate > (double) s * 20.0)
        ++s;
    return s;
}

void BrommelHostLayer::useAudioTimeline()
{
    static_cast<juce::Timer&> (*proc).stopTimer();
    timerOnAudioTimeline = true;
    timelineSamples = 0;
    timelineTicks = 0;
}

void BrommelHostLayer::tickTimer()
{
    ++timerTicks;
    static_cast<juce::Timer&> (*proc).timerCallback();
}

juce::RangedAudioParameter* BrommelHostLayer::findParameter (const juce::String& id) const
{
    for (auto* p : proc->getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->getParameterID() == id)
            return ranged;

    return nullptr;
}

bool BrommelHostLayer::setParameterNormalised (const juce::String& id, float normalised)
{
    auto* p = findParameter (id);
    if (p == nullptr)
        return false;

    if (normalised != p->getValue())
    {
        p->setValue (normalised);
        inHostParameterChange = true;
        p->sendValueChangedMessageToListeners (normalised);
        inHostParameterChange = false;
    }
    return true;
}

bool BrommelHostLayer::setParameter (const juce::String& id, float valueInOwnUnits)
{
    auto* p = findParameter (id);
    return p != nullptr && setParameterNormalised (id, p->convertTo0to1 (valueInOwnUnits));
}

juce::MemoryBlock BrommelHostLayer::saveState()
{
    juce::MemoryBlock block;
    proc->getStateInformation (block);
    return block;
}

void BrommelHostLayer::restoreState (const void* data, int size)
{
    proc->setStateInformation (data, size);

    // The host hears every parameter's value again after a restore.
    for (auto* p : proc->getParameters())
    {
        ++parameterPushes;
        if (onParameterChange)
            onParameterChange (p->getParameterIndex(), p->getValue());
    }
}

void BrommelHostLayer::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue)
{
    if (inHostParameterChange)
        return; // the host made this change itself

    if (onParameterChange)
        onParameterChange (index, newValue);
}

void BrommelHostLayer::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    if (details.latencyChanged)
        reportLatency();
}

void BrommelHostLayer::reportLatency (bool always)
{
    const int latency = proc->getLatencySamples();
    if (! always && latency == reportedLatency)
        return;

    reportedLatency = latency;
    ++latencyReports;
    if (onLatency)
        onLatency (latency);
}
