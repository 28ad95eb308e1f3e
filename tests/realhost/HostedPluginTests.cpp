// The built VST3 and LV2 binaries, loaded the way a JUCE-based host loads them.
//
// This program does not link the plug-in's own code: everything it knows about the
// plug-in comes through JUCE's VST3 and LV2 hosting, as in any host. It checks the
// parameters as the host sees them, compares the hosted plug-in's audio with the render
// tool's output for the same file and settings, round-trips the state through the
// host, and checks that a bypass switched on inside the plug-in stays on, that the editor
// holds its size limits whatever the host asks for, and that the VST3 processes without
// allocating.

#include "CountingAllocator.h"
#include "MessageLoop.h"
#include "Spawn.h"
#include "WavFiles.h"
#include "XDisplaySetup.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <map>
#include <set>
#include <memory>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;

    enum class Format { vst3, lv2 };

    std::string formatName (Format f) { return f == Format::vst3 ? "VST3" : "LV2"; }
    void PrintTo (Format f, std::ostream* os) { *os << formatName (f); }

    /** Prepares an instance as a host does before it starts a stream. */
    void prepare (juce::AudioPluginInstance& instance, double rate, int maxBlockSize)
    {
        instance.setPlayConfigDetails (2, 2, rate, maxBlockSize);
        instance.prepareToPlay (rate, maxBlockSize);
    }

    //==============================================================================
    /** One format manager for the whole program, with the two plug-in descriptions found once. */
    class Host
    {
    public:
        static Host& get()
        {
            static Host host;
            return host;
        }

        std::unique_ptr<juce::AudioPluginInstance> create (Format f, juce::String& error,
                                                           double rate = sampleRate, int maxBlockSize = blockSize)
        {
            const auto& desc = f == Format::vst3 ? vst3 : lv2;
            if (desc.fileOrIdentifier.isEmpty())
            {
                error = "the " + juce::String (formatName (f)) + " plug-in was not found";
                return nullptr;
            }

            auto instance = formats.createPluginInstance (desc, rate, maxBlockSize, error);
            if (instance != nullptr)
            {
                instance->enableAllBuses();
                prepare (*instance, rate, maxBlockSize);
            }
            return instance;
        }

    private:
        Host()
        {
            auto vst3Format = std::make_unique<juce::VST3PluginFormat>();
            auto lv2Format = std::make_unique<juce::LV2PluginFormat>();

            juce::OwnedArray<juce::PluginDescription> found;
            // The bundle folder, two levels above the binary (Contents/x86_64-linux).
            const auto bundle = juce::File (BROMMEL_VST3_BINARY_DIR).getParentDirectory().getParentDirectory();
            vst3Format->findAllTypesForFile (found, bundle.getFullPathName());
            if (! found.isEmpty())
                vst3 = *found[0];

            // A host scans the folders its user gives it; the build's LV2 folder is ours.
            found.clear();
            const auto lv2Folder = juce::File (BROMMEL_LV2_BUNDLE).getParentDirectory();
            lv2Format->searchPathsForPlugins (juce::FileSearchPath (lv2Folder.getFullPathName()), true, false);
            lv2Format->findAllTypesForFile (found, BROMMEL_LV2_URI);
            if (! found.isEmpty())
                lv2 = *found[0];

            formats.addFormat (vst3Format.release());
            formats.addFormat (lv2Format.release());
        }

        juce::AudioPluginFormatManager formats;
        juce::PluginDescription vst3, lv2;
    };

    using brommel_test::pump;
    using brommel_test::pumpUntil;

    /** How long the host's message loop runs for what the host hears there (a new latency,
        values the plug-in changed), some time after the block that made them; on a loaded
        machine that can be long after any fixed wait. */
    constexpr int hostHearsWithinMs = 10000;

    //==============================================================================
    /** The plug-in's own parameters by ID, with the names the host shows. */
    const std::map<juce::String, juce::String> parameterNames {
        { "bypass", "Bypass" }, { "oversampling", "Oversampling" }, { "threshold", "Threshold" },
        { "ratio", "Ratio" }, { "attack", "Attack" }, { "release", "Release" },
        { "autorelease", "Auto Release" }, { "crest", "Crest" }, { "knee", "Knee" },
        { "thrust", "Thrust" }, { "gain", "Makeup" }, { "automakeup", "Auto Makeup" },
        { "mix", "Mix" }, { "thd", "THD" }, { "output", "Output" }
    };

    /** The plug-in's own parameter with that ID. Under LV2 the host adds a bypass of its
        own (the "enabled" port), also named "Bypass"; that one is not the plug-in's. */
    juce::AudioProcessorParameter* ownParameter (juce::AudioPluginInstance& p, Format f, const juce::String& id)
    {
        const auto name = parameterNames.at (id);
        for (auto* param : p.getParameters())
        {
            if (f == Format::lv2 && param == p.getBypassParameter())
                continue;
            if (param->getName (1024) == name)
                return param;
        }
        return nullptr;
    }

    /** Sets a parameter the way a host's automation does, from text in the parameter's own
        units or a choice's label; the host converts the text with its own view of the range. */
    void setFromText (juce::AudioPluginInstance& p, Format f, const juce::String& id, const juce::String& text)
    {
        auto* param = ownParameter (p, f, id);
        ASSERT_NE (param, nullptr) << id;
        param->setValueNotifyingHost (param->getValueForText (text));
    }

    //==============================================================================
    /** A stereo test signal: tone bursts at several levels over quiet noise, L and R apart. */
    juce::AudioBuffer<float> testSignal (int numSamples)
    {
        juce::AudioBuffer<float> b (2, numSamples);
        juce::Random noise (1234);

        for (int i = 0; i < numSamples; ++i)
        {
            const double t = i / sampleRate;
            const double burst = (i / 4800) % 3 == 0 ? 0.9 : ((i / 4800) % 3 == 1 ? 0.3 : 0.05);
            const double l = burst * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t)
                           + 0.02 * (noise.nextFloat() - 0.5f);
            const double r = 0.8 * burst * std::sin (2.0 * juce::MathConstants<double>::pi * 1375.0 * t + 0.3)
                           + 0.02 * (noise.nextFloat() - 0.5f);
            b.setSample (0, i, (float) l);
            b.setSample (1, i, (float) r);
        }
        return b;
    }

    /** Runs the whole signal plus `tail` samples of silence through the instance, block by block. */
    juce::AudioBuffer<float> process (juce::AudioPluginInstance& p, const juce::AudioBuffer<float>& in, int tail)
    {
        const int total = in.getNumSamples() + tail;
        juce::AudioBuffer<float> out (2, total);
        out.clear();
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;

        for (int pos = 0; pos < total; pos += blockSize)
        {
            const int n = std::min (blockSize, total - pos);
            block.setSize (2, n, false, false, true);
            block.clear();
            for (int ch = 0; ch < 2; ++ch)
                if (pos < in.getNumSamples())
                    block.copyFrom (ch, 0, in, ch, pos, std::min (n, in.getNumSamples() - pos));

            p.processBlock (block, midi);

            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, pos, block, ch, 0, n);
        }
        return out;
    }

    struct Setting
    {
        juce::String id, renderValue, hostText;
    };

    class HostedPlugin : public ::testing::TestWithParam<Format>
    {
    protected:
        Format format = GetParam();
        juce::File workDir = juce::File::createTempFile ("brommel-hosted");

        void SetUp() override { ASSERT_TRUE (workDir.createDirectory()); }
        void TearDown() override { workDir.deleteRecursively(); }

        std::unique_ptr<juce::AudioPluginInstance> load()
        {
            juce::String error;
            auto p = Host::get().create (format, error);
            EXPECT_NE (p, nullptr) << error;
            return p;
        }
    };
}

