// Window size and its persistence, the canvas layout and the knobs' settings.

#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <optional>
#include <thread>

#include "EditorTestAccess.h"

using namespace editortest;
using A = EditorTestAccess;

namespace
{
    // stored is the uiWidth put into the state before opening, or void for none. width and height
    // are the size the editor must open at.
    struct SizeCase { juce::var stored; int width, height; };

    class EditorSize : public ::testing::TestWithParam<SizeCase> {};
}

TEST_P (EditorSize, OpensAtStoredWidthClampedWithFixedAspect)
{
    QuorvelVCABrommelAudioProcessor p;
    // A void var leaves a fresh state with no uiWidth property at all.
    if (! GetParam().stored.isVoid())
        p.apvts.state.setProperty ("uiWidth", GetParam().stored, nullptr);

    auto editor = openEditor (p);
    EXPECT_EQ (editor->getWidth(), GetParam().width);
    EXPECT_EQ (editor->getHeight(), GetParam().height);
}

// With no stored width the editor opens at the canvas size, 980 x 524. Other widths clamp to
// 735..1715, and the height is width * 524 / 980 rounded, so 1000 gives 534.7, which becomes 535.
INSTANTIATE_TEST_SUITE_P (Widths, EditorSize, ::testing::Values (
    SizeCase { juce::var(), 980, 524 },
    SizeCase { 500, 735, 393 },
    SizeCase { 3000, 1715, 917 },
    SizeCase { 1000, 1000, 535 },
    SizeCase { 1200, 1200, 642 },
    SizeCase { "1200", 1200, 642 }));   // a restored state holds its properties as text

TEST (EditorWindow, StoresWidthOnlyAfterConstructionAndRestoresItOnReopen)
{
    QuorvelVCABrommelAudioProcessor p;
    {
        auto editor = openEditor (p);
        EXPECT_TRUE (A::ready (*editor));
        // Opening at the default size writes nothing, so only a later resize stores a width.
        EXPECT_FALSE (p.apvts.state.hasProperty ("uiWidth"));
        // The undo history starts empty, so a later canUndo could only come from the resize.
        EXPECT_FALSE (p.undoManager.canUndo());

        // 1200 x 642 already has the canvas aspect, so it is taken as given and 1200 is stored.
        editor->setSize (1200, 642);
        EXPECT_EQ ((int) p.apvts.state.getProperty ("uiWidth"), 1200);
        EXPECT_FALSE (p.undoManager.canUndo()) << "a resize must not enter the undo history";
    }

    // The processor outlives the first editor, so the reopened editor reads the width stored in
    // the state.
    auto reopened = openEditor (p);
    EXPECT_EQ (reopened->getWidth(), 1200);
    EXPECT_EQ (reopened->getHeight(), 642);
}

TEST (EditorWindow, ConstrainerHoldsLimitsAndAspectRatio)
{
    QuorvelVCABrommelAudioProcessor p;
    auto editor = openEditor (p);

    EXPECT_TRUE (editor->isResizable());
    auto* c = editor->getConstrainer();
    ASSERT_NE (c, nullptr);
    // The limits are exactly the canvas size 980 x 524 times 0.75 and times 1.75.
    EXPECT_EQ (c->getMinimumWidth(), 735);
    EXPECT_EQ (c->getMinimumHeight(), 393);
    EXPECT_EQ (c->getMaximumWidth(), 1715);
    EXPECT_EQ (c->getMaximumHeight(), 917);
    EXPECT_DOUBLE_EQ (c->getFixedAspectRatio(), 980.0 / 524.0);

    // 400 x 100 is below both minimums and 4000 x 4000 above both maximums, so the width lands on
    // 735 and then 1715.
    editor->setBoundsConstrained ({ 0, 0, 400, 100 });
    EXPECT_EQ (editor->getWidth(), 735);
    editor->setBoundsConstrained ({ 0, 0, 4000, 4000 });
    EXPECT_EQ (editor->getWidth(), 1715);
}

