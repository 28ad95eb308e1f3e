// The Standalone's audio devices as our build offers them: with a JACK server running (here a
// private one on the dummy driver), JUCE's device manager must list JACK and play through it,
// so users of JACK or PipeWire's JACK can route the plug-in.

#include "PrivateJackServer.h"

#include <gtest/gtest.h>

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>

namespace
{
    constexpr int sampleRate = 48000;
    constexpr int period = 256;

    struct CallbackCounter : juce::AudioIODeviceCallback
    {
        void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                               int numSamples, const juce::AudioIODeviceCallbackContext&) override
        {
            for (int ch = 0; ch < numOutputs; ++ch)
                if (outputs[ch] != nullptr)
                    juce::FloatVectorOperations::clear (outputs[ch], numSamples);
            ++callbacks;
        }

        void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
        void audioDeviceStopped() override {}

        std::atomic<int> callbacks { 0 };
    };
}

TEST (StandaloneJack, DeviceManagerListsJackAndPlaysThroughIt)
{
    ASSERT_TRUE (onPath ("jackd")) << "jackd is missing; scripts/setup.sh installs it";

    const auto workDir = juce::File::createTempFile ("brommel-jack-device");
    ASSERT_TRUE (workDir.createDirectory());
    {
        PrivateJackServer jack (workDir, sampleRate, period);
        const auto error = jack.waitUntilRunning();
        ASSERT_TRUE (error.isEmpty()) << error;

        juce::AudioDeviceManager devices;
        juce::StringArray typeNames;
        for (auto* type : devices.getAvailableDeviceTypes())
            typeNames.add (type->getTypeName());
        ASSERT_TRUE (typeNames.contains ("JACK")) << "device types: " << typeNames.joinIntoString (", ");

        devices.setCurrentAudioDeviceType ("JACK", true);
        auto* type = devices.getCurrentDeviceTypeObject();
        ASSERT_NE (type, nullptr);
        type->scanForDevices();
        const auto outputs = type->getDeviceNames (false);
        ASSERT_FALSE (outputs.isEmpty()) << "JACK offers no device";

        juce::AudioDeviceManager::AudioDeviceSetup setup;
        setup.outputDeviceName = outputs[0];
        setup.inputDeviceName = type->getDeviceNames (true)[0];
        setup.useDefaultInputChannels = setup.useDefaultOutputChannels = true;
        ASSERT_EQ (devices.setAudioDeviceSetup (setup, true), juce::String());

        auto* device = devices.getCurrentAudioDevice();
        ASSERT_NE (device, nullptr);
        EXPECT_EQ (device->getTypeName(), juce::String ("JACK"));
        EXPECT_EQ (device->getCurrentSampleRate(), (double) sampleRate) << "not the test's server";
        EXPECT_EQ (device->getCurrentBufferSizeSamples(), period);

        CallbackCounter counter;
        devices.addAudioCallback (&counter);
        // Twenty periods take about 0.1 s; a loaded machine may take much longer to start the client.
        for (int i = 0; i < 500 && counter.callbacks < 20; ++i)
            juce::Thread::sleep (20);
        EXPECT_GE (counter.callbacks.load(), 20) << "the server never called the device";
        devices.removeAudioCallback (&counter);
        devices.closeAudioDevice();
    }
    workDir.deleteRecursively();
}
