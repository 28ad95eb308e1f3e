// The built LV2 bundle, read as a host reads it, against the processor it wraps; and
// the processor's bypass as JUCE's LV2 client drives it.

#include "Lv2Turtle.h"
#include "PluginProcessor.h"
#include "PresetTestSupport.h"
#include "ProcessorDriving.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace
{
    using Processor = QuorvelVCABrommelAudioProcessor;

    std::unique_ptr<Processor> makeProcessor (juce::AudioProcessor::WrapperType type)
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (type);
        auto p = std::make_unique<Processor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        return p;
    }

    bool isChoiceOrSwitch (const juce::RangedAudioParameter& p)
    {
        return dynamic_cast<const juce::AudioParameterChoice*> (&p) != nullptr
            || dynamic_cast<const juce::AudioParameterBool*> (&p) != nullptr;
    }

    class BuiltLv2Bundle : public ::testing::Test
    {
    protected:
        Processor processor;
        Lv2Turtle ttl { BROMMEL_LV2_BUNDLE, JucePlugin_LV2URI };

        std::vector<juce::RangedAudioParameter*> parameters()
        {
            std::vector<juce::RangedAudioParameter*> result;
            for (auto* p : processor.getParameters())
                if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                    result.push_back (ranged);
            return result;
        }

        // What JUCE's LV2 client does with a value a host sends: the host speaks in the
        // parameter's own units, the client converts with the parameter's own range.
        static juce::String textAfterHostSends (juce::RangedAudioParameter& p, float hostValue)
        {
            p.setValueNotifyingHost (p.convertTo0to1 (hostValue));
            return p.getCurrentValueAsText();
        }
    };
}

TEST_F (BuiltLv2Bundle, EveryChoiceAndSwitchLabelSelectsThatEntryInThePlugin)
{
    ASSERT_TRUE (ttl.hasPlugin()) << "no plug-in " << JucePlugin_LV2URI << " in " << BROMMEL_LV2_BUNDLE;

    int discrete = 0;
    for (auto* p : parameters())
    {
        if (! isChoiceOrSwitch (*p))
            continue;

        ++discrete;
        const auto id = p->getParameterID().toStdString();
        SCOPED_TRACE (id);

        const auto labels = p->getAllValueStrings().isEmpty()
                                ? juce::StringArray { p->getText (0.0f, 1024), p->getText (1.0f, 1024) }
                                : p->getAllValueStrings();
        const auto points = ttl.scalePoints (id);
        ASSERT_EQ ((int) points.size(), labels.size());

        std::set<std::string> seen;
        for (const auto& point : points)
        {
            SCOPED_TRACE (point.label);
            EXPECT_TRUE (labels.contains (juce::String (point.label)));
            EXPECT_TRUE (seen.insert (point.label).second) << "label listed twice";
            EXPECT_EQ (textAfterHostSends (*p, point.value), juce::String (point.label))
                << "scale point value " << point.value;
        }
    }

    EXPECT_EQ (discrete, 5) << "bypass, oversampling, autorelease, knee and automakeup";
}

TEST_F (BuiltLv2Bundle, DeclaredRangeAndDefaultAreTheParametersOwn)
{
    ASSERT_TRUE (ttl.hasPlugin());

    for (auto* p : parameters())
    {
        const auto id = p->getParameterID().toStdString();
        SCOPED_TRACE (id);
        ASSERT_TRUE (ttl.isParameter (id));

        const auto range = p->getNormalisableRange();
        const auto def = ttl.defaultValue (id), lo = ttl.minimum (id), hi = ttl.maximum (id);
        ASSERT_TRUE (def && lo && hi);
        EXPECT_NEAR (*lo, range.start, 1.0e-4f);
        EXPECT_NEAR (*hi, range.end, 1.0e-4f);
        EXPECT_NEAR (p->convertTo0to1 (*def), p->getDefaultValue(), 1.0e-5f);

        if (! isChoiceOrSwitch (*p))
            continue;

        // A host shows the default by the scale point that carries its value.
        const auto defaultText = p->getText (p->getDefaultValue(), 1024);
        int matches = 0;
        for (const auto& point : ttl.scalePoints (id))
            if (point.value == *def)
            {
                ++matches;
                EXPECT_EQ (juce::String (point.label), defaultText);
            }
        EXPECT_EQ (matches, 1) << "the default " << *def << " is not exactly one scale point";
    }
}

//==============================================================================
TEST_F (BuiltLv2Bundle, HostsListThePluginAsACompressor)
{
    EXPECT_TRUE (ttl.pluginIsA (LILV_NS_LV2 "CompressorPlugin"));
    EXPECT_TRUE (ttl.pluginIsA (LILV_NS_LV2 "Plugin"));
}

