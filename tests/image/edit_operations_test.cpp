#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "bitmap.h"
#include "canvas.h"
#include "edit_operations.h"
#include "exceptions.h"
#include "stream.h"
#include "test_support.h"

namespace {

std::vector<TColor> RandomColours(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<TColor> colours(count);
    for (TColor& c : colours)
        c = static_cast<TColor>(random() & 0xFFFFFF);
    return colours;
}

std::vector<uint32_t> StoredValues(const TBitmap& b) {
    std::vector<uint32_t> values;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            values.push_back(GetValue(b.ConstScanLine(y), x, b.Store().BitCount()));
    return values;
}

void SetStoredValues(TBitmap& b, const std::vector<uint32_t>& values) {
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            SetValue(b.ScanLine(y), x, b.Store().BitCount(), values.at(static_cast<size_t>(y * b.Width() + x)));
}

TColorTable Greys(int count) {
    TColorTable table;
    for (int i = 0; i < count; ++i)
        table.push_back({uint8_t(i), uint8_t(i), uint8_t(i)});
    return table;
}

// An image of the format with a colour table of its own.
std::unique_ptr<TBitmap> PaletteBitmap(TPixelFormat format, const TColorTable& table, int width, int height) {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(format);
    b->SetSize(width, height);  // before the table: a 1-bit size change resets it
    b->SetPalette(table);
    return b;
}

TEST(ScaledSide, RoundsTheExactProductHalfToEven) {
    const struct {
        int32_t side;
        double factor;
        std::optional<int32_t> expected;
    } cases[] = {
        {5, 0.5, 2},  // 2.5
        {7, 0.5, 4},  // 3.5
        {3, 1.5, 4},  // 4.5
        {5, 1.5, 8},  // 7.5
        {640, 0.5, 320},
        {3, 1.0, 3},
        {3, -1.0, -3},
        {3, 1e-300, 0},
        {0, 1e300, 0},
        // 0.1 is a little above a tenth, so this product lies above the half.
        {5, 0.1, 1},
        // Just above the half by 2^-52: a 64-bit mantissa would lose that.
        {2000000001, 0.7992924688503538, 1598584939},
        {2147483647, 1.0, 2147483647},
        {1, 2147483646.5, 2147483646},
        {2, -1073741824.0, std::numeric_limits<int32_t>::min()},
        {2147483647, 2.0, std::nullopt},
        {1, 2147483647.5, std::nullopt},  // rounds to 2^31
        {3, 1e300, std::nullopt},
        {3, INFINITY, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScaledSide(c.side, c.factor), c.expected) << c.side << " x " << c.factor;
}

TEST(MarginLayout, SizeAndPlaceOfTheOldImage) {
    const struct {
        TMarginSide side;
        int32_t width, height, margin;
        TMarginLayout expected;
    } cases[] = {
        {TMarginSide::Top, 100, 50, 10, {100, 60, 0, 10}},
        {TMarginSide::Bottom, 100, 50, 10, {100, 60, 0, 0}},
        {TMarginSide::Right, 100, 50, 10, {110, 50, 0, 0}},
        {TMarginSide::Left, 5, 2, 3, {8, 2, 3, 0}},
        {TMarginSide::All, 10, 6, 4, {18, 14, 4, 4}},
        {TMarginSide::Bottom, 100, 50, -5, {100, 45, 0, 0}},
        {TMarginSide::Top, 100, 50, -5, {100, 45, 0, -5}},
        {TMarginSide::All, 0, 0, 5, {10, 10, 5, 5}},
        {TMarginSide::Right, 5, 1, std::numeric_limits<int32_t>::max(), {int64_t{1} << 31 | 4, 1, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MarginLayout(c.side, c.width, c.height, c.margin), c.expected) << static_cast<int>(c.side);
}

TEST(ResizeNumeric, HalvingAndsEachTwoByTwoBlock) {
    constexpr int w = 640, h = 480;
    const std::vector<TColor> colours = RandomColours(w * h, 1);
    auto b = MakeBitmap(w, h, pf24bit, colours);
    ResizeNumeric(*b, 320, 240);
    ASSERT_EQ(b->Width(), 320);
    ASSERT_EQ(b->Height(), 240);
    std::vector<TColor> expected;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const size_t at = static_cast<size_t>(2 * y * w + 2 * x);
            expected.push_back(colours[at] & colours[at + 1] & colours[at + w] & colours[at + w + 1]);
        }
    EXPECT_EQ(PixelColours(*b), expected);
    EXPECT_EQ(b->PixelFormat(), pf24bit);
}

TEST(ResizeNumeric, SidesScaleIndependently) {
    const std::vector<TColor> colours = RandomColours(100 * 100, 2);
    // 100 x 100 to 200 x 50: columns repeated, rows ANDed in pairs; and the
    // other way round, which grows the height and crops the width.
    auto wide = MakeBitmap(100, 100, pf24bit, colours);
    ResizeNumeric(*wide, 200, 50);
    auto tall = MakeBitmap(100, 100, pf24bit, colours);
    ResizeNumeric(*tall, 50, 200);
    std::vector<TColor> expectedWide, expectedTall;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 200; ++x)
            expectedWide.push_back(colours[2 * y * 100 + x / 2] & colours[(2 * y + 1) * 100 + x / 2]);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 50; ++x)
            expectedTall.push_back(colours[y / 2 * 100 + 2 * x] & colours[y / 2 * 100 + 2 * x + 1]);
    EXPECT_EQ(PixelColours(*wide), expectedWide);
    EXPECT_EQ(PixelColours(*tall), expectedTall);
}

TEST(ResizeNumeric, SameSizeChangesNothing) {
    const std::vector<TColor> colours = RandomColours(12, 3);
    auto b = MakeBitmap(4, 3, pf24bit, colours);
    ResizeNumeric(*b, 4, 3);
    EXPECT_EQ(PixelColours(*b), colours);
}

// The resize as a sequence of the image's own steps on one image: room for
// the enlarged copy first, the stretch onto the top-left, then the crop.
void ResizeInPlace(TBitmap& image, int32_t width, int32_t height) {
    const int32_t w = image.Width(), h = image.Height();
    if (width > w) image.SetWidth(width);
    if (height > h) image.SetHeight(height);
    image.Canvas().CopyRect({0, 0, width, height}, image.Canvas(), {0, 0, w, h});
    image.SetWidth(width);
    image.SetHeight(height);
}

// An image of the format with random stored values; palette images carry
// the table given (a 1-bit one also white-black and red-blue ones, which a
// size change turns black-white).
std::unique_ptr<TBitmap> RandomValues(TPixelFormat format, const TColorTable& table, int width, int height,
                                      unsigned seed) {
    auto b = table.empty() ? MakeBitmap(width, height, format, std::vector<TColor>(size_t(width * height), clWhite))
                           : PaletteBitmap(format, table, width, height);
    const int bits = b->Store().BitCount();
    const uint32_t mask = bits == 32 ? ~0u : (1u << bits) - 1;
    std::mt19937 random(seed);
    std::vector<uint32_t> values(static_cast<size_t>(width * height));
    for (uint32_t& v : values)
        v = static_cast<uint32_t>(random()) & mask;
    SetStoredValues(*b, values);
    return b;
}

TEST(ResizeNumeric, GivesWhatGrowingCopyingAndCroppingInPlaceGives) {
    const struct {
        TPixelFormat format;
        TColorTable table;
    } kinds[] = {
        {pf1bit, {{0, 0, 0}, {255, 255, 255}}},
        {pf1bit, {{255, 255, 255}, {0, 0, 0}}},
        {pf1bit, {{255, 0, 0}, {0, 0, 255}}},
        {pf4bit, StandardPalette16()},
        {pf8bit, Greys(256)},
        {pf15bit, {}},
        {pf16bit, {}},
        {pf24bit, {}},
        {pf32bit, {}},
        {pfDevice, {}},
    };
    const struct {
        int w, h, a, b;
    } sizes[] = {
        {5, 3, 2, 7}, {5, 3, 7, 2}, {7, 1, 1, 7}, {1, 7, 7, 1}, {6, 4, 6, 9},   {6, 4, 6, 1},
        {9, 4, 3, 4}, {8, 8, 3, 3}, {2, 2, 9, 9}, {3, 5, 3, 5}, {13, 6, 4, 17},
    };
    for (const auto& kind : kinds)
        for (const auto& size : sizes) {
            const std::string label = std::to_string(kind.format) + " table " + std::to_string(kind.table.size()) +
                                      ": " + std::to_string(size.w) + "x" + std::to_string(size.h) + " to " +
                                      std::to_string(size.a) + "x" + std::to_string(size.b);
            auto resized = RandomValues(kind.format, kind.table, size.w, size.h, 11);
            auto expected = RandomValues(kind.format, kind.table, size.w, size.h, 11);
            ResizeNumeric(*resized, size.a, size.b);
            ResizeInPlace(*expected, size.a, size.b);
            ASSERT_EQ(resized->Width(), size.a) << label;
            ASSERT_EQ(resized->Height(), size.b) << label;
            EXPECT_EQ(StoredValues(*resized), StoredValues(*expected)) << label;
            EXPECT_EQ(resized->Palette(), expected->Palette()) << label;
            EXPECT_EQ(resized->PixelFormat(), expected->PixelFormat()) << label;
        }
}

TEST(ResizeNumeric, OneSideGrowingWhileTheOtherShrinksNeedsNoRoomForBoth) {
    // 40000 x 2 to 2 x 40000: growing the height first would pass through
    // 40000 x 40000, beyond what an image may hold.
    constexpr int kLong = 40000;
    std::vector<TColor> colours(2 * kLong, clWhite);
    colours[5] = RGB(255, 0, 0);              // top row, left half
    colours[kLong + 30000] = RGB(0, 0, 255);  // bottom row, right half
    auto b = MakeBitmap(kLong, 2, pf24bit, colours);
    ResizeNumeric(*b, 2, kLong);
    ASSERT_EQ(b->Width(), 2);
    ASSERT_EQ(b->Height(), kLong);
    std::vector<TColor> expected;
    for (int y = 0; y < kLong; ++y) {
        expected.push_back(y < kLong / 2 ? RGB(255, 0, 0) : clWhite);
        expected.push_back(y < kLong / 2 ? clWhite : RGB(0, 0, 255));
    }
    EXPECT_EQ(PixelColours(*b), expected);
}

TEST(EditOperations, CopyingDropsAKeptRleFileAlsoWhenTheSizeStays) {
    const std::vector<uint8_t> original = ReadBytes(TestData("bmpsuite/g/pal8rle.bmp"));
    const struct {
        const char* name;
        std::function<void(TBitmap&)> command;
        bool kept;
    } cases[] = {
        {"numeric to the same size", [](TBitmap& b) { ResizeNumeric(b, b.Width(), b.Height()); }, false},
        {"ratio 1", [](TBitmap& b) { ResizeByRatio(b, 1.0); }, false},
        {"top 0", [](TBitmap& b) { AddMargin(b, TMarginSide::Top, 0); }, false},
        {"left 0", [](TBitmap& b) { AddMargin(b, TMarginSide::Left, 0); }, false},
        {"all 0", [](TBitmap& b) { AddMargin(b, TMarginSide::All, 0); }, false},
        // These only set the sides to what they are, which changes nothing.
        {"bottom 0", [](TBitmap& b) { AddMargin(b, TMarginSide::Bottom, 0); }, true},
        {"right 0", [](TBitmap& b) { AddMargin(b, TMarginSide::Right, 0); }, true},
    };
    for (const auto& c : cases) {
        TBitmap b;
        TMemoryStream in(original);
        b.LoadFromStream(in);
        const std::vector<TColor> before = PixelColours(b);
        c.command(b);
        TMemoryStream out;
        b.SaveToStream(out);
        EXPECT_EQ(out.TakeBytes() == original, c.kept) << c.name;
        EXPECT_EQ(PixelColours(b), before) << c.name;
    }
}

TEST(ResizeByRatio, SizesRoundHalfToEvenAndPixelsMatchTheNumericResize) {
    const struct {
        int width, height;
        double factor;
        int expectedWidth, expectedHeight;
    } cases[] = {
        {5, 7, 0.5, 2, 4}, {3, 5, 1.5, 4, 8}, {4, 3, 2.0, 8, 6}, {9, 6, 0.3, 3, 2}, {7, 9, 1.0, 7, 9},
    };
    for (const auto& c : cases) {
        const std::vector<TColor> colours = RandomColours(static_cast<size_t>(c.width * c.height), 4);
        auto byRatio = MakeBitmap(c.width, c.height, pf24bit, colours);
        auto numeric = MakeBitmap(c.width, c.height, pf24bit, colours);
        ResizeByRatio(*byRatio, c.factor);
        ResizeNumeric(*numeric, c.expectedWidth, c.expectedHeight);
        EXPECT_EQ(byRatio->Width(), c.expectedWidth) << c.factor;
        EXPECT_EQ(byRatio->Height(), c.expectedHeight) << c.factor;
        // Grow-then-copy and copy-then-crop both end with the scaled image.
        EXPECT_EQ(PixelColours(*byRatio), PixelColours(*numeric)) << c.factor;
    }
}

TEST(ResizeByRatio, HalvingKeepsBlackLinesAndDropsWhiteOnes) {
    // Row 3 and column 5 drawn one pixel wide on an 8 x 8 background.
    const auto lines = [](TColor background, TColor line) {
        std::vector<TColor> colours(64, background);
        for (int i = 0; i < 8; ++i)
            colours[3 * 8 + i] = colours[i * 8 + 5] = line;
        return MakeBitmap(8, 8, pf24bit, colours);
    };
    auto black = lines(clWhite, clBlack);
    ResizeByRatio(*black, 0.5);
    std::vector<TColor> expected(16, clWhite);
    for (int i = 0; i < 4; ++i)
        expected[1 * 4 + i] = expected[i * 4 + 2] = clBlack;
    EXPECT_EQ(PixelColours(*black), expected);

    auto white = lines(clBlack, clWhite);
    ResizeByRatio(*white, 0.5);
    EXPECT_EQ(PixelColours(*white), std::vector<TColor>(16, clBlack));
}

TEST(Resize, KeepsPixelFormatAndColourTable) {
    const TColorTable greys = Greys(256);
    std::vector<std::unique_ptr<TBitmap>> images;
    images.push_back(PaletteBitmap(pf8bit, greys, 4, 4));
    images.push_back(PaletteBitmap(pf4bit, StandardPalette16(), 4, 4));
    images.push_back(PaletteBitmap(pf4bit, Greys(16), 4, 4));
    for (auto& b : images) {
        const TPixelFormat format = b->PixelFormat();
        const TColorTable table = b->Palette();
        SetStoredValues(*b, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
        ResizeNumeric(*b, 6, 2);
        EXPECT_EQ(b->PixelFormat(), format);
        EXPECT_EQ(b->Palette(), table);
        EXPECT_EQ(StoredValues(*b), (std::vector<uint32_t>{0, 0, 1, 2, 2, 3, 8, 8, 9, 10, 10, 11}));
        ResizeByRatio(*b, 1.5);
        ResizeByRatio(*b, 0.5);
        EXPECT_EQ(b->PixelFormat(), format);
        EXPECT_EQ(b->Palette(), table);
    }
}

TEST(AddMargin, PlacesTheOldImageAndWhiteOnEverySide) {
    constexpr int w = 5, h = 4;
    for (TPixelFormat format : {pf24bit, pf4bit, pf1bit, pf16bit}) {
        for (TMarginSide side :
             {TMarginSide::Top, TMarginSide::Bottom, TMarginSide::Right, TMarginSide::Left, TMarginSide::All}) {
            for (int margin : {3, -1}) {
                auto b = MakeBitmap(w, h, format, RandomColours(w * h, 5));
                const std::vector<TColor> before = PixelColours(*b);
                const TColorTable table = b->Palette();
                AddMargin(*b, side, margin);
                const TMarginLayout layout = MarginLayout(side, w, h, margin);
                const std::string label =
                    std::to_string(format) + " side " + std::to_string(int(side)) + " margin " + std::to_string(margin);
                ASSERT_EQ(b->Width(), layout.Width) << label;
                ASSERT_EQ(b->Height(), layout.Height) << label;
                std::vector<TColor> expected;
                for (int y = 0; y < b->Height(); ++y)
                    for (int x = 0; x < b->Width(); ++x) {
                        const int64_t ox = x - layout.Left, oy = y - layout.Top;
                        const bool inside = ox >= 0 && ox < w && oy >= 0 && oy < h;
                        expected.push_back(inside ? before[static_cast<size_t>(oy * w + ox)] : clWhite);
                    }
                EXPECT_EQ(PixelColours(*b), expected) << label;
                EXPECT_EQ(b->PixelFormat(), format) << label;
                EXPECT_EQ(b->Palette(), table) << label;
            }
        }
    }
}

TEST(AddMargin, PaletteImageKeepsItsTableAndTakesItsWhiteEntry) {
    const TColorTable table{{0, 0, 0}, {255, 0, 0}, {255, 255, 255}, {0, 0, 255}};
    auto b = PaletteBitmap(pf8bit, table, 2, 1);
    SetStoredValues(*b, {1, 3});
    AddMargin(*b, TMarginSide::All, 1);
    EXPECT_EQ(b->Palette(), table);
    EXPECT_EQ(StoredValues(*b), (std::vector<uint32_t>{2, 2, 2, 2, 2, 1, 3, 2, 2, 2, 2, 2}));
}

TEST(AddMargin, ZeroChangesNothing) {
    const std::vector<TColor> colours = RandomColours(6, 6);
    for (TMarginSide side :
         {TMarginSide::Top, TMarginSide::Bottom, TMarginSide::Right, TMarginSide::Left, TMarginSide::All}) {
        auto b = MakeBitmap(3, 2, pf24bit, colours);
        AddMargin(*b, side, 0);
        EXPECT_EQ(PixelColours(*b), colours);
        EXPECT_EQ(b->Width(), 3);
    }
}

TEST(ColourReduction, ConvertsThroughTheFixedTables) {
    auto b = MakeBitmap(3, 1, pf24bit, {RGB(250, 10, 10), RGB(100, 100, 100), clWhite});
    ReduceTo16Colours(*b);
    EXPECT_EQ(b->PixelFormat(), pf4bit);
    EXPECT_EQ(b->Palette(), StandardPalette16());
    EXPECT_EQ(StoredValues(*b), (std::vector<uint32_t>{9, 7, 15}));

    auto c = MakeBitmap(2, 1, pf24bit, {RGB(1, 2, 3), clWhite});
    ReduceTo256Colours(*c);
    EXPECT_EQ(c->PixelFormat(), pf8bit);
    EXPECT_EQ(c->Palette(), HalftonePalette());
    EXPECT_EQ(PixelColours(*c), (std::vector<TColor>{clBlack, clWhite}));
}

TEST(ColourReduction, MonochromeKeepsOnlyExactWhiteAndLaterReductionsKeepTwoColours) {
    auto b = MakeBitmap(4, 1, pf24bit, {clWhite, RGB(250, 250, 250), RGB(254, 255, 255), RGB(10, 200, 30)});
    ReduceToMonochrome(*b);
    EXPECT_EQ(b->PixelFormat(), pfDevice);
    EXPECT_TRUE(b->Monochrome());
    const std::vector<TColor> mono{clWhite, clBlack, clBlack, clBlack};
    EXPECT_EQ(PixelColours(*b), mono);
    ReduceTo256Colours(*b);
    EXPECT_EQ(b->PixelFormat(), pf8bit);
    EXPECT_EQ(PixelColours(*b), mono);
    ReduceTo16Colours(*b);
    EXPECT_EQ(b->PixelFormat(), pf4bit);
    EXPECT_EQ(PixelColours(*b), mono);
}

TEST(ColourReduction, ImagesAlreadyReducedKeepTheirOwnTable) {
    auto four = PaletteBitmap(pf4bit, Greys(16), 4, 1);
    SetStoredValues(*four, {0, 5, 10, 15});
    ReduceTo16Colours(*four);
    EXPECT_EQ(four->Palette(), Greys(16));
    EXPECT_EQ(StoredValues(*four), (std::vector<uint32_t>{0, 5, 10, 15}));

    auto eight = PaletteBitmap(pf8bit, Greys(256), 3, 1);
    SetStoredValues(*eight, {0, 100, 255});
    ReduceTo256Colours(*eight);
    EXPECT_EQ(eight->Palette(), Greys(256));
    EXPECT_EQ(StoredValues(*eight), (std::vector<uint32_t>{0, 100, 255}));

    const TColorTable blueYellow{{0, 0, 255}, {255, 255, 0}};
    auto one = PaletteBitmap(pf1bit, blueYellow, 2, 1);
    SetStoredValues(*one, {0, 1});
    ReduceToMonochrome(*one);
    EXPECT_EQ(one->Palette(), blueYellow);
    EXPECT_EQ(PixelColours(*one), (std::vector<TColor>{RGB(0, 0, 255), RGB(255, 255, 0)}));
}

TEST(InvertColours, FlipsEveryColourField) {
    const struct {
        TPixelFormat format;
        TColor before, after;
    } colourCases[] = {
        {pf24bit, RGB(0, 128, 255), RGB(255, 127, 0)},
        {pf32bit, RGB(0, 128, 255), RGB(255, 127, 0)},
        {pfDevice, RGB(10, 20, 30), RGB(245, 235, 225)},
    };
    for (const auto& c : colourCases) {
        auto b = MakeBitmap(1, 1, c.format, {c.before});
        InvertColours(*b);
        EXPECT_EQ(b->Pixels(0, 0), c.after) << c.format;
    }
    // 5-bit fields become 31 - c, the 6-bit green field 63 - c.
    const struct {
        TPixelFormat format;
        uint32_t before, after;
    } valueCases[] = {
        {pf15bit, (1u << 10) | (8u << 5) | 31u, (30u << 10) | (23u << 5) | 0u},
        {pf16bit, (3u << 11) | (40u << 5) | 17u, (28u << 11) | (23u << 5) | 14u},
    };
    for (const auto& c : valueCases) {
        auto b = MakeBitmap(1, 1, c.format, {clBlack});
        SetStoredValues(*b, {c.before});
        InvertColours(*b);
        EXPECT_EQ(StoredValues(*b), std::vector<uint32_t>{c.after}) << c.format;
    }
}

TEST(InvertColours, InvertsPaletteIndicesNotColours) {
    // The standard 16 colours pair up as i and 15 - i.
    auto four = PaletteBitmap(pf4bit, StandardPalette16(), 16, 1);
    std::vector<uint32_t> indices;
    for (uint32_t i = 0; i < 16; ++i)
        indices.push_back(i);
    SetStoredValues(*four, indices);
    InvertColours(*four);
    std::vector<TColor> pairs;
    for (int i = 15; i >= 0; --i)
        pairs.push_back(StandardPalette16()[i].Color());
    EXPECT_EQ(PixelColours(*four), pairs);
    EXPECT_EQ(four->Pixels(1, 0), RGB(0, 255, 255));

    // Ascending greys give the negative; entries 0..15 go to 255..240.
    auto eight = PaletteBitmap(pf8bit, Greys(256), 16, 1);
    SetStoredValues(*eight, indices);
    InvertColours(*eight);
    std::vector<TColor> negative;
    for (int i = 0; i < 16; ++i)
        negative.push_back(RGB(uint8_t(255 - i), uint8_t(255 - i), uint8_t(255 - i)));
    EXPECT_EQ(PixelColours(*eight), negative);

    auto halftone = MakeBitmap(2, 1, pf8bit, {clBlack, clWhite});
    SetStoredValues(*halftone, {3, 15});
    InvertColours(*halftone);
    EXPECT_EQ(StoredValues(*halftone), (std::vector<uint32_t>{252, 240}));

    for (TPixelFormat start : {pf1bit, pf24bit}) {
        // pf1bit with black and white, and the 1-bit device image of the
        // monochrome rule: black and white swap.
        auto one = MakeBitmap(3, 1, start, {clBlack, clWhite, clBlack});
        if (start == pf24bit) ReduceToMonochrome(*one);
        const TPixelFormat format = one->PixelFormat();
        InvertColours(*one);
        EXPECT_EQ(PixelColours(*one), (std::vector<TColor>{clWhite, clBlack, clWhite})) << start;
        EXPECT_EQ(one->PixelFormat(), format);
        EXPECT_TRUE(one->Monochrome());
    }
}

TEST(InvertColours, TwiceGivesTheStartBackAndLaterCopiesWriteTheSource) {
    const std::vector<TColor> colours = RandomColours(35, 7);
    for (TPixelFormat format : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfDevice}) {
        auto b = MakeBitmap(7, 5, format, colours);
        const std::vector<uint32_t> before = StoredValues(*b);
        InvertColours(*b);
        EXPECT_EQ(b->Canvas().CopyMode, SRCCOPY);
        EXPECT_NE(StoredValues(*b), before) << format;
        InvertColours(*b);
        EXPECT_EQ(StoredValues(*b), before) << format;
    }
    auto b = MakeBitmap(2, 1, pf24bit, {RGB(0, 128, 255), clBlack});
    InvertColours(*b);
    ResizeNumeric(*b, 4, 1);
    EXPECT_EQ(PixelColours(*b), (std::vector<TColor>{RGB(255, 127, 0), RGB(255, 127, 0), clWhite, clWhite}));
}

TEST(Mirror, ReversesColumnsOrRowsAndTwiceGivesTheStartBack) {
    constexpr int w = 5, h = 3;  // odd: the middle column and row stay
    const std::vector<TColor> colours = RandomColours(w * h, 8);
    for (TPixelFormat format : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfDevice}) {
        auto b = MakeBitmap(w, h, format, colours);
        const std::vector<TColor> before = PixelColours(*b);
        std::vector<TColor> leftRight, topBottom;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                leftRight.push_back(before[y * w + (w - 1 - x)]);
                topBottom.push_back(before[(h - 1 - y) * w + x]);
            }
        MirrorLeftRight(*b);
        EXPECT_EQ(PixelColours(*b), leftRight) << format;
        MirrorLeftRight(*b);
        EXPECT_EQ(PixelColours(*b), before) << format;
        MirrorTopBottom(*b);
        EXPECT_EQ(PixelColours(*b), topBottom) << format;
        MirrorTopBottom(*b);
        EXPECT_EQ(PixelColours(*b), before) << format;
        EXPECT_EQ(b->PixelFormat(), format);
    }
    const std::vector<TColor> column = RandomColours(4, 9);
    auto narrow = MakeBitmap(1, 4, pf24bit, column);
    MirrorLeftRight(*narrow);
    EXPECT_EQ(PixelColours(*narrow), column);
}

