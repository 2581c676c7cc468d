/*
 * Tests of the bitmap class and of the picture that holds one, covering these behaviours. Resizing
 * pads with white and crops from the top-left corner. Format changes go through fixed palettes to
 * the nearest colour. The monochrome rule keeps only exact white. Row access is top-down and
 * range-checked. Assign shares one store until either side writes. Picture loading picks a reader
 * by extension and keeps the old image when a load fails. MakeBitmap fills and PixelColours reads
 * pixels row by row from the top, so expected vectors are listed in that order.
 */
#include <gtest/gtest.h>

#include "bitmap.h"
#include "canvas.h"
#include "exceptions.h"
#include "picture.h"
#include "test_support.h"

namespace {

constexpr TColor kRed = RGB(255, 0, 0), kGreen = RGB(0, 255, 0), kBlue = RGB(0, 0, 255);

TEST(Bitmap, NewImageIsEmptyDevice) {
    TBitmap b;
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);
    EXPECT_EQ(b.PixelFormat(), pfDevice);
    EXPECT_TRUE(b.Empty());
    EXPECT_FALSE(b.Transparent());
    TPicture picture;
    EXPECT_TRUE(picture.Bitmap().Empty());
    EXPECT_EQ(picture.Bitmap().PixelFormat(), pfDevice);
}

// Growing 2x2 to width 3 adds white on the right of each row: {R,G,W},{B,K,W}. Growing to 4x3 adds
// a column and a white row. Shrinking to 1x1 keeps only the top-left red, so the origin stays
// fixed.
TEST(Bitmap, GrowingAddsWhiteAndShrinkingCrops) {
    auto b = MakeBitmap(2, 2, pf24bit, {kRed, kGreen, kBlue, clBlack});
    b->SetWidth(3);
    EXPECT_EQ(PixelColours(*b), (std::vector<TColor>{kRed, kGreen, clWhite, kBlue, clBlack, clWhite}));
    b->SetSize(4, 3);
    EXPECT_EQ(PixelColours(*b), (std::vector<TColor>{kRed, kGreen, clWhite, clWhite, kBlue, clBlack, clWhite, clWhite,
                                                     clWhite, clWhite, clWhite, clWhite}));
    b->SetSize(1, 1);
    EXPECT_EQ(PixelColours(*b), std::vector<TColor>{kRed});
    EXPECT_EQ(b->PixelFormat(), pf24bit);
}

// A zero width makes the image empty while the height stays 2. Widening back to 5 gives 5x2 = 10
// white pixels: the old red pixels are gone, not hidden.
TEST(Bitmap, ZeroSideEmptiesButKeepsTheOtherSide) {
    auto b = MakeBitmap(2, 2, pf24bit, {kRed, kRed, kRed, kRed});
    b->SetWidth(0);
    EXPECT_TRUE(b->Empty());
    EXPECT_EQ(b->Height(), 2);
    EXPECT_EQ(b->PixelFormat(), pf24bit);
    b->SetWidth(5);
    EXPECT_FALSE(b->Empty());
    EXPECT_EQ(PixelColours(*b), std::vector<TColor>(10, clWhite));
}

// Entry i is grey i*17, so entry 15 is 255,255,255, the nearest to white, and new pixels take
// index 15. Setting the format the image already has must not swap in the halftone table.
TEST(Bitmap, SizeChangeKeepsPaletteAndFillsNearestWhite) {
    TColorTable greys;
    for (int i = 0; i < 16; ++i)
        greys.push_back({uint8_t(i * 17), uint8_t(i * 17), uint8_t(i * 17)});
    TBitmap b;
    b.SetPixelFormat(pf8bit);
    b.SetPalette(greys);
    b.SetSize(2, 1);
    EXPECT_EQ(b.ConstScanLine(0)[0], 15);
    b.SetPixelFormat(pf8bit);  // already 8-bit: keeps its own table
    EXPECT_EQ(b.Palette(), greys);
}

// Even with white placed first in the table, a size change of a 1-bit image installs the
// black-and-white table. The black pixel is remapped by colour and stays black, and the new pixel
// is white.
TEST(Bitmap, OneBitSizeChangeGivesBlackWhiteTable) {
    TBitmap b;
    b.SetPixelFormat(pf1bit);
    b.SetPalette({{255, 255, 255}, {0, 0, 0}});  // white first
    b.SetSize(2, 1);
    b.SetPixel(0, 0, clBlack);
    b.SetWidth(3);
    EXPECT_EQ(b.Palette(), BlackWhitePalette());
    EXPECT_EQ(PixelColours(b), (std::vector<TColor>{clBlack, clWhite, clWhite}));
}