// A plain setSize passes no constrainer (JUCE's LV2 client resizes this way); the editor still
// takes the nearest size it can, the width deciding, and stores only that.
TEST (EditorWindow, PlainSetSizeIsHeldToTheLimitsAndAspectRatio)
{
    QuorvelVCABrommelAudioProcessor p;
    auto editor = openEditor (p);

    // The requested height is ignored. 1000 x 800 becomes 1000 x round(1000 * 524 / 980) = 535,
    // and widths 600 and 2000 clamp to the limits first.
    const struct { int width, height, expectedWidth, expectedHeight; } requests[] = {
        { 600, 321, 735, 393 },
        { 2000, 1070, 1715, 917 },
        { 1000, 800, 1000, 535 },
        { 1200, 600, 1200, 642 },
        { 1200, 642, 1200, 642 },
    };

    for (const auto& r : requests)
    {
        SCOPED_TRACE (juce::String (r.width) + " x " + juce::String (r.height));
        editor->setSize (r.width, r.height);
        EXPECT_EQ (editor->getWidth(), r.expectedWidth);
        EXPECT_EQ (editor->getHeight(), r.expectedHeight);
        EXPECT_EQ ((int) p.apvts.state.getProperty ("uiWidth"), r.expectedWidth);
        // mat00 is the x scale of the content's transform, which must follow the width the editor
        // took.
        EXPECT_FLOAT_EQ (A::content (*editor).getTransform().mat00, (float) r.expectedWidth / 980.0f);
    }
}

namespace
{
    /** JUCE's LV2 client as the editor meets it: it fits the editor into the window the host
        gives it, and passes a change of the editor's own size on to the host, then takes that
        size itself. Its host may answer each such request by setting the window back to a
        size of its own, at once or from its event loop, at most `patience` times. */
    class Lv2ClientWindow : public juce::Component, private juce::ComponentListener
    {
    public:
        // The window starts at the editor's size and listens to it, so later editor resizes come
        // back through componentMovedOrResized.
        explicit Lv2ClientWindow (juce::AudioProcessorEditor& e) : editor (e)
        {
            setSize (e.getWidth(), e.getHeight());
            addAndMakeVisible (e);
            e.addComponentListener (this);
        }

        // The window is declared after the editor in the test and so dies first. It removes its
        // listener and child link while the editor still exists.
        ~Lv2ClientWindow() override
        {
            editor.removeComponentListener (this);
            removeChildComponent (&editor);
        }

        void hostResize (juce::Rectangle<int> size)
        {
            // Marks the resize as the host's own, so the editor resize it causes through resized()
            // is not counted as a request.
            const juce::ScopedValueSetter<bool> fromHost (hostResizing, true);
            setSize (size.getWidth(), size.getHeight());
        }

        // insistOn is the size the host forces back after each editor request, and stays unset for
        // a host that accepts. insistsAtOnce chooses a nested call instead of one queued on the
        // message loop.
        std::optional<juce::Rectangle<int>> insistOn;
        bool insistsAtOnce = false;
        int patience = 10;
        // Every size the editor asked for on its own, in order.
        std::vector<juce::Rectangle<int>> requests;

    private:
        void resized() override
        {
            const juce::ScopedValueSetter<bool> fromHost (hostResizing, true);
            // Fits the editor through its constrainer. The flag is set, so whatever size the
            // editor takes here is not reported. Only a size change the editor makes afterwards
            // counts as a request.
            editor.setBoundsConstrained (getLocalBounds());
        }

        void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
        {
            // Moves and host-driven resizes are not requests.
            if (hostResizing || ! wasResized)
                return;

            const auto requested = editor.getLocalBounds();
            requests.push_back (requested);
            // patience is decremented only while the host insists. An insisting host therefore
            // gives up after 10 answers, so a ping-pong between host and editor cannot run
            // forever.
            if (insistOn && patience-- > 0)
            {
                if (insistsAtOnce)
                    hostResize (*insistOn);
                else
                    juce::MessageManager::callAsync ([window = juce::Component::SafePointer<Lv2ClientWindow> (this), size = *insistOn]
                                                     { if (window != nullptr) window->hostResize (size); });
            }
            // After passing the request on, the window takes the editor's size itself.
            setSize (requested.getWidth(), requested.getHeight());
        }

        juce::AudioProcessorEditor& editor;
        bool hostResizing = false;
    };
}

