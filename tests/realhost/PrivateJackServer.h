#pragma once

// A JACK server of the test's own: the dummy driver (no sound card, no real-time rights),
// under a name no other test or user session shares. While it exists, JACK clients of this
// process (and the programs it starts) reach that server and never start or find another.
// The destructor stops it, whatever the outcome.

#include "Spawn.h"

#include <chrono>
#include <memory>
#include <thread>

class PrivateJackServer
{
public:
    PrivateJackServer (const juce::File& logFolder, int sampleRate, int period)
        : log (logFolder.getChildFile ("jackd.log"))
    {
        jackd = std::make_unique<Spawned> (
            // A long client timeout: on a loaded machine a slow client must not be dropped.
            std::vector<std::string> { "jackd", "-n", name.toStdString(), "--no-realtime", "-t", "10000",
                                       "-d", "dummy", "-r", std::to_string (sampleRate), "-p", std::to_string (period) },
            log.getFullPathName().toStdString());
    }

    ~PrivateJackServer()
    {
        jackd.reset();

        // A client that JACK saw vanish can leave its semaphore behind; ours carry the
        // server's unique name.
        for (const auto& f : juce::File ("/dev/shm").findChildFiles (juce::File::findFiles, false, "jack_sem.*"))
            if (f.getFileName().contains ("_" + name + "_"))
                f.deleteFile();
    }

    PrivateJackServer (const PrivateJackServer&) = delete;
    PrivateJackServer& operator= (const PrivateJackServer&) = delete;

    /** Waits until clients can connect; empty when they can, else what went wrong. */
    juce::String waitUntilRunning()
    {
        if (! jackd->started())
            return "jackd could not be started";

        for (int i = 0; i < 100; ++i)
        {
            if (runCommand ({ "jack_lsp" }).first == 0)
                return {};
            if (! jackd->isRunning())
                return "jackd stopped: " + log.loadFileAsString();
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }
        return "the JACK server did not come up: " + log.loadFileAsString();
    }

    const juce::String name = "brommel-test-" + juce::String (::getpid());

private:
    juce::File log;
    ScopedEnv server { "JACK_DEFAULT_SERVER", name.toStdString() };
    ScopedEnv noAutostart { "JACK_NO_START_SERVER", "1" };
    ScopedEnv noReservation { "JACK_NO_AUDIO_RESERVATION", "1" };
    std::unique_ptr<Spawned> jackd;
};
