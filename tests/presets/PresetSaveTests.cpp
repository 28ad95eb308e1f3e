// Saving a preset: the file name made from the typed name, names that save nothing, names that
// try to leave the preset folder, the exact file text and replacing an existing preset.

#include "PresetTestSupport.h"

using namespace presettest;

namespace
{
    juce::Array<juce::File> filesUnder (const juce::File& folder)
    {
        return folder.findChildFiles (juce::File::findFiles, true, "*");
    }
}

TEST_F (PresetFixture, TypedNameBecomesFileAndPresetName)
{
    struct Case { const char* typed; const char* fileName; const char* presetName; };
    const Case cases[] = {
        { "  Kick/Snare ", "KickSnare.xml", "KickSnare" },
        { "Live.Mix",      "Live.Mix.xml",  "Live.Mix" },
        { "??",            ".xml",          ".xml" },       // nothing legal is left, yet it saves
        { "a: \"b\" <c>",  "a b c.xml",     "a b c" },
        { "Voz Ação",      "Voz Ação.xml",  "Voz Ação" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        save (juce::CharPointer_UTF8 (c.typed));

        const auto file = folder().getChildFile (juce::CharPointer_UTF8 (c.fileName));
        EXPECT_TRUE (file.existsAsFile());
        EXPECT_EQ (p.currentPresetName.get(), juce::String (juce::CharPointer_UTF8 (c.presetName)));
        EXPECT_EQ (toolText(), juce::String (juce::CharPointer_UTF8 (c.presetName)));
    }

    EXPECT_EQ (filesUnder (folder()).size(), (int) std::size (cases));
}

TEST_F (PresetFixture, BlankNameSavesNothingAndKeepsTheName)
{
    p.currentPresetName = "Before";
    editor->refreshToolbar();

    for (const char* typed : { "", "   ", "\t \r\n " })
    {
        save (typed);
        EXPECT_TRUE (filesUnder (folder()).isEmpty());
        EXPECT_EQ (p.currentPresetName.get(), "Before");
        EXPECT_EQ (toolText(), "Before");
    }
}

TEST_F (PresetFixture, NoNameWritesOutsideThePresetFolder)
{
    // The working directory is where a name read as a relative path would land.
    const auto work = uniqueTemporaryFolder ("brommel-presets-cwd");
    work.createDirectory();
    const auto previousWork = juce::File::getCurrentWorkingDirectory();
    work.setAsCurrentWorkingDirectory();

    const auto outside = home.folder.getChildFile ("outside");
    // An absolute place reached by climbing out of the folder; a name of this run's own, so
    // parallel runs cannot see each other's file.
    const auto escape = uniqueTemporaryFolder ("brommel-escape");
    const auto escapeFile = juce::File (escape.getFullPathName() + ".xml");
    const juce::String crafted[] = {
        "../escape",
        juce::String::repeatedString ("../", 8) + escape.getFullPathName().trimCharactersAtStart ("/"),
        outside.getFullPathName(),
        "~",
        "~root",
        "~/home-escape",
        "..",
        ".",
        "./..",
        "a\\..\\..\\b",
        "C:\\Windows\\evil",
        juce::String ("ctrl") + juce::String::charToString (1) + "\n" + juce::String::charToString (0x7f) + "name",
        juce::String::repeatedString ("a", 300),
        juce::String::repeatedString ("../", 100),
        juce::String::repeatedString ("x", 290) + ".preset.xml",
    };

    const auto folderPath = folder().getFullPathName();
    const auto homeBefore = filesUnder (home.folder);

    for (const auto& name : crafted)
    {
        SCOPED_TRACE (name.toStdString());
        const auto target = Editor::presetFileFor (folder(), name.trim());
        EXPECT_EQ (target.getParentDirectory().getFullPathName(), folderPath);
        EXPECT_LE (target.getFileName().length(), 128 + 4);

        save (name);
        EXPECT_TRUE (target.existsAsFile());
    }

    // Only preset files count: on Linux, JUCE's window system asks gsettings for the desktop
    // theme now and then, and that leaves dconf's cache in the home folder at any moment.
    for (const auto& file : filesUnder (home.folder))
        if (! homeBefore.contains (file) && file.hasFileExtension ("xml"))
            EXPECT_EQ (file.getParentDirectory().getFullPathName(), folderPath) << file.getFullPathName();

    EXPECT_TRUE (filesUnder (work).isEmpty());
    EXPECT_FALSE (escapeFile.exists()) << escapeFile.getFullPathName();
    escapeFile.deleteFile();

    previousWork.setAsCurrentWorkingDirectory();
    work.deleteRecursively();
}

TEST_F (PresetFixture, LongMultiByteNamesAreShortenedToAFileNameThatFits)
{
    // File systems take 255 bytes per name. Before the preset lands under its name, JUCE writes
    // it next to it as name + "_temp" + up to 8 hex digits + ".xml", so a name keeps at most
    // 255 - 17 = 238 bytes, cut between characters.
    struct Case { const char* what; juce::String typed; int keptCharacters; };
    const Case cases[] = {
        { "128 two-byte characters",   juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa7"), 128), 119 },
        { "128 three-byte characters", juce::String::repeatedString (juce::CharPointer_UTF8 ("\xe9\x9f\xb3"), 128), 79 },
        { "128 four-byte characters",  juce::String::repeatedString (juce::CharPointer_UTF8 ("\xf0\x9f\x8e\xb5"), 128), 59 },
        { "one byte, then two-byte characters",
          "a" + juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa7"), 127), 119 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        save (c.typed);

        const auto name = c.typed.substring (0, c.keptCharacters);
        const auto file = folder().getChildFile (name + ".xml");
        EXPECT_TRUE (file.existsAsFile());
        EXPECT_LE (file.getFileName().getNumBytesAsUTF8(), 255u);
        EXPECT_EQ (p.currentPresetName.get(), name);
        EXPECT_EQ (toolText(), name);
        file.deleteFile();
    }
}

TEST_F (PresetFixture, FileHoldsTheStateInJuceTextFormat)
{
    editor->setSize (1000, 535); // the editor stores its width on the live tree
    set ("threshold", -12.5f);
    set ("ratio", 4.0f);
    set ("oversampling", 2.0f);
    set ("automakeup", 1.0f);
    p.vuSource = 2;

    save ("Known");

    // The value-tree state keeps its PARAM children in the order of their IDs.
    const char* expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "\r\n"
        "<PARAMETERS uiWidth=\"1000\" vuSource=\"2\">\r\n"
        "  <PARAM id=\"attack\" value=\"10.00000095367432\"/>\r\n" // 10 ms snapped to its 0.1 ms grid in float
        "  <PARAM id=\"automakeup\" value=\"1.0\"/>\r\n"
        "  <PARAM id=\"autorelease\" value=\"1.0\"/>\r\n"
        "  <PARAM id=\"bypass\" value=\"0.0\"/>\r\n"
        "  <PARAM id=\"crest\" value=\"50.0\"/>\r\n"
        "  <PARAM id=\"gain\" value=\"0.0\"/>\r\n"
        "  <PARAM id=\"knee\" value=\"1.0\"/>\r\n"
        "  <PARAM id=\"mix\" value=\"100.0\"/>\r\n"
        "  <PARAM id=\"output\" value=\"0.0\"/>\r\n"
        "  <PARAM id=\"oversampling\" value=\"2.0\"/>\r\n"
        "  <PARAM id=\"ratio\" value=\"4.0\"/>\r\n"
        "  <PARAM id=\"release\" value=\"0.300000011920929\"/>\r\n"
        "  <PARAM id=\"thd\" value=\"0.0\"/>\r\n"
        "  <PARAM id=\"threshold\" value=\"-12.5\"/>\r\n"
        "  <PARAM id=\"thrust\" value=\"50.0\"/>\r\n"
        "</PARAMETERS>\r\n";

    const auto file = folder().getChildFile ("Known.xml");
    EXPECT_EQ (file.loadFileAsString().toStdString(), std::string (expected));

    // The live tree is not touched by the save.
    EXPECT_FALSE (p.apvts.state.hasProperty ("vuSource"));

    // The loader reads it back.
    set ("threshold", 0.0f);
    set ("oversampling", 0.0f);
    p.vuSource = 0;
    choose (100, { file });
    EXPECT_FLOAT_EQ (raw ("threshold"), -12.5f);
    EXPECT_FLOAT_EQ (raw ("ratio"), 4.0f);
    EXPECT_FLOAT_EQ (raw ("oversampling"), 2.0f);
    EXPECT_EQ (p.vuSource.load(), 2);
    EXPECT_EQ (p.currentPresetName.get(), "Known");
}

TEST_F (PresetFixture, RestoredPropertiesKeepTheirPlaceAndName)
{
    // A host state carries "vuSource" and "presetName"; once restored they sit on the live tree.
    QuorvelVCABrommelAudioProcessor other;
    other.vuSource = 1;
    other.currentPresetName = "FromHost";
    juce::MemoryBlock block;
    other.getStateInformation (block);
    p.setStateInformation (block.getData(), (int) block.getSize());

    editor->setSize (1100, 588);
    p.vuSource = 2;
    save ("Mine");

    const auto xml = juce::XmlDocument::parse (folder().getChildFile ("Mine.xml"));
    ASSERT_NE (xml, nullptr);

    juce::StringArray names, values;
    for (int i = 0; i < xml->getNumAttributes(); ++i)
    {
        names.add (xml->getAttributeName (i));
        values.add (xml->getAttributeValue (i));
    }

    EXPECT_EQ (names.joinIntoString (","), "vuSource,presetName,uiWidth");
    EXPECT_EQ (values.joinIntoString (","), "2,FromHost,1100") << "the save does not update presetName";
    EXPECT_EQ (p.currentPresetName.get(), "Mine");
}

TEST_F (PresetFixture, SavingUnderAnExistingNameReplacesTheFile)
{
    set ("threshold", -20.0f);
    save ("Drums");
    set ("threshold", -5.0f);
    save (" Drums");

    const auto files = filesUnder (folder());
    ASSERT_EQ (files.size(), 1) << "no temporary file is left behind";

    const auto xml = juce::XmlDocument::parse (files[0]);
    ASSERT_NE (xml, nullptr);
    auto* threshold = xml->getChildByAttribute ("id", "threshold");
    ASSERT_NE (threshold, nullptr);
    EXPECT_DOUBLE_EQ (threshold->getDoubleAttribute ("value"), -5.0);
}

TEST_F (PresetFixture, SavingBeginsNoUndoStepAndChangesNoParameter)
{
    p.undoManager.beginNewTransaction();
    set ("threshold", -3.0f);
    p.matcherResetRequest = false;

    save ("Quiet");

    // A later edit joins the threshold's undo step, so one undo takes back both.
    set ("ratio", 6.0f);
    p.undoManager.undo();
    editortest::flush (p);
    EXPECT_FLOAT_EQ (raw ("threshold"), 0.0f);
    EXPECT_FLOAT_EQ (raw ("ratio"), 2.0f);
    EXPECT_FALSE (p.matcherResetRequest.load());
}
