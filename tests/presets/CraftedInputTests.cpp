// Input that a crafted host session or a preset handed around can hold, through both doors the
// stored state comes in by: the host's state block and a preset file chosen in the menu. Each
// row runs under a watchdog, so a hang fails it by name; a crash fails the whole program.

#include "PresetTestSupport.h"
#include "../processor/StateTestSupport.h"
#include "StoredXml.h"
#include "Watchdog.h"

#include <string>

#include <sys/stat.h>
#include <unistd.h>

using namespace presettest;

namespace
{
    std::string repeated (const std::string& piece, int times)
    {
        std::string s;
        s.reserve (piece.size() * (size_t) times);
        for (int i = 0; i < times; ++i)
            s += piece;
        return s;
    }

    std::string manyAttributes (int count)
    {
        std::string s = "<PARAMETERS";
        for (int i = 0; i < count; ++i)
            s += " a" + std::to_string (i) + "=\"" + std::to_string (i) + "\"";
        return s + "/>";
    }

    const std::string loadable = R"(<PARAMETERS vuSource="1"><PARAM id="threshold" value="-7"/></PARAMETERS>)";

    /** `text` made as long as the reader takes, or `extra` bytes longer, with spaces after it. */
    std::string paddedToTheCap (std::string text, int extra)
    {
        text.resize ((size_t) (quorvel::StoredXmlBounds::maxBytes + extra), ' ');
        return text;
    }

    /** A root with `count` empty children. */
    std::string manyElements (int count)
    {
        return "<PARAMETERS>" + repeated ("<x/>", count) + "</PARAMETERS>";
    }

    /** What a row's file in the preset folder is. Text also goes in as a state block. */
    enum class Kind { text, fifo, linkToDevZero, folder };

    struct Row
    {
        const char* what;
        Kind kind;
        std::string bytes; // the file's text
        bool loads;        // threshold -7 and the input VU; otherwise nothing changes
        bool listed;       // in the preset menu
    };

    const Row rows[] = {
        { "an undeclared entity whose name starts with '<'", Kind::text, "<PARAMETERS>&<aa>&#x4;</PARAMETERS>", false, true },
        { "an undeclared entity read as markup", Kind::text,
          R"(<PARAMETERS>&<PARAM id="threshold" value="-7"/>;</PARAMETERS>)", false, true },
        { "100,000 nested elements", Kind::text,
          "<PARAMETERS>" + repeated ("<a>", 100000) + repeated ("</a>", 100000) + "</PARAMETERS>", false, true },
        { "a processing instruction followed by text", Kind::text, "<a><?b?>c</a>", false, true },
        { "a preset with a processing instruction followed by text", Kind::text,
          R"(<PARAMETERS vuSource="1"><?b?>c<PARAM id="threshold" value="-7"/></PARAMETERS>)", true, true },
        { "an undeclared entity in a foreign root", Kind::text, "<a>&<b>&#x1;</a>", false, true },
        { "a state one byte larger than the cap", Kind::text, paddedToTheCap (loadable, 1), false, false },
        { "a state as large as the cap", Kind::text, paddedToTheCap (loadable, 0), true, true },
        { "70,000 attributes on one element, just under the cap (restore time once grew with their square)",
          Kind::text, manyAttributes (70000), false, true },
        { "250,000 elements, just under the cap", Kind::text, manyElements (250000), false, true },
        { "a link to /dev/zero", Kind::linkToDevZero, {}, false, false },
        { "a FIFO", Kind::fifo, {}, false, false },
        { "a folder", Kind::folder, {}, false, false },
    };

    /** What a load can change in the processor. */
    struct Seen
    {
        juce::String tree, presetName;
        int vuSource;
        bool resetRequest;

        static Seen of (QuorvelVCABrommelAudioProcessor& p)
        {
            return { p.apvts.copyState().toXmlString (juce::XmlElement::TextFormat().singleLine()),
                     p.currentPresetName.get(), p.vuSource.load(), p.matcherResetRequest.load() };
        }

        bool operator== (const Seen& o) const
        {
            return tree == o.tree && presetName == o.presetName && vuSource == o.vuSource && resetRequest == o.resetRequest;
        }
    };

    /** Every entry of a folder with its kind, and the contents of its regular files, looked at
        without following links or opening anything else. */
    juce::String folderContents (const juce::File& folder)
    {
        juce::StringArray entries;
        for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        {
            struct stat st {};
            ::lstat (entry.getFullPathName().toRawUTF8(), &st);
            auto line = entry.getFileName() + " mode " + juce::String::toHexString ((int) st.st_mode);
            if (S_ISREG (st.st_mode))
                line << " " << juce::String::toHexString (entry.loadFileAsString().hashCode64());
            entries.add (line);
        }
        entries.sort (false);
        return entries.joinIntoString ("\n");
    }

    juce::File make (const juce::File& folder, const Row& row)
    {
        const auto file = folder.getChildFile ("Crafted.xml");
        const auto path = file.getFullPathName().toStdString();

        switch (row.kind)
        {
            case Kind::text:          file.replaceWithData (row.bytes.data(), row.bytes.size()); break;
            case Kind::fifo:          EXPECT_EQ (::mkfifo (path.c_str(), 0600), 0); break;
            case Kind::linkToDevZero: EXPECT_EQ (::symlink ("/dev/zero", path.c_str()), 0); break;
            case Kind::folder:        EXPECT_TRUE (file.createDirectory()); break;
        }
        return file;
    }
}

TEST_F (PresetFixture, CraftedStateAndPresetFilesAreRefusedOrReadWithoutHangingOrCrashing)
{
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);

        const auto expectOutcome = [&] (const Seen& before)
        {
            if (row.loads)
            {
                EXPECT_FLOAT_EQ (raw ("threshold"), -7.0f);
                EXPECT_EQ (p.vuSource.load(), 1);
            }
            else
            {
                EXPECT_TRUE (Seen::of (p) == before) << "a refused input changed the state";
            }
        };

        const auto setBack = [&]
        {
            set ("threshold", -3.0f);
            p.vuSource = 2;
            p.currentPresetName = "Kept";
            p.matcherResetRequest = false;
        };

        if (row.kind == Kind::text)
        {
            setBack();
            const auto before = Seen::of (p);
            const auto block = brommel_test::makeStateBlock (row.bytes.data(), row.bytes.size());
            {
                const brommel_test::Watchdog watchdog (std::string ("the state block: ") + row.what);
                p.setStateInformation (block.getData(), (int) block.getSize());
            }
            expectOutcome (before);
        }

        setBack();
        const auto before = Seen::of (p);
        const auto file = make (folder(), row);
        const auto contents = folderContents (folder());

        {
            const brommel_test::Watchdog watchdog (std::string ("the preset file: ") + row.what);
            const auto files = listing();
            EXPECT_EQ (files.contains (file), row.listed);

            // Chosen even when not listed: it may have become what it is after the menu opened.
            choose (100, { file });
        }
        expectOutcome (before);
        EXPECT_EQ (folderContents (folder()), contents) << "the preset folder changed";

        if (row.kind == Kind::folder)
            file.deleteRecursively();
        else
            ::unlink (file.getFullPathName().toRawUTF8());
    }
}
