#include "WidgetTestSupport.h"

#include "BrommelLookAndFeel.h"

#include <cmath>

using namespace widgettest;

namespace
{
constexpr float u = 24.0f / 1.3f;
constexpr float startAngle = 1.25f * juce::MathConstants<float>::pi;
constexpr float endAngle = 2.75f * juce::MathConstants<float>::pi;

// A knob drawn straight through the look-and-feel into a 118 x 104 area at the origin,
// the size of a knob on the canvas; its centre is (59, 52).
struct KnobFixture
{
    BrommelLookAndFeel lnf;
    juce::Component parent;
    juce::Slider slider;

    KnobFixture()
    {
        slider.setName ("Makeup");
        slider.setSize (118, 104);
        parent.addChildComponent (slider);
    }

    juce::Image image (float pos)
    {
        juce::Image img (juce::Image::ARGB, 118, 104, true, juce::SoftwareImageType());
        juce::Graphics g (img);
        g.fillAll (juce::Colour (0xff1b1c16));
        lnf.drawRotarySlider (g, 0, 0, 118, 104, pos, startAngle, endAngle, slider);
        return img;
    }

    RecordingContext recording (float pos)
    {
        RecordingContext rc;
        juce::Graphics g (rc);
        lnf.drawRotarySlider (g, 0, 0, 118, 104, pos, startAngle, endAngle, slider);
        return rc;
    }
};

juce::Point<int> pixelOnCircle (float r, float angle, float cx = 59.0f, float cy = 52.0f)
{
    return { (int) std::floor (cx + r * std::sin (angle)), (int) std::floor (cy - r * std::cos (angle)) };
}
} // namespace

TEST (BrommelFonts, LabelAndNumberFonts)
{
    struct Case { juce::Font font; juce::String name; juce::String style; float height; float scale; };
    const Case cases[] = {
        { brommelLabel (10.0f, true), juce::Font::getDefaultSansSerifFontName(), "Bold", 10.0f, 0.87f },
        { brommelLabel (8.5f, false), juce::Font::getDefaultSansSerifFontName(), "Regular", 8.5f, 0.87f },
        { brommelNumber (11.0f, false), juce::Font::getDefaultMonospacedFontName(), "Regular", 11.0f, 1.0f },
        { brommelNumber (17.0f, true), juce::Font::getDefaultMonospacedFontName(), "Bold", 17.0f, 1.0f },
        { brommelLabel (0.01f, true), juce::Font::getDefaultSansSerifFontName(), "Bold", 0.1f, 0.87f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name + " " + c.style + " " + juce::String (c.height));
        EXPECT_EQ (c.font.getTypefaceName(), c.name);
        EXPECT_EQ (c.font.getTypefaceStyle(), c.style);
        EXPECT_FLOAT_EQ (c.font.getHeight(), c.height);
        EXPECT_FLOAT_EQ (c.font.getHorizontalScale(), c.scale);
    }

    // The placeholders resolve to real, different typefaces: the number font is monospaced.
    const auto number = brommelNumber (11.0f, false);
    EXPECT_FLOAT_EQ (number.getStringWidthFloat ("iiii"), number.getStringWidthFloat ("WWWW"));
    const auto label = brommelLabel (11.0f, false);
    EXPECT_LT (label.getStringWidthFloat ("iiii"), label.getStringWidthFloat ("WWWW"));
}

TEST (BrommelLookAndFeel, ColoursOfJuceWidgets)
{
    BrommelLookAndFeel lnf;
    const std::pair<int, juce::uint32> cases[] = {
        { juce::Slider::textBoxOutlineColourId, 0x00000000 },
        { juce::Slider::textBoxBackgroundColourId, 0x00000000 },
        { juce::Slider::textBoxTextColourId, 0xffd8d1c0 },
        { juce::Slider::textBoxHighlightColourId, 0x4cf28b30 },
        { juce::CaretComponent::caretColourId, 0xfff28b30 },
        { juce::PopupMenu::backgroundColourId, 0xff24261f },
        { juce::PopupMenu::textColourId, 0xffd8d1c0 },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xfff28b30 },
        { juce::PopupMenu::highlightedTextColourId, 0xff2a1a08 },
        { juce::AlertWindow::backgroundColourId, 0xff24261f },
        { juce::AlertWindow::textColourId, 0xffd8d1c0 },
        { juce::AlertWindow::outlineColourId, 0xff33352d },
    };
    for (auto [id, colour] : cases)
        EXPECT_TRUE (colourNear (lnf.findColour (id), colour)) << "colour id 0x" << juce::String::toHexString (id);
}

