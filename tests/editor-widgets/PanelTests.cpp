/*
 * Renders the Brommel background painter into a 980 x 524 BrommelContent and checks the result in
 * two ways: by sampled pixels and by a recording of the draw calls. PanelFixture paints once in
 * its constructor and then answers questions by comparing pixels. differs compares a pixel with
 * the pixel in the same row at a reference column, and inkBounds gathers every differing pixel in
 * an area into one box. The tests check fixed colours at chosen points, the three divider columns,
 * the place, colour, font and shadow of each text, and that content with no painter stays
 * transparent.
 */
#include "WidgetTestSupport.h"

#include "BrommelContent.h"
#include "BrommelLookAndFeel.h"

using namespace widgettest;

namespace
{
constexpr juce::uint32 gradientTop = 0xff24261f;
constexpr juce::uint32 gradientBottom = 0xff1b1c16;

// Expected plain background for a row, sampled at the pixel's centre over the 524-pixel height:
// row 0 gives t = 0.5 / 524, row 523 gives 523.5 / 524, almost the bottom colour.
juce::uint32 background (int row) { return mix (gradientTop, gradientBottom, ((float) row + 0.5f) / 524.0f); }

struct PanelFixture
{
    BrommelContent content;
    juce::Image image;

    PanelFixture()
    {
        // The painter is set before setBounds and render, so the one image taken here already
        // holds the background.
        content.painter = [] (juce::Graphics& g) { paintBrommelBackground (g); };
        content.setBounds (0, 0, 980, 524);
        image = render (content);
    }

    // Sums the absolute red, green and blue differences and ignores alpha. For example, (10, 0, 0)
    // against (0, 0, 0) sums to 10, which is over the default 6. The reference pixel comes from
    // the same row because the background changes only from row to row.
    bool differs (int x, int y, int refX, int threshold = 6) const
    {
        const auto a = image.getPixelAt (x, y);
        const auto b = image.getPixelAt (refX, y);
        return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
                 + std::abs (a.getBlue() - b.getBlue()) > threshold;
    }

    /** Bounds of the pixels in `area` that differ from the same row's pixel at refX. */
    juce::Rectangle<int> inkBounds (juce::Rectangle<int> area, int refX) const
    {
        // Sentinels: x1 stays -1 when no pixel differs, which gives the empty rectangle.
        int x0 = 100000, y0 = 100000, x1 = -1, y1 = -1;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (differs (x, y, refX, 30))
                {
                    x0 = juce::jmin (x0, x); y0 = juce::jmin (y0, y);
                    x1 = juce::jmax (x1, x); y1 = juce::jmax (y1, y);
                }
        // The +1 is needed because leftTopRightBottom takes an exclusive right and bottom edge.
        return x1 < 0 ? juce::Rectangle<int>() : juce::Rectangle<int>::leftTopRightBottom (x0, y0, x1 + 1, y1 + 1);
    }
};
} // namespace

TEST (BrommelPanel, FixedColoursAtChosenPoints)
{
    PanelFixture panel;
    // Inside the knob panel the background is darkened by a 0x29 black overlay, and over()
    // composes the two into the colour a pixel should show.
    const juce::uint32 knobPanel300 = over (0x29000000, background (300));

    struct Case { const char* what; int x, y; juce::uint32 colour; int tolerance; };
    const Case cases[] = {
        { "top bar left", 0, 0, 0xff121310, 0 },
        { "top bar right", 979, 44, 0xff121310, 0 },
        { "top bar line", 500, 45, 0xff33352d, 0 },
        { "band under the bar", 500, 46, over (0x59000000, background (46)), 2 },
        { "band under the bar", 500, 47, over (0x59000000, background (47)), 2 },
        { "gradient below the band", 310, 48, background (48), 2 },
        { "gradient above the knob panel", 310, 200, background (200), 2 },
        { "gradient left of the knob panel", 5, 300, background (300), 2 },
        { "gradient at the bottom", 5, 523, background (523), 2 },
        { "gradient at the bottom right", 975, 523, background (523), 2 },
        { "knob panel", 30, 300, knobPanel300, 2 },
        { "knob panel outline", 12, 300, over (0xb233352d, knobPanel300), 3 },
        { "knob panel outline bottom", 500, 492, over (0xb233352d, over (0x29000000, background (492))), 3 },
        { "below the knob panel", 500, 494, background (494), 2 },
        { "rule under a title", 100, 262, 0xff33352d, 1 },
        { "rule shadow", 100, 263, over (0x59000000, over (0x29000000, background (263))), 2 },
        { "rule ends at X + 220", 238, 262, over (0x29000000, background (262)), 2 },
        { "badge gradient", 40, 500, mix (0xffa39060, 0xff6e5f3c, 5.5f / 24.0f), 3 },
        { "badge gradient low", 40, 516, mix (0xffa39060, 0xff6e5f3c, 21.5f / 24.0f), 3 },
        { "badge dot", 25, 507, over (0x59000000, mix (0xffa39060, 0xff6e5f3c, 12.5f / 24.0f)), 4 },
        { "badge dot right", 161, 507, over (0x59000000, mix (0xffa39060, 0xff6e5f3c, 12.5f / 24.0f)), 4 },
    };
    for (const auto& c : cases)
        EXPECT_TRUE (pixelNear (panel.image, c.x, c.y, c.colour, c.tolerance)) << c.what;
}

