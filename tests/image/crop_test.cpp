// Cropping against a plain model: every stored value taken from its place,
// in every bit count and at every offset within a byte.
#include <gtest/gtest.h>

#include <random>

#include "bitmap.h"
#include "crop.h"
#include "exceptions.h"
#include "stream.h"
#include "test_support.h"

namespace {

TPixelStore RandomStore(int width, int height, int bitCount, unsigned seed) {
    TPixelLayout layout;
    layout.width = width;
    layout.height = height;
    layout.bitCount = bitCount;
    layout.device = false;
    for (int i = 0; bitCount <= 8 && i < (1 << bitCount); ++i)
        layout.palette.push_back({uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 3)});
    TPixelStore store(std::move(layout));
    std::mt19937 random(seed);
    // Random bytes everywhere, then a clean row end as the store keeps it.
    for (size_t i = 0; i < store.bits.size(); ++i)
        store.bits.data()[i] = static_cast<uint8_t>(random());
    for (int y = 0; y < height; ++y) {
        const size_t bits = static_cast<size_t>(width) * static_cast<size_t>(bitCount);
        uint8_t* row = store.Row(y);
        for (size_t b = bits; b < store.stride * 8; ++b)
            row[b / 8] &= static_cast<uint8_t>(~(0x80u >> (b % 8)));
    }
    return store;
}

// Every stored bit after a row's last pixel is 0, as the store promises.
bool RowEndsAreClean(const TPixelStore& s) {
    const size_t bits = static_cast<size_t>(s.width) * static_cast<size_t>(s.bitCount);
    for (int y = 0; y < s.height; ++y)
        for (size_t b = bits; b < s.stride * 8; ++b)
            if (s.Row(y)[b / 8] & (0x80u >> (b % 8))) return false;
    return true;
}

TEST(Crop, KeepsEveryStoredValueOfTheAreaInEveryBitCount) {
    constexpr int w = 45, h = 7;
    const TRect areas[] = {
        {0, 0, w, h},    {1, 0, 2, 1},  {3, 2, 40, 6},  {5, 1, 45, 7},  {7, 3, 8, 4},
        {8, 0, 17, 7},   {9, 1, 30, 2}, {44, 6, 45, 7}, {-5, -2, 3, 4},  // clipped at the top-left
        {30, 4, 90, 99},                                                 // and at the bottom-right
    };
    for (const int bitCount : {1, 2, 4, 8, 16, 24, 32}) {
        const TPixelStore original = RandomStore(w, h, bitCount, static_cast<unsigned>(bitCount));
        for (const TRect& area : areas) {
            SCOPED_TRACE(testing::Message() << bitCount << " bits, " << area.Left << "," << area.Top << " to "
                                            << area.Right << "," << area.Bottom);
            TBitmap image;
            image.ReplaceStore(original);
            CropTo(image, area);
            const TRect kept{std::max(area.Left, 0), std::max(area.Top, 0), std::min(area.Right, w),
                             std::min(area.Bottom, h)};
            const TPixelStore& cropped = image.Store();
            ASSERT_EQ(cropped.width, kept.Width());
            ASSERT_EQ(cropped.height, kept.Height());
            EXPECT_EQ(cropped.bitCount, bitCount);
            EXPECT_EQ(cropped.palette, original.palette);
            EXPECT_FALSE(cropped.device);
            int wrong = 0;
            for (int y = 0; y < kept.Height(); ++y)
                for (int x = 0; x < kept.Width(); ++x)
                    wrong += GetValue(cropped.Row(y), x, bitCount) !=
                             GetValue(original.Row(kept.Top + y), kept.Left + x, bitCount);
            EXPECT_EQ(wrong, 0);
            EXPECT_TRUE(RowEndsAreClean(cropped));
        }
    }
}

TEST(Crop, AnAreaWithoutPixelsIsRefusedAndChangesNothing) {
    for (const TRect& area : {TRect{10, 0, 20, 3}, TRect{2, 2, 2, 3}, TRect{-4, 0, 0, 3}, TRect{}}) {
        TBitmap image;
        image.ReplaceStore(RandomStore(6, 3, 4, 1));
        const std::vector<TColor> before = PixelColours(image);
        EXPECT_THROW(CropTo(image, area), EInvalidGraphicOperation);
        EXPECT_EQ(PixelColours(image), before);
    }
    TBitmap empty;
    CropTo(empty, {0, 0, 5, 5});  // nothing to cut, nothing refused
    EXPECT_TRUE(empty.Empty());
}

// A BMP file's own settings stay; an RLE file's bytes, which would give the
// old picture back, do not.
TEST(Crop, KeepsTheFormatOfAnRleFileAndWhatItsHeaderSaid) {
    TBitmap image;
    image.LoadFromFile(TestData("bmpsuite/g/pal8rle.bmp"));
    const TPixelFormat format = image.PixelFormat();
    TBitmap whole;
    whole.Assign(&image);
    CropTo(image, {3, 5, 20, 9});
    EXPECT_EQ(image.PixelFormat(), format);
    ASSERT_EQ(image.Width(), 17);
    ASSERT_EQ(image.Height(), 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 17; ++x)
            ASSERT_EQ(image.Pixels(x, y), whole.Pixels(3 + x, 5 + y)) << x << "," << y;
    TMemoryStream saved;
    image.SaveToStream(saved);
    TMemoryStream original;
    whole.SaveToStream(original);
    TBitmap back;
    saved.SetPosition(0);
    back.LoadFromStream(saved);
    EXPECT_EQ(PixelColours(back), PixelColours(image));
    // biXPelsPerMeter and biYPelsPerMeter, as the file had them.
    EXPECT_EQ(std::vector<uint8_t>(saved.Memory() + 38, saved.Memory() + 46),
              std::vector<uint8_t>(original.Memory() + 38, original.Memory() + 46));
}

}  // namespace
