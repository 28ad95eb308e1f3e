#include "PluginProcessor.h"
#include "PluginEditor.h"

#include <thread>
#include <type_traits>

namespace
{
    /** The value-tree state's own timer, which writes parameter values into the tree and the
        undo history. JUCE makes it a private base; a C-style cast still reaches it. */
    juce::Timer& timerOf (juce::AudioProcessorValueTreeState& state)
    {
        static_assert (std::is_base_of_v<juce::Timer, juce::AudioProcessorValueTreeState>);
        // JUCE 7.0.5 has no public way to stop this timer (only the state's destructor does).
        return (juce::Timer&) state;
    }

    juce::ParameterID pid (const char* id) { return { id, 1 }; }

    std::unique_ptr<juce::AudioParameterFloat> floatParam (const char* id, const char* name,
                                                           float min, float max, float step, float def)
    {
        return std::make_unique<juce::AudioParameterFloat> (pid (id), name,
                                                            juce::NormalisableRange<float> (min, max, step), def);
    }
}

juce::AudioProcessorValueTreeState::ParameterLayout QuorvelVCABrommelAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (std::make_unique<juce::AudioParameterBool> (pid ("bypass"), "Bypass", false));
    layout.add (std::make_unique<juce::AudioParameterChoice> (pid ("oversampling"), "Oversampling",
                                                              juce::StringArray { "OS off", "OS 2x", "OS 4x" }, 0));
    layout.add (floatParam ("threshold", "Threshold", -50.0f, 15.0f, 0.1f, 0.0f));
    layout.add (floatParam ("ratio", "Ratio", 1.0f, 10.0f, 0.1f, 2.0f));
    layout.add (floatParam ("attack", "Attack", 0.1f, 30.0f, 0.1f, 10.0f));
    layout.add (floatParam ("release", "Release", 0.05f, 3.0f, 0.01f, 0.3f));
    layout.add (std::make_unique<juce::AudioParameterChoice> (pid ("autorelease"), "Auto Release",
                                                              juce::StringArray { "Manual", "Dual" }, 1));
    layout.add (floatParam ("crest", "Crest", 0.0f, 100.0f, 1.0f, 50.0f));
    layout.add (std::make_unique<juce::AudioParameterChoice> (pid ("knee"), "Knee",
                                                              juce::StringArray { "Soft", "Medium", "Hard" }, 1));
    layout.add (floatParam ("thrust", "Thrust", 0.0f, 100.0f, 1.0f, 50.0f));
    layout.add (floatParam ("gain", "Makeup", 0.0f, 24.0f, 0.1f, 0.0f));
    layout.add (std::make_unique<juce::AudioParameterBool> (pid ("automakeup"), "Auto Makeup", false));
    layout.add (floatParam ("mix", "Mix", 0.0f, 100.0f, 1.0f, 100.0f));
    layout.add (floatParam ("thd", "THD", 0.0f, 100.0f, 1.0f, 0.0f));
    layout.add (floatParam ("output", "Output", -18.0f, 18.0f, 0.1f, 0.0f));

    return layout;
}

QuorvelVCABrommelAudioProcessor::QuorvelVCABrommelAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, &undoManager, "PARAMETERS", createParameterLayout())
{
    bypassParam = dynamic_cast<juce::AudioParameterBool*> (apvts.getParameter ("bypass"));

    auto rawValue = [this] (const char* id) { return apvts.getRawParameterValue (id); };
    raw.threshold    = rawValue ("threshold");
    raw.ratio        = rawValue ("ratio");
    raw.attack       = rawValue ("attack");
    raw.release      = rawValue ("release");
    raw.crest        = rawValue ("crest");
    raw.thrust       = rawValue ("thrust");
    raw.gain         = rawValue ("gain");
    raw.mix          = rawValue ("mix");
    raw.thd          = rawValue ("thd");
    raw.output       = rawValue ("output");
    raw.autorelease  = rawValue ("autorelease");
    raw.automakeup   = rawValue ("automakeup");
    raw.knee         = rawValue ("knee");
    raw.oversampling = rawValue ("oversampling");

    // The host's gain-reduction meter: a meter-category parameter outside the value-tree
    // state, so it is never saved, never in presets and never offered for automation.
    auto meter = std::make_unique<juce::AudioParameterFloat> (
        pid ("grmeter"), "Gain Reduction", juce::NormalisableRange<float> (0.0f, 24.0f, 0.1f), 0.0f,
        juce::AudioParameterFloatAttributes()
            .withLabel ("dB")
            .withCategory (juce::AudioProcessorParameter::compressorLimiterGainReductionMeter)
            .withAutomatable (false)
            .withMeta (false));
    grMeterParam = meter.get();
    addParameter (meter.release());

    startTimer (50);
}

