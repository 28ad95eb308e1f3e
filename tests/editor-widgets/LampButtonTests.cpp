/*
 * Tests the lamp button, a clickable lit label that can also draw undo and redo arrows, using
 * recorded paint calls, rendered images and direct mouse events. A plain lamp paints three shapes
 * and one text: a body fill, a vertical gradient, and a stroke that is an outline when unlit and a
 * glow when lit. Colours follow the on, active and hover flags, and while lit and pulsing a factor
 * built from pulseValue dims the gradient and glow. A RepaintCounter installed as the cached image
 * counts invalidations, to show that setters repaint only when a value really changes.
 */
#include "WidgetTestSupport.h"

#include "BrommelLookAndFeel.h"
#include "LampButton.h"

using namespace widgettest;

namespace
{
/** Counts the repaints a component asks for (JUCE invalidates its cached image on each). */
struct RepaintCounter : juce::CachedComponentImage
{
    // Each invalidation, whole or partial, counts as one repaint request.
    int count = 0;
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { ++count; return false; }
    bool invalidate (const juce::Rectangle<int>&) override { ++count; return false; }
    void releaseResources() override {}
};

juce::MouseEvent press (juce::Component& target, juce::ModifierKeys mods)
{
    // Every event lands at (5, 5) with a click count of 1. Tests that need another position use
    // withNewPosition.
    const juce::Point<float> pos (5.0f, 5.0f);
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &target, &target, juce::Time::getCurrentTime(), pos, juce::Time::getCurrentTime(), 1, false);
}

struct PaintedLamp
{
    juce::uint32 body, gradientTop, gradientBottom, outline, foreground;
    float outlineWidth;
};

PaintedLamp paintOf (LampButton& lamp)
{
    // Relies on the paint order body, gradient, stroke, and uses the stroke's bounds width as its
    // width check. On any other shape or text count it returns an all-zero record, so the caller's
    // checks fail instead of reading past the end.
    const auto rec = record (lamp);
    const auto shapes = rec.shapes();
    const auto texts = rec.texts();
    EXPECT_EQ (shapes.size(), 3u);
    EXPECT_EQ (texts.size(), 1u);
    if (shapes.size() != 3 || texts.size() != 1 || ! shapes[1].isGradient())
        return {};
    const auto& g = *shapes[1].fill.gradient;
    EXPECT_FALSE (g.isRadial);
    // The drawn label drops spaces from the text, so "OS off" would appear as "OSoff".
    EXPECT_EQ (texts[0].chars, lamp.text.removeCharacters (" "));
    EXPECT_EQ (texts[0].font, brommelLabel (lamp.fontSize, true));
    return { shapes[0].colour().getARGB(), g.getColour (0).getARGB(), g.getColour (1).getARGB(),
             shapes[2].colour().getARGB(), texts[0].colour.getARGB(), shapes[2].bounds.getWidth() };
}
} // namespace

TEST (LampButton, StartsWithDocumentedFields)
{
    int calls = 0;
    LampButton lamp ("BYPASS", [&] { ++calls; });
    EXPECT_EQ (lamp.text, "BYPASS");
    EXPECT_TRUE (colourNear (lamp.colour, 0xfff28b30));
    EXPECT_EQ (lamp.glyph, 0);
    EXPECT_FLOAT_EQ (lamp.fontSize, 11.5f);
    EXPECT_FLOAT_EQ (lamp.pulsePhase, 0.0f);
    EXPECT_FALSE (lamp.on);
    EXPECT_TRUE (lamp.active);
    EXPECT_FALSE (lamp.hover);
    EXPECT_FALSE (lamp.pulsing);
    // A new lamp is invisible and has no size until its owner lays it out, and it does not take
    // keyboard focus.
    EXPECT_FALSE (lamp.isVisible());
    EXPECT_TRUE (lamp.getBounds().isEmpty());
    EXPECT_FALSE (lamp.getWantsKeyboardFocus());
    EXPECT_EQ (calls, 0);
}

