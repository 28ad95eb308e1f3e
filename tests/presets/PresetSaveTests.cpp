// Saving a preset: the file name made from the typed name, names that save nothing, names that
// try to leave the preset folder, the exact file text, replacing an existing preset, and what
// is in the way of the file when it is no preset file.

#include "PresetFileWriter.h"
#include "PresetTestSupport.h"
#include "SpecialNodes.h"
#include "Watchdog.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace presettest;

namespace
{
    juce::Array<juce::File> filesUnder (const juce::File& folder)
    {
        return folder.findChildFiles (juce::File::findFiles, true, "*");
    }

    std::string linkTarget (const std::string& path)
    {
        char buffer[4096];
        const auto n = ::readlink (path.c_str(), buffer, sizeof (buffer));
        return n < 0 ? std::string() : std::string (buffer, (size_t) n);
    }

    /** Everything under a folder, each path with its kind, its inode and what it holds: a file
        its size and a hash of its text, a link where it points, a device its numbers. Links
        are not followed and only regular files are opened; it shows a node replaced, removed
        or added. */
    void describeUnder (const std::string& folder, const std::string& prefix, std::map<std::string, std::string>& out)
    {
        auto* dir = ::opendir (folder.c_str());
        if (dir == nullptr)
            return;

        while (auto* entry = ::readdir (dir))
        {
            const std::string name (entry->d_name);
            if (name == "." || name == "..")
                continue;

            const auto path = folder + "/" + name;
            struct stat info {};
            ::lstat (path.c_str(), &info);

            auto text = kindOf (path) + " #" + std::to_string (info.st_ino);
            if (S_ISREG (info.st_mode))
                text += ", " + std::to_string (info.st_size) + " bytes, text #"
                      + juce::String::toHexString (juce::File (path).loadFileAsString().hashCode64()).toStdString();
            else if (S_ISLNK (info.st_mode))
                text += " -> " + linkTarget (path);
            else if (S_ISCHR (info.st_mode) || S_ISBLK (info.st_mode))
                text += " " + std::to_string (major (info.st_rdev)) + "," + std::to_string (minor (info.st_rdev));

            out[prefix + name] = text;
            if (S_ISDIR (info.st_mode))
                describeUnder (path, prefix + name + "/", out);
        }
        ::closedir (dir);
    }

    std::map<std::string, std::string> describeUnder (const juce::File& folder)
    {
        std::map<std::string, std::string> out;
        describeUnder (pathOf (folder), {}, out);
        return out;
    }

    /** Removes everything under a folder and the folder itself, whatever kind each node is
        (JUCE's recursive delete passes over a socket), following no link. */
    void removeAll (const std::string& path)
    {
        struct stat info {};
        if (::lstat (path.c_str(), &info) != 0)
            return;

        if (S_ISDIR (info.st_mode))
        {
            if (auto* dir = ::opendir (path.c_str()))
            {
                while (auto* entry = ::readdir (dir))
                    if (std::string (entry->d_name) != "." && std::string (entry->d_name) != "..")
                        removeAll (path + "/" + entry->d_name);
                ::closedir (dir);
            }
            ::rmdir (path.c_str());
        }
        else
        {
            ::unlink (path.c_str());
        }
    }

