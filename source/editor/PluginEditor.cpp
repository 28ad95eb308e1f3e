// The editor window: construction, layout, knobs and lifetime.

#include "PluginEditor.h"

namespace
{
    constexpr int knobWidth = 118, knobHeight = 104;
    constexpr int knobRowY[2] = { 272, 381 };

    constexpr double aspectRatio = 980.0 / 524.0;
}

QuorvelVCABrommelAudioProcessorEditor::QuorvelVCABrommelAudioProcessorEditor (QuorvelVCABrommelAudioProcessor& p)
    : juce::AudioProcessorEditor (&p),
      processorRef (p)
{
    setLookAndFeel (&lnf);

    content.painter = [] (juce::Graphics& g) { paintBrommelBackground (g); };
    addAndMakeVisible (content);

    content.addAndMakeVisible (vu);
    content.addAndMakeVisible (scope);
    content.addAndMakeVisible (tilt);

    const juce::Colour copper (0xffc67127), red (0xffc8452a);
    addKnob ("thrust",    "Thrust",    " %",  0, copper);
    addKnob ("crest",     "Crest",     " %",  0, copper);
    addKnob ("threshold", "Threshold", " dB", 1, copper);
    addKnob ("ratio",     "Ratio",     ":1",  1, copper);
    addKnob ("attack",    "Attack",    " ms", 1, copper);
    addKnob ("release",   "Release",   " s",  2, copper);
    addKnob ("gain",      "Makeup",    " dB", 1, copper);
    addKnob ("mix",       "Mix",       " %",  0, copper);
    addKnob ("thd",       "THD",       " %",  0, copper);
    addKnob ("output",    "Output",    " dB", 1, red);

    auto addStrip = [this] (const juce::String& id, const juce::String& label)
    {
        if (auto* parameter = processorRef.apvts.getParameter (id))
        {
            strips.push_back (std::make_unique<ChoiceStrip> (*parameter, label));
            content.addAndMakeVisible (*strips.back());
        }
    };
    addStrip ("knee", "Knee");
    addStrip ("autorelease", "Auto Release");

    autoMakeupLamp = std::make_unique<LampButton> ("A", [this] { toggleSwitchParameter ("automakeup"); });
    autoMakeupLamp->fontSize = 9.5f;
    autoMakeupLamp->repaint();
    content.addAndMakeVisible (*autoMakeupLamp);

    if (auto* parameter = processorRef.apvts.getParameter ("automakeup"))
    {
        autoMakeupAttachment = std::make_unique<juce::ParameterAttachment> (
            *parameter, [this] (float v) { autoMakeupChanged (v); });
        autoMakeupAttachment->sendInitialUpdate();
    }

    const char* vuLampTexts[] = { "OUT", "IN", "GR" };
    for (int i = 0; i < 3; ++i)
    {
        auto lamp = std::make_unique<LampButton> (vuLampTexts[i], [this, i] { selectVuSource (i); });
        lamp->fontSize = 10.0f;
        lamp->repaint();
        content.addAndMakeVisible (*lamp);
        vuLamps.push_back (std::move (lamp));
    }

    bypassTool = addTool ("BYPASS", [this] { toggleSwitchParameter ("bypass"); });
    bypassTool->colour = red;
    bypassTool->repaint();

    if (auto* parameter = processorRef.apvts.getParameter ("bypass"))
    {
        bypassAttachment = std::make_unique<juce::ParameterAttachment> (
            *parameter, [this] (float v) { bypassChanged (v); });
        bypassAttachment->sendInitialUpdate();
    }

    aTool = addTool ("A", [this] { selectSlot (0); });
    bTool = addTool ("B", [this] { selectSlot (1); });
    copyTool = addTool ("COPIAR", [this] { copyToOtherSlot(); });
    presetTool = addTool ("Default", [this] { showPresetMenu(); });
    saveTool = addTool ("SALVAR", [this] { showSaveDialog(); });
    osTool = addTool ("OS off", [this] { stepOversampling(); });

    if (auto* parameter = processorRef.apvts.getParameter ("oversampling"))
    {
        osAttachment = std::make_unique<juce::ParameterAttachment> (
            *parameter, [this, parameter] (float) { oversamplingChanged (*parameter); });
        osAttachment->sendInitialUpdate();
    }

    undoTool = addTool ({}, [this] { undo(); });
    undoTool->glyph = 1;
    undoTool->repaint();
    redoTool = addTool ({}, [this] { redo(); });
    redoTool->glyph = 2;
    redoTool->repaint();

    refreshToolbar();

    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    getConstrainer()->setFixedAspectRatio (aspectRatio);

    const auto& state = processorRef.apvts.state;
    const int storedWidth = state.hasProperty ("uiWidth") ? (int) state.getProperty ("uiWidth") : canvasWidth;
    const auto initial = sizeForWidth (storedWidth);
    setSize (initial.x, initial.y);

    ready = true;
    startTimerHz (30);
}

