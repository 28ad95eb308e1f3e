// The built LV2 bundle in a real LV2 host: jalv on a private, headless JACK server.
//
// jalv picks a choice the way any LV2 host does: by the value of the scale point that
// carries the choice's label. It hands the plug-in's reported latency to JACK, where
// jack_lsp reads it back. The JACK server is started with a name of its own and is
// always stopped by the test, whatever the outcome.

#include "HostLayer.h"
#include "Lv2Turtle.h"
#include "PluginProcessor.h"
#include "Spawn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

namespace
{
    constexpr int sampleRate = 48000;
    constexpr int period = 256;

    bool onPath (const char* program)
    {
        return runCommand ({ "sh", "-c", juce::String ("command -v ") + program }).first == 0;
    }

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

    class JalvOnDummyJack : public ::testing::Test
    {
    protected:
        const juce::String serverName = "brommel-test-" + juce::String (::getpid());
        juce::File workDir = juce::File::createTempFile ("brommel-jalv");

        ScopedEnv server { "JACK_DEFAULT_SERVER", serverName.toStdString() };
        ScopedEnv noAutostart { "JACK_NO_START_SERVER", "1" };
        ScopedEnv noReservation { "JACK_NO_AUDIO_RESERVATION", "1" };
        ScopedEnv lv2Path { "LV2_PATH", juce::File (BROMMEL_LV2_BUNDLE).getParentDirectory().getFullPathName().toStdString() };

        std::unique_ptr<Spawned> xvfb, jackd;
        std::unique_ptr<ScopedEnv> display;

        void SetUp() override
        {
            for (const auto* program : { "jackd", "jack_lsp", "jack_connect", "jalv.gtk3", "Xvfb" })
                ASSERT_TRUE (onPath (program)) << program << " is missing; scripts/setup.sh installs it";

            ASSERT_TRUE (workDir.createDirectory());

            // jalv.gtk3 needs a display even for its generic controls. Always our own X server,
            // never the one in DISPLAY: jalv's windows must not land on a display that other
            // tests read pixels from. Started directly (not xvfb-run), it stays a child that the
            // test stops and reaps.
            startXServer();
            if (HasFatalFailure())
                return;

            jackd = std::make_unique<Spawned> (
                std::vector<std::string> { "jackd", "-n", serverName.toStdString(), "--no-realtime",
                                           "-d", "dummy", "-r", std::to_string (sampleRate), "-p", std::to_string (period) },
                workDir.getChildFile ("jackd.log").getFullPathName().toStdString());
            ASSERT_TRUE (jackd->started());

            for (int i = 0; i < 100; ++i)
            {
                if (runCommand ({ "jack_lsp" }).first == 0)
                    return;
                ASSERT_TRUE (jackd->isRunning()) << workDir.getChildFile ("jackd.log").loadFileAsString();
                std::this_thread::sleep_for (std::chrono::milliseconds (100));
            }
            FAIL() << "the JACK server did not come up: " << workDir.getChildFile ("jackd.log").loadFileAsString();
        }

        void TearDown() override
        {
            jackd.reset();
            xvfb.reset();
            display.reset();

            // A client that JACK saw vanish can leave its semaphore behind; ours carry the
            // server's unique name.
            for (const auto& f : juce::File ("/dev/shm").findChildFiles (juce::File::findFiles, false, "jack_sem.*"))
                if (f.getFileName().contains ("_" + serverName + "_"))
                    f.deleteFile();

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

        /** Runs jalv with one control set, until JACK shows `expected` or the time is up. */
        std::optional<int> latencyInJalv (const std::string& control, int expected, const juce::String& client)
        {
            const std::vector<std::string> argv { "jalv.gtk3", "-g", "-x", "--jack-name", client.toStdString(),
                                                  "-c", control, JucePlugin_LV2URI };

            Spawned jalv (argv, workDir.getChildFile (client + ".log").getFullPathName().toStdString());
            if (! jalv.started())
                return std::nullopt;

            using Clock = std::chrono::steady_clock;
            const auto start = Clock::now();
            const auto deadline = start + std::chrono::seconds (20);

            // 0 is also what JACK shows before the plug-in has run at all. JACK connects only
            // the ports of an active client, so a successful connection means jalv's process
            // callback, and with it the plug-in, is running. Only readings from then on count.
            const auto output = client + ":audio_out_1";
            bool running = false;
            while (! running && Clock::now() < deadline && jalv.isRunning())
            {
                running = runCommand ({ "jack_connect", output, "system:playback_1" }).first == 0;
                if (! running)
                    std::this_thread::sleep_for (std::chrono::milliseconds (50));
            }
            if (! running)
            {
                ADD_FAILURE() << "jalv's client never became active: " << workDir.getChildFile (client + ".log").loadFileAsString();
                return std::nullopt;
            }

            // A value that differs from 0 shows up within a fraction of a second (hundreds of
            // JACK periods); a 0 must hold for a second of running before it is believed.
            const auto activeSince = Clock::now();
            std::optional<int> seen;

            while (Clock::now() < deadline && jalv.isRunning())
            {
                seen = jackLatency (client);
                const bool settled = expected != 0 || Clock::now() - activeSince > std::chrono::seconds (1);
                if (seen && *seen == expected && settled)
                    break;
                std::this_thread::sleep_for (std::chrono::milliseconds (100));
            }

            if (! seen)
                ADD_FAILURE() << "jalv did not show up in JACK: " << workDir.getChildFile (client + ".log").loadFileAsString();
            return seen;
        }
    };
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