// Under LV2 the editor tells the host the size it took for a window it could not fill: one
// answer, even for a host that keeps setting its own size again, and again for the host's next
// such window.
TEST (EditorWindow, AnswersAnLv2HostsResizeOnceEvenWhenTheHostInsists)
{
    // The wrapper type applies only to the next processor constructed. It is reset at once so
    // later processors in the run are not treated as LV2.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
    QuorvelVCABrommelAudioProcessor p;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    // 600 x 321 is below the minimum, so the editor can only hold 735 x 393 and must tell the
    // host. 980 x 524 it can fill.
    const juce::Rectangle<int> tooSmall (600, 321), held (735, 393), fits (980, 524);

    for (const bool atOnce : { true, false })
    {
        SCOPED_TRACE (atOnce ? "the host insists at once" : "the host insists from its event loop");
        auto editor = openEditor (p);
        Lv2ClientWindow window (*editor);
        window.insistOn = tooSmall;
        window.insistsAtOnce = atOnce;

        // This is the first host size the editor cannot fill. With insistOn set, the host answers
        // every request with the same too-small size.
        window.hostResize (tooSmall);
        // Pumping for 200 ms lets queued host resizes and the editor's own asynchronous answer
        // run.
        pump (200);
        ASSERT_FALSE (window.requests.empty()) << "no answer";
        EXPECT_EQ (window.requests.back(), held);
        // Even though the host insists up to 10 times, at most two requests are allowed, and the
        // last must be 735 x 393.
        EXPECT_LE (window.requests.size(), 2u) << "one answer, which may step through a neighbouring size";
        EXPECT_EQ (editor->getLocalBounds(), held);

        window.insistOn.reset();
        window.requests.clear();
        // Passing through a size the editor fills makes the next too-small window a new one, which
        // must be answered again.
        window.hostResize (fits);
        pump (100);
        EXPECT_TRUE (window.requests.empty()) << "a size the editor takes needs no answer";
        window.hostResize (tooSmall);
        pump (100);
        ASSERT_FALSE (window.requests.empty()) << "the same window again, after another, gets its answer too";
        EXPECT_EQ (window.requests.back(), held);
    }
}

TEST (EditorWindow, ContentIsTheCanvasScaledByWidth)
{
    QuorvelVCABrommelAudioProcessor p;
    auto editor = openEditor (p);
    auto& content = A::content (*editor);

    // The content is a direct child of the editor and has a painter.
    EXPECT_EQ (content.getParentComponent(), editor.get());
    EXPECT_TRUE (content.painter != nullptr);

    // The three widths are the minimum, the canvas width and the maximum.
    for (int w : { 735, 980, 1715 })
    {
        editor->setSize (w, juce::roundToInt (w * 524.0 / 980.0));
        // The content keeps the canvas bounds at every size. Scaling comes only from its
        // transform, s = w / 980, which is 0.75 at 735.
        EXPECT_EQ (content.getBounds(), juce::Rectangle<int> (0, 0, 980, 524));
        const auto s = (float) w / 980.0f;
        EXPECT_EQ (content.getTransform(), juce::AffineTransform::scale (s, s));
        // A canvas point lands at scale times its canvas position in the window.
        const auto inWindow = editor->getLocalPoint (&content, juce::Point<float> (400.0f, 200.0f));
        // At width 735, the canvas point (400, 200) lands at (300, 150) in the window.
        EXPECT_NEAR (inWindow.x, 400.0f * s, 1e-3f);
        EXPECT_NEAR (inWindow.y, 200.0f * s, 1e-3f);
    }
}

