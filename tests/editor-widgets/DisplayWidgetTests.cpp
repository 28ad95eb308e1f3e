/*
 * Checks three display widgets, a VU meter, a scrolling level and gain-reduction scope and a
 * sidechain tilt readout, both through the paint calls the test support's RecordingContext records
 * and through rendered images. The helpers in the anonymous namespaces pick recorded shapes by
 * exact colour, pull the corner points out of a path and find the reddest pixel near a point. The
 * tests set public fields such as level, mode, the histories or value directly, then record or
 * render. The expected positions are derived from fixed geometry: the meter's pivot at (144,
 * 121.5), the scope's graph rectangle and the tilt plot's 189-pixel-wide line.
 */
#include "WidgetTestSupport.h"

#include "BrommelLookAndFeel.h"
#include "ScopeDisplay.h"
#include "TiltReadout.h"
#include "VuMeter.h"

#include <cmath>

using namespace widgettest;

namespace
{
// Matches the whole ARGB value, alpha included, and skips gradient fills. A glow and a line of the
// same hue drawn at different alphas therefore come back as separate lists, and a count checked on
// the result counts only shapes in that exact colour.
std::vector<RecordingContext::Op> withColour (const RecordingContext& rc, juce::uint32 argb)
{
    std::vector<RecordingContext::Op> result;
    for (auto& op : rc.shapes())
        if (! op.isGradient() && op.colour().getARGB() == argb)
            result.push_back (op);
    return result;
}

// Keeps only subpath starts and line-to points, in path order. Curve control points are dropped,
// so the 322 checked on the scope's level area counts corners only.
std::vector<juce::Point<float>> vertices (const juce::Path& p)
{
    std::vector<juce::Point<float>> points;
    juce::Path::Iterator it (p);
    while (it.next())
        if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
            points.emplace_back (it.x1, it.y1);
    return points;
}

/** The brightest red channel in the 3 x 3 pixels around (x, y). */
int maxRedAround (const juce::Image& img, int x, int y)
{
    // Looking at a 3 x 3 block tolerates floored coordinates that land one pixel beside a thin,
    // antialiased stroke.
    int best = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            best = juce::jmax (best, (int) img.getPixelAt (x + dx, y + dy).getRed());
    return best;
}
} // namespace

// ---------------------------------------------------------------------------------------------
TEST (VuMeter, NeedleAngleAndTitlePerModeAndLevel)
{
    // The angles follow a linear scale. Modes 0, 1 and 3 map -20 dB to -52 degrees and +3 dB to
    // +52 degrees, clamping outside that range. So 0 dB gives 104 x 20 / 23 - 52, and -5.74 dB
    // gives 104 x 14.26 / 23 - 52 = 12.48. Mode 2 falls from 12.48 at 0 dB by 3.224 degrees per dB
    // of reduction and reaches -52 at 20 dB. Mode -1 draws like mode 0.
    struct Case { int mode; float level; float degrees; const char* title; };
    const Case cases[] = {
        { 0, -20.0f, -52.0f, "OUTPUT VU" },
        { 0, 0.0f, 104.0f * 20.0f / 23.0f - 52.0f, "OUTPUT VU" },   // about 38.4
        { 0, 3.0f, 52.0f, "OUTPUT VU" },
        { 0, 12.0f, 52.0f, "OUTPUT VU" },
        { 0, -45.0f, -52.0f, "OUTPUT VU" },
        { 0, -5.74f, 12.48f, "OUTPUT VU" },                         // reaches the "0" mark
        { 1, 0.0f, 104.0f * 20.0f / 23.0f - 52.0f, "INPUT VU" },
        { 1, -20.0f, -52.0f, "INPUT VU" },
        { 2, 0.0f, 12.48f, "GAIN REDUCTION" },
        { 2, 10.0f, -19.76f, "GAIN REDUCTION" },
        { 2, 20.0f, -52.0f, "GAIN REDUCTION" },
        { 2, 35.0f, -52.0f, "GAIN REDUCTION" },
        { 3, 0.0f, 104.0f * 20.0f / 23.0f - 52.0f, "OUTPUT VU" },
        { -1, -20.0f, -52.0f, "OUTPUT VU" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("mode ") + juce::String (c.mode) + " level " + juce::String (c.level));
        // The static mapping is checked first. The drawn meter must then agree with it to within
        // 0.05 degrees.
        EXPECT_NEAR (VuMeter::needleAngleDegrees (c.level, c.mode), c.degrees, 0.01f);

        VuMeter vu;
        vu.setSize (288, 150);
        vu.level = c.level;
        vu.mode = c.mode;
        const auto rec = record (vu);

        // The drawn needle (and its shadow, shifted by (1.5, 2)) points at that angle from the pivot (144, 121.5).
        const auto needle = withColour (rec, 0xffe2dcd0);
        const auto shadow = withColour (rec, 0x59000000);
        // Exactly one shape in each colour, so the needle and its shadow are the only shapes drawn
        // in them.
        ASSERT_EQ (needle.size(), 1u);
        ASSERT_EQ (shadow.size(), 1u);
        const auto mid = needle[0].bounds.getCentre();
        // atan2 of the rightward offset over the upward offset gives the angle clockwise from
        // straight up. For -52 degrees the midpoint lies up and to the left of the pivot.
        const float drawn = juce::radiansToDegrees (std::atan2 (mid.x - 144.0f, 121.5f - mid.y));
        EXPECT_NEAR (drawn, c.degrees, 0.05f);
        EXPECT_NEAR (shadow[0].bounds.getCentreX() - mid.x, 1.5f, 0.01f);
        EXPECT_NEAR (shadow[0].bounds.getCentreY() - mid.y, 2.0f, 0.01f);
        // Tip at R - 6 = 83.9, tail 9 behind the pivot: the midpoint lies 37.45 out.
        EXPECT_NEAR (mid.getDistanceFrom ({ 144.0f, 121.5f }), 0.5f * (89.9f - 6.0f - 9.0f), 0.05f);

        const auto title = rec.findText (c.title);
        ASSERT_NE (title, nullptr);
        EXPECT_TRUE (colourNear (title->colour, 0xff6f6a60));
        EXPECT_EQ (title->font, brommelLabel (8.5f, true));
    }
}