TEST (BrommelLookAndFeel, SliderValueBoxUsesBoldNumberFontCentred)
{
    BrommelLookAndFeel lnf;
    juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
    std::unique_ptr<juce::Label> box (lnf.createSliderTextBox (slider));
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getFont(), brommelNumber (11.0f, true));
    EXPECT_EQ (box->getJustificationType(), juce::Justification (juce::Justification::centred));
}

TEST (BrommelKnob, ValueArcAppearsOnlyAboveThreshold)
{
    KnobFixture knob;
    const auto arcStart = pixelOnCircle (1.375f * u, startAngle + 0.004f);
    const auto glowOnly = pixelOnCircle (1.375f * u + 3.8f, startAngle + 0.06f);

    struct Case { float pos; bool arc; };
    for (auto c : { Case { 0.0f, false }, Case { 0.002f, false }, Case { 0.004f, false },
                    Case { 0.0041f, true }, Case { 0.5f, true }, Case { 1.0f, true } })
    {
        SCOPED_TRACE (c.pos);
        const auto img = knob.image (c.pos);
        if (c.arc)
        {
            // The value arc over the track at its start, the glow just outside the track.
            EXPECT_TRUE (pixelNear (img, arcStart.x, arcStart.y, 0xfff28b30, 24));
            EXPECT_GT (img.getPixelAt (glowOnly.x, glowOnly.y).getRed(), 0x1b + 8);
        }
        else
        {
            EXPECT_TRUE (pixelNear (img, arcStart.x, arcStart.y, 0xff35372f, 2));
            EXPECT_TRUE (pixelNear (img, glowOnly.x, glowOnly.y, 0xff1b1c16, 2));
        }

        // Exactly two strokes in the accent colour when the value arc is drawn, none otherwise.
        auto rec = knob.recording (c.pos);
        int accentStrokes = 0;
        for (auto& op : rec.shapes())
            if ((op.colour().getARGB() & 0x00ffffff) == 0xf28b30)
                ++accentStrokes;
        EXPECT_EQ (accentStrokes, c.arc ? 2 : 0);
    }

    // Half-way the arc ends at twelve o'clock: accent just before, plain track just after.
    const auto img = knob.image (0.5f);
    const auto before = pixelOnCircle (1.375f * u, -0.2f);
    const auto after = pixelOnCircle (1.375f * u, 0.3f);
    EXPECT_TRUE (pixelNear (img, before.x, before.y, 0xfff28b30, 24));
    EXPECT_TRUE (pixelNear (img, after.x, after.y, 0xff35372f, 2));
}

TEST (BrommelKnob, CapGradientFromThumbColour)
{
    // Top and bottom of the cap gradient per thumb colour; a transparent thumb gives copper.
    struct Case { juce::uint32 thumb; juce::uint32 top; juce::uint32 bottom; };
    const Case cases[] = {
        { 0xffc67127, 0xffcd8241, 0xff98561e },
        { 0xffc8452a, 0xffce5b44, 0xff993520 },
        { 0x00000000, 0xffcd8241, 0xff98561e },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (hex (juce::Colour (c.thumb)));
        KnobFixture knob;
        knob.slider.setColour (juce::Slider::thumbColourId, juce::Colour (c.thumb));

        const auto shapes = knob.recording (0.0f).shapes();
        const juce::ColourGradient* cap = nullptr;
        for (auto& op : shapes)
            if (op.isGradient())
                cap = op.fill.gradient.get();
        ASSERT_NE (cap, nullptr);
        EXPECT_TRUE (colourNear (cap->getColour (0), c.top));
        EXPECT_TRUE (colourNear (cap->getColour (1), c.bottom));
        EXPECT_FLOAT_EQ (cap->point1.y, 52.0f - 0.525f * u);
        EXPECT_FLOAT_EQ (cap->point2.y, 52.0f + 0.525f * u);
        EXPECT_FLOAT_EQ (cap->point1.x, cap->point2.x);

        // On screen: rows near the top, middle and bottom of the cap follow the gradient.
        const auto img = knob.image (0.0f);
        const float capTop = 52.0f - 0.525f * u;
        for (int row : { 45, 52, 58 })
        {
            const float t = ((float) row + 0.5f - capTop) / (1.05f * u);
            EXPECT_TRUE (pixelNear (img, 61, row, mix (c.top, c.bottom, t), 2));
        }
    }
}