//==============================================================================
TEST_P (HostedPlugin, OffersTheParametersWithTheirRangesAndDefaults)
{
    auto p = load();
    ASSERT_NE (p, nullptr);

    // Float ranges as the host sees them: the values it gets for the two ends and the default.
    const struct { const char* id; float min, max, def; } floats[] = {
        { "threshold", -50.0f, 15.0f, 0.0f },   { "ratio", 1.0f, 10.0f, 2.0f },
        { "attack", 0.1f, 30.0f, 10.0f },       { "release", 0.05f, 3.0f, 0.3f },
        { "crest", 0.0f, 100.0f, 50.0f },       { "thrust", 0.0f, 100.0f, 50.0f },
        { "gain", 0.0f, 24.0f, 0.0f },          { "mix", 0.0f, 100.0f, 100.0f },
        { "thd", 0.0f, 100.0f, 0.0f },          { "output", -18.0f, 18.0f, 0.0f },
    };

    for (const auto& f : floats)
    {
        SCOPED_TRACE (f.id);
        auto* param = ownParameter (*p, format, f.id);
        ASSERT_NE (param, nullptr);
        EXPECT_TRUE (param->isAutomatable());
        EXPECT_FALSE (param->isDiscrete());
        EXPECT_NEAR (param->getText (0.0f, 64).getFloatValue(), f.min, 1.0e-3f);
        EXPECT_NEAR (param->getText (1.0f, 64).getFloatValue(), f.max, 1.0e-3f);
        EXPECT_NEAR (param->getText (param->getDefaultValue(), 64).getFloatValue(), f.def, 1.0e-3f);
        EXPECT_NEAR (param->getValueForText (juce::String (f.def)), param->getDefaultValue(), 1.0e-4f);
    }

    // Choices and switches: the entries in order, and the default entry.
    const struct { const char* id; juce::StringArray entries; const char* def; } discrete[] = {
        { "bypass", { "Off", "On" }, "Off" },
        { "oversampling", { "OS off", "OS 2x", "OS 4x" }, "OS off" },
        { "autorelease", { "Manual", "Dual" }, "Dual" },
        { "knee", { "Soft", "Medium", "Hard" }, "Medium" },
        { "automakeup", { "Off", "On" }, "Off" },
    };

    for (const auto& d : discrete)
    {
        SCOPED_TRACE (d.id);
        auto* param = ownParameter (*p, format, d.id);
        ASSERT_NE (param, nullptr);
        EXPECT_TRUE (param->isAutomatable());
        ASSERT_EQ (param->getNumSteps(), d.entries.size());
        for (int i = 0; i < d.entries.size(); ++i)
        {
            // The host picks an entry by its label and shows the label back.
            const auto v = param->getValueForText (d.entries[i]);
            EXPECT_EQ (param->getText (v, 64), d.entries[i]);
            EXPECT_NEAR (v, (float) i / (float) (d.entries.size() - 1), 1.0e-5f) << d.entries[i];
        }
        EXPECT_EQ (param->getText (param->getDefaultValue(), 64), juce::String (d.def));
    }

    // Host-visible IDs: distinct, the same in every instance (automation is recalled by
    // them), and under LV2 they carry the plug-in's own IDs.
    auto hostIds = [this] (juce::AudioPluginInstance& instance)
    {
        std::map<juce::String, juce::String> byName;
        for (auto* param : instance.getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (param))
                if (param != instance.getBypassParameter() || format == Format::vst3)
                    byName[param->getName (1024)] = hosted->getParameterID();
        return byName;
    };

    const auto ids = hostIds (*p);
    auto second = load();
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (hostIds (*second), ids);

    std::set<juce::String> distinct;
    for (const auto& [name, hostId] : ids)
        EXPECT_TRUE (distinct.insert (hostId).second) << name << " shares the ID " << hostId;

    if (format == Format::lv2)
        for (const auto& [id, name] : parameterNames)
            EXPECT_TRUE (ids.count (name) != 0 && ids.at (name).endsWith (":" + id)) << id;

    if (format == Format::vst3)
    {
        // VST3 hosts list parameters by index: the plug-in's order, then its meter, which
        // is no automation target.
        const juce::StringArray order { "Bypass", "Oversampling", "Threshold", "Ratio", "Attack", "Release",
                                        "Auto Release", "Crest", "Knee", "Thrust", "Makeup", "Auto Makeup",
                                        "Mix", "THD", "Output", "Gain Reduction" };
        const auto params = p->getParameters();
        ASSERT_EQ (params.size(), order.size());
        for (int i = 0; i < order.size(); ++i)
            EXPECT_EQ (params[i]->getName (1024), order[i]) << "index " << i;
        EXPECT_FALSE (params.getLast()->isAutomatable());
    }

    auto* hostBypass = p->getBypassParameter();
    ASSERT_NE (hostBypass, nullptr);
    EXPECT_EQ (hostBypass->getNumSteps(), 2);
    if (format == Format::vst3)
        EXPECT_EQ (hostBypass, ownParameter (*p, format, "bypass")) << "VST3 hosts bypass through the plug-in's own parameter";
}