TEST(EditOperations, EmptyImage) {
    const std::function<void(TBitmap&)> keepEmpty[] = {
        [](TBitmap& b) { ResizeByRatio(b, 2.0); },
        [](TBitmap& b) { ResizeByRatio(b, 0.5); },
        [](TBitmap& b) { ReduceTo256Colours(b); },
        [](TBitmap& b) { ReduceTo16Colours(b); },
        [](TBitmap& b) { ReduceToMonochrome(b); },
        [](TBitmap& b) { AddMargin(b, TMarginSide::Top, 5); },
        [](TBitmap& b) { AddMargin(b, TMarginSide::Bottom, 5); },
        [](TBitmap& b) { AddMargin(b, TMarginSide::Right, 5); },
        [](TBitmap& b) { AddMargin(b, TMarginSide::Left, 5); },
        [](TBitmap& b) { InvertColours(b); },
        [](TBitmap& b) { MirrorLeftRight(b); },
        [](TBitmap& b) { MirrorTopBottom(b); },
    };
    for (size_t i = 0; i < std::size(keepEmpty); ++i) {
        TBitmap b;
        keepEmpty[i](b);
        EXPECT_TRUE(b.Empty()) << i;
    }
    TBitmap numeric;
    ResizeNumeric(numeric, 10, 10);
    EXPECT_EQ(PixelColours(numeric), std::vector<TColor>(100, clWhite));
    TBitmap all;
    AddMargin(all, TMarginSide::All, 5);
    EXPECT_EQ(all.Width(), 10);
    EXPECT_EQ(PixelColours(all), std::vector<TColor>(100, clWhite));
}