QuorvelVCABrommelAudioProcessorEditor::~QuorvelVCABrommelAudioProcessorEditor()
{
    setLookAndFeel (nullptr);
}

void QuorvelVCABrommelAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff121310));
}

juce::Point<int> QuorvelVCABrommelAudioProcessorEditor::sizeForWidth (int width)
{
    const int w = juce::jlimit (minWidth, maxWidth, width);
    return { w, juce::roundToInt ((double) w * canvasHeight / canvasWidth) };
}

void QuorvelVCABrommelAudioProcessorEditor::resized()
{
    // Not every size comes through the constrainer (JUCE's LV2 client sets some directly):
    // whatever was set, the editor takes the nearest size it can hold, the width deciding.
    // The nested setSize lays everything out; this call has nothing left to do.
    const auto held = sizeForWidth (getWidth());
    if (getWidth() != held.x || getHeight() != held.y)
    {
        setSize (held.x, held.y);
        return;
    }

    // The window size is no edit: it never enters the undo history.
    if (ready)
        processorRef.apvts.state.setProperty ("uiWidth", getWidth(), nullptr);

    const float scale = (float) getWidth() / (float) canvasWidth;
    content.setBounds (0, 0, canvasWidth, canvasHeight);
    content.setTransform (juce::AffineTransform::scale (scale, scale));

    const std::pair<LampButton*, juce::Rectangle<int>> toolPlaces[] = {
        { bypassTool, {  18, 9,  76, 28 } },
        { aTool,      { 108, 9,  32, 28 } },
        { bTool,      { 144, 9,  32, 28 } },
        { copyTool,   { 190, 9,  74, 28 } },
        { presetTool, { 282, 9, 196, 28 } },
        { saveTool,   { 482, 9,  70, 28 } },
        { osTool,     { 566, 9,  72, 28 } },
        { redoTool,   { 930, 9,  32, 28 } },
        { undoTool,   { 894, 9,  32, 28 } },
    };

    for (const auto& [tool, bounds] : toolPlaces)
        if (tool != nullptr)
            tool->setBounds (bounds);

    vu.setBounds (18, 48, 288, 150);
    scope.setBounds (320, 48, 642, 176);

    for (size_t i = 0; i < vuLamps.size(); ++i)
        vuLamps[i]->setBounds (20 + 96 * (int) i, 202, 92, 20);

    struct Slot { int section, row, column; };
    static constexpr Slot slots[10] = {
        { 0, 0, 0 }, { 0, 0, 1 }, { 1, 0, 0 }, { 1, 0, 1 }, { 2, 0, 0 },
        { 2, 0, 1 }, { 3, 0, 0 }, { 3, 0, 1 }, { 3, 1, 0 }, { 3, 1, 1 },
    };

    for (size_t i = 0; i < std::min<size_t> (knobs.size(), 10); ++i)
    {
        const auto& slot = slots[i];
        knobs[i].slider->setBounds (kSecX[slot.section] + slot.column * knobWidth, knobRowY[slot.row],
                                    knobWidth, knobHeight);
    }

    if (strips.size() >= 1)
        strips[0]->setBounds (274, 407, 196, 50);
    if (strips.size() >= 2)
        strips[1]->setBounds (510, 407, 196, 50);

    tilt.setBounds (30, 387, 212, 92);

    if (autoMakeupLamp != nullptr)
        autoMakeupLamp->setBounds (818, 286, 20, 16);
}

