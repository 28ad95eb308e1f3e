/*
 * Checks the processor's parameters against a fixed table: fifteen state parameters in host order,
 * with their IDs, names, classes, ranges, steps, defaults and default texts, followed by one more
 * parameter, the gain-reduction meter, which the host sees but the value-tree state does not hold.
 * The other tests pin value texts, which object serves as the bypass parameter, the accepted bus
 * layouts, the fixed answers about MIDI, tail, editor and programs, and the processor's fields
 * straight after construction. Each test builds its own processor, so no state carries from one
 * test to the next.
 */
#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "ProcessorTestAccess.h"

namespace
{
    using Processor = QuorvelVCABrommelAudioProcessor;

    // Selects the JUCE parameter class a row must have and which extra checks apply to it.
    enum class Kind { boolean, choice, number };

    // One row per state parameter. A row's position in the table must equal the parameter's index
    // in the host's list.
    struct Expected
    {
        const char* id;
        const char* name;
        Kind kind;
        // step is compared only for Kind::number, where it must equal the range's interval.
        // Booleans and choices leave it at 0.
        float min, max, step, def;   // numbers; choices use min..max as index range
        // The text getCurrentValueAsText must give at construction, so it checks the default and
        // its formatting together; e.g. release defaults to 0.3 with step 0.01 and reads "0.30".
        const char* defaultText;
        // Compared as a whole with AudioParameterChoice::choices, so order and spelling both
        // count. Empty for other kinds.
        juce::StringArray choices;
    };

    // A function-local static, built on the first call and shared by reference across all tests.
    const std::vector<Expected>& expectedParameters()
    {
        static const std::vector<Expected> table {
            { "bypass",       "Bypass",       Kind::boolean, 0, 1, 0, 0, "Off", {} },
            { "oversampling", "Oversampling", Kind::choice,  0, 2, 0, 0, "OS off", { "OS off", "OS 2x", "OS 4x" } },
            { "threshold",    "Threshold",    Kind::number, -50, 15, 0.1f, 0, "0.0", {} },
            { "ratio",        "Ratio",        Kind::number,   1, 10, 0.1f, 2, "2.0", {} },
            { "attack",       "Attack",       Kind::number, 0.1f, 30, 0.1f, 10, "10.0", {} },
            { "release",      "Release",      Kind::number, 0.05f, 3, 0.01f, 0.3f, "0.30", {} },
            { "autorelease",  "Auto Release", Kind::choice,  0, 1, 0, 1, "Dual", { "Manual", "Dual" } },
            { "crest",        "Crest",        Kind::number,   0, 100, 1, 50, "50", {} },
            { "knee",         "Knee",         Kind::choice,  0, 2, 0, 1, "Medium", { "Soft", "Medium", "Hard" } },
            { "thrust",       "Thrust",       Kind::number,   0, 100, 1, 50, "50", {} },
            { "gain",         "Makeup",       Kind::number,   0, 24, 0.1f, 0, "0.0", {} },
            { "automakeup",   "Auto Makeup",  Kind::boolean, 0, 1, 0, 0, "Off", {} },
            { "mix",          "Mix",          Kind::number,   0, 100, 1, 100, "100", {} },
            { "thd",          "THD",          Kind::number,   0, 100, 1, 0, "0", {} },
            { "output",       "Output",       Kind::number, -18, 18, 0.1f, 0, "0.0", {} },
        };
        return table;
    }
}