TEST(EditOperations, RefusalsAndFailuresLeaveTheImageAsItWas) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    const struct {
        const char* name;
        std::function<void(TBitmap&)> command;
        const char* message;
    } cases[] = {
        {"numeric width 0", [](TBitmap& b) { ResizeNumeric(b, 0, 3); }, msg::SizeNotPositive},
        {"numeric negative height", [](TBitmap& b) { ResizeNumeric(b, 4, -1); }, msg::SizeNotPositive},
        {"ratio 0", [](TBitmap& b) { ResizeByRatio(b, 0.0); }, msg::SizeNotPositive},
        {"ratio rounding to 0", [](TBitmap& b) { ResizeByRatio(b, 0.1); }, msg::SizeNotPositive},
        {"ratio negative", [](TBitmap& b) { ResizeByRatio(b, -1.0); }, msg::SizeNotPositive},
        {"ratio far below", [](TBitmap& b) { ResizeByRatio(b, -1e10); }, msg::SizeNotPositive},
        {"ratio beyond 32 bits", [](TBitmap& b) { ResizeByRatio(b, 1e10); }, msg::SizeTooLarge},
        {"bottom crops all", [](TBitmap& b) { AddMargin(b, TMarginSide::Bottom, -3); }, msg::SizeNotPositive},
        {"left crops past 0", [](TBitmap& b) { AddMargin(b, TMarginSide::Left, -9); }, msg::SizeNotPositive},
        {"all crops all", [](TBitmap& b) { AddMargin(b, TMarginSide::All, -2); }, msg::SizeNotPositive},
        {"right beyond 32 bits", [](TBitmap& b) { AddMargin(b, TMarginSide::Right, kMax); }, msg::SizeTooLarge},
        // The width grows, then the height cannot.
        {"numeric out of memory", [](TBitmap& b) { ResizeNumeric(b, 40000, 40000); }, msg::OutOfResources},
        // Top and bottom margins succeed, the right one cannot.
        {"all out of memory", [](TBitmap& b) { AddMargin(b, TMarginSide::All, 30000); }, msg::OutOfResources},
    };
    const std::vector<TColor> colours = RandomColours(12, 10);
    for (const auto& c : cases) {
        auto b = MakeBitmap(4, 3, pf24bit, colours);
        try {
            c.command(*b);
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.message) << c.name;
        }
        EXPECT_EQ(b->Width(), 4) << c.name;
        EXPECT_EQ(b->Height(), 3) << c.name;
        EXPECT_EQ(PixelColours(*b), colours) << c.name;
    }
}

}  // namespace
