// A vector picture drawn in bands: the pixels of one drawing of the whole,
// told band by band, and stopped between bands.
#include <gtest/gtest.h>

#include <cstdlib>

#include "bitmap.h"
#include "canvas.h"
#include "svg_graphic.h"
#include "svg_pictures.h"
#include "test_support.h"

namespace {

// Draws the whole picture into a new image of the picture's own size with the given band height
// and no progress callback, expects the drawing to finish, and returns its pixels for comparison.
std::vector<TColor> Drawn(TSvgGraphic& picture, int bandRows) {
    TBitmap image;
    image.SetSize(picture.Width(), picture.Height());
    EXPECT_TRUE(picture.DrawInBands(image.Canvas(), {0, 0, picture.Width(), picture.Height()}, bandRows, {}));
    return PixelColours(image);
}

// Compares the three low bytes of each colour separately; b must hold at least as many pixels as
// a, since it is indexed by a's size.
int LargestDifference(const std::vector<TColor>& a, const std::vector<TColor>& b) {
    int largest = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int shift : {0, 8, 16})
            largest = std::max(largest, std::abs(static_cast<int>(a[i] >> shift & 0xFF) - (b[i] >> shift & 0xFF)));
    return largest;
}

TEST(SvgGraphicTest, BandsGiveThePixelsOfOneDrawingOfTheWhole) {
    // Smoothed edges, dashes, gradients and text across the band edges come
    // out exactly. Only a rectangle's edges may differ by a few levels: Qt
    // fills rectangles with a scan converter of its own that steps down
    // from the top of the clip, not of the image.
    const struct {
        const char* name;
        QByteArray svg;
        int tolerance;
    } cases[] = {
        {"curves",
         SvgOf(301, 257,
               "<circle cx='150.3' cy='128.7' r='97.21' fill='#36a' stroke='#f80' stroke-width='3.3'/>"
               "<ellipse cx='70' cy='60' rx='50.5' ry='33.3' fill='green' fill-opacity='0.6' "
               "transform='rotate(17 70 60)'/>"),
         0},
        {"dashes",
         "<svg xmlns='http://www.w3.org/2000/svg' width='300' height='300' viewBox='0 0 97 97'>"
         "<path d='M3.1 7.7 C 40 90, 60 -10, 93.3 88.1 Q 20 60 3.1 7.7 Z' fill='#a33' stroke='black' "
         "stroke-width='0.37' stroke-dasharray='1.3 0.7'/></svg>",
         0},
        {"gradients",
         SvgOf(320, 240,
               "<defs><linearGradient id='g' x1='0' y1='0' x2='0.3' y2='1'><stop offset='0' "
               "stop-color='#f00'/><stop offset='1' stop-color='#00f'/></linearGradient>"
               "<radialGradient id='r' cx='0.4' cy='0.6' r='0.7'><stop offset='0' stop-color='#ff0' "
               "stop-opacity='0.2'/><stop offset='1' stop-color='#0a0'/></radialGradient></defs>"
               "<path d='M3.3 2.2 L303 9 L290 232 Z' fill='url(#g)'/>"
               "<circle cx='170' cy='121' r='90.5' fill='url(#r)'/>"),
         0},
        {"text",
         SvgOf(280, 200,
               "<text x='10' y='60' font-size='47' font-family='sans-serif' fill='#224'>Texte Ag</text>"
               "<text x='13.5' y='150.25' font-size='80' transform='rotate(-8)' fill='purple'>Wq</text>"),
         0},
        {"rectangles",
         SvgOf(257, 263,
               "<rect x='10.5' y='20.25' width='50.3' height='70.7' fill='red' fill-opacity='0.7'/>"
               "<rect x='100.3' y='30.6' width='120.2' height='200.7' fill='blue' "
               "transform='rotate(10)'/>"),
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSvgGraphic picture(c.svg, {});
        // A band height equal to the picture's height means a single pass, so this drawing is the
        // reference the banded ones must match.
        ASSERT_EQ(picture.BandRows({0, 0, picture.Width(), picture.Height()}), picture.Height())
            << "a small picture is one band";
        const std::vector<TColor> whole = Drawn(picture, picture.Height());
        EXPECT_EQ(whole, QtDrawingOnWhite(c.svg));
        // One row a band gives the most band edges; 64 leaves an uneven last band, e.g. 257 rows
        // become four bands of 64 and one of a single row.
        for (int bandRows : {1, 7, 64}) {
            const std::vector<TColor> banded = Drawn(picture, bandRows);
            // A tolerance of 0 demands identical pixels; any other value bounds the largest
            // channel difference.
            if (c.tolerance == 0)
                EXPECT_TRUE(banded == whole) << bandRows << " rows a band";
            else
                EXPECT_LE(LargestDifference(banded, whole), c.tolerance) << bandRows << " rows a band";
        }
    }
}

TEST(SvgGraphicTest, ALargePictureIsDrawnAsOneWhole) {
    // 9 million pixels, more than one band holds: dashed lines run across
    // the bands as in one drawing of the whole, not started anew in each.
    QByteArray lines;
    // Thirty vertical lines at x = 50, 150, ... 2950, each dashed 17 on and 9 off down all 3000
    // rows, so the dashes cross every band edge.
    for (int i = 0; i < 30; ++i)
        lines += "<line x1='" + QByteArray::number(i * 100 + 50) + "' y1='0' x2='" + QByteArray::number(i * 100 + 50) +
                 "' y2='3000' stroke='#888' stroke-width='3' stroke-dasharray='17 9'/>";
    lines +=
        "<path d='M0 1000 C 1000 3000, 2000 -1000, 3000 2000' fill='none' stroke='black' stroke-width='6' "
        "stroke-dasharray='40 20'/>";
    const QByteArray svg = SvgOf(3000, 3000, lines);
    TSvgGraphic picture(svg, {});
    // The picture must take more than one band, or the comparison would not exercise banding; it
    // is then drawn through the canvas's ordinary Draw.
    ASSERT_LT(picture.BandRows({0, 0, 3000, 3000}), 3000);
    TBitmap image;
    image.SetSize(3000, 3000);
    image.Canvas().Draw(0, 0, picture);
    EXPECT_TRUE(PixelColours(image) == QtDrawingOnWhite(svg));
}

TEST(SvgGraphicTest, OnlyPicturesThatTakeLongAreDrawnInBands) {
    QByteArray marks;
    // The centres wrap within 1000 pixels, e.g. i = 200 gives (400, 600), so 2000 small circles
    // spread over the picture.
    for (int i = 0; i < 2000; ++i)
        marks += "<circle cx='" + QByteArray::number(i * 7 % 1000) + "' cy='" + QByteArray::number(i * 13 % 1000) +
                 "' r='4' fill='#2a6'/>";
    TSvgGraphic chart(SvgOf(1000, 1000, marks), {});
    // Many small marks still fit in one band, so the whole height comes back.
    EXPECT_EQ(chart.BandRows({0, 0, 1000, 1000}), 1000);
    TSvgGraphic layers(FullCanvasRectangles(300, 2048), {});
    const int rows = layers.BandRows({0, 0, 2048, 2048});
    // Many full-canvas layers must be split into bands of fewer than 1024 rows, yet at least one
    // row each.
    EXPECT_LT(rows, 2048 / 2);
    EXPECT_GT(rows, 0);
}

TEST(SvgGraphicTest, EachBandIsToldAndStoppingLeavesTheRowsBelowAsTheyWere) {
    TSvgGraphic picture(SvgOf(20, 40, "<rect width='20' height='40' fill='#ff0000'/>"), {});
    const TRect whole{0, 0, 20, 40};
    TBitmap image;
    image.SetSize(20, 40);
    std::vector<int> told;
    // The callback is given the rows finished so far: 16-row bands over 40 rows report 16, 32 and
    // then 40, the last band holding 8 rows.
    EXPECT_TRUE(picture.DrawInBands(image.Canvas(), whole, 16, [&](int rows) {
        told.push_back(rows);
        return true;
    }));
    EXPECT_EQ(told, (std::vector<int>{16, 32, 40}));

    TBitmap stopped;
    stopped.SetSize(20, 40);  // white
    told.clear();
    // Returning false after the first band stops the drawing, so DrawInBands returns false and
    // only that band was drawn.
    EXPECT_FALSE(picture.DrawInBands(stopped.Canvas(), whole, 16, [&](int rows) {
        told.push_back(rows);
        return false;
    }));
    EXPECT_EQ(told, std::vector<int>{16});
    // Rows 15 and 16 lie on either side of the first band edge: the rows above it are red, those
    // below it are still white.
    for (int y : {0, 15, 16, 39})
        EXPECT_EQ(stopped.Pixels(10, y), y < 16 ? RGB(255, 0, 0) : clWhite) << y;
}

}  // namespace
