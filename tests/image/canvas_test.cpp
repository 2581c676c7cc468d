#include <gtest/gtest.h>

#include "bitmap.h"
#include "canvas.h"
#include "store_layouts.h"
#include "test_support.h"

namespace {

constexpr TColor kRed = RGB(255, 0, 0), kGreen = RGB(0, 255, 0), kBlue = RGB(0, 0, 255);

void Copy(TBitmap& b, TRect dest, TRect source) { b.Canvas().CopyRect(dest, b.Canvas(), source); }

TEST(StretchCopy, ShrinkingAndsEachGroup) {
    auto b = MakeBitmap(4, 1, pf24bit, {clWhite, clBlack, clWhite, clWhite});
    Copy(*b, {0, 0, 2, 1}, {0, 0, 4, 1});
    b->SetWidth(2);
    EXPECT_EQ(PixelColours(*b), (std::vector<TColor>{clBlack, clWhite}));
}

TEST(StretchCopy, HalvingKeepsBlackLinesAndDropsWhiteOnes) {
    // A one-pixel black column at x=3 and a white column at x=5 on grey.
    const TColor grey = RGB(100, 100, 100);
    std::vector<TColor> colours(8 * 2, grey);
    for (int y = 0; y < 2; ++y) {
        colours[y * 8 + 3] = clBlack;
        colours[y * 8 + 5] = clWhite;
    }
    auto b = MakeBitmap(8, 2, pf24bit, colours);
    Copy(*b, {0, 0, 4, 1}, {0, 0, 8, 2});
    EXPECT_EQ(b->Pixels(1, 0), clBlack);
    EXPECT_EQ(b->Pixels(2, 0), grey);  // white AND grey is grey
}

TEST(StretchCopy, EnlargingRepeatsPixels) {
    auto b = MakeBitmap(2, 1, pf24bit, {kRed, kBlue});
    b->SetWidth(4);
    Copy(*b, {0, 0, 4, 1}, {0, 0, 2, 1});
    EXPECT_EQ(PixelColours(*b), (std::vector<TColor>{kRed, kRed, kBlue, kBlue}));
}

TEST(StretchCopy, ReversedRectanglesMirrorEveryFormat) {
    const std::vector<TColor> row{clBlack, clWhite, clWhite, clBlack, clBlack};  // odd width
    const std::vector<TColor> mirrored(row.rbegin(), row.rend());
    for (TPixelFormat format : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfDevice}) {
        auto b = MakeBitmap(5, 1, format, row);
        Copy(*b, {5, 0, 0, 1}, {0, 0, 5, 1});
        EXPECT_EQ(PixelColours(*b), mirrored) << format;
        auto v = MakeBitmap(1, 5, format, row);
        Copy(*v, {0, 5, 1, 0}, {0, 0, 1, 5});
        EXPECT_EQ(PixelColours(*v), mirrored) << format;
    }
}

TEST(StretchCopy, MirrorOfPartAndDoubleMirrorGiveStartBack) {
    std::vector<TColor> colours;
    for (int i = 0; i < 12; ++i)
        colours.push_back(RGB(uint8_t(i * 20), uint8_t(255 - i), 7));
    auto b = MakeBitmap(4, 3, pf24bit, colours);
    Copy(*b, {0, 3, 4, 0}, {0, 0, 4, 3});
    EXPECT_EQ(b->Pixels(0, 0), colours[8]);
    Copy(*b, {0, 3, 4, 0}, {0, 0, 4, 3});
    EXPECT_EQ(PixelColours(*b), colours);
    // Only the left two columns, mirrored vertically.
    Copy(*b, {0, 3, 2, 0}, {0, 0, 2, 3});
    EXPECT_EQ(b->Pixels(0, 0), colours[8]);
    EXPECT_EQ(b->Pixels(2, 0), colours[2]);
}

TEST(StretchCopy, MirroringTheLeftPartOfARowOfSmallPixelsKeepsTheRest) {
    // Spans that end within a byte, at its end, and at the row's end; the
    // pixels after a span share its last byte.
    for (const TLayoutCase& kind : EveryLayout()) {
        if (kind.layout.bitCount >= 8) continue;
        for (int count : {1, 3, 5, 8, 11, 13}) {
            auto image = RandomImage(kind.layout, 13, 2, 6);
            const TPixelStore before = image->Store();
            Copy(*image, {count, 0, 0, 2}, {0, 0, count, 2});
            const TPixelStore& after = image->Store();
            int wrong = 0;
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 13; ++x)
                    wrong += ValueAt(after, x, y) != ValueAt(before, x < count ? count - 1 - x : x, y);
            EXPECT_EQ(wrong, 0) << kind.name << " count " << count;
            EXPECT_TRUE(PaddingIsZero(after)) << kind.name << " count " << count;
        }
    }
}

TEST(StretchCopy, OverlappingCopyReadsSourceFirst) {
    auto b = MakeBitmap(4, 1, pf24bit, {kRed, kGreen, kBlue, clBlack});
    Copy(*b, {1, 0, 4, 1}, {0, 0, 3, 1});
    EXPECT_EQ(PixelColours(*b), (std::vector<TColor>{kRed, kRed, kGreen, kBlue}));
    auto c = MakeBitmap(1, 4, pf8bit, {kRed, kGreen, kBlue, clBlack});
    Copy(*c, {0, 0, 1, 3}, {0, 1, 1, 4});
    EXPECT_EQ(PixelColours(*c), (std::vector<TColor>{kGreen, kBlue, clBlack, clBlack}));
}

