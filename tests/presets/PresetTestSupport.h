#pragma once

// The preset tests' friend of the editor, a temporary HOME (and with it a fresh preset folder)
// and a fixture holding a processor with its editor.

#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>

#include "EditorTestAccess.h"
#include "TemporaryHome.h"

struct PresetTestAccess
{
    using Editor = QuorvelVCABrommelAudioProcessorEditor;

    /** What the menu's result handler does for a choice, given the list it was built with. */
    static void choose (Editor& e, int result, const juce::Array<juce::File>& files) { e.presetMenuChosen (result, files); }
    /** What a confirmed save dialog does with the typed text, short of showing the message
        of a failed save: whether it had none to show. */
    static bool save (Editor& e, const juce::String& typed) { return e.savePreset (typed); }
    static void showSaveDialog (Editor& e) { e.showSaveDialog(); }
};

namespace presettest
{
    using Editor = QuorvelVCABrommelAudioProcessorEditor;

    using brommel_test::TemporaryHome;
    using brommel_test::uniqueTemporaryFolder;

    struct PresetFixture : ::testing::Test
    {
        TemporaryHome home;
        QuorvelVCABrommelAudioProcessor p;
        std::unique_ptr<Editor> editor = editortest::openEditor (p);

        juce::File folder() const { return p.getPresetDirectory(); }

        float raw (const char* id) { return p.apvts.getRawParameterValue (id)->load(); }

        /** Sets a parameter in its own unit, as an edit from the editor would, and records it. */
        void set (const char* id, float value)
        {
            auto& param = *p.apvts.getParameter (id);
            param.setValueNotifyingHost (param.convertTo0to1 (value));
            editortest::flush (p);
        }

        juce::String toolText() { return EditorTestAccess::presetTool (*editor).text; }

        juce::File writePreset (const juce::String& fileName, const juce::String& text)
        {
            auto file = folder().getChildFile (fileName);
            file.replaceWithText (text);
            return file;
        }

        /** The menu's listing of the preset folder, and the choice of one of its items. */
        juce::Array<juce::File> listing() { return Editor::listPresetFiles (folder()); }
        void choose (int result, const juce::Array<juce::File>& files) { PresetTestAccess::choose (*editor, result, files); }
        bool save (const juce::String& typed) { return PresetTestAccess::save (*editor, typed); }
    };

    inline std::string pathOf (const juce::File& f) { return f.getFullPathName().toStdString(); }

    /** What a path names, seen without following a link and without opening it. */
    inline std::string kindOf (const std::string& path)
    {
        struct stat info {};
        if (::lstat (path.c_str(), &info) != 0)
            return "nothing";

        switch (info.st_mode & S_IFMT)
        {
            case S_IFREG:  return "file";
            case S_IFDIR:  return "folder";
            case S_IFIFO:  return "FIFO";
            case S_IFCHR:  return "char device";
            case S_IFBLK:  return "block device";
            case S_IFSOCK: return "socket";
            case S_IFLNK:  return "link";
            default:       return "other";
        }
    }

    inline std::string kindOf (const juce::File& f) { return kindOf (pathOf (f)); }

    /** A preset text with the given root tag and root attributes and the given PARAM values. */
    inline juce::String presetText (const juce::String& tag, const juce::String& rootAttributes,
                                    std::initializer_list<std::pair<const char*, const char*>> params)
    {
        juce::String s ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + tag + " " + rootAttributes + ">\n");
        for (const auto& [id, value] : params)
            s << "  <PARAM id=\"" << id << "\" value=\"" << value << "\"/>\n";
        return s + "</" + tag + ">\n";
    }
}