TEST (VuMeter, ScaleMarksAndInitialPicture)
{
    VuMeter vu;
    vu.setSize (288, 150);
    // A fresh meter rests at -20 dB in mode 0, which is the -52 degree needle checked on screen
    // below.
    EXPECT_FLOAT_EQ (vu.level, -20.0f);
    EXPECT_EQ (vu.mode, 0);

    const auto rec = record (vu);
    struct Mark { const char* label; juce::uint32 colour; };
    const Mark marks[] = { { "-20", 0xbfd8d1c0 }, { "-10", 0xbfd8d1c0 }, { "-5", 0xbfd8d1c0 },
                           { "0", 0xffd36a54 },   { "+2", 0xffd36a54 },  { "+3", 0xffd36a54 } };
    const auto texts = rec.texts();
    ASSERT_EQ (texts.size(), 7u);   // six marks, then the title
    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ (texts[i].chars, marks[i].label);
        EXPECT_TRUE (colourNear (texts[i].colour, marks[i].colour)) << marks[i].label;
        EXPECT_EQ (texts[i].font, brommelNumber (9.0f, true));
    }
    // Labels run left to right over the arc; "-20" and "+3" mirror each other about x = 144.
    for (size_t i = 1; i < 6; ++i)
        EXPECT_GT (texts[i].origin.x, texts[i - 1].origin.x);

    // The two mark colours together give six ticks, one under each label. The split falls where
    // the label colour changes at "0".
    EXPECT_EQ (withColour (rec, 0x599a9488).size(), 20u);   // minor ticks
    EXPECT_EQ (withColour (rec, 0xbfd8d1c0).size(), 3u);    // mark ticks below "0"
    EXPECT_EQ (withColour (rec, 0xffd36a54).size(), 3u);

    // On screen: the needle rests at -52 degrees; the pivot dot is brass.
    const auto img = render (vu);
    const float a = juce::degreesToRadians (-52.0f);
    // A point 50 px out from the pivot along the resting angle. Because the angle is measured from
    // straight up, x uses sin and y subtracts cos.
    const int nx = (int) std::floor (144.0f + 50.0f * std::sin (a));
    const int ny = (int) std::floor (121.5f - 50.0f * std::cos (a));
    EXPECT_GE (maxRedAround (img, nx, ny), 0xd0);
    // The pivot pixel may show the plain face colour, or the dot blended over it (tolerance 2),
    // depending on how much of the pixel the dot's edge covers.
    EXPECT_TRUE (pixelNear (img, 144, 121, 0xff22241d, 0) || pixelNear (img, 144, 121, over (0xcca39060, 0xff22241d), 2));
    EXPECT_TRUE (pixelNear (img, 144, 126, 0xff22241d, 1));
    // A pixel one column in from the left edge at mid height must be the exact frame colour.
    EXPECT_TRUE (pixelNear (img, 1, 75, 0xff0a0c09, 0));
}