TEST(StretchCopy, DestinationOutsideImageIsDropped) {
    auto b = MakeBitmap(2, 1, pf24bit, {kRed, kBlue});
    Copy(*b, {1, 0, 3, 1}, {0, 0, 2, 1});
    EXPECT_EQ(PixelColours(*b), (std::vector<TColor>{kRed, kRed}));
}

TEST(StretchCopy, DstInvertFlipsStoredValuesPerFormat) {
    struct Case {
        TPixelFormat format;
        TColor before;
        TColor after;
    } cases[] = {
        {pf24bit, RGB(10, 20, 30), RGB(245, 235, 225)}, {pf32bit, RGB(10, 20, 30), RGB(245, 235, 225)},
        {pfDevice, RGB(0, 0, 0), RGB(255, 255, 255)},   {pf4bit, RGB(128, 0, 0), RGB(0, 255, 255)},  // index 1 -> 14
        {pf16bit, RGB(0, 0, 0), RGB(255, 255, 255)},    {pf15bit, RGB(255, 255, 255), RGB(0, 0, 0)},
        {pf8bit, RGB(0, 0, 0), RGB(255, 255, 255)},  // first and last halftone entries
    };
    for (const Case& c : cases) {
        auto b = MakeBitmap(1, 1, c.format, {c.before});
        b->Canvas().CopyMode = DSTINVERT;
        Copy(*b, {0, 0, 1, 1}, {0, 0, 1, 1});
        EXPECT_EQ(b->Pixels(0, 0), c.after) << c.format;
    }
    auto m = MakeBitmap(2, 1, pf24bit, {clWhite, kRed});
    m->SetMonochrome(true);
    m->Canvas().CopyMode = DSTINVERT;
    Copy(*m, {0, 0, 2, 1}, {0, 0, 2, 1});
    EXPECT_EQ(PixelColours(*m), (std::vector<TColor>{clBlack, clWhite}));
}

TEST(StretchCopy, FifteenBitInversionFlipsFiveBitChannels) {
    auto b = MakeBitmap(1, 1, pf15bit, {RGB(8, 66, 255)});  // 5-bit 1, 8, 31
    b->Canvas().CopyMode = DSTINVERT;
    Copy(*b, {0, 0, 1, 1}, {0, 0, 1, 1});
    const uint16_t value = static_cast<uint16_t>(b->ConstScanLine(0)[0] | (b->ConstScanLine(0)[1] << 8));
    EXPECT_EQ(value, (30 << 10) | (23 << 5) | 0);
}

TEST(Canvas, RectangleFillsWithBrushAndOutlinesWithPen) {
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(4, 4);
    b.Canvas().Brush.Color = kBlue;
    b.Canvas().Pen.Color = kRed;
    b.Canvas().Rectangle(0, 0, 4, 3);
    EXPECT_EQ(b.Pixels(0, 0), kRed);
    EXPECT_EQ(b.Pixels(3, 1), kRed);
    EXPECT_EQ(b.Pixels(1, 1), kBlue);
    EXPECT_EQ(b.Pixels(2, 2), kRed);
    EXPECT_EQ(b.Pixels(1, 3), clWhite);
}

TEST(Canvas, DrawCopiesByColourAndLeavesOutTransparent) {
    auto source = MakeBitmap(2, 1, pf24bit, {kRed, kGreen});
    source->SetTransparent(true);
    source->SetTransparentColor(kGreen);
    TBitmap target;
    target.SetPixelFormat(pf4bit);
    target.SetSize(3, 1);
    target.Canvas().Draw(1, 0, *source);
    EXPECT_EQ(PixelColours(target), (std::vector<TColor>{clWhite, kRed, clWhite}));

    // A 1-bit device image draws its 0 pixels in the font colour.
    auto mono = MakeBitmap(2, 1, pf24bit, {clBlack, clWhite});
    mono->SetMonochrome(true);
    TBitmap colour;
    colour.SetPixelFormat(pf24bit);
    colour.SetSize(2, 1);
    colour.Canvas().Font.Color = kBlue;
    colour.Canvas().Draw(0, 0, *mono);
    EXPECT_EQ(PixelColours(colour), (std::vector<TColor>{kBlue, clWhite}));
}

TEST(Canvas, TransparentPaletteIndexNamesItsEntry) {
    auto source = MakeBitmap(2, 1, pf4bit, {kRed, kBlue});  // standard entries 9 and 12
    source->SetTransparent(true);
    source->SetTransparentColor(0x01000000 + 12);
    TBitmap target;
    target.SetPixelFormat(pf24bit);
    target.SetSize(2, 1);
    target.Canvas().Draw(0, 0, *source);
    EXPECT_EQ(PixelColours(target), (std::vector<TColor>{kRed, clWhite}));
}

TEST(Canvas, StretchDrawScales) {
    auto source = MakeBitmap(2, 1, pf24bit, {kRed, kGreen});
    TBitmap target;
    target.SetPixelFormat(pf24bit);
    target.SetSize(4, 2);
    target.Canvas().StretchDraw({0, 0, 4, 2}, *source);
    EXPECT_EQ(PixelColours(target), (std::vector<TColor>{kRed, kRed, kGreen, kGreen, kRed, kRed, kGreen, kGreen}));
}

}  // namespace
