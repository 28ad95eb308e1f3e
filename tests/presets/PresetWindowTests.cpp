// The save dialog and the preset menu as real windows on an X display (xvfb-run gives one):
// they open on the desktop, answer the keys a user presses, and survive the editor closing
// underneath them. Skipped when there is no display.

#include "PresetTestSupport.h"
#include "XDisplaySetup.h"

#include <functional>
#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

using namespace presettest;
using A = EditorTestAccess;
using editortest::pump;
using editortest::pumpUntil;

namespace
{
    /** The modal window on top, if it is a real window on the desktop. */
    template <typename T>
    T* modalWindow()
    {
        auto* c = dynamic_cast<T*> (juce::Component::getCurrentlyModalComponent());
        if (c == nullptr || ! c->isOnDesktop() || c->getPeer() == nullptr || ! c->isShowing())
            return nullptr;
        return c;
    }

    /** The X server sends a new window's focus events over the next moments, and JUCE moves
        the keyboard focus as they arrive: a key pressed before then can land elsewhere and the
        field's selection can be lost. No JUCE state shows when that is over, so after a window
        appears the loop runs a little longer. */
    void settle() { pump (200); }

    /** Waits (with a deadline) until a modal window of type T is on the desktop, and has the
        keyboard focus if it takes it (a dialog does, a menu does not), then lets it settle:
        only then do keys reach it as a user's would. */
    template <typename T>
    T* waitForModalWindow (bool takesFocus)
    {
        if (pumpUntil ([takesFocus]
                       {
                           auto* w = modalWindow<T>();
                           return w != nullptr && (! takesFocus || w->getPeer()->isFocused());
                       }))
            settle();
        return modalWindow<T>();
    }

    bool noModalWindow() { return juce::Component::getCurrentlyModalComponent() == nullptr; }

    /** Waits (with a deadline) until no modal window is left, then runs the messages its
        closing posted: JUCE calls a modal window's callback asynchronously, and what that
        callback does (load, save) may post more. */
    void waitUntilClosed()
    {
        pumpUntil (noModalWindow);
        pump (50);
    }

    /** A key as the window system delivers it: to the focused component, then up to its parents. */
    void press (juce::Component& window, const juce::KeyPress& key)
    {
        ASSERT_NE (window.getPeer(), nullptr);
        window.getPeer()->handleKeyPress (key);
        pump (50);
    }

    void type (juce::Component& window, const juce::String& text)
    {
        for (auto c : text)
            press (window, juce::KeyPress (0, juce::ModifierKeys(), c));
    }

    struct WindowFixture : PresetFixture
    {
        void SetUp() override
        {
            if (! brommel_test::xDisplayPrepared())
                GTEST_SKIP() << "no X display";

            editor->addToDesktop (0);
            editor->setTopLeftPosition (0, 0);
            editor->setVisible (true);
            // Nothing gets keyboard focus without a window manager; a menu opened from an
            // unfocused window closes itself at once.
            editor->setWantsKeyboardFocus (true);
            editor->grabKeyboardFocus();
            ASSERT_TRUE (pumpUntil ([this] { return editor->isShowing() && editor->hasKeyboardFocus (true); }))
                << "the editor window never showed with the keyboard focus";
            settle();
        }

        void TearDown() override
        {
            juce::PopupMenu::dismissAllActiveMenus();
            while (auto* modal = juce::Component::getCurrentlyModalComponent())
                modal->exitModalState (0);
            pump (100);
        }

        /** Clicks SALVAR and returns the dialog it opens, untouched: keys go wherever the
            dialog itself put the keyboard focus. */
        juce::AlertWindow* openSaveDialog()
        {
            editortest::click (A::saveTool (*editor));
            waitForModalWindow<juce::AlertWindow> (true);
            return modalWindow<juce::AlertWindow>();
        }
    };
}

