// Replays the stored fuzz corpus: blocks and programs that once reached new code in the
// state restore, kept so that every ordinary test run checks them again.

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include "PluginProcessor.h"
#include "StateFuzzHarness.h"
#include "TemporaryHome.h"

TEST (StateFuzzCorpus, EveryStoredInputKeepsItsProperties)
{
    const juce::File corpus (BROMMEL_FUZZ_CORPUS);
    const auto files = corpus.findChildFiles (juce::File::findFiles, false, "*");
    ASSERT_FALSE (files.isEmpty()) << "no corpus in " << corpus.getFullPathName();

    brommel_fuzz::StateCaseRunner runner;

    for (const auto& file : files)
    {
        juce::MemoryBlock input;
        ASSERT_TRUE (file.loadFileAsData (input)) << file.getFileName();

        const auto failure = runner.run (static_cast<const uint8_t*> (input.getData()), input.getSize());
        EXPECT_EQ (failure, "") << file.getFileName();
    }
}

// Whatever the plug-in saves after taking a stored state, a fresh processor takes and saves
// again to the same bytes; as a preset file written the editor's way, it loads too.
TEST (StateFuzzCorpus, EveryStateItSavesLoadsBitForBit)
{
    const brommel_test::TemporaryHome home;
    const juce::File corpus (BROMMEL_FUZZ_CORPUS);
    int taken = 0;

    for (const auto& file : corpus.findChildFiles (juce::File::findFiles, false, "restore-*"))
    {
        SCOPED_TRACE (file.getFileName());
        juce::MemoryBlock input;
        ASSERT_TRUE (file.loadFileAsData (input));

        QuorvelVCABrommelAudioProcessor first;
        first.setStateInformation (static_cast<const char*> (input.getData()) + 1, (int) input.getSize() - 1);
        if (! first.matcherResetRequest.load())
            continue; // not taken
        ++taken;

        juce::MemoryBlock saved, savedAgain;
        first.getStateInformation (saved);

        QuorvelVCABrommelAudioProcessor second;
        second.setStateInformation (saved.getData(), (int) saved.getSize());
        second.getStateInformation (savedAgain);
        EXPECT_EQ (saved, savedAgain);

        auto preset = first.apvts.copyState();
        preset.setProperty ("vuSource", first.vuSource.load(), nullptr);
        const auto presetFile = first.getPresetDirectory().getChildFile ("Saved.xml");
        ASSERT_TRUE (preset.createXml()->writeTo (presetFile));
        EXPECT_TRUE (second.readPresetFile (presetFile).isEquivalentTo (preset));
    }

    EXPECT_GT (taken, 0) << "no stored state was taken";
}