// ---------------------------------------------------------------------------------------------
namespace
{
struct ScopeFixture
{
    ScopeDisplay scope;
    ScopeFixture() { scope.setSize (642, 176); }

    const RecordingContext::Op* levelArea (const RecordingContext& rc) const
    {
        // The level area is the only path filled in that colour. The function returns null when
        // none was recorded, so callers can ASSERT on it.
        for (auto& op : rc.ops)
            if (op.kind == RecordingContext::Kind::path && op.colour().getARGB() == 0x298d9a7e)
                return &op;
        return nullptr;
    }
};

// The graph is 129 px high and 585 px wide. levelY maps 0 dB and above to the top, and -54 dB and
// below to the bottom. For example, -27 dB gives 35.5 + 27 / 54 x 129 = 100.
constexpr float graphTop = 35.5f, graphBottom = 164.5f, graphLeft = 12.5f, graphRight = 597.5f;
float levelY (float db) { return graphTop + (db < -54.0f ? 1.0f : -juce::jmin (db, 0.0f) / 54.0f) * 129.0f; }
} // namespace

TEST (ScopeDisplay, InitialPicture)
{
    ScopeFixture f;
    // A fresh scope holds 320 level entries at -54 dB (the bottom edge) and 320 gain-reduction
    // entries at 0 dB (the top edge), and writes next at index 0.
    EXPECT_EQ (f.scope.levelHistory, std::vector<float> (320, -54.0f));
    EXPECT_EQ (f.scope.grHistory, std::vector<float> (320, 0.0f));
    EXPECT_EQ (f.scope.writeIndex, 0);

    const auto rec = record (f.scope);

    // Empty level area: every point on the bottom edge.
    const auto* area = f.levelArea (rec);
    ASSERT_NE (area, nullptr);
    // With every level on the bottom edge, the filled area collapses to a zero-height strip that
    // spans the full graph width.
    EXPECT_NEAR (area->bounds.getHeight(), 0.0f, 0.001f);
    EXPECT_NEAR (area->bounds.getY(), graphBottom, 0.001f);
    EXPECT_NEAR (area->bounds.getX(), graphLeft, 0.001f);
    EXPECT_NEAR (area->bounds.getRight(), graphRight, 0.001f);

    // Gain-reduction line (glow, then line) along the top edge.
    for (auto [colour, width] : { std::pair { 0x2ef28b30u, 6.0f }, std::pair { 0xfff28b30u, 2.0f } })
    {
        const auto strokes = withColour (rec, colour);
        ASSERT_EQ (strokes.size(), 1u);
        EXPECT_NEAR (strokes[0].bounds.getCentreY(), graphTop, 0.01f);
        EXPECT_NEAR (strokes[0].bounds.getHeight(), width, 0.01f);
    }

    struct Text { const char* chars; juce::uint32 colour; juce::Font font; };
    const Text texts[] = {
        { "THR", 0x738d9a7e, brommelNumber (8.5f, true) },
        { "0", 0xff4f4b43, brommelNumber (9.0f, false) },
        { "-12", 0xff4f4b43, brommelNumber (9.0f, false) },
        { "-48", 0xff4f4b43, brommelNumber (9.0f, false) },
        { "GR", 0xff6f6a60, brommelLabel (8.5f, true) },
        { "OUT", 0xff6f6a60, brommelLabel (8.5f, true) },
        { "-0.0", 0xfff28b30, brommelNumber (17.0f, true) },
        { "-60.0", 0xffa3ae97, brommelNumber (17.0f, true) },
        { "GAIN REDUCTION   10 s", 0xff4f4b43, brommelLabel (8.5f, true) },
    };
    for (const auto& t : texts)
    {
        const auto found = rec.findText (t.chars);
        ASSERT_NE (found, nullptr) << t.chars;
        EXPECT_TRUE (colourNear (found->colour, t.colour)) << t.chars;
        EXPECT_EQ (found->font, t.font) << t.chars;
    }
    // The level scale stops at -48; no label is drawn at the -54 floor.
    EXPECT_EQ (rec.findText ("-54"), nullptr);

    // On screen: the accent line covers row 35, the graph below is the face gradient.
    const auto img = render (f.scope);
    EXPECT_TRUE (pixelNear (img, 300, 35, 0xfff28b30, 2));
    // At row 100 the face gradient is (100.5 - 2.5) / 171 of the way between its two colours. The
    // 0.5 samples at the pixel centre.
    EXPECT_TRUE (pixelNear (img, 40, 100, mix (0xff0d0f0b, 0xff060706, (100.5f - 2.5f) / 171.0f), 2));
}

