// What the knobs, strips, tools and lamps do to the parameters, the undo history and the host.

#include <gtest/gtest.h>

#include <thread>

#include "EditorTestAccess.h"

using namespace editortest;
using A = EditorTestAccess;

namespace
{
    // Each test gets a fresh processor and editor with the editor's timer left running; raw reads
    // a parameter's plain value, param gives the parameter object for normalised values and
    // listeners.
    struct EditorFixture : ::testing::Test
    {
        QuorvelVCABrommelAudioProcessor p;
        std::unique_ptr<QuorvelVCABrommelAudioProcessorEditor> editor = openEditor (p);

        float raw (const char* id) { return p.apvts.getRawParameterValue (id)->load(); }
        juce::RangedAudioParameter& param (const char* id) { return *p.apvts.getParameter (id); }

        // Flushes after each move, so the undo manager records values mid-drag the way the state's
        // own timer would.
        void dragKnob (juce::Slider& s, int steps, float pixelsPerStep) { editortest::dragKnob (p, s, steps, pixelsPerStep); }
    };
}

//==============================================================================
TEST_F (EditorFixture, OneDragThroughManyValuesIsOneUndoStep)
{
    auto& threshold = A::knob (*editor, "Threshold");
    auto& ratio = A::knob (*editor, "Ratio");

    // Ratio starts at 2 (the value the second undo restores), and this upward drag becomes an undo
    // step of its own.
    dragKnob (ratio, 3, 10.0f);
    const float ratioAfterFirstDrag = raw ("ratio");
    ASSERT_GT (ratioAfterFirstDrag, 2.0f);

    // The log is attached after the ratio drag, so it counts only the threshold drag.
    GestureLog log (param ("threshold"));
    dragKnob (threshold, 12, 3.0f);
    EXPECT_GT (raw ("threshold"), 5.0f);
    // Twelve moves give at least twelve value changes but one begin and one end: the host sees the
    // whole drag as one gesture.
    EXPECT_GE (log.values, 12);
    EXPECT_EQ (log.begins, 1);
    EXPECT_EQ (log.ends, 1);

    // One undo returns threshold to 0 and leaves ratio where the first drag put it; the slider
    // shows the undone value.
    p.undoManager.undo();
    EXPECT_FLOAT_EQ (raw ("threshold"), 0.0f);
    EXPECT_NEAR (raw ("ratio"), ratioAfterFirstDrag, 1e-4f) << "the earlier drag is a step of its own";
    EXPECT_FLOAT_EQ ((float) threshold.getValue(), 0.0f) << "the knob follows the undo";

    p.undoManager.undo();
    EXPECT_FLOAT_EQ (raw ("ratio"), 2.0f);

    // Two redos reapply both drags in order.
    p.undoManager.redo();
    p.undoManager.redo();
    EXPECT_GT (raw ("threshold"), 5.0f);
}

TEST_F (EditorFixture, EveryKindOfKnobGestureIsOneUndoStep)
{
    struct Gesture { const char* name; std::function<void (juce::Slider&)> apply; float expected; };
    // Double-click and alt-click reset Attack to its 10 ms default, typing sets 20 ms, and the
    // wheel step has no exact target, marked by -1.
    const Gesture gestures[] = {
        { "double-click reset", [] (juce::Slider& s) { s.mouseDoubleClick (mouseAt (s, { 59.0f, 40.0f }, 2)); }, 10.0f },
        { "alt-click reset", [] (juce::Slider& s)
          {
              const auto e = mouseAt (s, { 59.0f, 40.0f }, 1, {}, false,
                                      juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);
              s.mouseDown (e);
              s.mouseUp (e);
          }, 10.0f },
        { "typed value", [] (juce::Slider& s)
          {
              // The typed value goes through the slider's text-box Label child, with synchronous
              // notification, as a user's entry would.
              for (auto* child : s.getChildren())
                  if (auto* box = dynamic_cast<juce::Label*> (child))
                      box->setText ("20 ms", juce::sendNotificationSync);
          }, 20.0f },
        { "wheel step", [] (juce::Slider& s)
          {
              // Wheel details: no horizontal delta, 0.5 vertical, not reversed, not smooth, not
              // inertial; the event carries no clicks and no modifiers.
              juce::MouseWheelDetails wheel { 0.0f, 0.5f, false, false, false };
              s.mouseWheelMove (mouseAt (s, { 59.0f, 40.0f }, 0, {}, false, 0), wheel);
          }, -1.0f },
    };

    auto& attack = A::knob (*editor, "Attack");
    for (const auto& g : gestures)
    {
        SCOPED_TRACE (g.name);
        // Each gesture follows a fresh drag, so the two undos first revert the gesture to the
        // dragged value and then the drag back to 10 ms; every pass starts from the default again.
        dragKnob (attack, 4, 10.0f);
        const float dragged = raw ("attack");
        ASSERT_NE (dragged, 10.0f);

        g.apply (attack);
        flush (p);
        if (g.expected >= 0.0f)
            EXPECT_NEAR (raw ("attack"), g.expected, 1e-4f);
        EXPECT_NE (raw ("attack"), dragged);

        p.undoManager.undo();
        EXPECT_NEAR (raw ("attack"), dragged, 1e-4f);
        p.undoManager.undo();
        EXPECT_NEAR (raw ("attack"), 10.0f, 1e-4f) << "the drag before it is a step of its own";
    }
}