TEST (EditorWindow, EveryWidgetHasItsCanvasRectangleInBackToFrontOrder)
{
    QuorvelVCABrommelAudioProcessor p;
    auto editor = openEditor (p);
    auto& e = *editor;
    using R = juce::Rectangle<int>;

    // Lists the content's children back to front: three displays, ten knobs, two strips, the auto
    // makeup lamp, three VU lamps and nine tools, 28 in all.
    struct Expected { juce::Component* c; R bounds; };
    std::vector<Expected> expected {
        { &A::vu (e), { 18, 48, 288, 150 } },
        { &A::scope (e), { 320, 48, 642, 176 } },
        { &A::tilt (e), { 30, 387, 212, 92 } },
    };

    // Eight knobs sit 118 px apart from x 18 in a row at y 272. The last two columns, x 726 and x
    // 844, repeat 109 px lower.
    const R knobRects[] = { { 18, 272, 118, 104 }, { 136, 272, 118, 104 }, { 254, 272, 118, 104 },
                            { 372, 272, 118, 104 }, { 490, 272, 118, 104 }, { 608, 272, 118, 104 },
                            { 726, 272, 118, 104 }, { 844, 272, 118, 104 }, { 726, 381, 118, 104 },
                            { 844, 381, 118, 104 } };
    ASSERT_EQ (A::knobs (e).size(), 10u);
    // For knobs the compared component is the slider, not the knob record.
    for (size_t i = 0; i < 10; ++i)
        expected.push_back ({ A::knobs (e)[i].slider.get(), knobRects[i] });

    ASSERT_EQ (A::strips (e).size(), 2u);
    expected.push_back ({ A::strips (e)[0].get(), { 274, 407, 196, 50 } });
    expected.push_back ({ A::strips (e)[1].get(), { 510, 407, 196, 50 } });
    expected.push_back ({ &A::autoMakeupLamp (e), { 818, 286, 20, 16 } });

    ASSERT_EQ (A::vuLamps (e).size(), 3u);
    // The VU lamps step by 96 px: x 20, 116 and 212.
    for (int i = 0; i < 3; ++i)
        expected.push_back ({ A::vuLamps (e)[(size_t) i].get(), { 20 + 96 * i, 202, 92, 20 } });

    const std::pair<LampButton*, R> toolRects[] = {
        { &A::bypassTool (e), { 18, 9, 76, 28 } }, { &A::aTool (e), { 108, 9, 32, 28 } },
        { &A::bTool (e), { 144, 9, 32, 28 } },     { &A::copyTool (e), { 190, 9, 74, 28 } },
        { &A::presetTool (e), { 282, 9, 196, 28 } }, { &A::saveTool (e), { 482, 9, 70, 28 } },
        { &A::osTool (e), { 566, 9, 72, 28 } },    { &A::undoTool (e), { 894, 9, 32, 28 } },
        { &A::redoTool (e), { 930, 9, 32, 28 } } };
    ASSERT_EQ (A::tools (e).size(), 9u);
    for (size_t i = 0; i < 9; ++i)
    {
        // The tools vector must hold the same order as the accessors, bypass first and redo last.
        EXPECT_EQ (A::tools (e)[i].get(), toolRects[i].first) << "tool " << i;
        expected.push_back ({ toolRects[i].first, toolRects[i].second });
    }

    auto& content = A::content (e);
    // Matching counts show that no child is left unaccounted for.
    ASSERT_EQ (content.getNumChildComponents(), (int) expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE ("child " + std::to_string (i));
        EXPECT_EQ (content.getChildComponent ((int) i), expected[i].c);
        EXPECT_EQ (expected[i].c->getBounds(), expected[i].bounds);
        EXPECT_TRUE (expected[i].c->isVisible());
    }

    // The layout is the same at every window size: only the content's transform changes.
    e.setSize (1715, 917);
    for (const auto& x : expected)
        EXPECT_EQ (x.c->getBounds(), x.bounds);
}

TEST (EditorWindow, ToolTextsAndLampSettings)
{
    QuorvelVCABrommelAudioProcessor p;
    auto editor = openEditor (p);
    auto& e = *editor;

    // Tools 7 and 8 (undo and redo) have no text and draw glyphs 1 and 2. Every other tool draws
    // glyph 0.
    const char* texts[] = { "BYPASS", "A", "B", "COPIAR", "Default", "SALVAR", "OS off", "", "" };
    for (size_t i = 0; i < 9; ++i)
    {
        auto& tool = *A::tools (e)[i];
        EXPECT_EQ (tool.text, juce::String (texts[i])) << "tool " << i;
        EXPECT_FLOAT_EQ (tool.fontSize, 11.5f);
        // Only the bypass tool, index 0, has a colour of its own.
        EXPECT_EQ (tool.colour, juce::Colour (i == 0 ? 0xffc8452au : 0xfff28b30u));
        EXPECT_EQ (tool.glyph, i == 7 ? 1 : i == 8 ? 2 : 0);
    }

    EXPECT_EQ (A::autoMakeupLamp (e).text, "A");
    EXPECT_FLOAT_EQ (A::autoMakeupLamp (e).fontSize, 9.5f);
    const char* vuTexts[] = { "OUT", "IN", "GR" };
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (A::vuLamps (e)[i]->text, juce::String (vuTexts[i]));
        EXPECT_FLOAT_EQ (A::vuLamps (e)[i]->fontSize, 10.0f);
    }

    // The strips are bound by parameter id, knee first and autorelease second.
    EXPECT_EQ (A::strips (e)[0]->label, "Knee");
    EXPECT_EQ (A::strips (e)[0]->parameter.getParameterID(), "knee");
    EXPECT_EQ (A::strips (e)[1]->label, "Auto Release");
    EXPECT_EQ (A::strips (e)[1]->parameter.getParameterID(), "autorelease");
}