TEST (ScopeDisplay, ThresholdLine)
{
    struct Case { float db; float y; };
    // The threshold uses the same mapping as levelY: 15 dB clamps to the top, -27 dB sits 64.5
    // below it, and -70 dB clamps to the bottom.
    for (auto c : { Case { 0.0f, graphTop }, Case { 15.0f, graphTop }, Case { -27.0f, graphTop + 64.5f },
                    Case { -50.0f, graphTop + 129.0f * 50.0f / 54.0f }, Case { -70.0f, graphBottom } })
    {
        SCOPED_TRACE (c.db);
        ScopeFixture f;
        f.scope.thresholdDb = c.db;
        const auto rec = record (f.scope);
        const auto dashes = withColour (rec, 0x738d9a7e);
        // There are 53 dashes, each 6 px long, one every (584.5 - 12.5) / 52 = 11 px. The last
        // dash therefore ends at 590.5, short of the right edge at 597.5.
        ASSERT_EQ (dashes.size(), 53u);
        EXPECT_FLOAT_EQ (dashes.front().bounds.getX(), 12.5f);
        EXPECT_FLOAT_EQ (dashes.back().bounds.getX(), 584.5f);
        EXPECT_FLOAT_EQ (dashes.back().bounds.getRight(), 590.5f);
        for (auto& d : dashes)
        {
            EXPECT_NEAR (d.bounds.getY(), c.y, 1e-3f);
            EXPECT_FLOAT_EQ (d.bounds.getHeight(), 1.0f);
        }
        const auto label = rec.findText ("THR");
        ASSERT_NE (label, nullptr);
        EXPECT_LT (label->origin.y, c.y);   // above the line
    }
}

TEST (ScopeDisplay, HistoryRunsFromOldestEntryAndClampsToTheGraph)
{
    ScopeFixture f;
    auto& s = f.scope;
    // With writeIndex 5 the sweep starts at the oldest entry and wraps: step k reads index (5 + k)
    // mod 320. So step 319 reads index 4, the newest entry, and step 100 reads the untouched index
    // 105 at -54 dB.
    s.writeIndex = 5;
    s.levelHistory[5] = 0.0f;      // oldest: top edge
    s.levelHistory[4] = -27.0f;    // newest: half-way
    s.levelHistory[6] = 6.0f;      // above 0 dB: top edge
    s.levelHistory[7] = -80.0f;    // below -54 dB: bottom edge
    s.levelHistory[8] = -12.0f;

    const auto rec = record (s);
    const auto* area = f.levelArea (rec);
    ASSERT_NE (area, nullptr);
    const auto points = vertices (area->path);
    ASSERT_EQ (points.size(), 322u);   // bottom-left, 320 steps, bottom-right

    struct Case { int step; float y; };
    for (auto c : { Case { 0, levelY (0.0f) }, Case { 1, graphTop }, Case { 2, graphBottom },
                    Case { 3, levelY (-12.0f) }, Case { 319, levelY (-27.0f) }, Case { 100, graphBottom } })
    {
        EXPECT_NEAR (points[(size_t) c.step + 1].y, c.y, 1e-3f) << "step " << c.step;
        // Steps are spread evenly, 585 px over 319 gaps, so step 319 lands on the right edge.
        EXPECT_NEAR (points[(size_t) c.step + 1].x, graphLeft + 585.0f * (float) c.step / 319.0f, 1e-3f) << "step " << c.step;
    }
    EXPECT_EQ (points.front(), juce::Point<float> (graphLeft, graphBottom));
    EXPECT_EQ (points.back(), juce::Point<float> (graphRight, graphBottom));

    // Gain reduction hangs from the top: 27 dB half-way down, beyond 54 dB on the bottom edge.
    struct GrCase { float db; float centreY; };
    for (auto c : { GrCase { 27.0f, graphTop + 64.5f }, GrCase { 80.0f, graphBottom }, GrCase { -3.0f, graphTop } })
    {
        // Filling the whole history keeps the line flat, so its bounds' centre is its height. A
        // negative reduction clamps to the top, just as a level above 0 dB does.
        std::fill (s.grHistory.begin(), s.grHistory.end(), c.db);
        const auto lines = withColour (record (s), 0xfff28b30);
        ASSERT_EQ (lines.size(), 1u);
        EXPECT_NEAR (lines[0].bounds.getCentreY(), c.centreY, 0.01f) << c.db;
    }
}

