#include "crop.h"

#include <gtest/gtest.h>

#include <climits>

#include "bitmap.h"
#include "exceptions.h"
#include "memory_limit.h"
#include "store_layouts.h"
#include "stream.h"
#include "test_support.h"

namespace {

std::string Describe(const TRect& r) {
    return std::to_string(r.Left) + "," + std::to_string(r.Top) + " - " + std::to_string(r.Right) + "," +
           std::to_string(r.Bottom);
}

TEST(CropTo, EveryLayoutKeepsThePixelsOfTheRectangleClippedToTheImage) {
    constexpr int w = 23, h = 7;
    // Left edges at every offset within a byte of 1, 2 and 4-bit pixels,
    // right edges within a byte and at the image's end, single rows and
    // columns, and rectangles that reach past the image.
    std::vector<TRect> rects = {{0, 0, 1, 1},
                                {5, 2, 6, 7},
                                {0, 3, 23, 4},
                                {1, 0, 23, 7},
                                {-5, -5, 4, 3},
                                {17, 3, 100, 100},
                                {INT_MIN, 1, INT_MAX, 6},
                                {22, 6, 23, 7}};
    for (int left = 0; left < 9; ++left)
        rects.push_back({left, 1, left + 11, 5});
    for (const TLayoutCase& kind : EveryLayout())
        for (const TRect& rect : rects) {
            const std::string label = std::string(kind.name) + " " + Describe(rect);
            auto image = RandomImage(kind.layout, w, h, 3);
            const TPixelStore before = image->Store();
            CropTo(*image, rect);
            const int left = std::max(rect.Left, 0), top = std::max(rect.Top, 0);
            const TPixelStore& after = image->Store();
            ASSERT_EQ(after.Width(), std::min(rect.Right, w) - left) << label;
            ASSERT_EQ(after.Height(), std::min(rect.Bottom, h) - top) << label;
            int wrong = 0;
            for (int y = 0; y < after.Height(); ++y)
                for (int x = 0; x < after.Width(); ++x)
                    wrong += ValueAt(after, x, y) != ValueAt(before, left + x, top + y);
            EXPECT_EQ(wrong, 0) << label;
            EXPECT_TRUE(PaddingIsZero(after)) << label;
            ExpectSameLayoutApartFromSize(after.Layout(), kind.layout, label);
        }
}

TEST(CropTo, ARectangleWithoutPixelsOfTheImageIsRefusedAndChangesNothing) {
    const TRect rects[] = {
        {10, 0, 20, 5},  // right of the image
        {0, 5, 10, 9},   // below it
        {-4, -4, 0, 3},  // left of it
        {2, 1, 2, 4},    // no columns
        {3, 4, 1, 2},    // edges the wrong way round
        {INT_MIN, INT_MIN, INT_MIN + 1, 0},
    };
    for (const TRect& rect : rects) {
        auto image = RandomImage(FormatLayout(pf4bit, 0, 0), 10, 5, 4);
        const std::vector<uint32_t> before = StoreValues(image->Store());
        try {
            CropTo(*image, rect);
            ADD_FAILURE() << Describe(rect) << " was accepted";
        } catch (const EInvalidGraphicOperation& e) {
            EXPECT_EQ(e.Message(), msg::CropOutsideImage) << Describe(rect);
        }
        EXPECT_EQ(image->Width(), 10);
        EXPECT_EQ(StoreValues(image->Store()), before) << Describe(rect);
    }
    TBitmap empty;
    EXPECT_THROW(CropTo(empty, {0, 0, 5, 5}), EInvalidGraphicOperation);
}

TEST(CropTo, FilesKeepTheirPixelFormatTableAndResolution) {
    for (const char* name : {"bmpsuite/g/pal8rle.bmp", "bmpsuite/g/pal4rle.bmp", "bmpsuite/g/pal1.bmp",
                             "bmpsuite/g/pal4.bmp", "bmpsuite/g/pal8.bmp", "bmpsuite/g/rgb16-565.bmp"}) {
        const std::vector<uint8_t> original = ReadBytes(TestData(name));
        TBitmap image;
        TMemoryStream in(original);
        image.LoadFromStream(in);
        const std::vector<TColor> before = PixelColours(image);
        const int w = image.Width();
        const TPixelFormat format = image.PixelFormat();
        const TColorTable palette = image.Palette();

        // The whole image: nothing changes, a kept RLE file included.
        CropTo(image, {-1, -1, w + 1, image.Height() + 1});
        TMemoryStream whole;
        image.SaveToStream(whole);
        EXPECT_EQ(whole.TakeBytes(), original) << name;

        CropTo(image, {3, 5, 3 + 29, 5 + 20});
        ASSERT_EQ(image.Width(), 29) << name;
        ASSERT_EQ(image.Height(), 20) << name;
        std::vector<TColor> expected;
        for (int y = 5; y < 25; ++y)
            for (int x = 3; x < 32; ++x)
                expected.push_back(before[static_cast<size_t>(y) * w + x]);
        EXPECT_EQ(PixelColours(image), expected) << name;
        EXPECT_EQ(image.PixelFormat(), format) << name;
        EXPECT_EQ(image.Palette(), palette) << name;
        // Written from the pixels now, with the file's resolution.
        TMemoryStream out;
        image.SaveToStream(out);
        const std::vector<uint8_t> cropped = out.TakeBytes();
        EXPECT_NE(cropped[30], 1) << name;
        EXPECT_NE(cropped[30], 2) << name;
        EXPECT_TRUE(std::equal(original.begin() + 38, original.begin() + 46, cropped.begin() + 38)) << name;
    }
}

TEST(CropTo, RunningOutOfMemoryLeavesTheImageAsItWas) {
#ifdef PELKO_ADDRESS_SANITIZER
    GTEST_SKIP() << "an address space limit cannot be tried under AddressSanitizer";
#else
    auto photo = RandomImage(FormatLayout(pf24bit, 0, 0), 2000, 1500, 5);
    ExpectOutOfResourcesLeavesImage(
        *photo,
        [](TBitmap& b) {
            CropTo(b, {1, 1, 2000, 1500});
        },
        size_t{4} << 20, "24-bit");
#endif
}

}  // namespace