TEST_F (EditorFixture, BypassThenUndoRestoresBypassOnly)
{
    // A negative step drags downwards, lowering Mix from 100 and recording a step before the
    // bypass.
    dragKnob (A::knob (*editor, "Mix"), 5, -10.0f);
    const float mix = raw ("mix");
    ASSERT_LT (mix, 100.0f);

    GestureLog log (param ("bypass"));
    click (A::bypassTool (*editor));
    flush (p);
    EXPECT_FLOAT_EQ (raw ("bypass"), 1.0f);
    EXPECT_TRUE (A::bypassTool (*editor).on);
    // The bypass toggle sends one value change to the host with no gesture begin or end.
    EXPECT_EQ (log.begins, 0) << "the bypass toggle sends no gesture";
    EXPECT_EQ (log.values, 1);

    // A tick refreshes the toolbar so the undo tool becomes active and accepts the press.
    A::tick (*editor);
    EXPECT_TRUE (A::undoTool (*editor).active);
    click (A::undoTool (*editor));
    EXPECT_FLOAT_EQ (raw ("bypass"), 0.0f);
    EXPECT_FALSE (A::bypassTool (*editor).on);
    EXPECT_NEAR (raw ("mix"), mix, 1e-4f) << "the knob move before it is untouched";
    // Redo is active with no tick between, so the undo press itself refreshes the toolbar.
    EXPECT_TRUE (A::redoTool (*editor).active) << "right after an undo, redo is available";

    click (A::redoTool (*editor));
    EXPECT_FLOAT_EQ (raw ("bypass"), 1.0f);
}

TEST_F (EditorFixture, StripClickJoinsTheOpenTransaction)
{
    // The first strip drives the knee parameter, whose default is 1.
    auto& knee = *A::strips (*editor)[0];
    dragKnob (A::knob (*editor, "Threshold"), 4, 10.0f);
    ASSERT_NE (raw ("threshold"), 0.0f);

    // A strip click opens no transaction of its own, so it joins the one left open by the
    // threshold drag.
    click (knee, { 30.0f, 35.0f }); // first cell, "Soft"
    flush (p);
    EXPECT_FLOAT_EQ (raw ("knee"), 0.0f);
    EXPECT_EQ (knee.index, 0);

    p.undoManager.undo();
    EXPECT_FLOAT_EQ (raw ("knee"), 1.0f);
    EXPECT_FLOAT_EQ (raw ("threshold"), 0.0f) << "one undo reverts the knob move and the strip click together";
    EXPECT_EQ (knee.index, 1);
}

TEST_F (EditorFixture, SwitchToFilledSlotClearsHistoryAndUndoGoesInactive)
{
    // B is empty at first, so this press fills it and selects it without loading anything.
    click (A::bTool (*editor)); // first switch only fills the empty slot
    EXPECT_EQ (p.abSlot, 1);
    EXPECT_TRUE (A::bTool (*editor).on);
    EXPECT_FALSE (A::aTool (*editor).on);

    dragKnob (A::knob (*editor, "Threshold"), 4, 10.0f);
    const float onB = raw ("threshold");
    A::tick (*editor);
    EXPECT_TRUE (A::undoTool (*editor).active);

    // Switching to the filled A slot loads its state (threshold 0), clears the undo history and
    // deactivates the undo tool at once; the knob shows the loaded value.
    click (A::aTool (*editor));
    EXPECT_EQ (p.abSlot, 0);
    EXPECT_FLOAT_EQ (raw ("threshold"), 0.0f);
    EXPECT_FALSE (p.undoManager.canUndo());
    EXPECT_FALSE (A::undoTool (*editor).active);
    EXPECT_TRUE (A::aTool (*editor).on);
    EXPECT_FALSE (A::bTool (*editor).on);
    EXPECT_FLOAT_EQ ((float) A::knob (*editor, "Threshold").getValue(), 0.0f);

    // A press on the inactive undo tool does nothing.
    click (A::undoTool (*editor));
    EXPECT_FLOAT_EQ (raw ("threshold"), 0.0f);

    // Switching back loads B, with the dragged threshold.
    click (A::bTool (*editor));
    EXPECT_NEAR (raw ("threshold"), onB, 1e-4f);
}