TEST (Parameters, FifteenStateParametersInHostOrder)
{
    Processor p;
    const auto& params = p.getParameters();
    const auto& table = expectedParameters();
    // The extra parameter is the meter at index 15, checked in MeterParameterStaysOutOfTheState.
    ASSERT_EQ (params.size(), (int) table.size() + 1);

    for (int index = 0; index < (int) table.size(); ++index)
    {
        const auto& e = table[(size_t) index];
        SCOPED_TRACE (e.id);

        // An ASSERT failure here ends the whole test, because the checks below dereference param.
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[index]);
        ASSERT_NE (param, nullptr);
        // The host's parameter at this index must be the same object the state holds under this
        // ID.
        EXPECT_EQ (param, p.apvts.getParameter (e.id));
        EXPECT_EQ (param->getParameterIndex(), index);
        EXPECT_EQ (param->getParameterID(), e.id);
        EXPECT_EQ (param->getVersionHint(), 1);
        // A maximum length of 100 is far longer than any name in the table, so no name is cut
        // short.
        EXPECT_EQ (param->getName (100), e.name);
        EXPECT_EQ (param->getLabel(), "");
        EXPECT_EQ (param->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_TRUE (param->isAutomatable());
        EXPECT_FALSE (param->isMetaParameter());
        EXPECT_EQ (param->getCurrentValueAsText(), e.defaultText);

        const auto& range = param->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, e.min);
        EXPECT_FLOAT_EQ (range.end, e.max);
        // The default is stored normalised; convertFrom0to1 maps it back to parameter units before
        // it is compared with def.
        EXPECT_FLOAT_EQ (param->convertFrom0to1 (param->getDefaultValue()), e.def);
        EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue (e.id)->load(), e.def);

        switch (e.kind)
        {
            case Kind::boolean:
                EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (param), nullptr);
                break;

            case Kind::choice:
            {
                auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param);
                ASSERT_NE (choice, nullptr);
                EXPECT_EQ (choice->choices, e.choices);
                break;
            }

            case Kind::number:
                ASSERT_NE (dynamic_cast<juce::AudioParameterFloat*> (param), nullptr);
                // The step must be the range's interval, and the range must be linear: skew 1, not
                // symmetric.
                EXPECT_FLOAT_EQ (range.interval, e.step);
                EXPECT_EQ (range.skew, 1.0f);
                EXPECT_FALSE (range.symmetricSkew);
                break;
        }
    }
}

// Value texts are JUCE's defaults: as many decimals as the step has.
TEST (Parameters, ValueTexts)
{
    // getText takes a normalised value, so each plain value goes through convertTo0to1 first; e.g.
    // output -18 with step 0.1 reads "-18.0", and knee 2 is choice index 2, "Hard".
    Processor p;
    struct Case { const char* id; float value; const char* text; };
    const Case cases[] = {
        { "threshold", -23.4f, "-23.4" }, { "release", 1.25f, "1.25" }, { "attack", 0.1f, "0.1" },
        { "crest", 37.0f, "37" },         { "output", -18.0f, "-18.0" }, { "knee", 2.0f, "Hard" },
        { "oversampling", 1.0f, "OS 2x" }, { "automakeup", 1.0f, "On" },
    };

    for (const auto& c : cases)
    {
        auto* param = p.apvts.getParameter (c.id);
        EXPECT_EQ (param->getText (param->convertTo0to1 (c.value), 100), c.text) << c.id;
    }
}

TEST (Parameters, MeterParameterStaysOutOfTheState)
{
    Processor p;
    // The meter comes right after the fifteen state parameters and must be an AudioParameterFloat.
    auto* meter = dynamic_cast<juce::AudioParameterFloat*> (p.getParameters()[15]);
    ASSERT_NE (meter, nullptr);

    EXPECT_EQ (meter->getParameterID(), "grmeter");
    EXPECT_EQ (meter->getVersionHint(), 1);
    EXPECT_EQ (meter->getName (100), "Gain Reduction");
    EXPECT_EQ (meter->getLabel(), "dB");
    // The category is compared as a raw integer.
    EXPECT_EQ ((int) meter->getCategory(), 0x20002);
    EXPECT_FALSE (meter->isAutomatable());
    EXPECT_FALSE (meter->isMetaParameter());
    EXPECT_FLOAT_EQ (meter->range.start, 0.0f);
    EXPECT_FLOAT_EQ (meter->range.end, 24.0f);
    EXPECT_FLOAT_EQ (meter->range.interval, 0.1f);
    EXPECT_EQ (meter->get(), 0.0f);

    // The state does not know the meter: both lookups by its ID return null.
    EXPECT_EQ (p.apvts.getParameter ("grmeter"), nullptr);
    EXPECT_EQ (p.apvts.getRawParameterValue ("grmeter"), nullptr);

    // The saved state has exactly one child per table row, found by its "id" property, and none
    // for the meter.
    const auto state = p.apvts.copyState();
    EXPECT_EQ (state.getType().toString(), "PARAMETERS");
    EXPECT_EQ (state.getNumChildren(), 15);
    EXPECT_FALSE (state.getChildWithProperty ("id", "grmeter").isValid());
    for (const auto& e : expectedParameters())
        EXPECT_TRUE (state.getChildWithProperty ("id", e.id).isValid()) << e.id;
}

