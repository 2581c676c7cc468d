// Images written in the fewest bits that keep their colours: the colour type
// and depth chosen, and libpng's decoding, which must give every colour back.
#include <gtest/gtest.h>

#include <sstream>

#include "png_chunks.h"
#include "png_image.h"
#include "reference_png.h"
#include "test_support.h"

namespace {

// As pelkoconv writes by default.
std::vector<uint8_t> WriteExact(TBitmap& bitmap, bool interlaced) {
    TPngImage png;
    png.ExternalBitmap = &bitmap;
    png.ExactColourType = true;
    png.Strategy = kStrategyByContent;
    png.FilterType = 0;
    png.EntropyScore = true;
    png.Interlaced = interlaced;
    TMemoryStream out;
    png.SaveToStream(out);
    return out.TakeBytes();
}

// Every colour libpng decodes, row by row, as PixelColours gives a bitmap's.
std::vector<TColor> DecodedColours(const ReferenceImage& image) {
    std::vector<TColor> colours;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            colours.push_back(RGB(image.R(x, y), image.G(x, y), image.B(x, y)));
    return colours;
}

// Distinct colours, none of them grey.
std::vector<TColor> Colours(int count) {
    std::vector<TColor> colours;
    for (int i = 0; i < count; ++i)
        colours.push_back(RGB(static_cast<uint8_t>(i), static_cast<uint8_t>((i >> 8) * 60 + 3), 90));
    return colours;
}

std::vector<TColor> Greys(std::vector<int> levels) {
    std::vector<TColor> colours;
    for (const int level : levels)
        colours.push_back(RGB(level, level, level));
    return colours;
}

std::vector<TColor> GreyRamp(int count, int step) {
    std::vector<int> levels;
    for (int i = 0; i < count; ++i)
        levels.push_back(i * step);
    return Greys(levels);
}

// 37 x 9 pixels, the colours in turn: every colour shows, rows end within a
// byte at every depth, and every interlace pass has pixels.
constexpr int kWidth = 37, kHeight = 9;
std::unique_ptr<TBitmap> Fixture(const std::vector<TColor>& colours, TPixelFormat format = pf24bit) {
    std::vector<TColor> pixels;
    for (int i = 0; i < kWidth * kHeight; ++i)
        pixels.push_back(colours[static_cast<size_t>(i) % colours.size()]);
    return MakeBitmap(kWidth, kHeight, format, pixels);
}

TEST(PngExactColours, TheFewestBitsThatKeepEveryColour) {
    const struct {
        const char* name;
        std::vector<TColor> colours;
        uint8_t depth, colourType;  // colour type 0 grey, 2 RGB, 3 palette
    } cases[] = {
        {"one colour", Colours(1), 1, 3},
        {"one grey off the 1-bit levels", Greys({128}), 1, 3},
        {"black and white", Greys({0, 255}), 1, 0},
        {"two colours", Colours(2), 1, 3},
        {"three colours", Colours(3), 2, 3},
        {"four greys of 2 bits", Greys({0, 85, 170, 255}), 2, 0},
        {"three greys off the 2-bit levels", Greys({0, 128, 255}), 2, 3},
        {"four greys, one off the 2-bit levels", Greys({0, 86, 170, 255}), 2, 3},
        {"sixteen colours", Colours(16), 4, 3},
        {"five greys of 4 bits", GreyRamp(5, 17), 4, 0},
        {"sixteen greys of 4 bits", GreyRamp(16, 17), 4, 0},
        {"sixteen greys off the 4-bit levels", GreyRamp(16, 16), 4, 3},
        {"seventeen colours", Colours(17), 8, 3},
        {"seventeen greys", GreyRamp(17, 15), 8, 0},
        {"256 colours", Colours(256), 8, 3},
        {"256 greys", GreyRamp(256, 1), 8, 0},
        {"257 colours", Colours(257), 8, 2},
    };
    TempDir dir;
    std::vector<std::string> files;
    for (const auto& c : cases)
        for (const bool interlaced : {false, true}) {
            const std::string label = std::string(c.name) + (interlaced ? ", interlaced" : "");
            const auto bitmap = Fixture(c.colours);
            const std::vector<uint8_t> file = WriteExact(*bitmap, interlaced);
            const std::vector<Chunk> chunks = ParseChunks(file);
            const std::vector<uint8_t> header = OnlyChunk(chunks, "IHDR");
            ASSERT_EQ(header.size(), 13u) << label;
            EXPECT_EQ(header[8], c.depth) << label;
            EXPECT_EQ(header[9], c.colourType) << label;
            // A palette of the image's colours alone.
            if (c.colourType == 3) {
                EXPECT_EQ(OnlyChunk(chunks, "PLTE").size(), 3 * c.colours.size()) << label;
            } else {
                EXPECT_FALSE(HasChunk(chunks, "PLTE")) << label;
            }
            EXPECT_EQ(DecodedColours(DecodePngReference(file)), PixelColours(*bitmap)) << label;
            files.push_back(dir.File(std::to_string(files.size()) + ".png"));
            WriteBytes(files.back(), file);
        }
    std::vector<std::string> pngcheck = {"pngcheck", "-q"};
    pngcheck.insert(pngcheck.end(), files.begin(), files.end());
    const CommandResult checked = RunCommand(pngcheck);
    EXPECT_EQ(checked.exitCode, 0) << checked.output;
}

// Palette and 1-bit sources are counted by the colours their pixels show,
// not by the table they carry; a transparent colour keeps the image's type,
// since a palette of the exact colours need not hold it.
TEST(PngExactColours, SourcesOfEveryKind) {
    const auto halftone = Fixture({clBlack, clWhite, RGB(255, 0, 0)}, pf8bit);
    ASSERT_EQ(halftone->Palette().size(), 256u);
    const auto blackWhite = Fixture({clBlack, clWhite}, pf1bit);
    const auto device = Fixture(Colours(3), pfDevice);
    const auto transparent = Fixture(Colours(3));
    transparent->SetTransparent(true);
    transparent->SetTransparentColor(Colours(3)[1]);
    const struct {
        const char* name;
        TBitmap& bitmap;
        uint8_t depth, colourType;
    } cases[] = {
        {"8-bit halftone source of three colours", *halftone, 2, 3},
        {"1-bit source", *blackWhite, 1, 0},
        {"device image", *device, 2, 3},
        {"transparent colour", *transparent, 8, 2},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> file = WriteExact(c.bitmap, false);
        const std::vector<uint8_t> header = OnlyChunk(ParseChunks(file), "IHDR");
        ASSERT_EQ(header.size(), 13u) << c.name;
        EXPECT_EQ(header[8], c.depth) << c.name;
        EXPECT_EQ(header[9], c.colourType) << c.name;
        EXPECT_EQ(DecodedColours(DecodePngReferenceExact(file)), PixelColours(c.bitmap)) << c.name;
    }
}

// Every conformance image and every real file our reader opens comes back
// from libpng with exactly the colours we read.
TEST(PngExactColours, EveryTestFileKeepsItsColours) {
    int written = 0;
    for (const char* folder : {"pngsuite", "real"})
        for (const std::string& path : PngFiles(folder)) {
            TPngImage source;
            try {
                source.LoadFromFile(path);
            } catch (const EInvalidGraphic&) {
                continue;  // the broken files of the suite
            }
            if (source.Bitmap().Empty()) continue;
            const std::vector<uint8_t> file = WriteExact(source.Bitmap(), false);
            EXPECT_EQ(DecodedColours(DecodePngReference(file)), PixelColours(source.Bitmap())) << path;
            ++written;
        }
    EXPECT_GT(written, 130);
}

}  // namespace