TEST (LampButton, DrawingForEveryFlagCombination)
{
    // Lit: the gradient of 0xfff28b30 brightened by 0.2 and darkened by 0.26, glow at alpha 0.3.
    struct Case { bool on, active, hover; PaintedLamp expected; };
    // When lit, active and hover change nothing. When unlit, hover brightens the gradient top and
    // label only while active. An inactive lamp lowers its outline alpha and dims its label
    // whatever the hover state.
    const Case cases[] = {
        { true,  true,  false, { 0xff0a0c09, 0xfff49e52, 0xffc06e26, 0x4cf28b30, 0xff2a1a08, 0 } },
        { true,  true,  true,  { 0xff0a0c09, 0xfff49e52, 0xffc06e26, 0x4cf28b30, 0xff2a1a08, 0 } },
        { true,  false, true,  { 0xff0a0c09, 0xfff49e52, 0xffc06e26, 0x4cf28b30, 0xff2a1a08, 0 } },
        { false, true,  true,  { 0xff0a0c09, 0xff575853, 0xff15160f, 0xd93b3d34, 0xffd8d1c0, 0 } },
        { false, true,  false, { 0xff0a0c09, 0xff2e2e28, 0xff15160f, 0xd93b3d34, 0xccd8d1c0, 0 } },
        { false, false, true,  { 0xff0a0c09, 0xff2e2e28, 0xff15160f, 0x593b3d34, 0xff4f4b43, 0 } },
        { false, false, false, { 0xff0a0c09, 0xff2e2e28, 0xff15160f, 0x593b3d34, 0xff4f4b43, 0 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("on ") + (c.on ? "1" : "0") + " active " + (c.active ? "1" : "0") + " hover " + (c.hover ? "1" : "0"));
        LampButton lamp ("GR", {});
        lamp.setSize (92, 20);
        lamp.on = c.on;
        lamp.active = c.active;
        lamp.hover = c.hover;
        const auto p = paintOf (lamp);
        EXPECT_TRUE (colourNear (juce::Colour (p.body), c.expected.body));
        EXPECT_TRUE (colourNear (juce::Colour (p.gradientTop), c.expected.gradientTop));
        EXPECT_TRUE (colourNear (juce::Colour (p.gradientBottom), c.expected.gradientBottom));
        EXPECT_TRUE (colourNear (juce::Colour (p.outline), c.expected.outline));
        EXPECT_TRUE (colourNear (juce::Colour (p.foreground), c.expected.foreground));

        // The lit glow strokes the body (92 - 1 wide plus 1.6); the unlit outline the inner rectangle.
        EXPECT_NEAR (p.outlineWidth, c.on ? 91.0f + 1.6f : 88.6f + 1.0f, 0.01f);

        // On screen: the middle of the lamp shows the gradient half-way.
        const auto img = render (lamp);
        // (10.5 - 1.7) / 16.6, about 0.53, is where row 10's pixel centre falls in a gradient that
        // starts at y 1.7 and spans 16.6 px.
        EXPECT_TRUE (pixelNear (img, 4, 10, mix (c.expected.gradientTop, c.expected.gradientBottom, (10.5f - 1.7f) / 16.6f), 3));
    }
}

TEST (LampButton, PulseSwingsBrightnessAndGlow)
{
    struct Case { bool on, pulsing; float phase; float factor; juce::uint8 glowAlpha; };
    // The expected factor 0.55 + 0.45 x pulseValue implies pulseValue 1 at phase 0.25, 0.1 at
    // phase 0.75 and 0.55 at phase 0. Across that swing the glow alpha falls from 0x4c to 0x08.
    // Without pulsing the phase is ignored and the factor stays 1.
    const Case cases[] = {
        { true, true, 0.25f, 1.0f, 0x4c },
        { true, true, 0.75f, 0.595f, 0x08 },
        { true, true, 0.0f, 0.7975f, 0x2a },
        { true, false, 0.75f, 1.0f, 0x4c },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.phase);
        LampButton lamp ("A", {});
        lamp.setSize (20, 16);
        lamp.on = c.on;
        lamp.pulsing = c.pulsing;
        lamp.pulsePhase = c.phase;
        EXPECT_NEAR (0.55f + 0.45f * LampButton::pulseValue (c.on, c.pulsing, c.phase), c.factor, 1e-5f);

        const auto shapes = record (lamp).shapes();
        ASSERT_EQ (shapes.size(), 3u);
        EXPECT_EQ (shapes[2].colour().getAlpha(), c.glowAlpha);
        // Both gradient ends start from the lamp colour dimmed by the factor; only then is one
        // brightened by 0.2 and the other darkened by 0.26.
        const auto dimmed = lamp.colour.withMultipliedBrightness (c.factor);
        EXPECT_TRUE (colourNear (shapes[1].fill.gradient->getColour (0), dimmed.brighter (0.2f).getARGB()));
        EXPECT_TRUE (colourNear (shapes[1].fill.gradient->getColour (1), dimmed.darker (0.26f).getARGB()));
    }

    // Pulsing without being lit draws exactly like a still, unlit lamp.
    LampButton still ("A", {}), pulsing ("A", {});
    still.setSize (20, 16);
    pulsing.setSize (20, 16);
    pulsing.pulsing = true;
    pulsing.pulsePhase = 0.75f;
    const auto a = record (still).shapes();
    const auto b = record (pulsing).shapes();
    ASSERT_EQ (a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_TRUE (a[i].fill == b[i].fill);
}

TEST (LampButton, PressRunsCallbackOnlyWhenActiveAndSet)
{
    struct Case { bool active; bool hasCallback; juce::ModifierKeys mods; int expectedCalls; };
    // Any button, with or without modifiers, runs the callback on press. Only an inactive lamp or
    // an empty callback suppresses it.
    const Case cases[] = {
        { true,  true,  juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1 },
        { true,  true,  juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier), 1 },
        { true,  true,  juce::ModifierKeys (juce::ModifierKeys::middleButtonModifier | juce::ModifierKeys::shiftModifier), 1 },
        { false, true,  juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 0 },
        { true,  false, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 0 },
    };
    for (const auto& c : cases)
    {
        int calls = 0;
        LampButton lamp ("B", c.hasCallback ? std::function<void()> ([&] { ++calls; }) : std::function<void()>());
        lamp.setSize (32, 28);
        lamp.active = c.active;
        lamp.mouseDown (press (lamp, c.mods));
        EXPECT_EQ (calls, c.expectedCalls);

        // The release (inside or outside) neither runs the callback again nor cancels it.
        lamp.mouseUp (press (lamp, c.mods).withNewPosition (juce::Point<float> (500.0f, 500.0f)));
        EXPECT_EQ (calls, c.expectedCalls);
    }
}