void QuorvelVCABrommelAudioProcessorEditor::parentSizeChanged()
{
    // JUCE's LV2 client fits the editor into the window the host gives it, but tells the host
    // nothing back while it handles the host's resize: the host's window would keep a size
    // the editor does not have. The editor answers once that call has returned.
    if (processorRef.wrapperType != juce::AudioProcessor::wrapperType_LV2)
        return;

    juce::Component::SafePointer<QuorvelVCABrommelAudioProcessorEditor> editor (this);
    juce::MessageManager::callAsync ([editor]
    {
        if (auto* e = editor.getComponent())
            e->answerHostResize();
    });
}

void QuorvelVCABrommelAudioProcessorEditor::answerHostResize()
{
    auto* parent = getParentComponent();
    if (parent == nullptr)
        return;

    const auto hostArea = getLocalArea (parent, parent->getLocalBounds());
    if (hostArea.getWidth() == getWidth() && hostArea.getHeight() == getHeight())
    {
        lastAnsweredHostArea = {};
        return;
    }

    // A host that keeps insisting on a size gets one answer, not an endless exchange.
    if (hostArea == lastAnsweredHostArea)
        return;
    lastAnsweredHostArea = hostArea;

    // The client passes a change of the editor's size on to the host. When the editor
    // already has the size to answer with, it steps through a neighbouring size it can hold.
    const auto answer = sizeForWidth (hostArea.getWidth());
    if (answer == juce::Point<int> (getWidth(), getHeight()))
    {
        const auto neighbour = sizeForWidth (answer.x < maxWidth ? answer.x + 1 : answer.x - 1);
        setSize (neighbour.x, neighbour.y);
    }
    setSize (answer.x, answer.y);
}

void QuorvelVCABrommelAudioProcessorEditor::addKnob (const juce::String& id, const juce::String& label,
                                                     const juce::String& suffix, int decimals,
                                                     juce::Colour thumbColour)
{
    Knob knob;
    knob.slider = std::make_unique<juce::Slider>();
    auto& slider = *knob.slider;

    slider.setName (label);
    slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    slider.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 86, 15);
    slider.setNumDecimalPlacesToDisplay (decimals);
    slider.setTextValueSuffix (suffix);

    slider.setColour (juce::Slider::thumbColourId, thumbColour);
    slider.setColour (juce::Slider::textBoxTextColourId, juce::Colour (0xffd8d1c0));
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x00000000));
    slider.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0x00000000));
    slider.setColour (juce::Slider::textBoxHighlightColourId, juce::Colour (0x59f28b30));

    if (auto* parameter = processorRef.apvts.getParameter (id))
        slider.setDoubleClickReturnValue (true, parameter->convertFrom0to1 (parameter->getDefaultValue()));

    // Every gesture (drag, wheel step, typed value, reset) opens its own undo step.
    slider.onDragStart = [this] { processorRef.undoManager.beginNewTransaction(); };

    content.addAndMakeVisible (slider);
    // The slider made its value box while it had no parent, with JUCE's default look-and-feel,
    // and joining the content tells it nothing: have it make the box again with ours.
    slider.sendLookAndFeelChange();

    knob.attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processorRef.apvts, id, slider);

    if (id == "gain")
        makeupSlider = &slider;

    knobs.push_back (std::move (knob));
}
