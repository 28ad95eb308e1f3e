// Toolbar tools, the VU-source lamps and the auto-makeup lamp.

#include "PluginEditor.h"

// The editor's toolbar actions and the lamps that mirror them. Tools are LampButtons owned by
// `tools` and shown on `content`. Clicks either change a parameter, opening a new undo transaction
// first so each click is its own undo step, or call into the processor. The *Changed methods take
// a parameter's value and set the matching lamp or widget, skipping any tool pointer that is null.
// refreshToolbar reads the A/B slot, undo/redo availability and preset name back from the
// processor, and is called after each action that can change them.
LampButton* QuorvelVCABrommelAudioProcessorEditor::addTool (const juce::String& text, std::function<void()> action)
{
    // The vector holds unique_ptrs, so the returned raw pointer stays valid while the tool stays
    // in `tools`, even when the vector grows.
    auto tool = std::make_unique<LampButton> (text, std::move (action));
    tool->fontSize = 11.5f;
    tool->colour = juce::Colour (0xfff28b30);
    content.addAndMakeVisible (*tool);
    tools.push_back (std::move (tool));
    return tools.back().get();
}

void QuorvelVCABrommelAudioProcessorEditor::toggleSwitchParameter (const juce::String& id)
{
    auto* parameter = processorRef.apvts.getParameter (id);
    // An unknown id changes nothing and opens no undo transaction.
    if (parameter == nullptr)
        return;

    processorRef.undoManager.beginNewTransaction();
    // Normalised value above one half counts as on: 0.7 becomes 0, 0.2 becomes 1.
    parameter->setValueNotifyingHost (parameter->getValue() > 0.5f ? 0.0f : 1.0f);
}

void QuorvelVCABrommelAudioProcessorEditor::selectVuSource (int index)
{
    // vuSource is a plain atomic, not a parameter, so this makes no undo step and tells the host
    // nothing.
    processorRef.vuSource.store (index);

    // At most one lamp is lit; an index outside the lamps lights none.
    for (size_t j = 0; j < vuLamps.size(); ++j)
        vuLamps[j]->setOn ((int) j == index);
}

void QuorvelVCABrommelAudioProcessorEditor::selectSlot (int slot)
{
    // Choosing the slot already active leaves the processor untouched.
    if (processorRef.abSlot != slot)
        processorRef.toggleAB();

    refreshToolbar();
}

void QuorvelVCABrommelAudioProcessorEditor::copyToOtherSlot()
{
    // The live state goes to the slot that is not active: with abSlot 0 it overwrites slotB.
    auto copy = processorRef.apvts.copyState();

    if (processorRef.abSlot == 0)
        processorRef.slotB = copy;
    else
        processorRef.slotA = copy;
}

void QuorvelVCABrommelAudioProcessorEditor::stepOversampling()
{
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (processorRef.apvts.getParameter ("oversampling"));
    if (choice == nullptr || choice->choices.isEmpty())
        return;

    processorRef.undoManager.beginNewTransaction();

    // Wraps round: with three choices, index 2 steps to 0.
    const int next = (choice->getIndex() + 1) % choice->choices.size();
    // The gesture brackets the change so the host records it as one edit.
    choice->beginChangeGesture();
    choice->setValueNotifyingHost (choice->convertTo0to1 ((float) next));
    choice->endChangeGesture();
}

void QuorvelVCABrommelAudioProcessorEditor::undo()
{
    processorRef.undoManager.undo();
    refreshToolbar();
}

void QuorvelVCABrommelAudioProcessorEditor::redo()
{
    processorRef.undoManager.redo();
    refreshToolbar();
}

void QuorvelVCABrommelAudioProcessorEditor::bypassChanged (float value)
{
    if (bypassTool != nullptr)
        bypassTool->setOn (value > 0.5f);
}

void QuorvelVCABrommelAudioProcessorEditor::autoMakeupChanged (float value)
{
    const bool on = value > 0.5f;

    if (autoMakeupLamp != nullptr)
        autoMakeupLamp->setOn (on);

    // Auto makeup owns the Makeup parameter while it is on.
    if (makeupSlider != nullptr)
    {
        makeupSlider->setEnabled (! on);
        makeupSlider->repaint();
    }
}

void QuorvelVCABrommelAudioProcessorEditor::oversamplingChanged (juce::RangedAudioParameter& parameter)
{
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter);
    if (choice == nullptr || osTool == nullptr)
        return;

    const int k = choice->getIndex();
    osTool->setText (juce::isPositiveAndBelow (k, choice->choices.size()) ? choice->choices[k] : juce::String());
    // Lit for any choice after the first.
    osTool->setOn (k > 0);
}

void QuorvelVCABrommelAudioProcessorEditor::refreshToolbar()
{
    const int slot = processorRef.abSlot;

    if (aTool != nullptr)
        aTool->setOn (slot == 0);
    if (bTool != nullptr)
        bTool->setOn (slot == 1);

    if (undoTool != nullptr)
        undoTool->setActive (processorRef.undoManager.canUndo());
    if (redoTool != nullptr)
        redoTool->setActive (processorRef.undoManager.canRedo());

    if (presetTool != nullptr)
        presetTool->setText (processorRef.currentPresetName.get());
}