TEST (ScopeDisplay, ReadoutTexts)
{
    // Gain reduction is always shown with a leading minus, so 6.26 prints as -6.3. The level
    // prints with one decimal and no plus sign, and a level below -99 prints as -99.0.
    struct Case { float grHold, levelHold; const char* gr; const char* level; };
    const Case cases[] = {
        { 0.0f, -60.0f, "-0.0", "-60.0" },
        { 6.26f, -3.04f, "-6.3", "-3.0" },
        { 0.0f, -150.0f, "-0.0", "-99.0" },
        { 12.0f, 2.5f, "-12.0", "2.5" },
    };
    for (const auto& c : cases)
    {
        ScopeFixture f;
        f.scope.grHold = c.grHold;
        f.scope.levelHold = c.levelHold;
        const auto rec = record (f.scope);
        const auto gr = rec.findText (c.gr);
        const auto level = rec.findText (c.level);
        ASSERT_NE (gr, nullptr) << c.gr;
        ASSERT_NE (level, nullptr) << c.level;
        EXPECT_TRUE (colourNear (gr->colour, 0xfff28b30));
        EXPECT_TRUE (colourNear (level->colour, 0xffa3ae97));
        EXPECT_NEAR (gr->origin.x, 36.0f, 1.0f);      // left-justified in its box
        EXPECT_NEAR (level->origin.x, 154.0f, 1.0f);
    }
}

// ---------------------------------------------------------------------------------------------
namespace
{
struct TiltStrokes { RecordingContext::Op glow, line; };

TiltStrokes tiltStrokesOf (const RecordingContext& rc)
{
    // Selects shapes by hue alone, masking out alpha, so both the faint glow and the line are
    // found; the first one recorded is the glow. Any count other than two fails the test and
    // returns default ops, so the caller's checks fail instead of indexing past the end.
    std::vector<RecordingContext::Op> strokes;
    for (auto& op : rc.shapes())
        if ((op.colour().getARGB() & 0x00ffffff) == 0xf28b30)
            strokes.push_back (op);
    EXPECT_EQ (strokes.size(), 2u);
    if (strokes.size() != 2)
        return {};
    return { strokes[0], strokes[1] };
}

/** The 1.8-wide line covers the straight segment from (11.5, left) to (200.5, right) and no more. */
void expectLineThrough (const juce::Path& outline, float left, float right)
{
    for (float x : { 12.0f, 60.0f, 106.0f, 150.0f, 200.0f })
    {
        // The line runs 189 px from x 11.5, so at x 200 the expected y is left + (right - left) x
        // 188.5 / 189. Points 1.3 above or below lie outside a 1.8-wide stroke, whose half width
        // is 0.9.
        const float y = left + (right - left) * (x - 11.5f) / 189.0f;
        EXPECT_TRUE (outline.contains (x, y)) << "x " << x;
        EXPECT_FALSE (outline.contains (x, y - 1.3f)) << "x " << x;
        EXPECT_FALSE (outline.contains (x, y + 1.3f)) << "x " << x;
    }
    EXPECT_FALSE (outline.contains (9.0f, left));    // starts at the plot's left edge
    EXPECT_FALSE (outline.contains (203.0f, right)); // and ends at its right edge
}
} // namespace