TEST (EditorWindow, ClickOnAutoMakeupLampRectangleReachesTheLamp)
{
    QuorvelVCABrommelAudioProcessor p;
    auto editor = openEditor (p);
    auto& e = *editor;
    e.setVisible (true); // hit-testing only finds visible components

    // At each scale the same canvas point must reach the same widget.
    for (int w : { 735, 980, 1715 })
    {
        e.setSize (w, juce::roundToInt (w * 524.0 / 980.0));
        const auto s = (float) w / 980.0f;
        // Centre of the lamp's canvas rectangle (818, 286, 20, 16), in window coordinates.
        const auto hit = e.getComponentAt (juce::Point<float> (828.0f * s, 294.0f * s).roundToInt());
        // The lamp lies inside the Makeup knob's rectangle (726, 272, 118, 104) but comes later
        // among the children, so it is found in front of the knob.
        EXPECT_EQ (hit, &A::autoMakeupLamp (e)) << "width " << w;

        // Just beside it the Makeup knob takes the click.
        const auto beside = e.getComponentAt (juce::Point<float> (800.0f * s, 294.0f * s).roundToInt());
        // (800, 294) lies in the knob's rectangle but left of the lamp, which starts at x 818.
        EXPECT_EQ (beside, A::makeupSlider (e)) << "width " << w;
    }
}

TEST (EditorWindow, TimerRunsAtThirtyHertz)
{
    QuorvelVCABrommelAudioProcessor p;
    auto editor = openEditor (p);
    EXPECT_TRUE (A::isTimerRunning (*editor));
    // 33 ms is 1000 / 30 rounded down.
    EXPECT_EQ (A::timerInterval (*editor), 33);
}

TEST (EditorWindow, DestructionLeavesProcessorUsableAndNoListenersBehind)
{
    QuorvelVCABrommelAudioProcessor p;
    // The editor is opened and destroyed at once, and the processor must no longer report it as
    // active.
    openEditor (p).reset();
    EXPECT_EQ (p.getActiveEditor(), nullptr);

    // With the editor gone, parameter changes must reach no dangling attachment: every
    // change, from the message thread or from a host thread, reaches our own listener,
    // the parameter and the value-tree state, and the async updates it queues run safely.
    struct Counting : juce::AudioProcessorParameter::Listener
    {
        // The counter is atomic because the host thread below calls parameterValueChanged off the
        // message thread.
        std::atomic<int> calls { 0 };
        void parameterValueChanged (int, float) override { ++calls; }
        void parameterGestureChanged (int, bool) override {}
    } counting;

    const char* const ids[] = { "bypass", "automakeup", "oversampling", "knee", "autorelease", "threshold", "mix" };
    for (auto* id : ids)
        p.apvts.getParameter (id)->addListener (&counting);

    const auto setAll = [&] (float normalised)
    {
        for (auto* id : ids)
            p.apvts.getParameter (id)->setValueNotifyingHost (normalised);
    };
    const auto expectAll = [&] (float normalised, const char* when)
    {
        for (auto* id : ids)
        {
            auto* param = p.apvts.getParameter (id);
            EXPECT_FLOAT_EQ (param->getValue(), normalised) << id << " " << when;
            // The raw value is in parameter units, so the normalised value is converted before
            // comparing.
            EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue (id)->load(), param->convertFrom0to1 (normalised)) << id << " " << when;
        }
    };

    setAll (1.0f);
    // The dispatch loop runs for 100 ms so that asynchronous updates queued by the changes are
    // delivered before counting.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    // setValueNotifyingHost notifies even when the value does not change, so exactly one call per
    // id is expected.
    EXPECT_EQ (counting.calls.load(), (int) std::size (ids));
    expectAll (1.0f, "after a change on the message thread");

    // Makes the same changes from a thread other than the message thread. The thread is joined
    // before the loop runs the updates it queued.
    std::thread hostThread ([&] { setAll (0.0f); });
    hostThread.join();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_EQ (counting.calls.load(), 2 * (int) std::size (ids));
    expectAll (0.0f, "after a change on another thread");

    // The listener lives on the stack, so it is removed before the parameters can call it again.
    for (auto* id : ids)
        p.apvts.getParameter (id)->removeListener (&counting);
}