TEST_P (HostedPlugin, ProcessesAFileLikeTheRenderTool)
{
    const auto input = testSignal (48000);
    const auto inFile = workDir.getChildFile ("in.wav");
    ASSERT_TRUE (brommel_test::writeWav (inFile, input, sampleRate));

    // Each case exercises a different part of the chain; all compress audibly.
    const std::vector<std::vector<Setting>> cases {
        { { "threshold", "-30", "-30" }, { "ratio", "6", "6" }, { "attack", "2", "2" }, { "release", "0.1", "0.1" } },
        { { "threshold", "-24", "-24" }, { "knee", "0", "Soft" }, { "autorelease", "0", "Manual" },
          { "oversampling", "1", "OS 2x" }, { "thd", "40", "40" }, { "output", "-3", "-3" } },
        { { "threshold", "-18", "-18" }, { "ratio", "3.5", "3.5" }, { "oversampling", "2", "OS 4x" },
          { "thd", "70", "70" }, { "mix", "60", "60" }, { "thrust", "85", "85" }, { "crest", "10", "10" },
          { "gain", "4.5", "4.5" } },
    };

    for (size_t c = 0; c < cases.size(); ++c)
    {
        SCOPED_TRACE ("case " + std::to_string (c));

        // The reference: the render tool, latency already compensated.
        juce::StringArray args { BROMMEL_RENDER_TOOL, inFile.getFullPathName(), workDir.getChildFile ("ref.wav").getFullPathName() };
        for (const auto& s : cases[c])
            args.add (s.id + "=" + s.renderValue);
        args.add ("--block=" + juce::String (blockSize));
        const auto [code, text] = runCommand (args, 60000);
        ASSERT_EQ (code, 0) << text;
        const auto latencyText = text.fromFirstOccurrenceOf ("latency ", false, false).upToFirstOccurrenceOf (" samples", false, false);
        ASSERT_TRUE (latencyText.isNotEmpty() && latencyText.containsOnly ("0123456789")) << text;
        const int renderLatency = latencyText.getIntValue();
        const auto reference = brommel_test::readWav (workDir.getChildFile ("ref.wav")).samples;
        ASSERT_EQ (reference.getNumSamples(), input.getNumSamples());
        ASSERT_EQ (reference.getNumChannels(), 2);

        auto p = load();
        ASSERT_NE (p, nullptr);
        for (const auto& s : cases[c])
            setFromText (*p, format, s.id, s.hostText);

        constexpr int tail = 64;
        const auto hosted = process (*p, input, tail);
        pumpUntil ([&] { return p->getLatencySamples() == renderLatency; }, hostHearsWithinMs);
        const int latency = p->getLatencySamples();
        ASSERT_EQ (latency, renderLatency) << "the host must see the latency the render tool compensates";
        ASSERT_LE (latency, tail);

        float worst = 0.0f;
        int worstAt = -1;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
            {
                const float d = std::abs (hosted.getSample (ch, i + latency) - reference.getSample (ch, i));
                if (d > worst)
                    worst = d, worstAt = i;
            }

        EXPECT_LE (worst, 1.0e-6f) << "largest difference at sample " << worstAt << ", latency " << latency;

        // The settings must really have changed the signal, or the comparison proves little.
        float change = 0.0f;
        for (int i = 0; i < input.getNumSamples(); ++i)
            change = std::max (change, std::abs (reference.getSample (0, i) - input.getSample (0, i)));
        EXPECT_GT (change, 0.05f);
    }
}

