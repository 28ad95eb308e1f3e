// The built LV2 bundle in a real LV2 host: jalv on a private, headless JACK server.
//
// jalv picks a choice the way any LV2 host does: by the value of the scale point that
// carries the choice's label. It hands the plug-in's reported latency to JACK, where
// jack_lsp reads it back. The JACK server is started with a name of its own and is
// always stopped by the test, whatever the outcome.

#include "HostLayer.h"
#include "Lv2Turtle.h"
#include "PluginProcessor.h"
#include "PrivateJackServer.h"
#include "Spawn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <thread>

namespace
{
    constexpr int sampleRate = 48000;
    constexpr int period = 256;

    /** The latency that jalv passed on to JACK for the client's ports, or nothing yet. */
    std::optional<int> jackLatency (const juce::String& client)
    {
        std::optional<int> result;

        for (const auto* port : { ":audio_in_1", ":audio_out_1" })
        {
            const auto [code, text] = runCommand ({ "jack_lsp", "-l", client + port });
            if (code != 0 || ! text.contains ("capture latency"))
                continue;

            const auto range = text.fromFirstOccurrenceOf ("capture latency = [", false, false)
                                   .upToFirstOccurrenceOf ("]", false, false);
            auto values = juce::StringArray::fromTokens (range, " ", "");
            values.removeEmptyStrings();
            if (values.size() == 2)
                result = std::max (result.value_or (0), values[1].getIntValue());
        }

        return result;
    }

    /** The latency our own processor reports for each oversampling choice. */
    int processorLatency (int choice)
    {
        BrommelHostLayer host;
        host.prepare (sampleRate, period);
        host.setParameter ("oversampling", (float) choice);
        juce::AudioBuffer<float> block (2, period);
        block.clear();
        host.process (block);
        return host.getReportedLatency();
    }

    /** A patch:Set that jalv dumped as coming from the plug-in: the parameter ID (the end of
        the property's URI) and the value. */
    struct PropertySet
    {
        std::string id;
        float value = 0.0f;
    };

    /** The plug-in's patch:Set messages in jalv's dump (-d) of its traffic with the plug-in,
        in the order they came. */
    std::vector<PropertySet> setsFromPlugin (const juce::String& dump)
    {
        const juce::String header = "## Plugin => UI", propertyKey = "patch:property <" JucePlugin_LV2URI ":";
        std::vector<PropertySet> sets;

        for (int at = dump.indexOf (header); at >= 0; at = dump.indexOf (at + 1, header))
        {
            const auto message = dump.substring (at).upToFirstOccurrenceOf ("\n\n", false, false);
            if (! message.contains ("a patch:Set") || ! message.contains (propertyKey))
                continue;

            const auto id = message.fromFirstOccurrenceOf (propertyKey, false, false).upToFirstOccurrenceOf (">", false, false);
            const auto value = message.fromFirstOccurrenceOf ("patch:value ", false, false).trimCharactersAtStart ("\"");
            sets.push_back ({ id.toStdString(), value.getFloatValue() });
        }
        return sets;
    }

    class JalvOnDummyJack : public ::testing::Test
    {
    protected:
        juce::File workDir = juce::File::createTempFile ("brommel-jalv");
        ScopedEnv lv2Path { "LV2_PATH", juce::File (BROMMEL_LV2_BUNDLE).getParentDirectory().getFullPathName().toStdString() };

        std::unique_ptr<Spawned> xvfb;
        std::unique_ptr<ScopedEnv> display;
        std::unique_ptr<PrivateJackServer> jack;

        void SetUp() override
        {
            for (const auto* program : { "jackd", "jack_lsp", "jack_connect", "jack_metro", "jalv.gtk3", "stdbuf", "Xvfb" })
                ASSERT_TRUE (onPath (program)) << program << " is missing; scripts/setup.sh installs it";

            ASSERT_TRUE (workDir.createDirectory());

            // jalv.gtk3 needs a display even for its generic controls. Always our own X server,
            // never the one in DISPLAY: jalv's windows must not land on a display that other
            // tests read pixels from. Started directly (not xvfb-run), it stays a child that the
            // test stops and reaps.
            startXServer();
            if (HasFatalFailure())
                return;

            jack = std::make_unique<PrivateJackServer> (workDir, sampleRate, period);
            const auto error = jack->waitUntilRunning();
            ASSERT_TRUE (error.isEmpty()) << error;
        }

        void TearDown() override
        {
            jack.reset();
            xvfb.reset();
            display.reset();
            workDir.deleteRecursively();
        }

