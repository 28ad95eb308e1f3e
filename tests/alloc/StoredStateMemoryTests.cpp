// What a crafted state block or preset file costs in memory before the plug-in refuses it. A
// host hands over whatever its session file holds, and a preset can come from anywhere: the
// reader must stop at the first bound the text goes past, not once it has built everything.
// Measured with the counting allocator (support/CountingAllocator.cpp) on the thread that
// reads, which is where all of the reading happens.

#include <gtest/gtest.h>

#include "CountingAllocator.h"
#include "PluginProcessor.h"
#include "StoredXml.h"
#include "../processor/StateTestSupport.h"

#include <string>

using brommel_test::countAllocations;
using Bounds = quorvel::StoredXmlBounds;

namespace
{
    /** Pieces made by `piece (i)` appended to `head` for as long as the text, with `tail`,
        stays within `size` bytes. */
    template <typename Piece>
    std::string filledTo (size_t size, std::string head, Piece piece, const std::string& tail)
    {
        for (int i = 0;; ++i)
        {
            const auto next = piece (i);
            if (head.size() + next.size() + tail.size() > size)
                break;
            head += next;
        }
        return head + tail;
    }

    const std::string loadable = R"(<PARAMETERS vuSource="1"><PARAM id="threshold" value="-7"/></PARAMETERS>)";

    struct Crafted
    {
        const char* what;
        std::string text;
        int copies; // of the text that reading it may allocate: as decoded, as rewritten for expat
    };

    std::vector<Crafted> craftedTexts()
    {
        const size_t cap = (size_t) Bounds::maxBytes;

        std::string overCap = loadable;
        overCap.resize (cap + 1, ' ');

        return {
            // A loadable state but for its size: refused before a byte of it is copied.
            { "one byte longer than the cap", overCap, 0 },
            { "as many attributes on one element as fit under the cap",
              filledTo (cap, "<PARAMETERS", [] (int i) { return " a" + std::to_string (i) + "=\"1\""; }, "/>"), 2 },
            { "as many elements as fit under the cap",
              filledTo (cap, "<PARAMETERS>", [] (int) { return std::string ("<x/>"); }, "</PARAMETERS>"), 2 },
            { "as many nested elements as fit under the cap",
              filledTo (cap / 2, "<PARAMETERS>", [] (int) { return std::string ("<a>"); }, "")
                  + filledTo (cap / 2, "", [] (int) { return std::string ("</a>"); }, "</PARAMETERS>"), 2 },
        };
    }

    /** Whatever the processor saves, to show that a refused input changed nothing. */
    juce::MemoryBlock saved (QuorvelVCABrommelAudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }
}

TEST (Allocation, TheCounterSeesTheBytesHeld)
{
    if (! BROMMEL_COUNT_ALLOCATIONS)
        GTEST_SKIP() << "allocation counting is off under sanitizers";

    const auto counts = countAllocations ([]
    {
        std::string first (1 << 20, 'x');
        {
            std::string second (1 << 20, 'y');
            const char* volatile p = second.data();
            (void) p;
        }
        std::string third (1 << 19, 'z');
        const char* volatile p = first.data();
        p = third.data();
    });

    EXPECT_GE (counts.bytesAllocated, (5 << 20) / 2);
    EXPECT_GE (counts.peakBytesHeld, 2 << 20);
    EXPECT_LT (counts.peakBytesHeld, (5 << 20) / 2) << "the second string was freed before the third was made";
}

TEST (Allocation, ACraftedStateOrPresetIsRefusedWithinAFewTimesItsSize)
{
    if (! BROMMEL_COUNT_ALLOCATIONS)
        GTEST_SKIP() << "allocation counting is off under sanitizers";

    // Beyond the copies of the text: the allocator's rounding, and what a restore needs
    // whatever the text is.
    constexpr long long fixed = 64 * 1024;

    const auto file = juce::File::createTempFile (".xml");

    for (const auto& c : craftedTexts())
    {
        SCOPED_TRACE (c.what);
        const auto size = (long long) c.text.size();
        const auto limit = c.copies * size + fixed;

        QuorvelVCABrommelAudioProcessor p;
        p.matcherResetRequest = false;
        const auto before = saved (p);
        const auto block = brommel_test::makeStateBlock (c.text.data(), c.text.size());

        const auto restore = countAllocations ([&] { p.setStateInformation (block.getData(), (int) block.getSize()); });
        EXPECT_FALSE (p.matcherResetRequest.load()) << "the block was taken";
        EXPECT_TRUE (saved (p) == before) << "the refused block changed the state";
        EXPECT_LE (restore.peakBytesHeld, limit) << "the restore held " << restore.peakBytesHeld << " bytes for " << size;
        EXPECT_LE (restore.bytesAllocated, limit) << "the restore allocated " << restore.bytesAllocated << " bytes for " << size;

        ASSERT_TRUE (file.replaceWithData (c.text.data(), c.text.size()));
        juce::ValueTree tree;
        const auto load = countAllocations ([&] { tree = p.readPresetFile (file); });
        EXPECT_FALSE (tree.isValid()) << "the preset file was read";
        // And the file's bytes, read whole: a file over the cap is not opened.
        const auto fileLimit = limit + (c.copies > 0 ? size : 0);
        EXPECT_LE (load.peakBytesHeld, fileLimit) << "reading the file held " << load.peakBytesHeld << " bytes for " << size;
        EXPECT_LE (load.bytesAllocated, fileLimit) << "reading the file allocated " << load.bytesAllocated << " bytes for " << size;
    }

    file.deleteFile();
}