MessageThreadHold::Outcome MessageThreadHold::hold (int maxWaitMs)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->isThisTheMessageThread())
        return Outcome::notNeeded;

    auto attempt = std::make_unique<juce::MessageManager::Lock>();

    // The lock waits until the message thread takes its message or until it is aborted.
    juce::WaitableEvent finished;
    std::atomic<bool> timeUp { false };
    std::thread clock ([&]
    {
        if (! finished.wait (maxWaitMs))
        {
            timeUp = true;
            attempt->abort();
        }
    });

    auto outcome = Outcome::held;
    while (! attempt->tryEnter())
    {
        if (timeUp || mm->hasStopMessageBeenSent())
        {
            outcome = timeUp ? Outcome::timedOut : Outcome::loopStopped;
            break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (1)); // a stray abort: try again
    }

    finished.signal();
    clock.join();

    if (outcome == Outcome::held)
        lock = std::move (attempt);

    return outcome;
}

QuorvelVCABrommelAudioProcessor::~QuorvelVCABrommelAudioProcessor()
{
    // Stopped before the wait, so that no callback of ours can start on the message thread
    // while the members go, held or not.
    stopTimer();
    timerOf (apvts).stopTimer();
    messageThreadHold.hold();
    // The value-tree state's callback starts its timer again as it ends; one that was running
    // above has ended by now.
    timerOf (apvts).stopTimer();
}

const juce::String QuorvelVCABrommelAudioProcessor::getName() const { return "Quorvel VCA Brommel"; }

void QuorvelVCABrommelAudioProcessor::releaseResources() {}

double QuorvelVCABrommelAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool QuorvelVCABrommelAudioProcessor::acceptsMidi() const { return false; }
bool QuorvelVCABrommelAudioProcessor::producesMidi() const { return false; }
bool QuorvelVCABrommelAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorParameter* QuorvelVCABrommelAudioProcessor::getBypassParameter() const
{
    // JUCE's LV2 client writes the bypass parameter from the host's "enabled" port before
    // every block, which would undo a BYPASS press or an automated "Bypass" at once. Under
    // LV2 "bypass" is therefore an ordinary parameter, and the enabled port reaches us
    // through processBlockBypassed instead.
    if (wrapperType == wrapperType_LV2)
        return nullptr;

    return bypassParam;
}

void QuorvelVCABrommelAudioProcessor::announceParametersToHost()
{
    if (wrapperType != wrapperType_LV2)
        return;

    // The client queues a patch:Set for each parameter its listeners hear of, with the value
    // the parameter holds when the next block ends.
    for (auto* parameter : getParameters())
        if (hostHearsOf (*parameter))
            parameter->sendValueChangedMessageToListeners (parameter->getValue());
}

bool QuorvelVCABrommelAudioProcessor::hostHearsOf (const juce::AudioProcessorParameter& parameter) const noexcept
{
    return ! (wrapperType == wrapperType_LV2 && &parameter == grMeterParam);
}

void QuorvelVCABrommelAudioProcessor::setValueForHost (juce::AudioProcessorParameter& parameter, float newValue)
{
    if (hostHearsOf (parameter))
        parameter.setValueNotifyingHost (newValue);
    else
        parameter.setValue (newValue);
}

void QuorvelVCABrommelAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    const int chans = buffer.getNumChannels();

    if (n <= 0 || chans <= 0)
        return;

    const float* L = buffer.getReadPointer (0);
    const float* R = chans >= 2 ? buffer.getReadPointer (1) : L;
    processBypassed (L, R, n, chans);
}

juce::AudioProcessorEditor* QuorvelVCABrommelAudioProcessor::createEditor()
{
    return new QuorvelVCABrommelAudioProcessorEditor (*this);
}

bool QuorvelVCABrommelAudioProcessor::hasEditor() const { return true; }

int QuorvelVCABrommelAudioProcessor::getNumPrograms() { return 1; }
int QuorvelVCABrommelAudioProcessor::getCurrentProgram() { return 0; }
void QuorvelVCABrommelAudioProcessor::setCurrentProgram (int) {}
const juce::String QuorvelVCABrommelAudioProcessor::getProgramName (int) { return {}; }
void QuorvelVCABrommelAudioProcessor::changeProgramName (int, const juce::String&) {}

bool QuorvelVCABrommelAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();

    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == out;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuorvelVCABrommelAudioProcessor();
}
