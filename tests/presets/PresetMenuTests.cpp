// The preset menu's listing and order, its items, and what each choice does: loading a preset,
// resetting to defaults, and the choices that do nothing.

#include "PresetTestSupport.h"
#include "../processor/StateTestSupport.h"

#include <cstring>

using namespace presettest;
using A = EditorTestAccess;

namespace
{
    // Keeps the order the listing returned, so joining the names compares both which files were
    // listed and where each one sits.
    juce::StringArray fileNames (const juce::Array<juce::File>& files)
    {
        juce::StringArray names;
        for (const auto& f : files)
            names.add (f.getFileName());
        return names;
    }

    // The parts of a popup item these tests check; a separator is kept as its own entry so its
    // position in the menu is checked too.
    struct MenuItem { int id; juce::String text; bool enabled; bool separator; };

    // Collects the menu's items in the order the iterator gives them, and fails the test for any
    // item that is ticked.
    std::vector<MenuItem> itemsOf (const juce::PopupMenu& menu)
    {
        std::vector<MenuItem> items;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            EXPECT_FALSE (item.isTicked) << "no item marks the current preset";
            items.push_back ({ item.itemID, item.text, item.isEnabled, item.isSeparator });
        }
        return items;
    }

    // Renders the items as one line so a whole menu compares in one assertion, for example
    // "1:Nenhum preset salvo(off) | --- | 2:Abrir pasta de presets": a separator is "---" and a
    // disabled item gets "(off)" after its text.
    juce::String describe (const std::vector<MenuItem>& items)
    {
        juce::StringArray parts;
        for (const auto& i : items)
            parts.add (i.separator ? juce::String ("---")
                                   : juce::String (i.id) + ":" + i.text + (i.enabled ? "" : "(off)"));
        return parts.joinIntoString (" | ");
    }
}

