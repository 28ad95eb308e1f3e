// The preset tool's menu and the save tool's dialog.

#include "PluginEditor.h"

void QuorvelVCABrommelAudioProcessorEditor::showPresetMenu()
{
}

void QuorvelVCABrommelAudioProcessorEditor::showSaveDialog()
{
}