TEST_P (HostedPlugin, StateSavedThroughTheHostRestoresEveryParameter)
{
    const std::vector<Setting> settings {
        { "threshold", {}, "-23.4" }, { "ratio", {}, "5.5" }, { "attack", {}, "3.3" }, { "release", {}, "1.25" },
        { "autorelease", {}, "Manual" }, { "crest", {}, "77" }, { "knee", {}, "Hard" }, { "thrust", {}, "12" },
        { "gain", {}, "6.6" }, { "mix", {}, "64" }, { "thd", {}, "21" }, { "output", {}, "-7.5" },
        { "oversampling", {}, "OS 4x" }, { "bypass", {}, "On" },
    };

    auto a = load();
    ASSERT_NE (a, nullptr);
    for (const auto& s : settings)
        setFromText (*a, format, s.id, s.hostText);
    process (*a, testSignal (blockSize), 0); // the plug-in takes the values with its next block

    juce::MemoryBlock state;
    a->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    auto b = load();
    ASSERT_NE (b, nullptr);
    b->setStateInformation (state.getData(), (int) state.getSize());
    process (*b, testSignal (blockSize), 0); // an LV2 plug-in reports restored values with its next block
    pumpUntil ([&]
    {
        for (const auto& entry : parameterNames)
        {
            auto* pa = ownParameter (*a, format, entry.first);
            auto* pb = ownParameter (*b, format, entry.first);
            if (pa != nullptr && pb != nullptr && pb->getCurrentValueAsText() != pa->getCurrentValueAsText())
                return false; // a missing parameter is reported below
        }
        return true;
    }, hostHearsWithinMs);

    for (const auto& [id, name] : parameterNames)
    {
        SCOPED_TRACE (id);
        auto* pa = ownParameter (*a, format, id);
        auto* pb = ownParameter (*b, format, id);
        ASSERT_NE (pa, nullptr);
        ASSERT_NE (pb, nullptr);
        EXPECT_EQ (pb->getCurrentValueAsText(), pa->getCurrentValueAsText());
        EXPECT_NEAR (pb->getValue(), pa->getValue(), 1.0e-6f);
    }

    // And they are the values that were set, not merely the same defaults on both sides.
    for (const auto& s : settings)
    {
        SCOPED_TRACE (s.id);
        const auto shown = ownParameter (*b, format, s.id)->getCurrentValueAsText();
        if (s.hostText.containsOnly ("-0123456789."))
            EXPECT_NEAR (shown.getFloatValue(), s.hostText.getFloatValue(), 1.0e-3f) << shown;
        else
            EXPECT_EQ (shown, s.hostText);
    }
}

