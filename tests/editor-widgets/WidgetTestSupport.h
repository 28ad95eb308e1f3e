#pragma once

// Helpers for the widget tests: software rendering into an image, colour comparison, and a
// graphics context that records what a paint call draws (fill colour, shape bounds, glyphs).

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

namespace widgettest
{
inline juce::Image render (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true,
                       juce::SoftwareImageType());
    juce::Graphics g (image);
    c.paintEntireComponent (g, true);
    return image;
}

inline juce::String hex (juce::Colour c) { return "0x" + juce::String::toHexString ((int) c.getARGB()).paddedLeft ('0', 8); }

/** Each channel (alpha, red, green, blue) within `tolerance` of the expected colour. */
inline ::testing::AssertionResult colourNear (juce::Colour actual, juce::uint32 expected, int tolerance = 0)
{
    const juce::Colour e (expected);
    const int diffs[] = { actual.getAlpha() - e.getAlpha(), actual.getRed() - e.getRed(),
                          actual.getGreen() - e.getGreen(), actual.getBlue() - e.getBlue() };
    for (auto d : diffs)
        if (std::abs (d) > tolerance)
            return ::testing::AssertionFailure() << "got " << hex (actual) << ", expected " << hex (e)
                                                 << " (tolerance " << tolerance << ")";
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult pixelNear (const juce::Image& img, int x, int y, juce::uint32 expected, int tolerance = 0)
{
    auto r = colourNear (img.getPixelAt (x, y), expected, tolerance);
    if (! r)
        r << " at (" << x << ", " << y << ")";
    return r;
}

/** Linear mix of two ARGB colours, t = 0 gives a, t = 1 gives b. */
inline juce::uint32 mix (juce::uint32 a, juce::uint32 b, float t)
{
    return juce::Colour (a).interpolatedWith (juce::Colour (b), t).getARGB();
}

/** A colour `over` blended onto an opaque `under` (straight alpha). */
inline juce::uint32 over (juce::uint32 top, juce::uint32 under)
{
    auto u = juce::Colour (under);
    return u.overlaidWith (juce::Colour (top)).getARGB();
}

/** Records every drawing call with its fill and the bounds of what it covers. */
class RecordingContext : public juce::LowLevelGraphicsContext
{
public:
    enum class Kind { rect, path, line, glyph };

    struct Op
    {
        Kind kind;
        juce::FillType fill;
        juce::Rectangle<float> bounds;   // in the painted component's coordinates
        juce::Path path;                 // the filled outline, transformed (path ops only)
        int glyph = 0;
        juce::Font font;

        juce::Colour colour() const { return fill.colour; }
        bool isGradient() const { return fill.isGradient(); }
    };

    struct Text
    {
        juce::String chars;   // without whitespace: JUCE draws no glyph for it
        juce::Colour colour;
        juce::Font font;
        juce::Point<float> origin;   // baseline origin of the first glyph
    };

    std::vector<Op> ops;

    bool isVectorDevice() const override { return false; }
    void setOrigin (juce::Point<int> o) override { state.transform = juce::AffineTransform::translation ((float) o.x, (float) o.y).followedBy (state.transform); }
    void addTransform (const juce::AffineTransform& t) override { state.transform = t.followedBy (state.transform); }
    float getPhysicalPixelScaleFactor() override { return 1.0f; }
    bool clipToRectangle (const juce::Rectangle<int>&) override { return true; }
    bool clipToRectangleList (const juce::RectangleList<int>&) override { return true; }
    void excludeClipRectangle (const juce::Rectangle<int>&) override {}
    void clipToPath (const juce::Path&, const juce::AffineTransform&) override {}
    void clipToImageAlpha (const juce::Image&, const juce::AffineTransform&) override {}
    bool clipRegionIntersects (const juce::Rectangle<int>&) override { return true; }
    juce::Rectangle<int> getClipBounds() const override { return { -100000, -100000, 200000, 200000 }; }
    bool isClipEmpty() const override { return false; }
    void saveState() override { stack.push_back (state); }
    void restoreState() override { if (! stack.empty()) { state = stack.back(); stack.pop_back(); } }
    void beginTransparencyLayer (float) override {}
    void endTransparencyLayer() override {}
    void setFill (const juce::FillType& f) override { state.fill = f; }
    void setOpacity (float) override {}
    void setInterpolationQuality (juce::Graphics::ResamplingQuality) override {}
    void fillRect (const juce::Rectangle<int>& r, bool) override { addRect (r.toFloat()); }
    void fillRect (const juce::Rectangle<float>& r) override { addRect (r); }
    void fillRectList (const juce::RectangleList<float>& list) override { for (auto& r : list) addRect (r); }

    void fillPath (const juce::Path& p, const juce::AffineTransform& t) override
    {
        Op op { Kind::path, state.fill, {}, p, 0, font };
        op.path.applyTransform (t.followedBy (state.transform));
        op.bounds = op.path.getBounds();
        ops.push_back (op);
    }

    void drawImage (const juce::Image&, const juce::AffineTransform&) override {}

    void drawLine (const juce::Line<float>& l) override
    {
        ops.push_back ({ Kind::line, state.fill, juce::Rectangle<float> (l.getStart(), l.getEnd()).transformedBy (state.transform), {}, 0, font });
    }

    void setFont (const juce::Font& f) override { font = f; }
    const juce::Font& getFont() override { return font; }

    void drawGlyph (int glyph, const juce::AffineTransform& t) override
    {
        const auto full = t.followedBy (state.transform);
        ops.push_back ({ Kind::glyph, state.fill, { full.getTranslationX(), full.getTranslationY(), 0.0f, 0.0f }, {}, glyph, font });
    }

    /** Non-glyph ops, in drawing order. */
    std::vector<Op> shapes() const
    {
        std::vector<Op> result;
        for (auto& op : ops)
            if (op.kind != Kind::glyph)
                result.push_back (op);
        return result;
    }

    /** The drawn texts: runs of glyphs of one colour, one font and one baseline, split where the
        pen jumps back or far ahead. */
    std::vector<Text> texts() const
    {
        std::vector<Text> result;
        const Op* previous = nullptr;
        for (auto& op : ops)
        {
            if (op.kind != Kind::glyph)
            {
                previous = nullptr;
                continue;
            }
            const auto pos = op.bounds.getPosition();
            const bool continues = previous != nullptr && previous->fill.colour == op.fill.colour
                                   && previous->font == op.font && std::abs (previous->bounds.getY() - pos.y) < 0.01f
                                   && pos.x > previous->bounds.getX() && pos.x - previous->bounds.getX() < 3.0f * op.font.getHeight();
            if (! continues)
                result.push_back ({ {}, op.fill.colour, op.font, pos });
            result.back().chars << juce::String::charToString (charFor (op.font, op.glyph));
            previous = &op;
        }
        return result;
    }

    /** The first drawn text equal to the given one (spaces are not drawn, so not compared). */
    std::shared_ptr<const Text> findText (const juce::String& textWithSpaces) const
    {
        const auto wanted = textWithSpaces.removeCharacters (" ");
        for (auto& t : texts())
            if (t.chars == wanted)
                return std::make_shared<const Text> (t);
        return nullptr;
    }

private:
    struct State
    {
        juce::AffineTransform transform;
        juce::FillType fill;
    };

    void addRect (juce::Rectangle<float> r)
    {
        ops.push_back ({ Kind::rect, state.fill, r.transformedBy (state.transform), {}, 0, font });
    }

    static juce::juce_wchar charFor (const juce::Font& f, int glyph)
    {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        for (juce::juce_wchar c = 33; c < 127; ++c)
        {
            glyphs.clearQuick();
            offsets.clearQuick();
            f.getGlyphPositions (juce::String::charToString (c), glyphs, offsets);
            if (glyphs.size() == 1 && glyphs[0] == glyph)
                return c;
        }
        return '?';
    }

    State state;
    std::vector<State> stack;
    juce::Font font;
};

/** Runs a widget's paint into a recorder. */
template <typename Widget>
RecordingContext record (Widget& w)
{
    RecordingContext rc;
    juce::Graphics g (rc);
    w.paint (g);
    return rc;
}
} // namespace widgettest