TEST_F (BuiltLv2Bundle, HostsMayWriteEveryParameterButTheMeter)
{
    for (auto* p : parameters())
    {
        const auto id = p->getParameterID().toStdString();
        SCOPED_TRACE (id);
        EXPECT_TRUE (ttl.isReadable (id));
        EXPECT_EQ (ttl.isWritable (id), id != "grmeter");
    }
}

TEST_F (BuiltLv2Bundle, HostsShowEachValueWithItsUnit)
{
    const std::string db = "http://lv2plug.in/ns/extensions/units#db", ms = "http://lv2plug.in/ns/extensions/units#ms",
                      s = "http://lv2plug.in/ns/extensions/units#s", percent = "http://lv2plug.in/ns/extensions/units#pc",
                      none;
    const std::map<std::string, std::string> units {
        { "threshold", db }, { "gain", db }, { "output", db }, { "grmeter", db },
        { "attack", ms }, { "release", s },
        { "crest", percent }, { "thrust", percent }, { "mix", percent }, { "thd", percent },
        { "ratio", none }, { "bypass", none }, { "automakeup", none },
        { "oversampling", none }, { "autorelease", none }, { "knee", none },
    };

    for (auto* p : parameters())
    {
        const auto id = p->getParameterID().toStdString();
        SCOPED_TRACE (id);
        ASSERT_EQ (units.count (id), 1u) << "a parameter without an expected unit";
        EXPECT_EQ (ttl.unit (id), units.at (id));
    }
}

TEST_F (BuiltLv2Bundle, HostsListTheAuthorWithoutLinksToTheBundlesOwnFile)
{
    // Without an e-mail or a website the maintainer has its name only; an empty link would
    // resolve to dsp.ttl itself.
    EXPECT_EQ (ttl.authorName(), JucePlugin_Manufacturer);
    EXPECT_EQ (ttl.authorEmail(), "");
    EXPECT_EQ (ttl.authorHomepage(), "");
}

TEST_F (BuiltLv2Bundle, HostsListNoBlankPreset)
{
    // The plug-in's single program has no name; hosts would list it as an empty entry.
    for (const auto& preset : ttl.presets())
        EXPECT_FALSE (preset.label.empty()) << preset.uri;

    EXPECT_FALSE (ttl.isPreset (std::string (JucePlugin_LV2URI) + ":preset1"));
}

TEST (Lv2Bypass, OnlyTheLv2WrapperIsDeniedTheBypassParameter)
{
    using W = juce::AudioProcessor;
    const struct { W::WrapperType type; bool offered; } cases[] = {
        { W::wrapperType_Undefined, true },
        { W::wrapperType_VST3, true },
        { W::wrapperType_AAX, true },
        { W::wrapperType_Standalone, true },
        { W::wrapperType_LV2, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::AudioProcessor::getWrapperTypeDescription (c.type));
        auto p = makeProcessor (c.type);
        auto* own = p->apvts.getParameter ("bypass");
        ASSERT_NE (own, nullptr);
        EXPECT_EQ (p->getBypassParameter(), c.offered ? own : nullptr);
    }
}

namespace
{
    struct Lv2Instance
    {
        static constexpr int blockSize = 256;

        std::unique_ptr<Processor> p = makeProcessor (juce::AudioProcessor::wrapperType_LV2);
        juce::AudioBuffer<float> in { 2, blockSize }, out { 2, blockSize };
        juce::MidiBuffer midi;
        int64_t position = 0;

        Lv2Instance()
        {
            p->prepareToPlay (48000.0, blockSize);
            // Settings under which a processed block cannot equal its input.
            set ("threshold", -40.0f);
            set ("ratio", 10.0f);
            set ("output", 6.0f);
            set ("oversampling", 2.0f);
        }

        void set (const char* id, float plain)
        {
            auto* param = p->apvts.getParameter (id);
            param->setValueNotifyingHost (param->convertTo0to1 (plain));
        }

        bool bypassParameterOn() const { return p->apvts.getParameter ("bypass")->getValue() >= 0.5f; }

        /** Runs one block the way JUCE's LV2 client does; returns whether the output equals the input. */
        bool runBlock (bool hostEnabled)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    in.setSample (ch, i, 0.5f * (float) std::sin (0.031 * (double) (position + i) + ch));
            position += blockSize;
            out.makeCopyOf (in);

            if (hostEnabled)
                p->processBlock (out, midi);
            else
                p->processBlockBypassed (out, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    if (out.getSample (ch, i) != in.getSample (ch, i))
                        return false;
            return true;
        }
    };
}