TEST (LampButton, SettersRepaintOnlyOnRealChange)
{
    LampButton lamp ("OS off", {});
    lamp.setSize (72, 28);
    lamp.setVisible (true);
    // Each step zeroes the count before acting, so only that step's invalidations are seen.
    auto* counter = new RepaintCounter();
    lamp.setCachedComponentImage (counter);   // the lamp owns it from here

    struct Step { const char* what; std::function<void()> action; int repaints; };
    // Text compares case-sensitively, so a case-only change repaints. A second mouse enter still
    // repaints, so hover repaints on every enter, not only on a change. The final press comes
    // after setActive (false), so it must neither run anything nor repaint.
    const Step steps[] = {
        { "setOn same", [&] { lamp.setOn (false); }, 0 },
        { "setOn change", [&] { lamp.setOn (true); }, 1 },
        { "setOn again", [&] { lamp.setOn (true); }, 0 },
        { "setActive same", [&] { lamp.setActive (true); }, 0 },
        { "setActive change", [&] { lamp.setActive (false); }, 1 },
        { "setPulsing same", [&] { lamp.setPulsing (false); }, 0 },
        { "setPulsing change", [&] { lamp.setPulsing (true); }, 1 },
        { "setText same", [&] { lamp.setText ("OS off"); }, 0 },
        { "setText change", [&] { lamp.setText ("OS 2x"); }, 1 },
        { "setText case only", [&] { lamp.setText ("os 2x"); }, 1 },
        { "mouse enter", [&] { lamp.mouseEnter (press (lamp, {})); }, 1 },
        { "mouse enter again", [&] { lamp.mouseEnter (press (lamp, {})); }, 1 },
        { "mouse exit", [&] { lamp.mouseExit (press (lamp, {})); }, 1 },
        { "press while inactive", [&] { lamp.mouseDown (press (lamp, {})); }, 0 },
    };
    for (const auto& s : steps)
    {
        counter->count = 0;
        s.action();
        EXPECT_EQ (counter->count, s.repaints) << s.what;
    }
    EXPECT_TRUE (lamp.on);
    EXPECT_FALSE (lamp.active);
    EXPECT_TRUE (lamp.pulsing);
    EXPECT_FALSE (lamp.hover);
    EXPECT_EQ (lamp.text, "os 2x");
}