TEST (TiltReadout, LineHeightsAlphaAndReadout)
{
    // Heights map 16 dB to 31 px away from the middle row 51.5: the left end uses lowLevelDb and
    // the right end uses highLevelDb. At value 1 the left end sits 31 x 14.94898 / 16, about 28.96
    // px, below the middle. Line alpha reaches 255 at value 1 and stays there, while glow alpha
    // keeps rising to 61 at value 2.
    struct Case { float value; float left, right; juce::uint8 lineAlpha, glowAlpha; const char* readout; };
    const Case cases[] = {
        { 0.0f, 51.5f, 51.5f, 76, 11, "-0.0 dB @ 20 Hz" },   // the level is -14.94898 x 0, a negative zero
        { 0.5f, 51.5f + 31.0f * 7.47449f / 16.0f, 51.5f - 31.0f * 7.4741865f / 16.0f, 166, 23, "-7.5 dB @ 20 Hz" },
        { 1.0f, 51.5f + 31.0f * 14.94898f / 16.0f, 51.5f - 31.0f * 14.948373f / 16.0f, 255, 36, "-14.9 dB @ 20 Hz" },
        { 2.0f, 82.5f, 20.5f, 255, 61, "-29.9 dB @ 20 Hz" },   // beyond +-16 dB the line stops at the plot's edges
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        TiltReadout tilt;
        tilt.setSize (212, 92);
        tilt.value = c.value;
        const auto rec = record (tilt);

        const auto strokes = tiltStrokesOf (rec);
        expectLineThrough (strokes.line.path, c.left, c.right);
        EXPECT_EQ (strokes.line.colour().getAlpha(), c.lineAlpha);
        EXPECT_EQ (strokes.glow.colour().getAlpha(), c.glowAlpha);
        // The glow's vertical centre is the mean of the two end heights, as it is for a straight
        // stroke over the same segment.
        EXPECT_NEAR (strokes.glow.bounds.getCentreY(), 0.5f * (c.left + c.right), 0.01f);

        const auto readout = rec.findText (c.readout);
        ASSERT_NE (readout, nullptr) << c.readout;
        EXPECT_TRUE (colourNear (readout->colour, 0xff4f4b43));
        EXPECT_EQ (readout->font, brommelNumber (8.5f, false));
        EXPECT_NEAR (readout->origin.x, 9.0f, 1.0f);

        // The pivot label sits right-aligned on the same row, whatever the value.
        const auto pivot = rec.findText ("632 Hz");
        ASSERT_NE (pivot, nullptr);
        EXPECT_FLOAT_EQ (pivot->origin.y, readout->origin.y);
        EXPECT_GT (pivot->origin.x, 150.0f);
        EXPECT_NE (rec.findText ("SIDECHAIN TILT   3 dB / OCT"), nullptr);

        // The pivot dashes at 632.5 Hz run from the plot's top down in steps of 5.
        const auto dashes = withColour (rec, 0xff4f4b43);
        // Thirteen dashes from y 20.5 to 80.5 make 12 gaps of 5 px. They stand at 0.50001013 of
        // the 189 px plot width.
        ASSERT_EQ (dashes.size(), 13u);
        EXPECT_NEAR (dashes.front().bounds.getX(), 11.5f + 189.0f * 0.50001013f, 1e-3f);
        EXPECT_FLOAT_EQ (dashes.front().bounds.getY(), 20.5f);
        EXPECT_FLOAT_EQ (dashes.back().bounds.getY(), 80.5f);
    }

    // The static level functions give exact figures. The low end at value 0.5 is half its value-1
    // figure, and the high end at value 1 is slightly smaller in magnitude than the low end.
    EXPECT_FLOAT_EQ (TiltReadout::lowLevelDb (0.5f), -7.47449f);
    EXPECT_FLOAT_EQ (TiltReadout::highLevelDb (1.0f), 14.948373f);
}

TEST (TiltReadout, DrawnPicture)
{
    TiltReadout tilt;
    tilt.setSize (212, 92);
    tilt.value = 0.5f;
    const auto img = render (tilt);

    // The line passes through its computed height a quarter of the way across.
    const float x = 11.5f + 189.0f * 0.25f;
    // 65.98 and 37.02 are the end heights for value 0.5: 51.5 plus and minus 31 x 7.47 / 16, about
    // 14.48.
    const float y = 65.98f + (37.02f - 65.98f) * 0.25f;
    EXPECT_GE (maxRedAround (img, (int) x, (int) y), 0xa0);
    // Far from the line the plot shows the dark inner gradient.
    EXPECT_LE (maxRedAround (img, (int) x, 30), 0x40);
    // Column 0 lies outside the plot and must show the exact frame colour.
    EXPECT_TRUE (pixelNear (img, 0, 46, 0xff0a0c09, 0));
}
