// A host that hands over one infinite or NaN sample must not leave the plug-in broken:
// the blocks after it are finite again, at every oversampling factor and when bypassed,
// with the dry signal of the mix left out (100 %) and taken in (where, oversampled, it
// runs through filters of its own).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "HostLayer.h"
#include "PluginProcessor.h"

namespace
{
    bool allFinite (const juce::AudioBuffer<float>& b)
    {
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
                if (! std::isfinite (b.getSample (ch, i)))
                    return false;
        return true;
    }

    void fillSine (juce::AudioBuffer<float>& b, int& phase)
    {
        for (int i = 0; i < b.getNumSamples(); ++i, ++phase)
            for (int ch = 0; ch < b.getNumChannels(); ++ch)
                b.setSample (ch, i, 0.5f * std::sin (0.05f * (float) phase));
    }
}

TEST (NonFiniteInput, TheBlocksAfterABadSampleAreFiniteAgain)
{
    const float bad[] = { std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN() };

    for (int os = 0; os < 3; ++os)
        for (float mix : { 100.0f, 60.0f })
            for (bool bypassed : { false, true })
                for (float value : bad)
                {
                    SCOPED_TRACE ("oversampling " + juce::String (os) + ", mix " + juce::String (mix)
                                  + (bypassed ? " bypassed " : " ") + juce::String (value));

                    BrommelHostLayer host;
                    host.setParameter ("oversampling", (float) os);
                    host.setParameter ("mix", mix);
                    host.setParameter ("threshold", -30.0f);
                    host.setParameter ("thd", 50.0f);
                    host.setParameter ("automakeup", 1.0f);
                    host.prepare (48000.0, 256);

                    juce::AudioBuffer<float> block (2, 256);
                    int phase = 0;
                    fillSine (block, phase);
                    host.process (block);

                    host.setParameter ("bypass", bypassed ? 1.0f : 0.0f);
                    fillSine (block, phase);
                    block.setSample (0, 100, value);
                    host.process (block);
                    host.setParameter ("bypass", 0.0f);

                    for (int i = 0; i < 4; ++i)
                    {
                        fillSine (block, phase);
                        host.process (block);
                    }

                    EXPECT_TRUE (allFinite (block));
                    auto& p = host.processor();
                    EXPECT_TRUE (std::isfinite (p.inputVuDb.load()));
                    EXPECT_TRUE (std::isfinite (p.outputVuDb.load()));

                    // And it still compresses: the gain-reduction meter reads something.
                    EXPECT_GT (p.grPeakDb.exchange (0.0f), 1.0f);
                }
}
