// Replays the stored fuzz corpus: blocks and programs that once reached new code in the
// state restore, kept so that every ordinary test run checks them again.

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include "StateFuzzHarness.h"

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