TEST_F (EditorFixture, PressingTheSelectedSlotOnlyRefreshes)
{
    dragKnob (A::knob (*editor, "Threshold"), 4, 10.0f);
    p.currentPresetName = "Mastering";

    // Pressing the slot already selected stores nothing and keeps the history; it only refreshes
    // the toolbar, which shows a preset name set with no tick.
    click (A::aTool (*editor));
    EXPECT_EQ (p.abSlot, 0);
    EXPECT_FALSE (p.slotA.isValid()) << "no toggleAB happened";
    EXPECT_FALSE (p.slotB.isValid());
    EXPECT_TRUE (p.undoManager.canUndo());
    EXPECT_EQ (A::presetTool (*editor).text, "Mastering") << "but the toolbar was refreshed";
}

TEST_F (EditorFixture, CopyFillsTheOtherSlotSilently)
{
    dragKnob (A::knob (*editor, "Threshold"), 4, 10.0f);
    const float threshold = raw ("threshold");
    GestureLog log (param ("threshold"));

    // With A selected, copy writes the current state into B without selecting B, notifying the
    // host or touching the history.
    click (A::copyTool (*editor));
    ASSERT_TRUE (p.slotB.isValid());
    EXPECT_FALSE (p.slotA.isValid());
    EXPECT_EQ (p.abSlot, 0);
    EXPECT_FALSE (A::bTool (*editor).on);
    EXPECT_TRUE (p.undoManager.canUndo()) << "copying leaves the history alone";
    EXPECT_EQ (log.values, 0);

    // Slot B holds one child per parameter with id and value properties; the threshold child
    // carries the current plain value.
    const auto child = p.slotB.getChildWithProperty ("id", "threshold");
    EXPECT_FLOAT_EQ ((float) child.getProperty ("value"), threshold);

    // With B selected, the copy goes to A.
    click (A::bTool (*editor));
    p.slotA = {};
    click (A::copyTool (*editor));
    EXPECT_TRUE (p.slotA.isValid());
}

TEST_F (EditorFixture, OversamplingToolCyclesWithAGestureAndItsLight)
{
    auto& os = A::osTool (*editor);
    GestureLog log (param ("oversampling"));

    struct Step { const char* text; bool lit; float raw; };
    // Presses cycle off, 2x, 4x, off with plain values 1, 2, 0; the light is on for either
    // oversampling factor.
    const Step steps[] = { { "OS 2x", true, 1.0f }, { "OS 4x", true, 2.0f }, { "OS off", false, 0.0f } };

    EXPECT_EQ (os.text, "OS off");
    EXPECT_FALSE (os.on);

    int n = 0;
    for (const auto& step : steps)
    {
        click (os);
        flush (p); // recorded as the value-tree state's timer would between presses
        ++n;
        EXPECT_EQ (os.text, juce::String (step.text));
        EXPECT_EQ (os.on, step.lit);
        EXPECT_FLOAT_EQ (raw ("oversampling"), step.raw);
        // Each press is one begin/end pair of its own, so after n presses both counts are n.
        EXPECT_EQ (log.begins, n);
        EXPECT_EQ (log.ends, n);
    }

    // Each press is an undo step of its own.
    p.undoManager.undo();
    EXPECT_FLOAT_EQ (raw ("oversampling"), 2.0f);
    EXPECT_EQ (os.text, "OS 4x");
}

TEST_F (EditorFixture, VuLampLightsAtOnceAndSetsTheSource)
{
    // With the timer stopped, a single tick lights lamp 0 for the default source 0.
    A::stopTimer (*editor);
    A::tick (*editor);
    auto& lamps = A::vuLamps (*editor);
    EXPECT_TRUE (lamps[0]->on);

    for (int i : { 2, 1, 0 })
    {
        // A click sets the source and relights the lamps at once, with no tick; clicks in order 2,
        // 1, 0 leave only the clicked lamp lit each time.
        click (*lamps[(size_t) i]);
        EXPECT_EQ (p.vuSource.load(), i);
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ (lamps[(size_t) j]->on, i == j) << "lamp " << j << " after clicking " << i;
    }
    // Choosing the VU source leaves the undo history empty.
    EXPECT_FALSE (p.undoManager.canUndo());
}