// The 4-bit conversion takes the standard 16-colour table and the nearest entry: (250,5,5) becomes
// (255,0,0) and (130,120,126) becomes (128,128,128). The 8-bit conversion takes the halftone
// table, where (1,2,3) lands on black.
TEST(Bitmap, ConversionsUseFixedPalettesAndNearestColour) {
    auto b = MakeBitmap(3, 1, pf24bit, {RGB(250, 5, 5), RGB(130, 120, 126), clWhite});
    b->SetPixelFormat(pf4bit);
    EXPECT_EQ(b->Palette(), StandardPalette16());
    EXPECT_EQ(PixelColours(*b), (std::vector<TColor>{RGB(255, 0, 0), RGB(128, 128, 128), clWhite}));

    auto c = MakeBitmap(2, 1, pf24bit, {RGB(1, 2, 3), clWhite});
    c->SetPixelFormat(pf8bit);
    EXPECT_EQ(c->Palette(), HalftonePalette());
    EXPECT_EQ(PixelColours(*c), (std::vector<TColor>{clBlack, clWhite}));
    EXPECT_EQ(c->Width(), 2);
}

// All 256*255/2 = 32640 pairs are compared, so any repeated entry fails with both indices.
TEST(Bitmap, HalftonePaletteIsFullAndHoldsBlackAndWhite) {
    const TColorTable& table = HalftonePalette();
    ASSERT_EQ(table.size(), 256u);
    EXPECT_EQ(table.front(), (TPaletteEntry{0, 0, 0}));
    EXPECT_EQ(table.back(), (TPaletteEntry{255, 255, 255}));
    for (size_t i = 0; i < table.size(); ++i)
        for (size_t j = i + 1; j < table.size(); ++j)
            EXPECT_FALSE(table[i] == table[j]) << i << " " << j;
}

// White and black survive every format exactly; the other two colours only as closely as the
// channel widths allow. The 16-bit and 15-bit expectations differ in green, where 16-bit keeps one
// more bit, so 252 reads back as 251 rather than 255.
TEST(Bitmap, DirectFormatsKeepColoursAsFarAsChannelsAllow) {
    const std::vector<TColor> colours{RGB(255, 255, 255), RGB(0, 0, 0), RGB(248, 252, 8), RGB(10, 20, 30)};
    struct Case {
        TPixelFormat format;
        std::vector<TColor> expected;
    };
    const Case cases[] = {
        {pf24bit, colours},
        {pf32bit, colours},
        {pfDevice, colours},
        {pf16bit, {clWhite, clBlack, RGB(247, 251, 8), RGB(8, 20, 33)}},
        {pf15bit, {clWhite, clBlack, RGB(247, 255, 8), RGB(8, 16, 33)}},
    };
    for (const Case& c : cases) {
        auto b = MakeBitmap(4, 1, pf24bit, colours);
        b->SetPixelFormat(c.format);
        EXPECT_EQ(b->PixelFormat(), c.format);
        EXPECT_EQ(PixelColours(*b), c.expected) << c.format;
        // The unused byte of 32-bit rows is written as zero.
        for (int x = 0; b->Store().BitCount() == 32 && x < 4; ++x) {
            // The loop header runs this only for stores of 32 bits per pixel; byte 4x+3 is the
            // fourth byte of pixel x.
            EXPECT_EQ(b->ConstScanLine(0)[4 * x + 3], 0) << c.format << " " << x;
        }
    }
}

// The refusal carries this exact message, and format and pixel stay as they were, so the check
// comes before any conversion starts.
TEST(Bitmap, CustomFormatIsRefusedAndImageUnchanged) {
    auto b = MakeBitmap(1, 1, pf24bit, {kRed});
    try {
        b->SetPixelFormat(pfCustom);
        FAIL();
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "画像フォーマットが不正です");
    }
    EXPECT_EQ(b->PixelFormat(), pf24bit);
    EXPECT_EQ(b->Pixels(0, 0), kRed);
}

