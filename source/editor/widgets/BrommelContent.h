#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The editor's whole surface on the 980 x 524 canvas. It paints through `painter`
    (nothing while it is empty); every widget of the editor is a child of it. */
class BrommelContent : public juce::Component
{
public:
    BrommelContent() = default;
    ~BrommelContent() override = default;

    std::function<void (juce::Graphics&)> painter;

    void paint (juce::Graphics& g) override;
};

/** x origins of the four knob sections on the canvas, two knob widths apart: the panel draws
    their titles there and the editor puts their knobs there. */
inline constexpr int kSecX[4] = { 18, 254, 490, 726 };

/** Draws the fixed panel behind the widgets: background gradient, top bar, knob panel with
    its four section titles and dividers, and the bottom strip with badge, title and version. */
void paintBrommelBackground (juce::Graphics& g);
