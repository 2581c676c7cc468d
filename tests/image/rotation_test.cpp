/*
 * Checks the three turns against simple models. Random images of every layout and size are turned,
 * and each stored value is compared with the one a coordinate formula picks from an untouched
 * copy. Compositions of turns are compared with each other on twin images made from one seed. Real
 * BMP files are turned by colour and saved to check their format, palette, resolution fields and
 * that no RLE coding is kept. Empty images and an address-space limit close it.
 */
#include "rotation.h"

#include <gtest/gtest.h>

#include <functional>

#include "bitmap.h"
#include "memory_limit.h"
#include "store_layouts.h"
#include "stream.h"
#include "test_support.h"

namespace {

struct TSize {
    int width, height;
};

// Odd sizes, sizes that end within a byte at 1, 2 and 4 bits, exact blocks
// and tiles, and sizes that run over the 64-pixel tiles by a block and a bit.
constexpr TSize kSizes[] = {{1, 1},  {1, 13}, {13, 1},  {7, 5},   {9, 17},   {8, 8},
                            {16, 3}, {3, 16}, {64, 64}, {67, 45}, {131, 70}, {200, 9}};

struct TTurnCase {
    const char* name;
    void (*turn)(TBitmap&);
    // Where new pixel (x, y) comes from in an old image of w x h.
    std::function<std::pair<int, int>(int x, int y, int w, int h)> source;
    // Quarter turns exchange width and height; the half turn keeps them.
    bool sidesSwap;
};

const TTurnCase kTurns[] = {
    {"right 90", RotateRight90,
     [](int x, int y, int, int h) {
         // Right is clockwise: for an old image 3 wide and 2 high, new (0, 0) comes from old (0,
         // 1), its bottom-left corner.
         return std::pair{y, h - 1 - x};
     },
     true},
    {"left 90", RotateLeft90,
     [](int x, int y, int w, int) {
         // Left is anticlockwise: new (0, 0) comes from old (w - 1, 0), the top-right corner.
         return std::pair{w - 1 - y, x};
     },
     true},
    {"180", Rotate180,
     [](int x, int y, int w, int h) {
         return std::pair{w - 1 - x, h - 1 - y};
     },
     false},
};

TEST(Rotation, EveryLayoutAndSizeMovesEachStoredValueAsThePlainModelSays) {
    for (const TLayoutCase& kind : EveryLayout())
        for (const TSize& size : kSizes)
            for (const TTurnCase& turn : kTurns) {
                const std::string label = std::string(kind.name) + " " + std::to_string(size.width) + "x" +
                                          std::to_string(size.height) + " " + turn.name;
                auto image = RandomImage(kind.layout, size.width, size.height, 7);
                // Held by value, so it still has the old pixels once the turn has changed the
                // image.
                const TPixelStore before = image->Store();
                turn.turn(*image);
                const TPixelStore& after = image->Store();
                ASSERT_EQ(after.Width(), turn.sidesSwap ? size.height : size.width) << label;
                ASSERT_EQ(after.Height(), turn.sidesSwap ? size.width : size.height) << label;
                int wrong = 0;
                for (int y = 0; y < after.Height(); ++y)
                    for (int x = 0; x < after.Width(); ++x) {
                        // The model is given the old size, since after already has its sides
                        // swapped.
                        const auto [sx, sy] = turn.source(x, y, size.width, size.height);
                        wrong += ValueAt(after, x, y) != ValueAt(before, sx, sy);
                    }
                EXPECT_EQ(wrong, 0) << label;
                EXPECT_TRUE(PaddingIsZero(after)) << label;
                // Bit count, device flag, masks and palette must come through the turn untouched;
                // only width and height may change.
                ExpectSameLayoutApartFromSize(after.Layout(), kind.layout, label);
            }
}

TEST(Rotation, TurnsComposeAsQuarterTurnsDo) {
    const struct {
        const char* name;
        std::function<void(TBitmap&)> steps;
        std::function<void(TBitmap&)> same;
    } identities[] = {
        {"right four times is no turn",
         [](TBitmap& b) {
             for (int i = 0; i < 4; ++i)
                 RotateRight90(b);
         },
         [](TBitmap&) {}},
        {"right then left is no turn",
         [](TBitmap& b) {
             RotateRight90(b);
             RotateLeft90(b);
         },
         [](TBitmap&) {}},
        {"left then right is no turn",
         [](TBitmap& b) {
             RotateLeft90(b);
             RotateRight90(b);
         },
         [](TBitmap&) {}},
        {"right twice is 180",
         [](TBitmap& b) {
             RotateRight90(b);
             RotateRight90(b);
         },
         Rotate180},
        {"left three times is right once",
         [](TBitmap& b) {
             for (int i = 0; i < 3; ++i)
                 RotateLeft90(b);
         },
         RotateRight90},
        {"180 twice is no turn",
         [](TBitmap& b) {
             Rotate180(b);
             Rotate180(b);
         },
         [](TBitmap&) {}},
    };
    for (const TLayoutCase& kind : EveryLayout())
        for (const TSize& size : {TSize{9, 17}, TSize{131, 70}})
            for (const auto& identity : identities) {
                const std::string label = std::string(kind.name) + " " + std::to_string(size.width) + "x" +
                                          std::to_string(size.height) + ": " + identity.name;
                // Both images come from seed 8, so they start equal and only the turns applied
                // differ.
                auto a = RandomImage(kind.layout, size.width, size.height, 8);
                auto b = RandomImage(kind.layout, size.width, size.height, 8);
                identity.steps(*a);
                identity.same(*b);
                // Values are compared as one row-by-row list, so equal lists of different widths
                // would also match; the width check rules that out.
                ASSERT_EQ(a->Width(), b->Width()) << label;
                EXPECT_EQ(StoreValues(a->Store()), StoreValues(b->Store())) << label;
            }
}

std::vector<uint8_t> SavedBytes(TBitmap& image) {
    TMemoryStream out;
    image.SaveToStream(out);
    return out.TakeBytes();
}

// Reads a little-endian 32-bit field. The top byte is widened to uint32_t first, since shifting a
// promoted int by 24 can reach its sign bit.
uint32_t FileField(const std::vector<uint8_t>& file, size_t offset) {
    return file.at(offset) | file.at(offset + 1) << 8 | file.at(offset + 2) << 16 | uint32_t{file.at(offset + 3)} << 24;
}

TEST(Rotation, FilesTurnByColourAndKeptRleBytesAreDropped) {
    for (const char* name : {"bmpsuite/g/pal8rle.bmp", "bmpsuite/g/pal4rle.bmp", "bmpsuite/g/pal1.bmp",
                             "bmpsuite/g/rgb16-565.bmp", "bmpsuite/g/rgb32bf.bmp"}) {
        TBitmap image;
        image.LoadFromFile(TestData(name));
        const std::vector<TColor> before = PixelColours(image);
        const int w = image.Width(), h = image.Height();
        const TPixelFormat format = image.PixelFormat();
        const TColorTable palette = image.Palette();
        RotateLeft90(image);
        ASSERT_EQ(image.Width(), h) << name;
        int wrong = 0;
        for (int y = 0; y < w; ++y)
            for (int x = 0; x < h; ++x)
                wrong += image.Pixels(x, y) != before[static_cast<size_t>(x) * w + (w - 1 - y)];
        EXPECT_EQ(wrong, 0) << name;
        EXPECT_EQ(image.PixelFormat(), format) << name;
        EXPECT_EQ(image.Palette(), palette) << name;
        // Written anew from the pixels: no RLE compression (1 or 2) is left.
        const std::vector<uint8_t> turned = SavedBytes(image);
        // Offset 30 is the compression field of the BMP info header.
        EXPECT_NE(FileField(turned, 30), 1u) << name;
        EXPECT_NE(FileField(turned, 30), 2u) << name;
        // Turning back must restore every colour, so nothing was lost when the pixels were written
        // anew.
        RotateRight90(image);
        EXPECT_EQ(PixelColours(image), before) << name;
    }
}

TEST(Rotation, TheResolutionOfTheFileTurnsWithThePicture) {
    // Offsets 38 and 42 of the BMP info header hold the horizontal and vertical pixels per metre.
    std::vector<uint8_t> file = ReadBytes(TestData("bmpsuite/g/rgb24.bmp"));
    const auto setField = [&](size_t offset, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            file[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    setField(38, 2835);  // 72 dpi across
    setField(42, 5669);  // 144 dpi down
    TBitmap image;
    TMemoryStream in(file);
    image.LoadFromStream(in);
    const struct {
        void (*turn)(TBitmap&);
        uint32_t across, down;
    } steps[] = {{RotateRight90, 5669, 2835}, {Rotate180, 5669, 2835}, {RotateLeft90, 2835, 5669}};
    for (const auto& step : steps) {
        step.turn(image);
        const std::vector<uint8_t> saved = SavedBytes(image);
        EXPECT_EQ(FileField(saved, 38), step.across);
        EXPECT_EQ(FileField(saved, 42), step.down);
    }
}

TEST(Rotation, EmptyImagesStayEmpty) {
    // A default bitmap has no pixels, and each turn must leave it so.
    for (void (*turn)(TBitmap&) : {RotateRight90, RotateLeft90, Rotate180}) {
        TBitmap image;
        turn(image);
        EXPECT_TRUE(image.Empty());
        EXPECT_EQ(image.Width(), 0);
    }
}

TEST(Rotation, RunningOutOfMemoryLeavesTheImageAsItWas) {
#ifdef PELKO_ADDRESS_SANITIZER
    GTEST_SKIP() << "an address space limit cannot be tried under AddressSanitizer";
#else
    // 9 MB of 24-bit pixels; and a 1-bit image of 1 MB whose turned rows of
    // 8 pixels take 4 bytes each.
    auto photo = RandomImage(FormatLayout(pf24bit, 0, 0), 2000, 1500, 9);
    auto line = RandomImage(FormatLayout(pf1bit, 0, 0), 1 << 20, 8, 9);
    for (void (*turn)(TBitmap&) : {RotateRight90, RotateLeft90}) {
        // Each limit is below what the turned copy needs. The photo takes 2000 x 1500 x 3 = 9 MB
        // against 4 MiB. The 1-bit line turns into 1,048,576 rows of 4 bytes, 4 MiB, against 2
        // MiB.
        ExpectOutOfResourcesLeavesImage(*photo, turn, size_t{4} << 20, "24-bit");
        ExpectOutOfResourcesLeavesImage(*line, turn, size_t{2} << 20, "1-bit");
    }
#endif
}

}  // namespace