TEST (BrommelPanel, ExactlyThreeDividersBetweenTheSections)
{
    PanelFixture panel;

    std::vector<int> columns;
    // Scanning row 300 against column 30 finds two columns per divider, a shadow column followed
    // by the line.
    for (int x = 14; x < 966; ++x)
        if (panel.differs (x, 300, 30))
            columns.push_back (x);
    EXPECT_EQ (columns, (std::vector<int> { 253, 254, 489, 490, 725, 726 }));

    // Each runs from y 244 to 480 inclusive: shadow column, then the line.
    for (int x : { 254, 490, 726 })
    {
        SCOPED_TRACE (x);
        EXPECT_FALSE (panel.differs (x, 243, 30));
        EXPECT_FALSE (panel.differs (x - 1, 243, 30));
        for (int y : { 244, 300, 480 })
        {
            // The line colour lies over the knob-panel darkening, and the shadow column one pixel
            // to the left uses 0x66 black over the same darkening.
            EXPECT_TRUE (pixelNear (panel.image, x, y, over (0xcc33352d, over (0x29000000, background (y))), 2));
            EXPECT_TRUE (pixelNear (panel.image, x - 1, y, over (0x66000000, over (0x29000000, background (y))), 2));
        }
        EXPECT_FALSE (panel.differs (x, 481, 30));
        EXPECT_FALSE (panel.differs (x - 1, 481, 30));
    }
}

TEST (BrommelPanel, TextsPlacedAndShadowed)
{
    PanelFixture panel;

    // Section titles centred over their 236-wide sections, inside the title row.
    const int sectionX[] = { 18, 254, 490, 726 };
    for (int x : sectionX)
    {
        // The search box starts 2 pixels inside the section. The reference column x + 4 is taken
        // to be plain background on the title rows.
        const auto ink = panel.inkBounds ({ x + 2, 236, 232, 24 }, x + 4);
        SCOPED_TRACE (x);
        ASSERT_FALSE (ink.isEmpty());
        EXPECT_NEAR (ink.getCentreX(), x + 118, 2);
        EXPECT_GE (ink.getY(), 240);
        EXPECT_LE (ink.getBottom(), 257);
    }

    const auto badge = panel.inkBounds ({ 30, 497, 126, 20 }, 40);
    EXPECT_NEAR (badge.getCentreX(), 93, 2);
    EXPECT_NEAR (badge.getCentreY(), 507, 3);

    // The reference column 5 lies left of every text in the bottom strip, so both the title and
    // the version boxes are measured against plain background.
    const auto title = panel.inkBounds ({ 170, 494, 440, 30 }, 5);
    EXPECT_GE (title.getX(), 182);
    EXPECT_LE (title.getX(), 185);

    const auto version = panel.inkBounds ({ 600, 494, 379, 30 }, 5);
    EXPECT_LE (version.getRight(), 963);
    EXPECT_GE (version.getRight(), 958);

    // Draw order, colours and shadows of every text.
    auto rec = [] {
        RecordingContext rc;
        juce::Graphics g (rc);
        paintBrommelBackground (g);
        return rc;
    }();
    const auto texts = rec.texts();

    struct Expected { const char* chars; juce::uint32 colour; float height; };
    const Expected expected[] = {
        { "SIDECHAIN", 0x66000000, 11.0f }, { "SIDECHAIN", 0xff6f6a60, 11.0f },
        { "CURVE", 0x66000000, 11.0f },     { "CURVE", 0xff6f6a60, 11.0f },
        { "BALLISTICS", 0x66000000, 11.0f }, { "BALLISTICS", 0xff6f6a60, 11.0f },
        { "OUTPUT", 0x66000000, 11.0f },    { "OUTPUT", 0xff6f6a60, 11.0f },
        { "Quorvel", 0xff2b2416, 12.5f },
        { "VCABROMMEL", 0x66000000, 16.0f }, { "VCABROMMEL", 0xffd8d1c0, 16.0f },
        { "BUSCOMPRESSORv1.7.5", 0xff4f4b43, 9.5f },
    };
    ASSERT_EQ (texts.size(), std::size (expected));
    for (size_t i = 0; i < texts.size(); ++i)
    {
        SCOPED_TRACE (expected[i].chars);
        EXPECT_EQ (texts[i].chars, expected[i].chars);
        EXPECT_TRUE (colourNear (texts[i].colour, expected[i].colour));
        EXPECT_EQ (texts[i].font, brommelLabel (expected[i].height, true));
    }
    // Shadows come first in each pair. "Quorvel" at index 8 and the last text at index 11 have no
    // shadow, which is why the loop skips from 6 to 9.
    for (size_t i : { 0u, 2u, 4u, 6u, 9u })   // each shadow sits one unit below its text
    {
        EXPECT_FLOAT_EQ (texts[i].origin.y, texts[i + 1].origin.y + 1.0f) << texts[i].chars;
        EXPECT_FLOAT_EQ (texts[i].origin.x, texts[i + 1].origin.x) << texts[i].chars;
    }
}

TEST (BrommelPanel, EmptyPainterLeavesContentTransparent)
{
    BrommelContent content;
    content.setBounds (0, 0, 980, 524);
    // With no painter set, render leaves every pixel at alpha 0. Only every seventh row and column
    // is sampled.
    const auto image = render (content);
    for (int y = 0; y < 524; y += 7)
        for (int x = 0; x < 980; x += 7)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << x << ", " << y;
}