namespace
{
    /** Runs `blocks` blocks of a loud test signal; returns how many came out exactly as they went in. */
    int untouchedBlocks (juce::AudioPluginInstance& p, int blocks)
    {
        const auto signal = testSignal (blockSize * blocks);
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        int untouched = 0;

        for (int b = 0; b < blocks; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, signal, ch, b * blockSize, blockSize);
            p.processBlock (block, midi);

            bool same = true;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    same = same && block.getSample (ch, i) == signal.getSample (ch, b * blockSize + i);
            untouched += same ? 1 : 0;
        }
        pump (30);
        return untouched;
    }

    void compressHard (juce::AudioPluginInstance& p, Format f)
    {
        setFromText (p, f, "threshold", "-40");
        setFromText (p, f, "ratio", "10");
        setFromText (p, f, "output", "6");
    }
}

TEST_P (HostedPlugin, BypassSwitchedInsideThePluginStaysOn)
{
    constexpr int blocks = 40;

    // Switched by the host's automation of the plug-in's own "Bypass".
    {
        auto p = load();
        ASSERT_NE (p, nullptr);
        compressHard (*p, format);
        ASSERT_EQ (untouchedBlocks (*p, 4), 0) << "the settings must change the signal";

        setFromText (*p, format, "bypass", "On");
        EXPECT_EQ (untouchedBlocks (*p, blocks), blocks);
        EXPECT_EQ (ownParameter (*p, format, "bypass")->getCurrentValueAsText(), juce::String ("On"));

        setFromText (*p, format, "bypass", "Off");
        EXPECT_EQ (untouchedBlocks (*p, 4), 0);
    }

    // Switched inside the plug-in by a state restore, with no parameter message from the host.
    {
        auto source = load();
        ASSERT_NE (source, nullptr);
        compressHard (*source, format);
        setFromText (*source, format, "bypass", "On");
        untouchedBlocks (*source, 1);
        juce::MemoryBlock state;
        source->getStateInformation (state);

        auto p = load();
        ASSERT_NE (p, nullptr);
        compressHard (*p, format);
        ASSERT_EQ (untouchedBlocks (*p, 4), 0);

        p->setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (untouchedBlocks (*p, blocks), blocks);
        auto* bypass = ownParameter (*p, format, "bypass");
        pumpUntil ([&] { return bypass->getCurrentValueAsText() == "On"; }, hostHearsWithinMs);
        EXPECT_EQ (bypass->getCurrentValueAsText(), juce::String ("On"));
    }
}

TEST_P (HostedPlugin, HostBypassPassesAudioAndResumes)
{
    auto p = load();
    ASSERT_NE (p, nullptr);
    compressHard (*p, format);
    setFromText (*p, format, "oversampling", "OS 4x");
    ASSERT_EQ (untouchedBlocks (*p, 4), 0);
    pumpUntil ([&] { return p->getLatencySamples() > 0; }, hostHearsWithinMs);
    const int latency = p->getLatencySamples();
    EXPECT_GT (latency, 0);

    auto* hostBypass = p->getBypassParameter();
    ASSERT_NE (hostBypass, nullptr);
    hostBypass->setValueNotifyingHost (1.0f);
    EXPECT_EQ (untouchedBlocks (*p, 20), 20);
    EXPECT_EQ (p->getLatencySamples(), latency) << "a bypassed plug-in keeps reporting its latency";

    if (format == Format::lv2)
        EXPECT_EQ (ownParameter (*p, format, "bypass")->getCurrentValueAsText(), juce::String ("Off"))
            << "the host's enabled port and the plug-in's own switch are separate under LV2";

    hostBypass->setValueNotifyingHost (0.0f);
    EXPECT_EQ (untouchedBlocks (*p, 4), 0);
}