TEST (LampButton, UndoAndRedoArrowsAreMirrorImages)
{
    // 32 x 28 lamp: arrow centre (16, 16); the head's tip sits 3.6 beyond the arc's start.
    auto arrow = [] (int glyph)
    {
        LampButton lamp ("X", {});
        lamp.setSize (32, 28);
        lamp.glyph = glyph;
        const auto rec = record (lamp);
        EXPECT_TRUE (rec.texts().empty()) << "glyph " << glyph;
        const auto shapes = rec.shapes();
        EXPECT_EQ (shapes.size(), 5u);
        return std::make_pair (shapes.at (3), shapes.at (4));
    };

    // Glyph 1 draws undo and 2 draws redo, while 7 must draw exactly like redo. An arrow replaces
    // the label and adds an arc and a head after the three lamp shapes.
    const auto [undoArc, undoHead] = arrow (1);
    const auto [redoArc, redoHead] = arrow (2);
    const auto [otherArc, otherHead] = arrow (7);

    const float cx = 16.0f;
    // The arc's start sits 1.98881 right of and 5.44836 above the centre. The head reaches 3.6
    // further right and 3.8 further up from there.
    EXPECT_NEAR (redoHead.bounds.getRight(), cx + 1.98881f + 3.6f, 0.01f);
    EXPECT_NEAR (redoHead.bounds.getY(), 16.0f - 5.44836f - 3.8f, 0.01f);
    // Mirroring about x = 16 turns a right edge r into a left edge 32 - r.
    EXPECT_NEAR (undoHead.bounds.getX(), 2.0f * cx - redoHead.bounds.getRight(), 0.01f);
    EXPECT_NEAR (undoArc.bounds.getX(), 2.0f * cx - redoArc.bounds.getRight(), 0.01f);
    EXPECT_NEAR (undoArc.bounds.getY(), redoArc.bounds.getY(), 0.01f);

    // Redo's arc bulges to the right of the centre, undo's to the left.
    EXPECT_GT (redoArc.bounds.getRight(), cx + 5.8f);
    EXPECT_LT (undoArc.bounds.getX(), cx - 5.8f);

    EXPECT_EQ (otherHead.bounds, redoHead.bounds);
    EXPECT_EQ (otherArc.bounds, redoArc.bounds);
    EXPECT_TRUE (colourNear (redoHead.colour(), 0xccd8d1c0));
}

TEST (LampButton, TinyLampsPaint)
{
    // Sizes 0 to 3 still record all three shapes, with the gradient shrunk to zero width.
    for (int size : { 0, 1, 2, 3 })
    {
        LampButton lamp ("A", {});
        lamp.setSize (size, size);
        lamp.on = true;
        const auto shapes = record (lamp).shapes();
        ASSERT_EQ (shapes.size(), 3u) << size;
        EXPECT_FLOAT_EQ (shapes[1].bounds.getWidth(), 0.0f) << size;
        lamp.setSize (size, 20);
        const auto image = render (lamp);
        EXPECT_EQ (image.getWidth(), std::max (1, size)) << size; // the helper never makes an empty image
        EXPECT_EQ (image.getHeight(), 20) << size;
    }
}