        void startXServer()
        {
            for (int number = 100 + ::getpid() % 400, tries = 0; tries < 50; ++number, ++tries)
            {
                const auto socket = juce::File ("/tmp/.X11-unix/X" + juce::String (number));
                if (socket.exists() || juce::File ("/tmp/.X" + juce::String (number) + "-lock").exists())
                    continue;

                xvfb = std::make_unique<Spawned> (
                    std::vector<std::string> { "Xvfb", ":" + std::to_string (number), "-nolisten", "tcp", "-screen", "0", "1024x768x24" },
                    workDir.getChildFile ("xvfb.log").getFullPathName().toStdString());

                for (int i = 0; i < 100 && xvfb->isRunning() && ! socket.exists(); ++i)
                    std::this_thread::sleep_for (std::chrono::milliseconds (50));

                if (socket.exists() && xvfb->isRunning())
                {
                    display = std::make_unique<ScopedEnv> ("DISPLAY", ":" + std::to_string (number));
                    return;
                }
                xvfb.reset();
            }
            FAIL() << "could not start an X server: " << workDir.getChildFile ("xvfb.log").loadFileAsString();
        }

        juce::File logFor (const juce::String& client) const { return workDir.getChildFile (client + ".log"); }

        /** Starts jalv with its generic controls as the JACK client `client`, with the given
            extra options, and waits until its process callback, and with it the plug-in, runs.
            Null (and a failure) if it never does. Its standard output goes to logFor (client),
            a line at a time. */
        std::unique_ptr<Spawned> startJalv (const juce::String& client, const std::vector<std::string>& options)
        {
            std::vector<std::string> argv { "stdbuf", "-oL", "jalv.gtk3", "-g", "-x", "--jack-name", client.toStdString() };
            argv.insert (argv.end(), options.begin(), options.end());
            argv.push_back (JucePlugin_LV2URI);

            auto jalv = std::make_unique<Spawned> (argv, logFor (client).getFullPathName().toStdString());

            // JACK connects only the ports of an active client, so a successful connection
            // means jalv's process callback is running.
            if (connectPorts (client + ":audio_out_1", "system:playback_1", *jalv))
                return jalv;

            ADD_FAILURE() << "jalv's client never became active: " << logFor (client).loadFileAsString();
            return nullptr;
        }

        /** Connects two ports, trying again while the client that owns `from` starts up: JACK
            lists a client's ports as soon as they are registered but refuses to connect them
            until the client is active, which on a loaded machine can take a while. */
        static bool connectPorts (const juce::String& from, const juce::String& to, Spawned& owner)
        {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
            while (owner.started() && std::chrono::steady_clock::now() < deadline && owner.isRunning())
            {
                if (runCommand ({ "jack_connect", from, to }).first == 0)
                    return true;
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
            }
            return false;
        }

        /** Runs jalv with one control set, until JACK shows `expected` or the time is up. */
        std::optional<int> latencyInJalv (const std::string& control, int expected, const juce::String& client)
        {
            using Clock = std::chrono::steady_clock;
            const auto deadline = Clock::now() + std::chrono::seconds (20);

            // 0 is also what JACK shows before the plug-in has run at all: only readings from
            // the moment the plug-in runs count.
            auto jalv = startJalv (client, { "-c", control });
            if (jalv == nullptr)
                return std::nullopt;

            // A value that differs from 0 shows up within a fraction of a second (hundreds of
            // JACK periods); a 0 must hold for a second of running before it is believed.
            const auto activeSince = Clock::now();
            std::optional<int> seen;

            while (Clock::now() < deadline && jalv->isRunning())
            {
                seen = jackLatency (client);
                const bool settled = expected != 0 || Clock::now() - activeSince > std::chrono::seconds (1);
                if (seen && *seen == expected && settled)
                    break;
                std::this_thread::sleep_for (std::chrono::milliseconds (100));
            }

            if (! seen)
                ADD_FAILURE() << "jalv did not show up in JACK: " << logFor (client).loadFileAsString();
            return seen;
        }
    };
}

// The JACK tools can wait for ever on a server that stopped answering. A command that outlives
// its time limit is stopped, with what it started, and reported, so a test fails instead of
// hanging, even when a child it left behind still holds its output.
TEST (OutsideCommand, IsStoppedWhenItOutlivesItsTimeLimit)
{
    const auto started = std::chrono::steady_clock::now();
    const auto [code, text] = runCommand ({ "sh", "-c", "echo begun; sleep 30 & sleep 30" }, 300);
    EXPECT_EQ (code, -1);
    EXPECT_TRUE (text.startsWith ("begun")) << text;
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (10));
}

