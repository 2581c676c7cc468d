// The BMP suite: every good file opens with the pixels of its reference
// rendering (decoded by libpng); bad files are refused cleanly or opened
// safely.
#include <gtest/gtest.h>

#include <filesystem>

#include "bitmap.h"
#include "exceptions.h"
#include "reference_png.h"
#include "test_support.h"

namespace {

// One good suite file: its BMP, the PNG that shows its intended pixels, and the pixel format the
// reader must report for it.
struct GoodFile {
    const char* bmp;
    const char* reference;
    TPixelFormat format;
};

// Files encoding the same picture share a reference. RLE files come back as the device format, and
// some bit-field files come back as the custom format.
const GoodFile kGoodFiles[] = {
    {"pal1.bmp", "pal1.png", pf1bit},         {"pal1wb.bmp", "pal1.png", pf1bit},
    {"pal1bg.bmp", "pal1bg.png", pf1bit},     {"pal4.bmp", "pal4.png", pf4bit},
    {"pal4rle.bmp", "pal4.png", pfDevice},    {"pal8-0.bmp", "pal8.png", pf8bit},
    {"pal8.bmp", "pal8.png", pf8bit},         {"pal8os2.bmp", "pal8.png", pf8bit},
    {"pal8rle.bmp", "pal8.png", pfDevice},    {"pal8topdown.bmp", "pal8.png", pf8bit},
    {"pal8v4.bmp", "pal8.png", pf8bit},       {"pal8gs.bmp", "pal8gs.png", pf8bit},
    {"pal8w124.bmp", "pal8w124.png", pf8bit}, {"pal8w125.bmp", "pal8w125.png", pf8bit},
    {"pal8w126.bmp", "pal8w126.png", pf8bit}, {"rgb16-565.bmp", "rgb16-565.png", pf16bit},
    {"rgb16.bmp", "rgb16.png", pf15bit},      {"rgb16bfdef.bmp", "rgb16.png", pfCustom},
    {"rgb24.bmp", "rgb24.png", pf24bit},      {"rgb24pal.bmp", "rgb24.png", pf24bit},
    {"rgb32bf.bmp", "rgb24.png", pfCustom},   {"rgb32bfdef.bmp", "rgb24.png", pfCustom},
};

// Lets gtest name a failing parameter by its BMP file instead of dumping the struct's bytes.
void PrintTo(const GoodFile& file, std::ostream* out) { *out << file.bmp; }

class GoodBmp : public testing::TestWithParam<GoodFile> {};

TEST_P(GoodBmp, OpensWithReferencePixels) {
    const GoodFile& file = GetParam();
    TBitmap bitmap;
    bitmap.LoadFromFile(TestData(std::string("bmpsuite/g/") + file.bmp));
    EXPECT_EQ(bitmap.PixelFormat(), file.format);
    const ReferenceImage reference =
        DecodePngReferenceFile(TestData(std::string("bmpsuite/reference/") + file.reference));
    ASSERT_EQ(bitmap.Width(), reference.width);
    ASSERT_EQ(bitmap.Height(), reference.height);
    // The post-increment counts every mismatch but reports only the first three, at counts 0, 1
    // and 2.
    int wrong = 0;
    for (int y = 0; y < reference.height; ++y)
        for (int x = 0; x < reference.width; ++x) {
            const TColor expected = RGB(reference.R(x, y), reference.G(x, y), reference.B(x, y));
            if (bitmap.Pixels(x, y) != expected && wrong++ < 3)
                ADD_FAILURE() << file.bmp << " at " << x << "," << y << ": " << std::hex << bitmap.Pixels(x, y)
                              << " != " << expected;
        }
    EXPECT_EQ(wrong, 0);
}

// gtest names allow only letters, digits and underscores, so "pal8-0.bmp" becomes "pal8_0_bmp".
INSTANTIATE_TEST_SUITE_P(Suite, GoodBmp, testing::ValuesIn(kGoodFiles), [](const auto& info) {
    std::string name = info.param.bmp;
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

// Every other file of the suite is either refused with one of the reader's
// errors or opens into an image whose every pixel can be read and written back.
TEST(BmpSuite, QuestionableAndBadFilesNeverCrash) {
    // Only EInvalidGraphic and EReadError count as refusals; any other exception escapes and fails
    // the test.
    int refused = 0, opened = 0;
    for (const char* folder : {"bmpsuite/q", "bmpsuite/b", "bmpsuite/x"}) {
        for (const auto& entry : std::filesystem::directory_iterator(TestData(folder))) {
            if (entry.path().extension() != ".bmp") continue;
            TBitmap bitmap;
            try {
                bitmap.LoadFromFile(entry.path().string());
            } catch (const EInvalidGraphic&) {
                ++refused;
                continue;
            } catch (const EReadError&) {
                ++refused;
                continue;
            }
            ++opened;
            // The XOR reads every pixel, so a bad read inside the image shows up here; the sum
            // itself is discarded.
            TColor sum = 0;
            for (int y = 0; y < bitmap.Height(); ++y)
                for (int x = 0; x < bitmap.Width(); ++x)
                    sum ^= bitmap.Pixels(x, y);
            (void)sum;
            // Whatever opened must survive the writer and the reader again with identical colours.
            TempDir dir;
            bitmap.SaveToFile(dir.File("copy.bmp"));
            TBitmap again;
            again.LoadFromFile(dir.File("copy.bmp"));
            EXPECT_EQ(PixelColours(again), PixelColours(bitmap)) << entry.path();
        }
    }
    // Lower bounds keep an empty or absent folder from passing without loading anything.
    EXPECT_GT(refused, 5);
    EXPECT_GT(opened, 20);
}

TEST(BmpSuite, ClearlyBadFilesAreRefused) {
    const char* refusedFiles[] = {"badbitcount.bmp", "badplanes.bmp", "badpalettesize.bmp", "reallybig.bmp",
                                  "rletopdown.bmp"};
    for (const char* name : refusedFiles) {
        TBitmap bitmap;
        EXPECT_ANY_THROW(bitmap.LoadFromFile(TestData(std::string("bmpsuite/b/") + name))) << name;
        // A refused load leaves the image empty, with no partial pixels.
        EXPECT_TRUE(bitmap.Empty());
    }
}

TEST(BmpSuite, RleSkippedPixelsAreWhite) {
    TBitmap bitmap;
    bitmap.LoadFromFile(TestData("bmpsuite/q/pal8rletrns.bmp"));
    const ReferenceImage reference = DecodePngReferenceFile(TestData("bmpsuite/reference/pal8rletrns-b.png"));
    const ReferenceImage defined = DecodePngReferenceFile(TestData("bmpsuite/reference/pal8rletrns.png"));
    int skipped = 0;
    for (int y = 0; y < reference.height; ++y)
        for (int x = 0; x < reference.width; ++x) {
            // Pixels with alpha 0 in the first reference are the ones the RLE data skips; they
            // must read white, and every other pixel must match the second reference.
            if (defined.A(x, y) == 0) {
                ++skipped;
                EXPECT_EQ(bitmap.Pixels(x, y), clWhite);
            } else {
                EXPECT_EQ(bitmap.Pixels(x, y), RGB(reference.R(x, y), reference.G(x, y), reference.B(x, y)));
            }
        }
    // At least 101 pixels must be skipped, so the white check really runs.
    EXPECT_GT(skipped, 100);
}

}  // namespace
