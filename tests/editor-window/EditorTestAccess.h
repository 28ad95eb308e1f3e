#pragma once

// The one definition of the editor's test friend, shared by every test file of this program,
// plus small helpers that drive the editor the way a user and a host do.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "MessageLoop.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

struct EditorTestAccess
{
    using Editor = QuorvelVCABrommelAudioProcessorEditor;

    static BrommelContent& content (Editor& e) { return e.content; }
    static std::vector<Editor::Knob>& knobs (Editor& e) { return e.knobs; }
    static std::vector<std::unique_ptr<ChoiceStrip>>& strips (Editor& e) { return e.strips; }
    static std::vector<std::unique_ptr<LampButton>>& tools (Editor& e) { return e.tools; }
    static std::vector<std::unique_ptr<LampButton>>& vuLamps (Editor& e) { return e.vuLamps; }
    static LampButton& bypassTool (Editor& e) { return *e.bypassTool; }
    static LampButton& aTool (Editor& e) { return *e.aTool; }
    static LampButton& bTool (Editor& e) { return *e.bTool; }
    static LampButton& copyTool (Editor& e) { return *e.copyTool; }
    static LampButton& presetTool (Editor& e) { return *e.presetTool; }
    static LampButton& saveTool (Editor& e) { return *e.saveTool; }
    static LampButton& osTool (Editor& e) { return *e.osTool; }
    static LampButton& undoTool (Editor& e) { return *e.undoTool; }
    static LampButton& redoTool (Editor& e) { return *e.redoTool; }
    static LampButton& autoMakeupLamp (Editor& e) { return *e.autoMakeupLamp; }
    static juce::Slider* makeupSlider (Editor& e) { return e.makeupSlider; }
    static ScopeDisplay& scope (Editor& e) { return e.scope; }
    static VuMeter& vu (Editor& e) { return e.vu; }
    static TiltReadout& tilt (Editor& e) { return e.tilt; }
    static float grHold (const Editor& e) { return e.grHold; }
    static float levelHold (const Editor& e) { return e.levelHold; }
    static float pulsePhase (const Editor& e) { return e.pulsePhase; }
    static bool ready (const Editor& e) { return e.ready; }

    static juce::Slider& knob (Editor& e, const juce::String& name)
    {
        for (auto& k : e.knobs)
            if (k.slider->getName() == name)
                return *k.slider;
        throw std::runtime_error ("no knob " + name.toStdString());
    }

    // The 30 Hz tick: stop the wall-clock timer and run ticks by hand.
    static void stopTimer (Editor& e) { static_cast<juce::Timer&> (e).stopTimer(); }
    static bool isTimerRunning (Editor& e) { return static_cast<juce::Timer&> (e).isTimerRunning(); }
    static int timerInterval (Editor& e) { return static_cast<juce::Timer&> (e).getTimerInterval(); }
    static void tick (Editor& e) { e.timerCallback(); }
    static void tickAt (Editor& e, double nowMs) { e.pollMeters (nowMs); }
};

namespace editortest
{
    using Editor = QuorvelVCABrommelAudioProcessorEditor;

    inline std::unique_ptr<Editor> openEditor (QuorvelVCABrommelAudioProcessor& p)
    {
        return std::unique_ptr<Editor> (dynamic_cast<Editor*> (p.createEditor()));
    }

    /** A mouse event at a local position of a component, as JUCE's mouse source would send it. */
    inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> pos, int clicks = 1,
                                     juce::Point<float> downPos = {}, bool dragged = false,
                                     int modifiers = juce::ModifierKeys::leftButtonModifier)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos,
                                 juce::ModifierKeys (modifiers),
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &c, &c, now, dragged ? downPos : pos, now, clicks, dragged);
    }

    /** A left click: the press (which is all a lamp or a strip reacts to) and the release. */
    inline void click (juce::Component& c, juce::Point<float> pos)
    {
        c.mouseDown (mouseAt (c, pos));
        c.mouseUp (mouseAt (c, pos));
    }

    inline void click (juce::Component& c) { click (c, c.getLocalBounds().getCentre().toFloat()); }

    // Windows mapped, menus and dialogs opened or closed: the window system delivers them in its
    // own time.
    using brommel_test::pump;
    using brommel_test::pumpUntil;

    /** Writes every parameter into the state tree, as the value-tree state's own timer does,
        so the changes are recorded by the undo manager now. */
    inline void flush (QuorvelVCABrommelAudioProcessor& p) { p.apvts.copyState(); }

    /** A real mouse drag on a knob: press, several moves upwards, release. */
    inline void dragKnob (QuorvelVCABrommelAudioProcessor& p, juce::Slider& s, int steps, float pixelsPerStep)
    {
        const juce::Point<float> start (59.0f, 40.0f);
        s.mouseDown (mouseAt (s, start));
        for (int i = 1; i <= steps; ++i)
        {
            s.mouseDrag (mouseAt (s, start.translated (0.0f, -pixelsPerStep * (float) i), 1, start, true));
            flush (p); // the value-tree state records the values as its timer would mid-drag
        }
        s.mouseUp (mouseAt (s, start.translated (0.0f, -pixelsPerStep * (float) steps), 1, start, true));
        flush (p);
    }

    /** Counts what a host hears of one parameter: gesture begins and ends and value changes. */
    struct GestureLog : juce::AudioProcessorParameter::Listener
    {
        explicit GestureLog (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
        ~GestureLog() override { param.removeListener (this); }

        void parameterValueChanged (int, float v) override { ++values; last = v; }
        void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }

        juce::AudioProcessorParameter& param;
        int begins = 0, ends = 0, values = 0;
        float last = -1.0f;
    };
}