TEST_F (JalvOnDummyJack, EachOversamplingLabelReportsItsOversamplersLatency)
{
    Lv2Turtle ttl (BROMMEL_LV2_BUNDLE, JucePlugin_LV2URI);
    ASSERT_TRUE (ttl.hasPlugin());

    QuorvelVCABrommelAudioProcessor reference;
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (reference.apvts.getParameter ("oversampling"));
    ASSERT_NE (choice, nullptr);

    std::vector<int> expected;
    for (int k = 0; k < choice->choices.size(); ++k)
        expected.push_back (processorLatency (k));
    ASSERT_EQ (expected.size(), 3u);
    ASSERT_EQ (expected[0], 0);
    ASSERT_LT (expected[0], expected[1]);
    ASSERT_LT (expected[1], expected[2]) << "the test needs three different latencies to tell the choices apart";

    const auto symbol = ttl.hostSymbol ("oversampling");
    ASSERT_FALSE (symbol.empty());
    const auto points = ttl.scalePoints ("oversampling");

    for (int k = 0; k < choice->choices.size(); ++k)
    {
        const auto label = choice->choices[k].toStdString();
        SCOPED_TRACE (label);

        const auto point = std::find_if (points.begin(), points.end(), [&] (auto& p) { return p.label == label; });
        ASSERT_NE (point, points.end()) << "no scale point labelled " << label;

        const auto control = symbol + "=" + juce::String (point->value).toStdString();
        const auto latency = latencyInJalv (control, expected[(size_t) k], "brommel-jalv-" + juce::String (k));
        ASSERT_TRUE (latency.has_value());
        EXPECT_EQ (*latency, expected[(size_t) k]) << "jalv -c " << control;
    }
}

// An LV2 host learns a parameter's value only from the plug-in's patch:Set messages (the
// client answers no patch:Get): from the start, and after a value the host itself sent, jalv
// must see every parameter as the plug-in holds it. The meter is no property a host may set
// or needs: it must not flood the host, even while the plug-in compresses hard.
TEST_F (JalvOnDummyJack, JalvSeesEveryParametersValueAndNoMeterMessages)
{
    Lv2Turtle ttl (BROMMEL_LV2_BUNDLE, JucePlugin_LV2URI);
    ASSERT_TRUE (ttl.hasPlugin());
    QuorvelVCABrommelAudioProcessor reference;

    const struct { const char* what; std::string id; float value; } cases[] = {
        { "after start-up", {}, 0.0f },
        { "after the host set a value", "threshold", -40.0f },
    };

    for (size_t c = 0; c < std::size (cases); ++c)
    {
        const auto& set = cases[c];
        SCOPED_TRACE (set.what);

        std::vector<std::string> options { "-d" };
        if (! set.id.empty())
            options.insert (options.end(), { "-c", ttl.hostSymbol (set.id) + "=" + juce::String (set.value).toStdString() });

        const auto client = "brommel-view-" + juce::String ((int) c);
        auto jalv = startJalv (client, options);
        ASSERT_NE (jalv, nullptr);

        // Loud clicks, ten a second, for the plug-in to compress.
        const auto clicksName = "brommel-clicks-" + juce::String ((int) c);
        Spawned clicks ({ "jack_metro", "-n", clicksName.toStdString(), "-b", "600", "-A", "0.9", "-D", "30", "-f", "1000" },
                        logFor (clicksName).getFullPathName().toStdString());
        const auto clickPort = clicksName + ":600_bpm";

        for (const auto* input : { ":audio_in_1", ":audio_in_2" })
            ASSERT_TRUE (connectPorts (clickPort, client + input, clicks))
                << "no clicks into " << input << "; ports: " << runCommand ({ "jack_lsp" }).second
                << "clicks: " << logFor (clicksName).loadFileAsString()
                << "jackd: " << workDir.getChildFile ("jackd.log").loadFileAsString();

        // A window of fifteen clicks, not a wait for an event: nothing marks the moment a meter
        // message did not come. A meter sent as a property shows up in it at every change.
        std::this_thread::sleep_for (std::chrono::milliseconds (1500));
        ASSERT_TRUE (jalv->isRunning()) << "jalv " << jalv->howItEnded() << ": " << logFor (client).loadFileAsString()
                                         << "jackd: " << workDir.getChildFile ("jackd.log").loadFileAsString();
        jalv.reset(); // its dump is complete once it has stopped

        std::map<std::string, float> view;
        int meterSets = 0;
        for (const auto& message : setsFromPlugin (logFor (client).loadFileAsString()))
        {
            view[message.id] = message.value;
            meterSets += message.id == "grmeter" ? 1 : 0;
        }

        EXPECT_EQ (meterSets, 0) << "the meter went out as a property";

        for (auto* p : reference.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
            ASSERT_NE (ranged, nullptr);
            const auto id = ranged->getParameterID().toStdString();
            if (id == "grmeter")
                continue;

            SCOPED_TRACE (id);
            const float expected = id == set.id ? set.value : ranged->convertFrom0to1 (ranged->getDefaultValue());
            if (view.count (id) == 0)
                ADD_FAILURE() << "jalv never heard of its value";
            else
                EXPECT_NEAR (view.at (id), expected, 1.0e-4f);
        }
    }
}
