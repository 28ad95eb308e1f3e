// The preset tool's menu: listing the preset folder, loading a preset and resetting every
// parameter to its default.

#include "PluginEditor.h"

#include <algorithm>

#if ! JUCE_WINDOWS
 #include <locale.h>
 #include <wctype.h>
#endif

namespace
{
    /** Upper case of one character, the same for every host. towupper follows the process
        locale, which a host may leave at "C", where only ASCII letters have an upper case;
        a UTF-8 locale object of our own maps accented letters too without touching the host's
        settings. */
    juce::juce_wchar upperCase (juce::juce_wchar c)
    {
       #if ! JUCE_WINDOWS
        static const locale_t utf8 = newlocale (LC_CTYPE_MASK, "C.UTF-8", (locale_t) 0);
        if (utf8 != (locale_t) 0)
            return (juce::juce_wchar) towupper_l ((wint_t) c, utf8);
       #endif
        return juce::CharacterFunctions::toUpperCase (c);
    }

    enum PresetMenuIds
    {
        emptyNoteId = 1,
        revealFolderId = 2,
        resetId = 3,
        firstPresetId = 100
    };
}

int QuorvelVCABrommelAudioProcessorEditor::comparePresetNames (const juce::String& a, const juce::String& b)
{
    // Written out rather than left to juce::File's ordering, which is case-sensitive on Linux:
    // the menu order must not depend on the platform.
    auto p = a.getCharPointer();
    auto q = b.getCharPointer();

    for (;;)
    {
        const auto c1 = (int) upperCase (p.getAndAdvance());
        const auto c2 = (int) upperCase (q.getAndAdvance());

        if (c1 != c2)
            return c1 < c2 ? -1 : 1; // the end of a name (0) sorts before any character
        if (c1 == 0)
            return 0;
    }
}

juce::Array<juce::File> QuorvelVCABrommelAudioProcessorEditor::listPresetFiles (const juce::File& folder)
{
    // Every file, then an explicit test of the extension: wildcard matching does not ignore case
    // everywhere, and "Kick.XML" is a preset too. Only what the preset load reads is listed.
    juce::Array<juce::File> list;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
        if (file.getFileName().endsWithIgnoreCase (".xml") && QuorvelVCABrommelAudioProcessor::isReadablePresetFile (file))
            list.add (file);

    std::sort (list.begin(), list.end(), [] (const juce::File& x, const juce::File& y)
    {
        return comparePresetNames (x.getFileName(), y.getFileName()) < 0;
    });

    return list;
}

juce::PopupMenu QuorvelVCABrommelAudioProcessorEditor::buildPresetMenu (const juce::Array<juce::File>& files)
{
    juce::PopupMenu menu;

    for (int i = 0; i < files.size(); ++i)
        menu.addItem (firstPresetId + i, files.getReference (i).getFileNameWithoutExtension());

    if (files.isEmpty())
        menu.addItem (emptyNoteId, "Nenhum preset salvo", false, false);

    menu.addSeparator();
    menu.addItem (revealFolderId, "Abrir pasta de presets");
    menu.addItem (resetId, "Voltar ao padrao");
    return menu;
}

void QuorvelVCABrommelAudioProcessorEditor::showPresetMenu()
{
    const auto files = listPresetFiles (processorRef.getPresetDirectory());

    // The handler can outlive the editor; it then finds the pointer cleared and does nothing.
    juce::Component::SafePointer<QuorvelVCABrommelAudioProcessorEditor> editor (this);

    auto* modalBefore = juce::Component::getCurrentlyModalComponent();

    buildPresetMenu (files).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (presetTool),
                                           [editor, files] (int result)
                                           {
                                               if (auto* e = editor.getComponent())
                                                   e->presetMenuChosen (result, files);
                                           });

    // JUCE opens the menu window at once as the new modal component. It does not close a menu
    // whose target component has been deleted, so the editor closes it (with no choice) when it
    // goes.
    auto* modalAfter = juce::Component::getCurrentlyModalComponent();
    presetMenuWatch.watch (modalAfter != modalBefore ? modalAfter : nullptr);
}

void QuorvelVCABrommelAudioProcessorEditor::presetMenuChosen (int result, const juce::Array<juce::File>& files)
{
    if (result >= firstPresetId && result - firstPresetId < files.size())
        loadPreset (files.getReference (result - firstPresetId));
    else if (result == resetId)
        resetToDefaults();
    else if (result == revealFolderId)
        processorRef.getPresetDirectory().revealToUser();
}

void QuorvelVCABrommelAudioProcessorEditor::loadPreset (const juce::File& file)
{
    // Begun before reading, so a failed load still ends the previous undo step.
    processorRef.undoManager.beginNewTransaction();

    const auto tree = processorRef.readPresetFile (file);

    if (tree.isValid())
    {
        processorRef.apvts.replaceState (tree);

        if (tree.hasProperty ("vuSource"))
            processorRef.vuSource.store ((int) tree.getProperty ("vuSource"));

        // The name is the file's, whatever "presetName" the file may carry.
        processorRef.currentPresetName = file.getFileNameWithoutExtension();
        processorRef.matcherResetRequest.store (true);

        processorRef.announceParametersToHost();
    }

    refreshToolbar();
}

void QuorvelVCABrommelAudioProcessorEditor::resetToDefaults()
{
    processorRef.undoManager.beginNewTransaction();

    for (auto* parameter : processorRef.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            processorRef.setValueForHost (*ranged, ranged->getDefaultValue());

    refreshToolbar();
}
