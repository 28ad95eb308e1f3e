// The save tool's name dialog and the writing of a preset file.

#include "PluginEditor.h"
#include "PresetFileWriter.h"

namespace
{
    // File systems take names of at most 255 bytes. A preset is written first beside its
    // target, as the name + "_temp" + up to 8 hex digits + ".xml", so the name leaves room
    // for those 17 bytes as well.
    constexpr size_t maxNameBytes = 255 - 17;

    /** JUCE's legal form of a preset name, shortened between characters until it fits. JUCE
        itself cuts at 128 characters, which can be up to 512 bytes of UTF-8. */
    juce::String legalPresetName (const juce::String& name)
    {
        auto legal = juce::File::createLegalFileName (name);
        while (legal.getNumBytesAsUTF8() > maxNameBytes)
            legal = legal.dropLastCharacters (1);
        return legal;
    }
}

juce::File QuorvelVCABrommelAudioProcessorEditor::presetFileFor (const juce::File& folder, const juce::String& name)
{
    const auto fileName = legalPresetName (name) + ".xml";

    // Not folder.getChildFile (fileName): that reads a leading "~" as a home folder, so a preset
    // named "~" would become the relative path "~.xml" and land in the working directory. The
    // legal name holds no separator, so appending it names a file directly inside the folder;
    // the parent check keeps it that way whatever the folder looks like.
    const juce::File file (juce::File::addTrailingSeparator (folder.getFullPathName()) + fileName);
    return file.getParentDirectory() == folder ? file : juce::File();
}

void QuorvelVCABrommelAudioProcessorEditor::showSaveDialog()
{
    // JUCE's default look-and-feel draws the dialog: it may outlive the editor, and with it the
    // editor's look-and-feel.
    auto* dialog = new juce::AlertWindow ("Salvar preset", "Nome do preset:", juce::MessageBoxIconType::NoIcon);
    dialog->addTextEditor ("name", processorRef.currentPresetName.get(), {}, false);
    dialog->addButton ("Salvar", 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Cancelar", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // JUCE gives its buttons the first place in the focus order, so the dialog would hand the
    // keyboard focus to "Salvar" and typed text would go nowhere. Sharing that place puts the
    // name field (it sits above the buttons) first, so the focus lands there, both now and
    // whenever the window system focuses the dialog later; the field selects its whole text
    // when it takes the focus, so typing replaces the old name.
    dialog->getTextEditor ("name")->setExplicitFocusOrder (1);

    // The host may close the editor while the dialog is open. The callback then finds the editor
    // pointer cleared and saves nothing: the processor may be gone as well, and nothing else
    // tells whether it still exists.
    juce::Component::SafePointer<QuorvelVCABrommelAudioProcessorEditor> editor (this);
    juce::Component::SafePointer<juce::AlertWindow> window (dialog);

    dialog->enterModalState (true,
                             juce::ModalCallbackFunction::create ([editor, window] (int result)
                             {
                                 juce::String name;
                                 if (result == 1 && window != nullptr)
                                     name = window->getTextEditorContents ("name");

                                 delete window.getComponent();

                                 if (auto* e = editor.getComponent())
                                     if (! e->savePreset (name))
                                         showSaveFailed (name.trim(), e->processorRef.getPresetDirectory());
                             }),
                             false);
}

bool QuorvelVCABrommelAudioProcessorEditor::savePreset (const juce::String& typedName)
{
    const auto name = typedName.trim();
    if (name.isEmpty())
        return true;

    const auto folder = processorRef.getPresetDirectory();
    const auto file = presetFileFor (folder, name);

    auto tree = processorRef.apvts.copyState();
    tree.setProperty ("vuSource", processorRef.vuSource.load(), nullptr);
    const auto xml = tree.createXml();

    // A failed write leaves an existing preset as it was, and what is no preset file (a
    // folder, a FIFO, a device) is neither opened nor replaced.
    if (file == juce::File() || xml == nullptr || ! quorvel::writePresetFile (file, *xml))
        return false; // nothing was saved, so the current preset stays on the preset tool

    processorRef.currentPresetName = file.getFileNameWithoutExtension();
    refreshToolbar();
    return true;
}

void QuorvelVCABrommelAudioProcessorEditor::showSaveFailed (const juce::String& name, const juce::File& folder)
{
    // The box asks nothing of the editor, which may close while it is open.
    juce::AlertWindow::showMessageBoxAsync (
        juce::MessageBoxIconType::WarningIcon, "Salvar preset",
        juce::String (juce::CharPointer_UTF8 (u8"Não foi possível salvar o preset \"")) + name
            + "\" na pasta\n" + folder.getFullPathName(),
        "OK");
}