// (254,255,255) turns black: a single channel below 255 is enough. A direct-colour image ends in
// the device format, while an image that is already 1-bit keeps its red and blue table untouched.
TEST(Bitmap, MonochromeRuleKeepsOnlyExactWhite) {
    auto b = MakeBitmap(4, 1, pf24bit, {RGB(255, 255, 255), RGB(254, 255, 255), RGB(0, 0, 0), RGB(128, 128, 128)});
    b->SetMonochrome(true);
    EXPECT_TRUE(b->Monochrome());
    EXPECT_EQ(b->PixelFormat(), pfDevice);
    EXPECT_EQ(PixelColours(*b), (std::vector<TColor>{clWhite, clBlack, clBlack, clBlack}));

    TBitmap two;
    two.SetPixelFormat(pf1bit);
    two.SetSize(2, 1);
    two.SetPalette({{255, 0, 0}, {0, 0, 255}});
    two.SetPixel(0, 0, kRed);
    two.SetPixel(1, 0, kBlue);
    two.SetMonochrome(true);  // already one bit: unchanged
    EXPECT_EQ(two.PixelFormat(), pf1bit);
    EXPECT_EQ(PixelColours(two), (std::vector<TColor>{kRed, kBlue}));
}

// Wide rows take the fast comparison; every pixel must match a plain check.
TEST(Bitmap, MonochromeRuleOnWideRowsOfEveryDirectFormat) {
    // 53 x 3 = 159 pixels mix white with three near-whites that each miss by 1 in a different
    // channel, so a comparison that ignores any channel fails. The odd width also leaves a tail
    // after any power-of-two block.
    std::vector<TColor> colours;
    for (int i = 0; i < 53 * 3; ++i) {
        const int pick = (i * 7 + i / 5) % 5;
        colours.push_back(pick == 0   ? clWhite
                          : pick == 1 ? RGB(255, 255, 254)
                          : pick == 2 ? RGB(255, 254, 255)
                          : pick == 3 ? RGB(254, 255, 255)
                                      : clBlack);
    }
    // Each pixel is judged by its own value read back before the change, so 16-bit rounding of the
    // near-whites cannot cause a false failure.
    for (TPixelFormat format : {pf24bit, pf32bit, pfDevice, pf16bit}) {
        auto b = MakeBitmap(53, 3, format, colours);
        const std::vector<TColor> before = PixelColours(*b);
        b->SetMonochrome(true);
        const std::vector<TColor> after = PixelColours(*b);
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(after[i], before[i] == clWhite ? clWhite : clBlack) << format << " pixel " << i;
    }
}

// For palette images the rule looks at the colour each entry holds: silver (192,192,192) becomes
// black.
TEST(Bitmap, MonochromeOfPaletteImageComparesEntryColours) {
    auto b = MakeBitmap(2, 1, pf4bit, {clWhite, RGB(192, 192, 192)});
    b->SetMonochrome(true);
    EXPECT_EQ(PixelColours(*b), (std::vector<TColor>{clWhite, clBlack}));
}

// Row bytes are blue, green, red, so red shows at byte 2 and blue at byte 0. Both -1 and Height()
// (2) are out of range.
TEST(Bitmap, ScanLineIsTopDownAndChecksRange) {
    auto b = MakeBitmap(1, 2, pf24bit, {kRed, kBlue});
    EXPECT_EQ(b->ConstScanLine(0)[2], 255);  // red in the top row
    EXPECT_EQ(b->ConstScanLine(1)[0], 255);  // blue in the bottom row
    for (int row : {-1, 2}) {
        try {
            b->ScanLine(row);
            FAIL();
        } catch (const EInvalidGraphicOperation& e) {
            EXPECT_STREQ(e.what(), "スキャンライン のインデックスが範囲を越えました");
        }
    }
}

// Equal row pointers prove a single shared store. Writing through b's ScanLine separates b, and a
// keeps its red. Inverting a through its canvas afterwards leaves b's green pixel alone.
// Assign(nullptr) empties b and resets it to the device format.
TEST(Bitmap, AssignSharesUntilEitherChanges) {
    auto a = MakeBitmap(2, 1, pf24bit, {kRed, kGreen});
    a->SetTransparent(true);
    a->SetTransparentColor(kGreen);
    TBitmap b;
    b.Assign(a.get());
    EXPECT_EQ(b.ConstScanLine(0), a->ConstScanLine(0));  // one store
    EXPECT_TRUE(b.Transparent());
    b.ScanLine(0)[0] = 0;  // change through row access
    EXPECT_EQ(a->Pixels(0, 0), kRed);
    a->Canvas().CopyMode = DSTINVERT;
    a->Canvas().CopyRect({0, 0, 2, 1}, a->Canvas(), {0, 0, 2, 1});
    EXPECT_EQ(b.Pixels(1, 0), kGreen);
    b.Assign(nullptr);
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.PixelFormat(), pfDevice);
}