//==============================================================================
namespace
{
    // One row per knob: its label, parameter id, suffix, decimal places and thumb colour, plus the
    // default value and the text it must show.
    struct KnobCase
    {
        const char* label;
        const char* id;
        const char* suffix;
        int decimals;
        juce::uint32 thumb;
        double defaultValue;
        const char* defaultText;
    };

    class KnobSettings : public ::testing::TestWithParam<KnobCase> {};
}

TEST_P (KnobSettings, SliderIsConfiguredFromItsRow)
{
    QuorvelVCABrommelAudioProcessor p;
    auto editor = openEditor (p);
    const auto& k = GetParam();
    auto& s = A::knob (*editor, k.label);

    EXPECT_EQ (s.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    const auto rotary = s.getRotaryParameters();
    // 1.25 pi to 2.75 pi is a sweep of 1.5 pi, or 270 degrees, from lower left clockwise to lower
    // right.
    EXPECT_FLOAT_EQ (rotary.startAngleRadians, juce::MathConstants<float>::pi * 1.25f);
    EXPECT_FLOAT_EQ (rotary.endAngleRadians, juce::MathConstants<float>::pi * 2.75f);
    EXPECT_TRUE (rotary.stopAtEnd);
    EXPECT_EQ (s.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_TRUE (s.isTextBoxEditable());
    EXPECT_EQ (s.getTextBoxWidth(), 86);
    EXPECT_EQ (s.getTextBoxHeight(), 15);
    EXPECT_EQ (s.getNumDecimalPlacesToDisplay(), k.decimals);
    EXPECT_EQ (s.getTextValueSuffix(), juce::String (k.suffix));

    EXPECT_EQ (s.findColour (juce::Slider::thumbColourId), juce::Colour (k.thumb));
    EXPECT_EQ (s.findColour (juce::Slider::textBoxTextColourId), juce::Colour (0xffd8d1c0));
    EXPECT_EQ (s.findColour (juce::Slider::textBoxOutlineColourId), juce::Colour (0x00000000));
    EXPECT_EQ (s.findColour (juce::Slider::textBoxBackgroundColourId), juce::Colour (0x00000000));
    EXPECT_EQ (s.findColour (juce::Slider::textBoxHighlightColourId), juce::Colour (0x59f28b30));

    EXPECT_TRUE (s.isDoubleClickReturnEnabled());
    // The double-click return value is the parameter's default, compared within 1e-6 because it is
    // a double.
    EXPECT_NEAR (s.getDoubleClickReturnValue(), k.defaultValue, 1e-6);
    EXPECT_EQ (s.getTextFromValue (s.getValue()), juce::String (k.defaultText));
    EXPECT_TRUE (s.onDragStart != nullptr);

    // The value box the slider really shows, made by the editor's look-and-feel.
    juce::Label* box = nullptr;
    // The slider's text box is found among its children as a Label. If there are several, the last
    // one is used.
    for (auto* child : s.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            box = label;
    ASSERT_NE (box, nullptr);
    // The box's font must match brommelNumber (11, true) in typeface name, style and height.
    const auto expectedFont = brommelNumber (11.0f, true);
    EXPECT_EQ (box->getFont().getTypefaceName(), expectedFont.getTypefaceName());
    EXPECT_EQ (box->getFont().getTypefaceStyle(), expectedFont.getTypefaceStyle());
    EXPECT_FLOAT_EQ (box->getFont().getHeight(), expectedFont.getHeight());
    EXPECT_EQ (box->getJustificationType(), juce::Justification (juce::Justification::centred));
    EXPECT_EQ (box->getText(), juce::String (k.defaultText));

    // The attachment ties the slider to the parameter of the same row.
    auto* param = p.apvts.getParameter (k.id);
    ASSERT_NE (param, nullptr);
    // The slider's range, in parameter units, must equal the parameter's range.
    EXPECT_DOUBLE_EQ (s.getMinimum(), param->getNormalisableRange().start);
    EXPECT_DOUBLE_EQ (s.getMaximum(), param->getNormalisableRange().end);
    // Moving the slider to its maximum with a synchronous notification must set the parameter's
    // normalised value to 1.
    s.setValue (s.getMaximum(), juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (param->getValue(), 1.0f);
}

// Test names come from the parameter id, which is "gain" for the Makeup knob. Only Output has its
// own thumb colour.
INSTANTIATE_TEST_SUITE_P (TenKnobs, KnobSettings, ::testing::Values (
    KnobCase { "Thrust",    "thrust",    " %",  0, 0xffc67127, 50.0, "50 %" },
    KnobCase { "Crest",     "crest",     " %",  0, 0xffc67127, 50.0, "50 %" },
    KnobCase { "Threshold", "threshold", " dB", 1, 0xffc67127, 0.0,  "0.0 dB" },
    KnobCase { "Ratio",     "ratio",     ":1",  1, 0xffc67127, 2.0,  "2.0:1" },
    KnobCase { "Attack",    "attack",    " ms", 1, 0xffc67127, 10.0, "10.0 ms" },
    KnobCase { "Release",   "release",   " s",  2, 0xffc67127, 0.3,  "0.30 s" },
    KnobCase { "Makeup",    "gain",      " dB", 1, 0xffc67127, 0.0,  "0.0 dB" },
    KnobCase { "Mix",       "mix",       " %",  0, 0xffc67127, 100.0, "100 %" },
    KnobCase { "THD",       "thd",       " %",  0, 0xffc67127, 0.0,  "0 %" },
    KnobCase { "Output",    "output",    " dB", 1, 0xffc8452a, 0.0,  "0.0 dB" }),
    [] (const auto& info) { return std::string (info.param.id); });

TEST (Knobs, OnlyTheGainKnobIsTheMakeupSlider)
{
    QuorvelVCABrommelAudioProcessor p;
    auto editor = openEditor (p);
    // The makeup slider is the knob labelled Makeup, bound to "gain", and it is the seventh knob.
    EXPECT_EQ (A::makeupSlider (*editor), &A::knob (*editor, "Makeup"));
    EXPECT_EQ (A::knobs (*editor)[6].slider.get(), A::makeupSlider (*editor));
}

TEST (Knobs, TypedValueWithOrWithoutSuffixSetsTheParameter)
{
    QuorvelVCABrommelAudioProcessor p;
    auto editor = openEditor (p);
    auto& s = A::knob (*editor, "Release");
    // Text with the suffix " s" and bare text both parse as seconds.
    EXPECT_NEAR (s.getValueFromText ("1.25 s"), 1.25, 1e-6);
    EXPECT_NEAR (s.getValueFromText ("0.5"), 0.5, 1e-6);
}

TEST (EditorWindow, WidgetsAreDestroyedInReverseOfConstruction)
{
    QuorvelVCABrommelAudioProcessor p;
    auto editor = openEditor (p);
    auto& e = *editor;

    struct DeletionLog : juce::ComponentListener
    {
        std::vector<juce::Component*> order;
        void componentBeingDeleted (juce::Component& c) override { order.push_back (&c); }
    } log;

    // Lists the expected deletion order. Tilt, VU and scope come first, then the lamps, tools,
    // strips and knobs, each group last to first, and the content last of all.
    std::vector<juce::Component*> expected { &A::tilt (e), &A::vu (e), &A::scope (e), &A::autoMakeupLamp (e) };
    for (auto it = A::vuLamps (e).rbegin(); it != A::vuLamps (e).rend(); ++it) expected.push_back (it->get());
    for (auto it = A::tools (e).rbegin(); it != A::tools (e).rend(); ++it) expected.push_back (it->get());
    for (auto it = A::strips (e).rbegin(); it != A::strips (e).rend(); ++it) expected.push_back (it->get());
    for (auto it = A::knobs (e).rbegin(); it != A::knobs (e).rend(); ++it) expected.push_back (it->slider.get());
    expected.push_back (&A::content (e));

    // Every watched component logs itself when deleted, so the log's order is the deletion order.
    for (auto* c : expected)
        c->addComponentListener (&log);

    editor.reset();
    // Only the listed components are watched, so the log must hold exactly them in that order.
    EXPECT_EQ (log.order, expected);
}
