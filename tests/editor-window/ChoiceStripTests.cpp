// The choice strip on its own: geometry, clicks, hover and what the host hears.

#include <gtest/gtest.h>

#include <cmath>

#include "EditorTestAccess.h"

using namespace editortest;

namespace
{
    // Each test gets fresh parameters. The two choice parameters start at index 1, and the float
    // starts at 5 inside its range of -10 to 10, so every test begins from known indices.
    struct StripFixture : ::testing::Test
    {
        juce::AudioParameterChoice knee { juce::ParameterID { "knee", 1 }, "Knee",
                                          juce::StringArray { "Soft", "Medium", "Hard" }, 1 };
        juce::AudioParameterChoice mode { juce::ParameterID { "autorelease", 1 }, "Auto Release",
                                          juce::StringArray { "Manual", "Dual" }, 1 };
        juce::AudioParameterFloat plain { juce::ParameterID { "plain", 1 }, "Plain",
                                          juce::NormalisableRange<float> (-10.0f, 10.0f), 5.0f };
    };
}

TEST (ChoiceStripMaths, ApproximatelyEqualUsesAbsoluteAndRelativeTolerance)
{
    // Epsilon gives the relative scale and the smallest normal float gives the absolute one. Cases
    // just under and just over each bound show which tolerance applies.
    const float eps = std::numeric_limits<float>::epsilon();
    const float tiny = std::numeric_limits<float>::min();
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();

    struct Case { float a, b; bool equal; };
    // Two values one ulp apart count as equal at any magnitude, but a few epsilons apart do not.
    // Infinities are equal only to an infinity of the same sign, and NaN is never equal, not even
    // to itself.
    const Case cases[] = {
        { 0.5f, 0.5f, true },
        { 0.5f, 0.5f + 0.25f * eps, true },
        { 0.5f, 0.5f + 2.0f * eps, false },
        { -0.5f, -0.5f - 0.25f * eps, true },      // the old JUCE test fails for negative numbers
        { -1000.0f, std::nextafter (-1000.0f, -2000.0f), true },
        { -1.0f, -1.0f + 4.0f * eps, false },
        { 0.0f, 0.5f * tiny, true },               // within the absolute tolerance
        { 0.0f, 2.0f * tiny, false },
        { 0.0f, 0.5f, false },
        { 0.0f, 1.0f / 3.0f, false },
        { inf, inf, true },
        { inf, -inf, false },
        { nan, nan, false },
        { 1.0f, inf, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ChoiceStrip::approximatelyEqual (c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

TEST_F (StripFixture, CellUnderPointer)
{
    ChoiceStrip k (knee, "Knee");
    k.setSize (196, 50);
    ChoiceStrip m (mode, "Auto Release");
    m.setSize (196, 50);

    // At width 196 the cells span x 6 to 190, which is 184 px. With three cells of about 61.3 px,
    // x 68 gives (68 - 6) / 61.3 = 1.01, so cell 1. With two cells of 92 px, the boundary falls at
    // x 98.
    struct Case { ChoiceStrip* strip; int x, cell; };
    const Case cases[] = {
        { &k, 0, 0 }, { &k, 5, 0 },        // left of the cells: truncation gives the first
        { &k, 6, 0 }, { &k, 67, 0 }, { &k, 68, 1 }, { &k, 128, 1 }, { &k, 129, 2 }, { &k, 189, 2 },
        { &k, 190, -1 }, { &k, 195, -1 },  // x >= W - 6 selects nothing
        { &m, 97, 0 }, { &m, 98, 1 }, { &m, 189, 1 }, { &m, 190, -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.strip->cellAt (c.x), c.cell) << "x " << c.x;

    // Width 12 leaves 12 - 2 * 6 = 0 px for the cells.
    k.setSize (12, 50);
    EXPECT_EQ (k.cellAt (6), -1) << "a strip narrower than 13 px has no cells";
}

TEST_F (StripFixture, ClickOnAnotherCellIsOneCompleteGesture)
{
    ChoiceStrip strip (knee, "Knee");
    strip.setSize (196, 50);
    EXPECT_EQ (strip.index, 1);
    GestureLog log (knee);

    // Only x picks the cell, so a click in the caption row still selects one. The log must show
    // exactly one begin, one value and one end for the change.
    click (strip, { 150.0f, 5.0f }); // caption row above "Hard"
    EXPECT_EQ (log.begins, 1);
    EXPECT_EQ (log.values, 1);
    EXPECT_EQ (log.ends, 1);
    EXPECT_EQ (knee.getIndex(), 2);
    EXPECT_EQ (strip.index, 2);

    // Neither click changes the index, so neither may start a gesture and the counters stay at
    // one.
    click (strip, { 150.0f, 30.0f }); // the selected cell again
    click (strip, { 192.0f, 30.0f }); // right of the cells
    EXPECT_EQ (log.begins, 1);
    EXPECT_EQ (log.values, 1);
    EXPECT_EQ (log.ends, 1);

    strip.setSize (12, 50);
    click (strip, { 6.0f, 30.0f });
    EXPECT_EQ (knee.getIndex(), 2) << "a too narrow strip ignores clicks";
}

TEST_F (StripFixture, FollowsTheParameterFromAnywhere)
{
    ChoiceStrip strip (mode, "Auto Release");
    EXPECT_EQ (strip.index, 1);
    // The strip follows only its own parameter. setValueNotifyingHost reaches it without any
    // click, the same way a host change would.
    knee.setValueNotifyingHost (0.0f); // another parameter: no effect
    EXPECT_EQ (strip.index, 1);
    mode.setValueNotifyingHost (0.0f);
    EXPECT_EQ (strip.index, 0);
    mode.setValueNotifyingHost (1.0f);
    EXPECT_EQ (strip.index, 1);
}

TEST_F (StripFixture, HoverOnlyInsideTheSegmentArea)
{
    ChoiceStrip strip (knee, "Knee");
    strip.setSize (196, 50);

    struct Case { float x, y; int hover; };
    // Unlike cellAt, hover needs the pointer inside the segment area. y 10 is still caption and y
    // 18 is already inside. x 3 and x 191 lie in the insets, where cellAt would still give 0 or
    // -1.
    const Case cases[] = {
        { 30, 30, 0 }, { 100, 30, 1 }, { 150, 49, 2 },
        { 30, 10, -1 },  // caption row
        { 3, 30, -1 },   // left inset
        { 191, 30, -1 }, // right inset
        { 100, 18, 1 },
    };
    for (const auto& c : cases)
    {
        strip.mouseMove (mouseAt (strip, { c.x, c.y }));
        EXPECT_EQ (strip.hover, c.hover) << c.x << ", " << c.y;
    }

    strip.mouseMove (mouseAt (strip, { 30, 30 }));
    // Leaving the component clears the hover, even though the last move lit cell 0.
    strip.mouseExit (mouseAt (strip, { 300, 30 }));
    EXPECT_EQ (strip.hover, -1);

    strip.setSize (12, 50);
    strip.mouseMove (mouseAt (strip, { 6, 30 }));
    EXPECT_EQ (strip.hover, -1);
}

TEST_F (StripFixture, NonChoiceParameterHasOneCellThatSetsZero)
{
    // A float parameter gets a single cell, and the strip reports its current value 5 as the
    // index. Clicking that cell sets the value to 0.
    ChoiceStrip strip (plain, "Plain");
    strip.setSize (196, 50);
    EXPECT_EQ (strip.getNumCells(), 1);
    EXPECT_EQ (strip.index, 5);

    click (strip, { 150.0f, 30.0f });
    EXPECT_FLOAT_EQ (plain.get(), 0.0f);
    EXPECT_EQ (strip.index, 0);
}

TEST_F (StripFixture, DrawsCaptionTrackAndLitCell)
{
    ChoiceStrip strip (knee, "Knee");
    strip.setSize (196, 50);
    // The snapshot is taken at scale 1 so that pixel coordinates match component coordinates.
    const auto image = strip.createComponentSnapshot (strip.getLocalBounds(), true, 1.0f);

    // Track between cells, an unlit cell's body, and the lit "Medium" cell near its top.
    EXPECT_EQ (image.getPixelAt (5, 45).getARGB(), 0xff0a0c09u);
    const auto unlit = image.getPixelAt (12, 45);
    EXPECT_EQ (unlit.getARGB(), 0xff2e2e28u);
    const auto lit = image.getPixelAt (73, 21);
    EXPECT_GT (lit.getRed(), 0xe0);
    EXPECT_LT (lit.getBlue(), 0x60);
    // Above the track only the caption is drawn: the corners stay transparent.
    EXPECT_EQ (image.getPixelAt (1, 15).getAlpha(), 0);
}