// An unset transparent colour is the bottom-left pixel (x 0, row 1: kBlue). After the monochrome
// rule the default is white, although that pixel is now black. The returned value carries the
// 0x02000000 bits.
TEST(Bitmap, TransparentColorDefaultsToBottomLeftOrWhite) {
    auto b = MakeBitmap(2, 2, pf24bit, {kRed, kRed, kBlue, kRed});
    EXPECT_EQ(b->TransparentColor(), kBlue | 0x02000000);
    b->SetTransparentColor(kGreen);
    EXPECT_EQ(b->TransparentColor(), kGreen | 0x02000000);
    b->SetTransparentColor(TBitmap::kTransparentColorUnset);
    b->SetMonochrome(true);
    EXPECT_EQ(b->TransparentColor(), clWhite | 0x02000000);
}

// A new table redraws the pixels by colour: black is entry 1 in the swapped table, so pixel 0
// becomes index 1. A direct-colour image stores the table without touching its pixels.
TEST(Bitmap, PaletteAssignmentRedrawsByColour) {
    auto b = MakeBitmap(2, 1, pf8bit, {clBlack, clWhite});
    b->SetPalette({{255, 255, 255}, {0, 0, 0}});
    EXPECT_EQ(PixelColours(*b), (std::vector<TColor>{clBlack, clWhite}));
    EXPECT_EQ(b->ConstScanLine(0)[0], 1);
    auto c = MakeBitmap(1, 1, pf24bit, {kRed});
    c->SetPalette({{1, 2, 3}});  // carried along by a direct-colour image
    EXPECT_EQ(c->Pixels(0, 0), kRed);
    EXPECT_EQ(c->Palette().size(), 1u);
}

// Four bytes per pixel in blue, green, red, unused order: {0,0,255,0} is red and {255,0,0,0} is
// blue.
TEST(Bitmap, AdoptedDeviceImageReadsAsDevice) {
    TBitmap b;
    b.AdoptDeviceImage(2, 1, {0, 0, 255, 0, 255, 0, 0, 0});
    EXPECT_EQ(b.PixelFormat(), pfDevice);
    EXPECT_EQ(PixelColours(b), (std::vector<TColor>{kRed, kBlue}));
}

// 100000 x 100000 = 10^10 pixels is refused with EOutOfResources before anything changes.
TEST(Bitmap, HugeSizeIsRefusedWithoutChange) {
    auto b = MakeBitmap(1, 1, pf24bit, {kRed});
    EXPECT_THROW(b->SetSize(100000, 100000), EOutOfResources);
    EXPECT_EQ(b->Width(), 1);
    EXPECT_EQ(b->Pixels(0, 0), kRed);
}

// The registered factory serves "a.BMP", so the extension match ignores case. An unknown extension
// throws EInvalidGraphic and a missing file throws EFOpenError, and after both the first image is
// still held.
TEST(Picture, LoadFromFileChoosesByExtensionAndKeepsOldOnFailure) {
    TPicture::RegisterFileFormat("bmp", "ビットマップ", [] { return std::make_unique<TBitmap>(); });
    TempDir dir;
    auto b = MakeBitmap(2, 1, pf24bit, {kRed, kBlue});
    b->SaveToFile(dir.File("a.BMP"));
    TPicture picture;
    picture.LoadFromFile(dir.File("a.BMP"));
    EXPECT_EQ(picture.Bitmap().Pixels(1, 0), kBlue);
    try {
        picture.LoadFromFile(dir.File("a.xyz"));
        FAIL();
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "拡張子 .xyz の画像形式は処理できません");
    }
    EXPECT_THROW(picture.LoadFromFile(dir.File("missing.bmp")), EFOpenError);
    EXPECT_EQ(picture.Bitmap().Pixels(0, 0), kRed);
}

// An empty picture creates no file at all, unlike an empty bitmap, which writes a file of zero
// bytes.
TEST(Picture, SavesNothingWhenEmpty) {
    TempDir dir;
    TPicture picture;
    picture.SaveToFile(dir.File("none.bmp"));
    EXPECT_FALSE(FileExists(dir.File("none.bmp")));
}

}  // namespace