TEST (BrommelKnob, DisabledKnobDimsAllButTrackAndCap)
{
    // Colours of the drawing steps in order, enabled and inside a disabled parent.
    struct Step { const char* what; juce::uint32 enabled; juce::uint32 disabled; };
    const Step steps[] = {
        { "caption shadow", 0x66000000, 0x66000000 },
        { "caption", 0xff9a9488, 0x669a9488 },
        { "major tick 0", 0xff9a9488, 0x669a9488 },
        { "minor tick 1", 0xff33352d, 0x6633352d },
        { "track", 0xff35372f, 0xff35372f },
        { "value glow", 0x29f28b30, 0x10f28b30 },
        { "value arc", 0xfff28b30, 0x66f28b30 },
        { "shadow", 0x4c000000, 0x1f000000 },
        { "body", 0xff4a4d42, 0x664a4d42 },
        { "inner body", 0xff343730, 0x66343730 },
        { "cap", 0xffcd8241, 0xffcd8241 },
        { "cap outline", 0x59000000, 0x24000000 },
        { "pointer", 0xebd8d1c0, 0x5ed8d1c0 },
    };

    for (bool enabled : { true, false })
    {
        SCOPED_TRACE (enabled ? "enabled" : "disabled");
        KnobFixture knob;
        knob.slider.setColour (juce::Slider::thumbColourId, juce::Colour (0xffc67127));
        knob.parent.setEnabled (enabled);

        // Collapse the recording into one colour per drawing step: text runs, each tick, each shape.
        const auto rec = knob.recording (0.5f);
        std::vector<juce::uint32> drawn;
        for (auto& t : rec.texts())
            drawn.push_back (t.colour.getARGB());
        const auto shapes = rec.shapes();
        ASSERT_EQ (shapes.size(), 11u + 9u);   // 11 ticks, then track, glow, arc, shadow, body, inner, cap, outline, pointer
        drawn.push_back (shapes[0].colour().getARGB());
        drawn.push_back (shapes[1].colour().getARGB());
        for (size_t i = 11; i < shapes.size(); ++i)
            drawn.push_back (shapes[i].isGradient() ? shapes[i].fill.gradient->getColour (0).getARGB()
                                                    : shapes[i].colour().getARGB());

        ASSERT_EQ (drawn.size(), std::size (steps));
        for (size_t i = 0; i < drawn.size(); ++i)
            EXPECT_TRUE (colourNear (juce::Colour (drawn[i]), enabled ? steps[i].enabled : steps[i].disabled)) << steps[i].what;

        // The caption is the slider's name in capitals.
        EXPECT_EQ (rec.texts().at (1).chars, "MAKEUP");
    }
}