TEST (Lv2Bypass, HostDisablingPassesAudioUntouchedAndLeavesTheParameterAlone)
{
    Lv2Instance lv2;
    ASSERT_FALSE (lv2.runBlock (true)) << "the settings must change the signal";
    const int latency = lv2.p->getLatencySamples();
    ASSERT_GT (latency, 0);

    for (int block = 0; block < 8; ++block)
    {
        lv2.p->outputPeak.exchange (0.0f);
        EXPECT_TRUE (lv2.runBlock (false)) << "block " << block;
        // The meters follow the input while bypassed.
        EXPECT_FLOAT_EQ (lv2.p->outputPeak.load(), lv2.in.getMagnitude (0, Lv2Instance::blockSize));
        EXPECT_FLOAT_EQ (lv2.p->grPeakDb.load(), 0.0f);
    }

    EXPECT_FALSE (lv2.bypassParameterOn());
    EXPECT_EQ (lv2.p->getLatencySamples(), latency) << "bypass keeps the reported latency";

    EXPECT_FALSE (lv2.runBlock (true)) << "enabled again, the compressor runs";
}

TEST (Lv2Bypass, ParameterBypassStaysOnWhileTheHostKeepsThePluginEnabled)
{
    Lv2Instance lv2;
    ASSERT_FALSE (lv2.runBlock (true));

    lv2.set ("bypass", 1.0f); // a BYPASS press or host automation
    for (int block = 0; block < 8; ++block)
    {
        EXPECT_TRUE (lv2.runBlock (true)) << "block " << block;
        EXPECT_TRUE (lv2.bypassParameterOn()) << "block " << block;
    }

    lv2.set ("bypass", 0.0f);
    EXPECT_FALSE (lv2.runBlock (true));
}

//==============================================================================
namespace
{
    /** What JUCE's LV2 client hears of the parameters: it listens to the processor and sends a
        patch:Set, after the next block, for each parameter its listeners were told of. */
    struct Lv2ClientEar : juce::AudioProcessorListener
    {
        explicit Lv2ClientEar (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
        ~Lv2ClientEar() override { processor.removeListener (this); }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { told.insert (index); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        juce::AudioProcessor& processor;
        std::set<int> told;
    };
}

// The host keeps what it was told last. After the plug-in is prepared and after anything that
// replaces the whole state, every parameter must be told again, changed or not; the meter never.
TEST (Lv2ParameterReport, EveryParameterButTheMeterIsToldAfterTheStateIsReplaced)
{
    using W = juce::AudioProcessor;
    presettest::TemporaryHome home;

    for (const auto wrapper : { W::wrapperType_LV2, W::wrapperType_VST3 })
    {
        SCOPED_TRACE (W::getWrapperTypeDescription (wrapper));
        auto p = makeProcessor (wrapper);
        auto editor = editortest::openEditor (*p);
        Lv2ClientEar ear (*p);

        // Every value as it already is: a replaced state changes nothing, so any report comes
        // from the announcement alone.
        juce::MemoryBlock state;
        p->getStateInformation (state);
        p->toggleAB(); // the first switch fills both slots, and the second one loads a slot
        auto file = p->getPresetDirectory().getChildFile ("Same.xml");
        ASSERT_TRUE (file.replaceWithText (p->apvts.copyState().toXmlString()));

        const std::pair<const char*, std::function<void()>> actions[] = {
            { "prepared", [&] { p->prepareToPlay (48000.0, 256); } },
            { "state restored", [&] { p->setStateInformation (state.getData(), (int) state.getSize()); } },
            { "A/B switched", [&] { p->toggleAB(); } },
            { "preset loaded", [&] { PresetTestAccess::choose (*editor, 100, { file }); } },
        };

        auto* meter = dynamic_cast<juce::RangedAudioParameter*> (p->getParameters().getLast());
        ASSERT_NE (meter, nullptr);
        ASSERT_EQ (meter->getParameterID(), "grmeter");
        const int meterIndex = meter->getParameterIndex();
        std::set<int> everyParameter;
        for (auto* parameter : p->getParameters())
            if (parameter != meter)
                everyParameter.insert (parameter->getParameterIndex());

        for (const auto& [what, action] : actions)
        {
            SCOPED_TRACE (what);
            ear.told.clear();
            action();
            EXPECT_EQ (ear.told, wrapper == W::wrapperType_LV2 ? everyParameter : std::set<int> {});
        }

        // Blocks that move the meter: other hosts hear of it, LV2 hosts do not.
        brommel_test::setParameter (*p, "threshold", -40.0f);
        ear.told.clear();
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;
        for (int b = 0; b < 20; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block.getNumSamples(); ++i)
                    block.setSample (ch, i, 0.9f * (float) std::sin (0.05 * (b * 256 + i)));
            p->processBlock (block, midi);
        }
        EXPECT_EQ (ear.told.count (meterIndex), wrapper == W::wrapperType_LV2 ? 0u : 1u) << "the meter";

        // "Voltar ao padrao" sets every parameter, the meter included, back to its default.
        ear.told.clear();
        PresetTestAccess::choose (*editor, 3, {});
        EXPECT_EQ (ear.told.count (meterIndex), wrapper == W::wrapperType_LV2 ? 0u : 1u) << "the meter, reset to its default";
        EXPECT_FLOAT_EQ (meter->getValue(), 0.0f) << "the meter, reset to its default";
    }
}
