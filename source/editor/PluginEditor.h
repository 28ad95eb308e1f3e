#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "ModalWatch.h"
#include "PluginProcessor.h"
#include "widgets/BrommelContent.h"
#include "widgets/BrommelLookAndFeel.h"
#include "widgets/ChoiceStrip.h"
#include "widgets/LampButton.h"
#include "widgets/ScopeDisplay.h"
#include "widgets/TiltReadout.h"
#include "widgets/VuMeter.h"

/** A vector whose elements are destroyed last first, as plain members are: a widget made
    after another goes before it. */
template <typename T>
class LastFirstVector : public std::vector<T>
{
public:
    LastFirstVector() = default;
    LastFirstVector (LastFirstVector&&) = default;
    LastFirstVector& operator= (LastFirstVector&&) = default;

    ~LastFirstVector()
    {
        while (! this->empty())
            this->pop_back();
    }
};

/** The plug-in's window. Every widget lives on one content component laid out on a fixed
    980 x 524 canvas; the window scales that component as a whole. */
class QuorvelVCABrommelAudioProcessorEditor : public juce::AudioProcessorEditor,
                                              private juce::Timer
{
public:
    explicit QuorvelVCABrommelAudioProcessorEditor (QuorvelVCABrommelAudioProcessor&);
    ~QuorvelVCABrommelAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void parentSizeChanged() override;

    /** One rotary knob. The attachment is declared after the slider so that it is destroyed
        first and leaves the slider's and the parameter's listener lists while both exist. */
    struct Knob
    {
        std::unique_ptr<juce::Slider> slider;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

        Knob() = default;
        Knob (Knob&&) = default;
        Knob& operator= (Knob&&) = default;
        Knob (const Knob&) = delete;
        Knob& operator= (const Knob&) = delete;
    };

    /** Brings the A and B lights, the undo and redo tools and the preset name in line with
        the processor. Repaints only what really changed, so it is cheap to call often. */
    void refreshToolbar();

    /** Design canvas and window limits. */
    static constexpr int canvasWidth = 980;
    static constexpr int canvasHeight = 524;
    static constexpr int minWidth = 735, minHeight = 393;
    static constexpr int maxWidth = 1715, maxHeight = 917;

    /** The window size for a width: the width held to the limits, the height from the fixed
        aspect ratio. */
    static juce::Point<int> sizeForWidth (int width);

    // Preset helpers (PresetMenu.cpp, PresetSave.cpp).
    /** The preset files directly inside a folder, in menu order: every file (hidden ones too)
        whose name ends in ".xml" in any case and that the preset load reads (see
        QuorvelVCABrommelAudioProcessor::isReadablePresetFile: no folder, FIFO or device). */
    static juce::Array<juce::File> listPresetFiles (const juce::File& folder);
    /** Menu order of two file names: each character mapped to upper case and compared by code
        point, a name that is a prefix of the other first. Negative, zero or positive. */
    static int comparePresetNames (const juce::String& a, const juce::String& b);
    /** The preset menu for a listing: items 100 + i, or the disabled empty note, then the
        folder and reset items. */
    static juce::PopupMenu buildPresetMenu (const juce::Array<juce::File>& files);
    /** The file a preset of this (trimmed, non-empty) name is written to: the legal form of the
        name, shortened between characters to a length the file system takes, plus ".xml",
        always directly inside folder. */
    static juce::File presetFileFor (const juce::File& folder, const juce::String& name);

private:
    friend struct EditorTestAccess;
    friend struct PresetTestAccess;

    void timerCallback() override;
    /** One tick of the meter poll, at a time in milliseconds on a steady clock. */
    void pollMeters (double nowMs);

    /** Under LV2: tells the host the editor's size after a host resize it could not take. */
    void answerHostResize();

    void addKnob (const juce::String& id, const juce::String& label, const juce::String& suffix,
                  int decimals, juce::Colour thumbColour);
    LampButton* addTool (const juce::String& text, std::function<void()> action);

    // Tool and lamp actions.
    void toggleSwitchParameter (const juce::String& id);
    void selectVuSource (int index);
    void selectSlot (int slot);
    void copyToOtherSlot();
    void stepOversampling();
    void undo();
    void redo();

    // Preset menu and preset save (PresetMenu.cpp, PresetSave.cpp).
    void showPresetMenu();
    void presetMenuChosen (int result, const juce::Array<juce::File>& files);
    void loadPreset (const juce::File& file);
    void resetToDefaults();
    void showSaveDialog();
    /** Saves the current state as the preset of the typed name (trimmed; a blank name saves
        nothing) and makes it the current preset. False when the file could not be written; the
        dialog then tells the user with showSaveFailed. */
    bool savePreset (const juce::String& typedName);
    static void showSaveFailed (const juce::String& name, const juce::File& folder);

    // Attachment callbacks.
    void bypassChanged (float value);
    void autoMakeupChanged (float value);
    void oversamplingChanged (juce::RangedAudioParameter& parameter);

    //==============================================================================
    QuorvelVCABrommelAudioProcessor& processorRef;
    BrommelLookAndFeel lnf;
    BrommelContent content;
    LastFirstVector<Knob> knobs;
    LastFirstVector<std::unique_ptr<ChoiceStrip>> strips;
    LastFirstVector<std::unique_ptr<LampButton>> tools;
    LastFirstVector<std::unique_ptr<LampButton>> vuLamps;
    LampButton* bypassTool = nullptr;
    LampButton* aTool = nullptr;
    LampButton* bTool = nullptr;
    LampButton* copyTool = nullptr;
    LampButton* presetTool = nullptr;
    LampButton* saveTool = nullptr;
    LampButton* osTool = nullptr;
    LampButton* undoTool = nullptr;
    LampButton* redoTool = nullptr;
    std::unique_ptr<LampButton> autoMakeupLamp;
    juce::Slider* makeupSlider = nullptr;
    ScopeDisplay scope;
    VuMeter vu;
    TiltReadout tilt;
    std::unique_ptr<juce::ParameterAttachment> bypassAttachment;
    std::unique_ptr<juce::ParameterAttachment> osAttachment;
    std::unique_ptr<juce::ParameterAttachment> autoMakeupAttachment;
    int lastVuSource = -1;
    int grHoldTicks = 0;
    int levelHoldTicks = 0;
    float grHold = 0.0f;
    float levelHold = -60.0f;
    float pulsePhase = 0.0f;
    juce::uint32 lastBlockCount = 0;                                    // the processor's count at the last tick
    double lastNewBlockMs = -std::numeric_limits<double>::infinity();   // when a tick last found a new block
    float lastLevelReading = -80.0f;
    float lastGrReading = 0.0f;
    bool ready = false;
    /** The host window size the editor last answered (LV2), so that it answers each once. */
    juce::Rectangle<int> lastAnsweredHostArea;
    /** The open preset menu; declared last, so it is closed before any tool goes. */
    ModalWatch presetMenuWatch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorvelVCABrommelAudioProcessorEditor)
};