TEST_F (EditorFixture, AutoMakeupLampTogglesAndDisablesTheMakeupKnob)
{
    auto& lamp = A::autoMakeupLamp (*editor);
    auto* makeup = A::makeupSlider (*editor);
    ASSERT_NE (makeup, nullptr);
    // The makeup knob is enabled while auto makeup is off.
    EXPECT_TRUE (makeup->isEnabled());

    // The Mix drag first gives a separate step, so the undo below shows the lamp's change is a
    // transaction of its own.
    dragKnob (A::knob (*editor, "Mix"), 3, -10.0f);
    click (lamp);
    flush (p);
    EXPECT_FLOAT_EQ (raw ("automakeup"), 1.0f);
    EXPECT_TRUE (lamp.on);
    EXPECT_FALSE (makeup->isEnabled());

    p.undoManager.undo();
    EXPECT_FLOAT_EQ (raw ("automakeup"), 0.0f);
    EXPECT_LT (raw ("mix"), 100.0f) << "the lamp's change was a transaction of its own";
    EXPECT_FALSE (lamp.on);
    EXPECT_TRUE (makeup->isEnabled());
}

TEST_F (EditorFixture, AutomationFromAnotherThreadReachesLampAndKnobOnceDelivered)
{
    auto& lamp = A::autoMakeupLamp (*editor);
    auto* makeup = A::makeupSlider (*editor);

    // A change set from another thread reaches the editor only through the message loop; nothing
    // shows until pump runs it.
    std::thread host ([this] { param ("automakeup").setValueNotifyingHost (1.0f); });
    host.join();
    EXPECT_FALSE (lamp.on) << "a change from another thread arrives asynchronously";

    pump();
    EXPECT_TRUE (lamp.on);
    EXPECT_FALSE (makeup->isEnabled());

    // Three changes from one thread all show after a single pump: the lamp goes off, knee 0
    // selects the strip's first cell and bypass lights.
    std::thread back ([this] {
        param ("automakeup").setValueNotifyingHost (0.0f);
        param ("knee").setValueNotifyingHost (0.0f);
        param ("bypass").setValueNotifyingHost (1.0f);
    });
    back.join();
    pump();
    EXPECT_FALSE (lamp.on);
    EXPECT_TRUE (makeup->isEnabled());
    EXPECT_EQ (A::strips (*editor)[0]->index, 0);
    EXPECT_TRUE (A::bypassTool (*editor).on);
}

TEST (EditorOpening, ControlsShowTheProcessorFromTheStart)
{
    QuorvelVCABrommelAudioProcessor p;
    // All the state is set before the editor exists: normalised 1.0 oversampling is the last
    // choice, 4x, and autorelease 0 is the second strip's first cell.
    p.apvts.getParameter ("bypass")->setValueNotifyingHost (1.0f);
    p.apvts.getParameter ("automakeup")->setValueNotifyingHost (1.0f);
    p.apvts.getParameter ("oversampling")->setValueNotifyingHost (1.0f);
    p.apvts.getParameter ("autorelease")->setValueNotifyingHost (0.0f);
    p.currentPresetName = "Vocals";
    // Selecting B and leaving a recorded mix change in a fresh transaction; the new editor must
    // show B lit and undo active.
    p.toggleAB();  // B selected
    p.undoManager.beginNewTransaction();
    p.apvts.getParameter ("mix")->setValueNotifyingHost (0.5f);
    p.apvts.copyState();

    auto editor = openEditor (p);
    auto& e = *editor;
    EXPECT_TRUE (A::bypassTool (e).on);
    EXPECT_TRUE (A::autoMakeupLamp (e).on);
    EXPECT_FALSE (A::makeupSlider (e)->isEnabled());
    EXPECT_EQ (A::osTool (e).text, "OS 4x");
    EXPECT_TRUE (A::osTool (e).on);
    EXPECT_EQ (A::strips (e)[1]->index, 0);
    EXPECT_EQ (A::strips (e)[0]->index, 1);
    EXPECT_EQ (A::presetTool (e).text, "Vocals");
    EXPECT_FALSE (A::aTool (e).on);
    EXPECT_TRUE (A::bTool (e).on);
    EXPECT_TRUE (A::undoTool (e).active);
    EXPECT_FALSE (A::redoTool (e).active);

    // Opening the editor writes no uiWidth into the state and leaves the selected slot unchanged.
    EXPECT_FALSE (p.apvts.state.hasProperty ("uiWidth"));
    EXPECT_EQ (p.abSlot, 1) << "opening the editor changes nothing of the processor";
}