// A host may ask the editor's window for any size; the editor answers with the nearest size
// it can take (735 x 393 to 1715 x 917, width over height 980 / 524, the width deciding),
// and the host's window follows.
TEST_P (HostedPlugin, EditorHoldsItsLimitsWhateverSizeTheHostAsksFor)
{
    if (! brommel_test::xDisplayPrepared())
        GTEST_SKIP() << "no X display";

    auto p = load();
    ASSERT_NE (p, nullptr);
    std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->addToDesktop (0);
    editor->setVisible (true);
    pump (200);

    const struct { int width, height, expectedWidth, expectedHeight; } requests[] = {
        { 600, 321, 735, 393 },      // below the minimum
        { 2000, 1070, 1715, 917 },   // above the maximum
        { 1000, 800, 1000, 535 },    // off the aspect ratio
        { 1200, 642, 1200, 642 },    // a size the editor can take as it is
        { 700, 374, 735, 393 },      // below the minimum again, from another size
    };

    for (const auto& r : requests)
    {
        SCOPED_TRACE (juce::String (r.width) + " x " + juce::String (r.height));
        editor->setSize (r.width, r.height);

        // The plug-in may answer on its own message loop, after the host's call returned.
        pumpUntil ([&] { return editor->getWidth() == r.expectedWidth && editor->getHeight() == r.expectedHeight; },
                   hostHearsWithinMs);
        EXPECT_EQ (editor->getWidth(), r.expectedWidth);
        EXPECT_EQ (editor->getHeight(), r.expectedHeight);
    }

    editor = nullptr;
}

//==============================================================================
// The wrapper runs on the host's audio thread as much as the plug-in's own code does: a
// validator that counts allocations inside process() sees the wrapper's too. This program
// counts every allocation the hosted VST3 makes while it processes a block, in the
// wrapper, the plug-in and the host's side of the call alike.
TEST (HostedVst3, ProcessesWithoutAllocatingAfterTheFirstBlock)
{
    if (! BROMMEL_COUNT_ALLOCATIONS)
        GTEST_SKIP() << "allocation counting is off under sanitizers";

    constexpr int largestBlock = 4096;
    const auto signal = testSignal (largestBlock);
    juce::AudioBuffer<float> storage (2, largestBlock);
    juce::MidiBuffer midi;

    for (const double rate : { 44100.0, 96000.0 })
    {
        juce::String error;
        auto p = Host::get().create (Format::vst3, error, rate, largestBlock);
        ASSERT_NE (p, nullptr) << error;
        setFromText (*p, Format::vst3, "threshold", "-30");

        for (const int size : { 64, 128, 256, 512, 1024, 2048, 4096 })
        {
            // A host prepares again for a new block size.
            p->releaseResources();
            prepare (*p, rate, size);
            juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), 2, size);

            for (const auto* factor : { "OS off", "OS 2x", "OS 4x" })
            {
                SCOPED_TRACE (juce::String (rate) + " Hz, block " + juce::String (size) + ", " + factor);
                setFromText (*p, Format::vst3, "oversampling", factor);

                // The first block carries the new setting (and may tell the host of a new latency).
                for (int ch = 0; ch < 2; ++ch)
                    block.copyFrom (ch, 0, signal, ch, 0, size);
                p->processBlock (block, midi);

                for (int repeat = 0; repeat < 4; ++repeat)
                {
                    for (int ch = 0; ch < 2; ++ch)
                        block.copyFrom (ch, 0, signal, ch, 0, size);
                    const auto counts = brommel_test::countAllocations ([&] { p->processBlock (block, midi); });
                    EXPECT_EQ (counts.allocator + counts.operators, 0)
                        << "malloc/free " << counts.allocator << ", new/delete " << counts.operators;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (RealFormats, HostedPlugin, ::testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& info) { return formatName (info.param); });