TEST_F (WindowFixture, SaveDialogOpensWithTheCurrentNameAndItsButtons)
{
    auto* dialog = openSaveDialog();
    ASSERT_NE (dialog, nullptr);

    EXPECT_EQ (dialog->getName(), "Salvar preset");
    auto* field = dialog->getTextEditor ("name");
    ASSERT_NE (field, nullptr);
    EXPECT_EQ (field->getText(), "Default");
    EXPECT_EQ (field->getPasswordCharacter(), 0);
    EXPECT_TRUE (field->hasKeyboardFocus (false)) << "typing goes into the name field";
    EXPECT_EQ (field->getHighlightedText(), "Default") << "and replaces the whole name";

    std::vector<juce::Button*> buttons;
    for (auto* child : dialog->getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*> (child))
            buttons.push_back (b);

    ASSERT_EQ (buttons.size(), 2u);
    EXPECT_EQ (buttons[0]->getButtonText(), "Salvar");
    EXPECT_EQ (buttons[1]->getButtonText(), "Cancelar");
    EXPECT_TRUE (buttons[0]->isRegisteredForShortcut (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_TRUE (buttons[1]->isRegisteredForShortcut (juce::KeyPress (juce::KeyPress::escapeKey)));

    // The editor is blocked while the dialog is open.
    EXPECT_TRUE (A::saveTool (*editor).isCurrentlyBlockedByAnotherModalComponent());
}

TEST_F (WindowFixture, ReturnSavesTheTypedNameAndEscapeCancels)
{
    // The current preset, loaded from its file: typing a new name must not overwrite it.
    const auto drums = writePreset ("Drums.xml", presetText ("PARAMETERS", "", { { "threshold", "-20" } }));
    const auto drumsText = drums.loadFileAsString();
    choose (100, { drums });
    ASSERT_EQ (p.currentPresetName.get(), "Drums");

    struct Case { const char* what; const char* typed; juce::KeyPress key; const char* name; int filesAfter; };
    const Case cases[] = {
        { "Escape", "Nope", juce::KeyPress (juce::KeyPress::escapeKey), "Drums", 1 },
        { "Return", "  Kick/Snare ", juce::KeyPress (juce::KeyPress::returnKey), "KickSnare", 2 },
        { "Return with nothing but spaces", "   ", juce::KeyPress (juce::KeyPress::returnKey), "KickSnare", 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto* dialog = openSaveDialog();
        ASSERT_NE (dialog, nullptr);

        // No click into the field: the typed text replaces the name the dialog opened with.
        type (*dialog, c.typed);
        EXPECT_EQ (dialog->getTextEditor ("name")->getText(), c.typed);

        press (*dialog, c.key);
        waitUntilClosed();

        EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr) << "the dialog is gone";
        EXPECT_EQ (folder().findChildFiles (juce::File::findFiles, false, "*").size(), c.filesAfter);
        EXPECT_EQ (folder().getChildFile ("KickSnare.xml").existsAsFile(), c.filesAfter == 2);
        EXPECT_EQ (drums.loadFileAsString(), drumsText) << "the previous preset is unchanged";
        EXPECT_EQ (p.currentPresetName.get(), c.name);
        EXPECT_EQ (A::presetTool (*editor).text, c.name);
    }
}

TEST_F (WindowFixture, AFailedSaveSaysSoAndKeepsTheCurrentName)
{
    p.currentPresetName = "Antes";
    editor->refreshToolbar();
    const auto presets = home.presets();

    const auto novo = presets.getChildFile ("Novo.xml");

    struct Case
    {
        const char* what;
        std::function<void()> breakFolder;
        bool permissionsStopIt; // root writes into a read-only folder all the same
        const char* leftAtTheFile; // what the path of the preset file names afterwards
    };
    const Case cases[] = {
        { "a file where the preset folder belongs",
          [&] { presets.deleteRecursively(); presets.create(); }, false, "nothing" },
        { "a read-only preset folder",
          [&] { presets.deleteRecursively(); presets.createDirectory(); presets.setReadOnly (true); }, true, "nothing" },
        { "an empty folder where the preset file belongs",
          [&] { presets.deleteRecursively(); novo.createDirectory(); }, false, "folder" },
        { "a FIFO where the preset file belongs",
          [&] { presets.deleteRecursively(); presets.createDirectory(); ::mkfifo (pathOf (novo).c_str(), 0666); }, false, "FIFO" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (c.permissionsStopIt && ::geteuid() == 0)
        {
            std::cout << "[ SKIPPED  ] " << c.what << ": root writes regardless of permissions\n";
            continue;
        }
        c.breakFolder();

        juce::Component::SafePointer<juce::AlertWindow> dialog (openSaveDialog());
        ASSERT_NE (dialog.getComponent(), nullptr);
        type (*dialog, "Novo");
        press (*dialog, juce::KeyPress (juce::KeyPress::returnKey));

        // The dialog goes, and a message box in the dialog's language takes its place.
        ASSERT_TRUE (pumpUntil ([&] { return dialog == nullptr && modalWindow<juce::AlertWindow>() != nullptr; }))
            << "no message after the failed save";
        auto* message = modalWindow<juce::AlertWindow>();
        const auto text = message->getDescription();
        EXPECT_TRUE (text.contains (juce::CharPointer_UTF8 ("N\xc3\xa3o foi poss\xc3\xadvel salvar o preset"))) << text;
        EXPECT_TRUE (text.contains (presets.getFullPathName())) << text;

        EXPECT_EQ (p.currentPresetName.get(), "Antes");
        EXPECT_EQ (A::presetTool (*editor).text, "Antes");
        EXPECT_EQ (kindOf (novo), c.leftAtTheFile);

        message->exitModalState (0);
        waitUntilClosed();
        presets.setReadOnly (false);
    }
}

TEST_F (WindowFixture, ConfirmingAfterTheEditorClosedDoesNotTouchIt)
{
    auto* dialog = openSaveDialog();
    ASSERT_NE (dialog, nullptr);
    juce::Component::SafePointer<juce::AlertWindow> watch (dialog);

    editor.reset(); // the host closes the plug-in window; the dialog stays
    pump (100);
    ASSERT_NE (watch.getComponent(), nullptr);
    ASSERT_EQ (modalWindow<juce::AlertWindow>(), dialog);

    dialog->getTextEditor ("name")->setText ("Orphan");
    press (*dialog, juce::KeyPress (juce::KeyPress::returnKey));
    pumpUntil ([&] { return watch.getComponent() == nullptr; });

    EXPECT_EQ (watch.getComponent(), nullptr) << "the callback deleted the dialog";
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
    EXPECT_FALSE (folder().getChildFile ("Orphan.xml").exists()) << "without its editor the dialog saves nothing";
    EXPECT_EQ (p.currentPresetName.get(), "Default");
}

TEST_F (WindowFixture, PresetMenuOpensAtTheToolAndCreatesTheFolder)
{
    folder().deleteRecursively();
    ASSERT_FALSE (home.presets().exists());

    editortest::click (A::presetTool (*editor));
    waitForModalWindow<juce::Component> (false);

    EXPECT_TRUE (home.presets().isDirectory());
    auto* menu = modalWindow<juce::Component>();
    ASSERT_NE (menu, nullptr) << "a real menu window is on the desktop";
    EXPECT_NE (menu, editor.get());
    EXPECT_EQ (menu->getName(), "menu");

    // It opens at the preset tool: just below or above it, overlapping it horizontally.
    const auto tool = A::presetTool (*editor).getScreenBounds();
    const auto area = menu->getScreenBounds();
    EXPECT_TRUE (area.getX() < tool.getRight() && tool.getX() < area.getRight()) << area.toString() << " / " << tool.toString();

    // Closing it without a choice changes nothing.
    set ("threshold", -3.0f);
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    waitUntilClosed();
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
    EXPECT_FLOAT_EQ (raw ("threshold"), -3.0f);
}

TEST_F (WindowFixture, ChoosingFromTheRealMenuLoadsAndResets)
{
    writePreset ("Drums.xml", presetText ("PARAMETERS", "vuSource=\"1\"", { { "threshold", "-20" }, { "ratio", "8" } }));

    struct Case { const char* what; int downs; float threshold; float ratio; };
    const Case cases[] = {
        { "first item: Drums", 1, -20.0f, 8.0f },
        { "last item: Voltar ao padrao", 3, 0.0f, 2.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        editortest::click (A::presetTool (*editor));
        waitForModalWindow<juce::Component> (false);
        auto* menu = modalWindow<juce::Component>();
        ASSERT_NE (menu, nullptr);

        for (int i = 0; i < c.downs; ++i)
            menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
        menu->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        waitUntilClosed();

        EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
        EXPECT_FLOAT_EQ (raw ("threshold"), c.threshold);
        EXPECT_FLOAT_EQ (raw ("ratio"), c.ratio);
        EXPECT_EQ (A::presetTool (*editor).text, "Drums");
        EXPECT_EQ (p.vuSource.load(), 1);
    }
}

TEST_F (WindowFixture, ClosingTheEditorWhileTheMenuIsOpenClosesIt)
{
    writePreset ("Drums.xml", presetText ("PARAMETERS", "", { { "threshold", "-20" } }));
    editortest::click (A::presetTool (*editor));
    waitForModalWindow<juce::Component> (false);
    ASSERT_NE (modalWindow<juce::Component>(), nullptr);

    editor.reset();
    waitUntilClosed();

    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
    EXPECT_FLOAT_EQ (raw ("threshold"), 0.0f);
    EXPECT_EQ (p.currentPresetName.get(), "Default");
}