    /** Removes a path with removeAll when it goes out of scope, also when a test stops early:
        JUCE's recursive delete of the temporary home would leave a socket, and with it the home. */
    struct RemovedAtTheEnd
    {
        std::string path;
        ~RemovedAtTheEnd() { removeAll (path); }
    };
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

TEST_F (PresetFixture, AFullDiskKeepsTheEarlierPresetWhole)
{
    // The preset folder on a small file system of its own, filled to the last few bytes: a
    // save that does not fit fails, and the preset it would have replaced keeps every byte.
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a file system needs root";
    ASSERT_TRUE (folder().createDirectory());
    const auto presets = pathOf (folder());
    if (::mount ("tmpfs", presets.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror (errno);
    struct Unmount { std::string path; ~Unmount() { ::umount2 (path.c_str(), MNT_DETACH); } } unmount { presets };

    set ("threshold", -20.0f);
    ASSERT_TRUE (save ("Drums"));
    const auto saved = folder().getChildFile ("Drums.xml");
    const auto before = saved.loadFileAsString();

    // A filler written a byte at a time takes every block the file system has left.
    {
        juce::FileOutputStream filler (folder().getChildFile ("filler"));
        ASSERT_TRUE (filler.openedOk());
        for (int i = 0; i < 128 * 1024 && filler.writeByte ('f'); ++i)
            filler.flush();
    }

    set ("threshold", -5.0f);
    EXPECT_FALSE (save ("Drums")) << "a save that did not reach the disk reports its failure";
    EXPECT_EQ (saved.loadFileAsString(), before);
    EXPECT_EQ (folder().getNumberOfChildFiles (juce::File::findFiles), 2) << "no temporary file is left behind";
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

TEST_F (PresetFixture, SavingOverWhatIsNoPresetFileFailsAndLeavesItAlone)
{
    // What a save must neither open nor replace, made in a folder of this test's own: a char
    // device with the numbers of the null device, that a link in the preset folder names.
    const auto devices = home.folder.getChildFile ("devices");
    devices.createDirectory();
    const auto device = pathOf (devices.getChildFile ("null"));
    const auto fifoElsewhere = pathOf (devices.getChildFile ("fifo"));
    const bool haveDevice = brommel_test::makeNullDeviceNode (device);
    ASSERT_EQ (::mkfifo (fifoElsewhere.c_str(), 0666), 0);
    const RemovedAtTheEnd presetsAtTheEnd { pathOf (folder()) };

    struct Case
    {
        const char* what;
        std::function<bool (const std::string& node)> make;
        const char* kind;
    };
    std::vector<Case> cases {
        { "an empty folder",     [] (auto& n) { return ::mkdir (n.c_str(), 0777) == 0; }, "folder" },
        { "a folder with a file", [] (auto& n)
          {
              return ::mkdir (n.c_str(), 0777) == 0 && juce::File (n).getChildFile ("inside.xml").replaceWithText ("kept");
          }, "folder" },
        { "a FIFO",              [] (auto& n) { return ::mkfifo (n.c_str(), 0666) == 0; }, "FIFO" },
        { "a link to a FIFO",    [&] (auto& n) { return ::symlink (fifoElsewhere.c_str(), n.c_str()) == 0; }, "link" },
        { "a socket",            [] (auto& n) { return brommel_test::makeSocketNode (n); }, "socket" },
        { "a link to nothing",   [] (auto& n) { return ::symlink ("gone.xml", n.c_str()) == 0; }, "link" },
    };
    if (haveDevice)
        cases.push_back ({ "a link to a char device", [&] (auto& n) { return ::symlink (device.c_str(), n.c_str()) == 0; }, "link" });
    else
        std::cout << "[ SKIPPED  ] a link to a char device: mknod needs root\n";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        removeAll (pathOf (folder()));
        folder().createDirectory();
        writePreset ("Other.xml", presetText ("PARAMETERS", "", { { "threshold", "-20" } }));

        const auto node = pathOf (folder().getChildFile ("x.xml"));
        ASSERT_TRUE (c.make (node)) << std::strerror (errno);

        p.currentPresetName = "Before";
        editor->refreshToolbar();
        const auto folderBefore = describeUnder (folder());
        const auto devicesBefore = describeUnder (devices);

        {
            // Opening a FIFO to write waits for a reader that never comes.
            brommel_test::Watchdog watchdog (std::string ("saving over ") + c.what);
            EXPECT_FALSE (save ("x")) << "the save reports its failure";
        }

        EXPECT_EQ (kindOf (node), c.kind);
        EXPECT_EQ (describeUnder (folder()), folderBefore) << "nothing in the preset folder is removed, replaced or added";
        EXPECT_EQ (describeUnder (devices), devicesBefore);
        EXPECT_EQ (p.currentPresetName.get(), "Before") << "the save failed, so the current preset stays";
        EXPECT_EQ (toolText(), "Before");
    }
}

TEST_F (PresetFixture, SavingThroughALinkToAPresetWritesTheLinkedFile)
{
    const auto elsewhere = home.folder.getChildFile ("elsewhere");
    elsewhere.createDirectory();

    struct Case { const char* what; juce::File target; juce::String link; };
    const Case cases[] = {
        { "a link to a preset in the folder", folder().getChildFile ("Kick.xml"), "Kick.xml" },
        { "a link to a preset in another folder", elsewhere.getChildFile ("Kick.xml"),
          elsewhere.getChildFile ("Kick.xml").getFullPathName() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        folder().deleteRecursively();
        folder().createDirectory();
        c.target.replaceWithText (presetText ("PARAMETERS", "", { { "threshold", "-20" } }));
        const auto node = pathOf (folder().getChildFile ("x.xml"));
        ASSERT_EQ (::symlink (c.link.toRawUTF8(), node.c_str()), 0);

        set ("threshold", -5.0f);
        EXPECT_TRUE (save ("x"));

        EXPECT_EQ (kindOf (node), "link") << "the link is kept";
        EXPECT_EQ (linkTarget (node), c.link.toStdString());
        ASSERT_EQ (kindOf (c.target), "file");
        const auto xml = juce::XmlDocument::parse (c.target);
        ASSERT_NE (xml, nullptr);
        auto* threshold = xml->getChildByAttribute ("id", "threshold");
        ASSERT_NE (threshold, nullptr);
        EXPECT_DOUBLE_EQ (threshold->getDoubleAttribute ("value"), -5.0) << "the linked preset holds the save";
        EXPECT_EQ (p.currentPresetName.get(), "x");

        // No temporary file is left beside the link or beside the linked file.
        EXPECT_EQ (folder().findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(),
                   c.target.isAChildOf (folder()) ? 2 : 1);
        EXPECT_EQ (elsewhere.findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(),
                   c.target.isAChildOf (elsewhere) ? 1 : 0);
    }
}

TEST (PresetFileWriter, TheFinalMoveGoesOnlyOverARegularFileOrNothing)
{
    // What the path names may change between the save's first look and its move: the move
    // looks once more and refuses what became no regular file in the meantime.
    const auto folder = uniqueTemporaryFolder ("brommel-move");
    folder.createDirectory();
    const RemovedAtTheEnd folderAtTheEnd { pathOf (folder) };
    const auto elsewhere = folder.getChildFile ("elsewhere.xml");
    elsewhere.replaceWithText ("linked");

    struct Case
    {
        const char* what;
        std::function<bool (const std::string& node)> make;
        bool moved;
    };
    const Case cases[] = {
        { "nothing",           [] (auto&) { return true; }, true },
        { "a regular file",    [] (auto& n) { return juce::File (n).replaceWithText ("old"); }, true },
        { "an empty folder",   [] (auto& n) { return ::mkdir (n.c_str(), 0777) == 0; }, false },
        { "a FIFO",            [] (auto& n) { return ::mkfifo (n.c_str(), 0666) == 0; }, false },
        { "a socket",          [] (auto& n) { return brommel_test::makeSocketNode (n); }, false },
        // The save resolves a link before it writes; one that appears later is not followed.
        { "a link to a file",  [&] (auto& n) { return ::symlink (pathOf (elsewhere).c_str(), n.c_str()) == 0; }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto target = folder.getChildFile ("x.xml");
        const auto temporary = folder.getChildFile ("x_temp1.xml");
        removeAll (pathOf (target));
        ASSERT_TRUE (c.make (pathOf (target))) << std::strerror (errno);
        const auto before = describeUnder (folder);
        ASSERT_TRUE (temporary.replaceWithText ("new"));

        EXPECT_EQ (quorvel::moveOverRegularFile (temporary, target), c.moved);

        EXPECT_FALSE (temporary.exists()) << "the temporary file is gone either way";
        if (c.moved)
            EXPECT_EQ (target.loadFileAsString(), "new");
        else
            EXPECT_EQ (describeUnder (folder), before) << "what is there stays as it was";
        EXPECT_EQ (elsewhere.loadFileAsString(), "linked");
    }
}