TEST (BrommelKnob, SilhouetteHasFourLobesTurningWithTheValue)
{
    KnobFixture knob;
    auto bodyPath = [&] (float pos)
    {
        const auto shapes = knob.recording (pos).shapes();
        return shapes.at (11 + (pos > 0.004f ? 4 : 2)).path;   // the body fill after the track (and arcs) and shadow
    };

    // A quarter turn (pos difference 1/3 over the 1.5 pi range) gives the same outline.
    const float posA = 0.1f;
    const float posB = posA + (0.5f * juce::MathConstants<float>::pi) / (endAngle - startAngle);
    const auto a = bodyPath (posA);
    const auto b = bodyPath (posB);
    const auto c = bodyPath (posA + 0.1f);

    auto lobeTip = [] (float pos)
    {
        const float theta = startAngle + pos * (endAngle - startAngle);
        return juce::Point<float> (59.0f + 1.1f * u * std::sin (theta), 52.0f - 1.1f * u * std::cos (theta));
    };
    for (int k = 0; k < 4; ++k)
    {
        const float turn = (float) k * 0.5f * juce::MathConstants<float>::pi / (endAngle - startAngle);
        EXPECT_TRUE (a.contains (lobeTip (posA + turn))) << "lobe " << k;
        EXPECT_TRUE (b.contains (lobeTip (posA + turn))) << "lobe " << k;
        EXPECT_FALSE (a.contains (lobeTip (posA + turn + 0.125f))) << "between lobes " << k;
    }
    EXPECT_FALSE (c.contains (lobeTip (posA)));   // turned away by 0.1 of the range
    EXPECT_TRUE (c.contains (lobeTip (posA + 0.1f)));
}

TEST (BrommelKnob, FixedSizeCentredOnAreaWidth)
{
    // A wider or taller area moves only the centre (x + w/2, y + 52), never the radii.
    BrommelLookAndFeel lnf;
    juce::Slider slider;
    struct Case { int x, y, w, h; };
    for (auto c : { Case { 0, 0, 118, 104 }, Case { 10, 20, 200, 104 }, Case { 0, 0, 118, 300 } })
    {
        RecordingContext rc;
        juce::Graphics g (rc);
        lnf.drawRotarySlider (g, c.x, c.y, c.w, c.h, 0.0f, startAngle, endAngle, slider);
        const auto shapes = rc.shapes();
        const auto& body = shapes.at (11 + 2);
        const float cx = (float) c.x + (float) c.w * 0.5f;
        const float cy = (float) c.y + 52.0f;
        EXPECT_TRUE (body.path.contains (cx, cy));
        const auto& cap = shapes.at (11 + 4);
        EXPECT_NEAR (cap.bounds.getCentreX(), cx, 0.01f);
        EXPECT_NEAR (cap.bounds.getCentreY(), cy, 0.01f);
        EXPECT_NEAR (cap.bounds.getWidth(), 1.05f * u, 0.05f);
        // Tick 10 (last tick drawn) ends 1.85u from the centre.
        const auto& tick10 = shapes.at (10);
        EXPECT_NEAR (tick10.bounds.getCentre().getDistanceFrom ({ cx, cy }), 0.5f * (1.45f + 1.85f) * u, 0.6f);
    }
}

TEST (BrommelKnob, PointerTurnsClockwiseWithTheValue)
{
    // The pointer bar spans 0.51u..1.01u from the centre along the value angle: down-left at 0,
    // straight up half-way, down-right (over tick 10) at 1.
    KnobFixture knob;
    struct Case { float pos; float degrees; };
    for (auto c : { Case { 0.0f, -135.0f }, Case { 0.25f, -67.5f }, Case { 0.5f, 0.0f }, Case { 1.0f, 135.0f } })
    {
        const auto shapes = knob.recording (c.pos).shapes();
        const auto mid = shapes.back().bounds.getCentre();
        EXPECT_NEAR (juce::radiansToDegrees (std::atan2 (mid.x - 59.0f, 52.0f - mid.y)), c.degrees, 0.1f) << c.pos;
        EXPECT_NEAR (mid.getDistanceFrom ({ 59.0f, 52.0f }), 0.76f * u, 0.05f) << c.pos;
        EXPECT_TRUE (colourNear (shapes.back().colour(), 0xebd8d1c0));
    }

    // At 1 the value arc reaches the track's end.
    const auto img = knob.image (1.0f);
    const auto end = pixelOnCircle (1.375f * u, endAngle - 0.01f);
    EXPECT_TRUE (pixelNear (img, end.x, end.y, 0xfff28b30, 24));
}
