/*
 * Fonts and knob drawing for the editor's look. makeFont is the single font builder behind
 * brommelLabel and brommelNumber. The constructor colours JUCE's own widgets. drawRotarySlider
 * draws each knob from the slider position and its start and end angles. It paints caption, tick
 * ring, track, value arc, lobed body, cap and pointer, sizing every radius and stroke as a
 * multiple of knobUnit, so only the centre follows the slider's bounds. createSliderTextBox keeps
 * JUCE's value box and restyles it with the number font.
 */
#include "BrommelLookAndFeel.h"

#include <cmath>

namespace
{
    // JUCE 7 has no FontOptions; this is the one place that builds a font from a typeface
    // name, a style name and a height the way the options would (height kept in 0.1..10000).
    juce::Font makeFont (const juce::String& typefaceName, bool bold, float height)
    {
        // The clamp keeps the height in range: 0 becomes 0.1 and 20000 becomes 10000.
        return juce::Font (typefaceName, bold ? "Bold" : "Regular", juce::jlimit (0.1f, 10000.0f, height));
    }

    juce::Point<float> onCircle (float cx, float cy, float r, float angle)
    {
        // Angle runs clockwise from twelve o'clock, as for JUCE rotary angles: 0 gives (cx, cy -
        // r), half pi gives (cx + r, cy).
        return { cx + r * std::sin (angle), cy - r * std::cos (angle) };
    }

    const juce::Colour captionColour (0xff9a9488);
    const juce::Colour accent (0xfff28b30);
}

juce::Font brommelLabel (float size, bool bold)
{
    auto font = makeFont (juce::Font::getDefaultSansSerifFontName(), bold, size);
    font.setHorizontalScale (0.87f);
    return font;
}

juce::Font brommelNumber (float size, bool bold)
{
    return makeFont (juce::Font::getDefaultMonospacedFontName(), bold, size);
}

BrommelLookAndFeel::BrommelLookAndFeel()
{
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x00000000));
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0x00000000));
    setColour (juce::Slider::textBoxTextColourId, juce::Colour (0xffd8d1c0));
    setColour (juce::Slider::textBoxHighlightColourId, juce::Colour (0x4cf28b30));
    setColour (juce::CaretComponent::caretColourId, juce::Colour (0xfff28b30));
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff24261f));
    setColour (juce::PopupMenu::textColourId, juce::Colour (0xffd8d1c0));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xfff28b30));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (0xff2a1a08));
    setColour (juce::AlertWindow::backgroundColourId, juce::Colour (0xff24261f));
    setColour (juce::AlertWindow::textColourId, juce::Colour (0xffd8d1c0));
    setColour (juce::AlertWindow::outlineColourId, juce::Colour (0xff33352d));
}

BrommelLookAndFeel::~BrommelLookAndFeel() = default;

void BrommelLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int /*height*/, float sliderPos,
                                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    constexpr float u = knobUnit;
    // A disabled knob is drawn at 0.4 opacity throughout, caption included.
    const float a = slider.isEnabled() ? 1.0f : 0.4f;

    // Caption with its shadow one unit lower.
    const auto caption = slider.getName().toUpperCase();
    g.setFont (brommelLabel (10.0f, true));
    g.setColour (juce::Colour (0x66000000));
    g.drawText (caption, juce::Rectangle<float> ((float) x, (float) y + 1.0f, (float) width, 12.0f), juce::Justification::centred, false);
    g.setColour (captionColour.withAlpha (a));
    g.drawText (caption, juce::Rectangle<float> ((float) x, (float) y, (float) width, 12.0f), juce::Justification::centred, false);

    // The knob keeps a fixed size; only the centre follows the area.
    const float cx = (float) x + (float) width * 0.5f;
    // The caption takes the top 12 px; the knob centre sits a fixed 52 px below the area's top.
    const float cy = (float) y + 52.0f;
    // Linear in position: sliderPos 0.5 gives the angle halfway between start and end.
    const float theta = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);

    // Eleven ticks; i = 0, 5 and 10 (start, middle, end) are major, reaching further in (1.45u
    // against 1.575u) and drawn thicker.
    for (int i = 0; i <= 10; ++i)
    {
        const float phi = rotaryStartAngle + ((float) i / 10.0f) * (rotaryEndAngle - rotaryStartAngle);
        const bool major = (i % 5) == 0;
        const auto inner = onCircle (cx, cy, (major ? 1.45f : 1.575f) * u, phi);
        const auto outer = onCircle (cx, cy, 1.85f * u, phi);
        g.setColour ((major ? captionColour : juce::Colour (0xff33352d)).withAlpha (a));
        g.drawLine ({ inner, outer }, major ? 1.6f : 1.0f);
    }

    // With knobUnit = 24 / 1.3 ≈ 18.46, the track radius is about 25.4 px and its width about 5.1
    // px.
    const float arcRadius = 1.375f * u;
    const float arcWidth = 0.275f * u;

    juce::Path track;
    track.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (juce::Colour (0xff35372f));
    g.strokePath (track, juce::PathStrokeType (arcWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    // A position at or below 0.004 shows only the bare track.
    if (sliderPos > valueArcThreshold)
    {
        juce::Path value;
        value.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, theta, true);
        g.setColour (accent.withAlpha (0.16f * a));
        // A wider, faint stroke under the arc gives it a glow.
        g.strokePath (value, juce::PathStrokeType (arcWidth + 4.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        g.setColour (accent.withAlpha (a));
        g.strokePath (value, juce::PathStrokeType (arcWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    auto thumb = slider.findColour (juce::Slider::thumbColourId, false);
    // A fully transparent thumb colour is replaced by a fixed one, so the cap is always visible.
    if (thumb.getAlpha() == 0)
        thumb = juce::Colour (0xffc67127);

    // Four lobes around a body circle, turning with the value.
    auto addLobed = [&] (juce::Path& p, float bodyRadius, float lobeRadius)
    {
        p.addEllipse (cx - bodyRadius, cy - bodyRadius, 2.0f * bodyRadius, 2.0f * bodyRadius);
        for (int k = 0; k < 4; ++k)
        {
            // Lobe centres lie 0.69u from the centre, a quarter turn apart, turning with theta.
            const auto c = onCircle (cx, cy, 0.69f * u, theta + (float) k * juce::MathConstants<float>::halfPi);
            p.addEllipse (c.x - lobeRadius, c.y - lobeRadius, 2.0f * lobeRadius, 2.0f * lobeRadius);
        }
    };

    juce::Path silhouette;
    // Non-zero winding fills the overlapping ellipses as one shape; even-odd would leave holes
    // where body and lobes overlap.
    silhouette.setUsingNonZeroWinding (true);
    addLobed (silhouette, 0.86f * u, 0.51f * u);

    g.setColour (juce::Colours::black.withAlpha (0.3f * a));
    // The same silhouette, shifted down 0.08u (about 1.5 px), serves as the shadow.
    g.fillPath (silhouette, juce::AffineTransform::translation (0.0f, 0.08f * u));
    g.setColour (juce::Colour (0xff4a4d42).withAlpha (a));
    g.fillPath (silhouette);

    juce::Path innerBody;
    innerBody.setUsingNonZeroWinding (true);
    // The inner body is 0.06u smaller in body and lobe radius, leaving a lighter rim of the
    // silhouette.
    addLobed (innerBody, 0.8f * u, 0.45f * u);
    g.setColour (juce::Colour (0xff343730).withAlpha (a));
    g.fillPath (innerBody);

    const float capRadius = 0.525f * u;
    const juce::Rectangle<float> cap (cx - capRadius, cy - capRadius, 2.0f * capRadius, 2.0f * capRadius);
    g.setGradientFill (juce::ColourGradient (thumb.brighter (0.14f), cx, cy - capRadius,
                                             thumb.darker (0.3f), cx, cy + capRadius, false));
    g.fillEllipse (cap);
    g.setColour (juce::Colours::black.withAlpha (0.35f * a));
    g.drawEllipse (cap, 0.055f * u);

    juce::Path pointer;
    // Built pointing up from the origin, between -1.01u and -0.51u, then rotated by theta and
    // moved to the centre, so it lies outside the cap's 0.525u radius.
    pointer.addRoundedRectangle (-0.055f * u, -1.01f * u, 0.11f * u, 0.5f * u, 0.055f * u);
    g.setColour (juce::Colour (0xffd8d1c0).withAlpha (0.92f * a));
    g.fillPath (pointer, juce::AffineTransform::rotation (theta).translated (cx, cy));
}

juce::Label* BrommelLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    // The base class builds the label with JUCE's editing behaviour; only its font and
    // justification change here.
    auto* label = LookAndFeel_V4::createSliderTextBox (slider);
    label->setFont (brommelNumber (11.0f, true));
    label->setJustificationType (juce::Justification::centred);
    return label;
}