TEST (Parameters, BypassParameterIsTheStatesBypass)
{
    Processor p;
    // The host's bypass parameter is the state's "bypass" object, so bypass is saved and restored
    // with the state.
    EXPECT_EQ (p.getBypassParameter(), p.apvts.getParameter ("bypass"));
}

TEST (Parameters, BusLayouts)
{
    Processor p;
    // Builds a layout with one input bus and one output bus.
    const auto layout = [] (juce::AudioChannelSet in, juce::AudioChannelSet out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    using Set = juce::AudioChannelSet;

    struct Case { const char* name; juce::AudioProcessor::BusesLayout layout; bool accepted; };
    // Only matching mono or matching stereo pairs are accepted. Mismatched widths, a disabled
    // side, 5.1 and a layout with no buses are rejected.
    const Case cases[] = {
        { "mono to mono",     layout (Set::mono(), Set::mono()),         true },
        { "stereo to stereo", layout (Set::stereo(), Set::stereo()),     true },
        { "mono to stereo",   layout (Set::mono(), Set::stereo()),       false },
        { "stereo to mono",   layout (Set::stereo(), Set::mono()),       false },
        { "empty output",     layout (Set::stereo(), Set::disabled()),   false },
        { "empty input",      layout (Set::disabled(), Set::stereo()),   false },
        { "5.1",              layout (Set::create5point1(), Set::create5point1()), false },
        { "no buses",         juce::AudioProcessor::BusesLayout {},      false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (p.checkBusesLayoutSupported (c.layout), c.accepted) << c.name;
}

TEST (Parameters, FixedAnswersAndPrograms)
{
    Processor p;
    EXPECT_EQ (p.getName(), "Quorvel VCA Brommel");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (p.hasEditor());
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());

    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    // Any index, including out-of-range and negative ones, gives an empty name.
    for (int index : { 0, 1, 3, -1 })
        EXPECT_EQ (p.getProgramName (index), "");

    // Neither call has a visible effect: the current program stays 0 and its name stays empty.
    p.setCurrentProgram (3);
    p.changeProgramName (0, "x");
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");
}

TEST (Parameters, ValuesAtConstruction)
{
    Processor p;
    EXPECT_EQ (p.vuSource.load(), 0);
    EXPECT_EQ (p.inputVuDb.load(), -60.0f);
    EXPECT_EQ (p.outputVuDb.load(), -60.0f);
    EXPECT_EQ (p.outputPeak.load(), 0.0f);
    EXPECT_EQ (p.grPeakDb.load(), 0.0f);
    EXPECT_FALSE (p.autoMakeupAdapting.load());
    EXPECT_FALSE (p.matcherResetRequest.load());
    EXPECT_EQ (p.abSlot, 0);
    EXPECT_FALSE (p.slotA.isValid());
    EXPECT_FALSE (p.slotB.isValid());
    EXPECT_EQ (p.currentPresetName.get(), "Default");
    // The rate before any prepareToPlay.
    EXPECT_EQ (ProcessorTestAccess::sampleRate (p), 44100.0);
    EXPECT_EQ (ProcessorTestAccess::vcaGain (p), 1.0);
    // Matches the model's starting lastMeterValue, so the first block's meter value always differs
    // by at least 0.1 dB.
    EXPECT_EQ (ProcessorTestAccess::lastMeterValue (p), -1.0f);
    EXPECT_EQ (ProcessorTestAccess::makeupMatcher (p).getBlockLength(), 4800);
    EXPECT_EQ (p.getLatencySamples(), 0);
    // The timer already runs at construction, before any prepare.
    EXPECT_TRUE (ProcessorTestAccess::isTimerRunning (p));
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
}