//==============================================================================
TEST (PresetListing, ListsXmlFilesOfAnyCaseInMenuOrder)
{
    // Each name in files becomes a regular file and each name in folders becomes a directory;
    // expected lists the names the listing must return, in that order.
    struct Case { const char* what; std::vector<const char*> files, folders; std::vector<const char*> expected; };
    const Case cases[] = {
        { "case of the extension, other extensions, folders",
          { "b.xml", "A.XML", "c.txt" }, { "d.xml" }, { "A.XML", "b.xml" } },
        { "case of the names", { "Gamma.xml", "beta.xml", "Alpha.xml" }, {}, { "Alpha.xml", "beta.xml", "Gamma.xml" } },
        { "space before dot before digit", { "Alpha2.xml", "Alpha.xml", "Alpha 2.xml" }, {},
          { "Alpha 2.xml", "Alpha.xml", "Alpha2.xml" } },
        { "underscore after every letter", { "_x.xml", "zed.xml", "Abc.xml" }, {}, { "Abc.xml", "zed.xml", "_x.xml" } },
        { "hidden files and a bare extension are listed", { "a.xml", ".hidden.xml", ".xml", "x.xml.bak", "xml" }, {},
          { ".hidden.xml", ".xml", "a.xml" } },
        { "nothing from sub-folders", {}, { "sub" }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The temporary file only supplies a unique path; the folder is created at that path and
        // removed again at the end of each case.
        const juce::TemporaryFile temp;
        const auto folder = temp.getFile();
        folder.createDirectory();
        for (const char* name : c.files)
            folder.getChildFile (name).replaceWithText ("x");
        for (const char* name : c.folders)
            folder.getChildFile (name).createDirectory();
        // Every case also gets "sub/inner.xml", so every row checks that nothing below the
        // folder's own level is listed, not only the sub-folder case.
        folder.getChildFile ("sub").getChildFile ("inner.xml").replaceWithText ("x");

        juce::StringArray expected;
        for (const char* name : c.expected)
            expected.add (name);

        // Joining with "/" makes a mismatch print the whole order that was returned.
        EXPECT_EQ (fileNames (Editor::listPresetFiles (folder)).joinIntoString ("/"), expected.joinIntoString ("/"));
        folder.deleteRecursively();
    }
}

TEST (PresetListing, NamesCompareByUpperCaseCodePoints)
{
    // sign is -1, 0 or 1: which of a and b the comparison puts first, or that it treats them as
    // equal.
    struct Case { const char* a; const char* b; int sign; };
    const Case cases[] = {
        { "a.xml", "B.xml", -1 },
        { "B.xml", "a.xml", 1 },
        { "Drums.xml", "dRUMS.XML", 0 },
        { "Alpha", "Alpha2", -1 },          // a prefix comes first
        { "Alpha 2.xml", "Alpha.xml", -1 }, // ' ' (0x20) < '.' (0x2e)
        { "Alpha.xml", "Alpha2.xml", -1 },  // '.' < '2'
        { "_x", "Zz", 1 },                  // '_' (0x5f) > 'Z' (0x5a)
        { "[x", "a", 1 },                   // '[' (0x5b) > 'A', though below 'a'
        { "élan", "Élan", 0 },              // accented letters have an upper case too
        { "ação", "AÇÃO", 0 },
        { "Zebra", "élan", -1 },            // 'É' (0xc9) > 'Z'
        { "", "a", -1 },
        { "", "", 0 },
    };

    for (const auto& c : cases)
    {
        // The literals are decoded as UTF-8, so the accented cases compare real code points.
        const juce::String a (juce::CharPointer_UTF8 (c.a)), b (juce::CharPointer_UTF8 (c.b));
        const int r = Editor::comparePresetNames (a, b);
        // Maps any result onto its sign, so only the order counts and not the size of the result:
        // r = -32 gives 0 - 1 = -1, and r = 0 gives 0.
        EXPECT_EQ ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST (PresetListing, MenuListsFilesThenTheFixedItems)
{
    // The files need not exist, because the menu is built from the list it is given; the expected
    // ids are 100 upwards for the files in list order, then 2 and 3 for the fixed items.
    const juce::File dir ("/presets");
    struct Case { juce::Array<juce::File> files; const char* expected; };
    const Case cases[] = {
        { { dir.getChildFile ("A.XML"), dir.getChildFile ("b.xml") },
          "100:A | 101:b | --- | 2:Abrir pasta de presets | 3:Voltar ao padrao" },
        { { dir.getChildFile ("My.Mix.xml"), dir.getChildFile (".xml") },
          "100:My.Mix | 101:.xml | --- | 2:Abrir pasta de presets | 3:Voltar ao padrao" },
        { {}, "1:Nenhum preset salvo(off) | --- | 2:Abrir pasta de presets | 3:Voltar ao padrao" },
    };

    // With an empty list the menu starts with the disabled item 1 instead of any file.
    for (const auto& c : cases)
        EXPECT_EQ (describe (itemsOf (Editor::buildPresetMenu (c.files))), c.expected);
}

//==============================================================================
TEST_F (PresetFixture, LoadingAPresetReplacesTheState)
{
    // expectedVuSource is what the meter source must be after the load; in the case without a
    // vuSource it is the 3 that each case sets beforehand.
    struct Case
    {
        const char* what;
        juce::String text;
        int expectedVuSource;
        float expectedThreshold;
    };

    const Case cases[] = {
        { "upper-case root, input VU", presetText ("PARAMETERS", "vuSource=\"1\"", { { "threshold", "-7" } }), 1, -7.0f },
        { "lower-case root", presetText ("parameters", "vuSource=\"2\"", { { "threshold", "-8" } }), 2, -8.0f },
        { "no vuSource keeps the meter's source", presetText ("PARAMETERS", "uiWidth=\"900\"", { { "threshold", "-9" } }), 3, -9.0f },
        { "vuSource that is no number", presetText ("Parameters", "vuSource=\"abc\"", { { "threshold", "-10" } }), 0, -10.0f },
        { "vuSource out of range is kept", presetText ("PARAMETERS", "vuSource=\"7\"", { { "threshold", "-11" } }), 7, -11.0f },
        { "values that are no finite number take the default",
          presetText ("PARAMETERS", "vuSource=\"0\"", { { "threshold", "nan" }, { "ratio", "inf" } }), 0, 0.0f },
        { "a value under another tag that is no number takes the default",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PARAMETERS vuSource=\"0\">\n"
          "  <OTHER id=\"threshold\" value=\"nan\"/>\n</PARAMETERS>\n", 0, 0.0f },
        { "a byte-order mark in front",
          juce::String (juce::CharPointer_UTF8 ("\xef\xbb\xbf")) + presetText ("PARAMETERS", "vuSource=\"0\"", { { "threshold", "-13" } }),
          0, -13.0f },
        { "presetName in the file is not the name",
          presetText ("PARAMETERS", "presetName=\"Other\" vuSource=\"0\"", { { "threshold", "-12" } }), 0, -12.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts with source 3 and no reset request, so a kept source and a newly raised
        // request both show.
        p.vuSource = 3;
        p.matcherResetRequest = false;
        // A fresh transaction holding a ratio edit gives the load an undo history to clear, and a
        // ratio of 5 that the file, which lacks ratio, must put back to its default of 2.
        p.undoManager.beginNewTransaction();
        set ("ratio", 5.0f);
        ASSERT_TRUE (p.undoManager.canUndo());

        // The name has two dots; the preset name "My.Mix" shows that only the last extension is
        // dropped.
        const auto file = writePreset ("My.Mix.xml", c.text);
        // The listing holds this single file, so id 100 picks it.
        choose (100, listing());

        EXPECT_FLOAT_EQ (raw ("threshold"), c.expectedThreshold);
        EXPECT_FLOAT_EQ (raw ("ratio"), 2.0f) << "a parameter the file lacks takes its default";
        EXPECT_EQ (p.vuSource.load(), c.expectedVuSource);
        EXPECT_EQ (p.currentPresetName.get(), "My.Mix");
        EXPECT_EQ (toolText(), "My.Mix");
        EXPECT_TRUE (p.matcherResetRequest.load());
        EXPECT_FALSE (A::undoTool (*editor).active) << "loading clears the undo history";
        EXPECT_FALSE (A::redoTool (*editor).active);
        EXPECT_FALSE (p.undoManager.canUndo());
        // Deleted so that the next case's listing again holds only its own file.
        file.deleteFile();
    }
}

TEST_F (PresetFixture, APresetLackingParametersKeepsEveryParameterUndoableAndSaved)
{
    // "attack" has no value in either preset: no child at all, or a child without one.
    struct Case { const char* what; juce::String text; };
    const Case cases[] = {
        { "no child", presetText ("PARAMETERS", "vuSource=\"0\"", { { "threshold", "-12" } }) },
        { "a child without a value",
          "<PARAMETERS vuSource=\"0\"><PARAM id=\"threshold\" value=\"-12\"/><PARAM id=\"attack\"/></PARAMETERS>" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The file is passed to choose directly, so no listing is needed.
        choose (100, { writePreset ("Sparse.xml", c.text) });
        ASSERT_FLOAT_EQ (raw ("threshold"), -12.0f);
        // The file gives attack no value, so the load leaves it at its default of 10.
        ASSERT_FLOAT_EQ (raw ("attack"), 10.0f);

        editortest::dragKnob (p, A::knob (*editor, "Attack"), 4, 10.0f);
        ASSERT_GT (raw ("attack"), 10.5f);

        // The load cleared the history, so the drag is the only step; that one undo leaves nothing
        // to undo proves the whole drag was a single transaction.
        p.undoManager.undo();
        EXPECT_FLOAT_EQ (raw ("attack"), 10.0f) << "one undo takes the whole drag back";
        EXPECT_FALSE (p.undoManager.canUndo());

        // The saved preset must hold a value for every stored parameter, including the one the
        // loaded preset lacked.
        save ("Saved");
        const auto xml = juce::parseXML (folder().getChildFile ("Saved.xml"));
        ASSERT_NE (xml, nullptr);
        for (auto* param : p.getParameters())
        {
            const auto id = dynamic_cast<juce::RangedAudioParameter*> (param)->getParameterID();
            if (p.apvts.getParameter (id) == nullptr)
                continue; // the meter is not part of the stored state

            const auto* child = xml->getChildByAttribute ("id", id);
            ASSERT_NE (child, nullptr) << id;
            EXPECT_TRUE (child->hasAttribute ("value")) << id;
        }
    }
}

namespace
{
    // Writes a byte-order mark and then each code point as UTF-16: one unit below 0x10000,
    // otherwise a surrogate pair. For example, U+10000 becomes 0xd800 and then 0xdc00.
    juce::MemoryBlock utf16WithByteOrderMark (const juce::String& text, bool bigEndian)
    {
        juce::MemoryBlock bytes;
        const auto put = [&] (uint32_t unit)
        {
            // The casts keep the low 8 bits of each shift; big-endian writes the high byte first,
            // so the mark comes out as fe ff, while little-endian writes ff fe.
            const uint8_t pair[] = { (uint8_t) (bigEndian ? unit >> 8 : unit), (uint8_t) (bigEndian ? unit : unit >> 8) };
            bytes.append (pair, 2);
        };

        put (0xfeff);
        for (auto c : text)
        {
            if (c < 0x10000)
            {
                put (c);
            }
            else
            {
                put (0xd800 + ((c - 0x10000) >> 10));
                put (0xdc00 + ((c - 0x10000) & 0x3ff));
            }
        }
        return bytes;
    }
}

TEST_F (PresetFixture, TextThatIsNotCleanUtf8LoadsFromAFileAndFromTheHostState)
{
    const char* latin1 = "<?xml version=\"1.0\"?>\n<!-- r\xe9glage doux -->\n"
                         "<PARAMETERS vuSource=\"1\"><PARAM id=\"threshold\" value=\"-7\"/><NOTE text=\"caf\xe9\"/></PARAMETERS>\n";
    // Over-long forms of a zero character, which a lenient decoder would take for the end of the text.
    const char* overLong = "<PARAMETERS vuSource=\"1\"><PARAM id=\"threshold\" value=\"-7\"/>"
                           "<NOTE text=\"a\xe0\x80\x80" "b\xf0\x80\x80\x80" "c\"/></PARAMETERS>";
    const juce::String unicode (juce::CharPointer_UTF8 (
        "<PARAMETERS vuSource=\"1\"><PARAM id=\"threshold\" value=\"-7\"/><NOTE text=\"A\xc3\xa7\xc3\xa3o \xf0\x9f\x98\x80\"/></PARAMETERS>"));

    // A file that says which 8-bit encoding it is in, as an editor may write one by hand.
    const auto declared = [] (const char* declaration)
    {
        const std::string text = std::string (declaration) + "\n<!-- r\xe9glage -->\n<PARAMETERS vuSource=\"1\">"
                                 "<PARAM id=\"threshold\" value=\"-7\"/><NOTE text=\"caf\xe9 \xa9\x85\xff\"/></PARAMETERS>\n";
        return juce::MemoryBlock (text.data(), text.size());
    };
    // What the note must read when the four high bytes are taken as Latin-1, written here as
    // UTF-8.
    const auto* asLatin1 = "caf\xc3\xa9 \xc2\xa9\xc2\x85\xc3\xbf";
    // What the note must read when each of those four bytes is read as U+FFFD instead.
    const auto* fourReplaced = "caf\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd";

    struct Case { const char* what; juce::MemoryBlock bytes; const char* note; };
    // Every case holds threshold -7 and vuSource 1 in whatever encoding it uses; only the expected
    // text of the NOTE element differs from case to case.
    const Case cases[] = {
        { "Latin-1 letters in a comment and an attribute", { latin1, std::strlen (latin1) }, "caf\xef\xbf\xbd" },
        { "declared ISO-8859-1", declared ("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"), asLatin1 },
        { "declared iso-8859-1 in single quotes, after white space", declared ("\n <?xml version='1.0' encoding = 'iso-8859-1' ?>"), asLatin1 },
        { "declared ISO-8859-1, standalone", declared ("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>"), asLatin1 },
        // Bytes above 0x7f are no US-ASCII: each reads as U+FFFD, as bytes that are no UTF-8 do.
        { "declared US-ASCII", declared ("<?xml version=\"1.0\" encoding=\"US-ASCII\"?>"), fourReplaced },
        // Names that expat does not know are read as UTF-8, as an undeclared text is.
        { "declared latin1", declared ("<?xml version=\"1.0\" encoding=\"latin1\"?>"), fourReplaced },
        { "declared UTF-8", declared ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), fourReplaced },
        { "declared UTF-16 without a byte-order mark", declared ("<?xml version=\"1.0\" encoding=\"UTF-16\"?>"), fourReplaced },
        // A byte-order mark says more than a declaration.
        { "UTF-16 with a byte-order mark, declared ISO-8859-1",
          utf16WithByteOrderMark ("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + unicode, false), "A\xc3\xa7\xc3\xa3o \xf0\x9f\x98\x80" },
        { "a declaration without an encoding", declared ("<?xml version=\"1.0\"?>"), fourReplaced },
        { "an encoding named outside the declaration", declared ("<?xml-stylesheet encoding=\"ISO-8859-1\"?>"), fourReplaced },
        { "over-long forms", { overLong, std::strlen (overLong) },
          "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" "b\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" "c" },
        { "UTF-16, little-endian", utf16WithByteOrderMark (unicode, false), "A\xc3\xa7\xc3\xa3o \xf0\x9f\x98\x80" },
        { "UTF-16, big-endian", utf16WithByteOrderMark (unicode, true), "A\xc3\xa7\xc3\xa3o \xf0\x9f\x98\x80" },
    };

    // Checks that the load went through and that the NOTE child, which is no parameter, is kept on
    // the state tree with its text decoded as the case expects.
    const auto expectLoaded = [] (QuorvelVCABrommelAudioProcessor& q, const char* note)
    {
        EXPECT_FLOAT_EQ (q.apvts.getRawParameterValue ("threshold")->load(), -7.0f);
        EXPECT_EQ (q.vuSource.load(), 1);
        EXPECT_EQ (q.apvts.state.getChildWithName ("NOTE").getProperty ("text").toString(),
                   juce::String (juce::CharPointer_UTF8 (note)));
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Reset before each case, so that a load that failed would leave values the checks below
        // reject.
        set ("threshold", 0.0f);
        p.vuSource = 0;

        const auto file = folder().getChildFile ("Encoded.xml");
        // Written as raw bytes, so the file holds exactly the encoding the case builds.
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        choose (100, listing());
        expectLoaded (p, c.note);

        // A fresh processor for the host path, so that what the file load just set cannot make
        // this check pass.
        QuorvelVCABrommelAudioProcessor restored;
        const auto block = brommel_test::makeStateBlock (c.bytes.getData(), c.bytes.getSize());
        restored.setStateInformation (block.getData(), (int) block.getSize());
        expectLoaded (restored, c.note);
    }
}

TEST_F (PresetFixture, AFileThatCannotBeLoadedChangesNothingButTheUndoStep)
{
    const auto valid = presetText ("PARAMETERS", "vuSource=\"1\"", { { "threshold", "-30" } });
    struct Case { const char* what; const char* fileName; juce::String text; bool deleteAfterListing; };
    const Case cases[] = {
        { "deleted after the menu opened", "Gone.xml", valid, true },
        { "malformed", "Broken.xml", "<PARAMETERS vuSource=\"1\"><PARAM id=", false },
        { "another root", "Other.xml", presetText ("PRESET", "vuSource=\"1\"", { { "threshold", "-30" } }), false },
        { "empty", "Empty.xml", {}, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = writePreset (c.fileName, c.text);
        const auto files = listing();
        if (c.deleteAfterListing)
            file.deleteFile();

        p.undoManager.beginNewTransaction();
        set ("threshold", -3.0f);
        p.vuSource = 2;
        p.matcherResetRequest = false;
        p.currentPresetName = c.what; // not yet on the toolbar: the load's refresh puts it there

        ASSERT_TRUE (files.contains (file));
        // The index is looked up rather than assumed, even though the listing holds only this
        // case's file.
        choose (100 + files.indexOf (file), files);

        // Each check compares against the values set just before the choice, so a refused file
        // must leave all of them as they were.
        EXPECT_FLOAT_EQ (raw ("threshold"), -3.0f);
        EXPECT_EQ (p.vuSource.load(), 2);
        EXPECT_EQ (p.currentPresetName.get(), c.what);
        EXPECT_FALSE (p.matcherResetRequest.load());
        EXPECT_EQ (toolText(), c.what) << "the toolbar is refreshed";

        // The load began an undo step: a later edit is undone on its own.
        set ("ratio", 6.0f);
        // The load began a transaction, so this undo takes back only the ratio edit made after it,
        // and threshold keeps the -3 set before it.
        p.undoManager.undo();
        EXPECT_FLOAT_EQ (raw ("ratio"), 2.0f);
        EXPECT_FLOAT_EQ (raw ("threshold"), -3.0f);

        // Cleanup, so that the next case starts with no history and threshold at 0.
        file.deleteFile();
        p.undoManager.clearUndoHistory();
        set ("threshold", 0.0f);
    }
}

TEST_F (PresetFixture, ResetAfterLoadingIsOneUndoStepBackToTheLoadedValues)
{
    // Every parameter away from its default, then saved as Drums and loaded from the menu.
    const std::pair<const char*, float> loaded[] = {
        { "bypass", 1.0f }, { "oversampling", 1.0f }, { "threshold", -20.0f }, { "ratio", 8.0f },
        { "attack", 3.0f }, { "release", 1.5f }, { "autorelease", 0.0f }, { "crest", 10.0f },
        { "knee", 2.0f }, { "thrust", 90.0f }, { "gain", 6.0f }, { "automakeup", 1.0f },
        { "mix", 40.0f }, { "thd", 30.0f }, { "output", -4.0f },
    };
    for (const auto& [id, value] : loaded)
        set (id, value);
    p.vuSource = 1;
    save ("Drums");

    // Every parameter is moved to the middle of its range and the source to 2, so loading Drums
    // has something to put back for each of them.
    for (auto* param : p.getParameters())
        param->setValueNotifyingHost (0.5f);
    editortest::flush (p);
    p.vuSource = 2;

    const auto files = listing();
    // The saved Drums is the only file, so id 100 is Drums.
    ASSERT_EQ (files.size(), 1);
    choose (100, files);
    ASSERT_EQ (toolText(), "Drums");
    ASSERT_EQ (p.vuSource.load(), 1);

    // The meter is taken as the last parameter and checked by its id; it is moved off its default
    // so the reset is seen to cover it as well.
    auto* meter = dynamic_cast<juce::RangedAudioParameter*> (p.getParameters().getLast());
    ASSERT_NE (meter, nullptr);
    ASSERT_EQ (meter->getParameterID(), "grmeter");
    meter->setValueNotifyingHost (0.5f);
    p.matcherResetRequest = false;

    // Id 3 is the fixed reset item; it keeps the preset name and the meter source, and raises no
    // reset request.
    choose (3, files);
    editortest::flush (p);

    // Every parameter, the meter included, must be at its default afterwards.
    for (auto* param : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        ASSERT_NE (ranged, nullptr);
        EXPECT_FLOAT_EQ (ranged->getValue(), ranged->getDefaultValue()) << ranged->getParameterID();
    }
    EXPECT_EQ (toolText(), "Drums");
    EXPECT_EQ (p.currentPresetName.get(), "Drums");
    EXPECT_EQ (p.vuSource.load(), 1);
    EXPECT_FALSE (p.matcherResetRequest.load());

    // One undo must restore each value the load gave, and leave nothing further to undo.
    p.undoManager.undo();
    for (const auto& [id, value] : loaded)
        EXPECT_FLOAT_EQ (raw (id), value) << id;
    EXPECT_FALSE (p.undoManager.canUndo()) << "the reset was one step";
}

TEST_F (PresetFixture, OtherChoicesDoNothing)
{
    writePreset ("One.xml", presetText ("PARAMETERS", "vuSource=\"1\"", { { "threshold", "-30" } }));
    const auto files = listing();
    ASSERT_EQ (files.size(), 1);

    set ("threshold", -3.0f);
    p.undoManager.beginNewTransaction();
    set ("ratio", 3.0f);
    p.currentPresetName = "Unseen";

    // None of these ids is a live item: 0 chooses nothing, 1 is the disabled placeholder, 4 has no
    // item, 99 is below the file range, 101 is one past the single file, and 1000 and -1 are
    // outside every range.
    for (int result : { 0, 1, 4, 99, 101, 1000, -1 })
    {
        SCOPED_TRACE (result);
        choose (result, files);
        EXPECT_FLOAT_EQ (raw ("threshold"), -3.0f);
        EXPECT_FLOAT_EQ (raw ("ratio"), 3.0f);
        // The toolbar still shows the text it had from the start, not "Unseen", so no choice
        // refreshed it.
        EXPECT_EQ (toolText(), "Default") << "no toolbar refresh";
        EXPECT_EQ (p.vuSource.load(), 0);
    }

    // Nothing began an undo step: the next edit joins the ratio's.
    set ("mix", 50.0f);
    // No choice began a transaction, so the mix edit joined the ratio's step and one undo takes
    // back both.
    p.undoManager.undo();
    EXPECT_FLOAT_EQ (raw ("ratio"), 2.0f);
    EXPECT_FLOAT_EQ (raw ("mix"), 100.0f);
}
