#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

/** A choice parameter shown as a caption over a dark track split into one cell per choice;
    the selected cell is lit, and a click on another cell selects that choice. */
class ChoiceStrip : public juce::Component
{
public:
    ChoiceStrip (juce::RangedAudioParameter& parameter, juce::String label);
    ~ChoiceStrip() override = default;

    juce::RangedAudioParameter& parameter;
    juce::String label;
    int index = 0;    // the selected choice, as last reported by the attachment
    int hover = -1;   // the cell under the mouse, -1 for none
    juce::ParameterAttachment attachment;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** Number of cells: the parameter's choices (at least one), or one for any other type. */
    int getNumCells() const;

    /** The cell under a local x position, or -1. Strips narrower than 13 px have no cells. */
    int cellAt (int x) const;

    /** Float equality within an absolute tolerance of the smallest normal float or a relative
        tolerance of the float epsilon times the larger magnitude; non-finite values compare
        exactly. (The two-argument juce::approximatelyEqual of this JUCE version scales its
        tolerance by the signed maximum and so fails for negative numbers.) */
    static bool approximatelyEqual (float a, float b) noexcept;

    /** Left and right inset of the cells and the height of the caption row above them. */
    static constexpr int sideInset = 6;
    static constexpr int segmentTop = 18;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChoiceStrip)
};
