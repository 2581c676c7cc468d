// Photos open the way they were taken: files whose EXIF orientation
// ImageMagick wrote, read as the window and pelkoconv read them, against
// ImageMagick's own turning of the same pixels (-auto-orient).
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>

#include "bitmap.h"
#include "exif_data.h"
#include "formats.h"
#include "test_support.h"

namespace {

constexpr TReadLimits kDefaultLimits;

struct Picture {
    int width = 0, height = 0;
    std::vector<TColor> colours;
    friend bool operator==(const Picture&, const Picture&) = default;
    friend void PrintTo(const Picture& p, std::ostream* out) { *out << p.width << " x " << p.height; }
};

Picture Loaded(const std::string& path, TImageFormat format, TOrientationRule orientation = TOrientationRule::AsMeant) {
    TBitmap image;
    LoadImageAs(image, path, format, kDefaultLimits, {.orientation = orientation});
    return {image.Width(), image.Height(), PixelColours(image)};
}

Picture OfPnm(const Pnm& pnm) { return {pnm.width, pnm.height, PnmColours(pnm)}; }

// ImageMagick turns what it decodes; where djpeg decodes the same pixels,
// any difference left is in the turning.
Picture UprightReference(const std::string& jpeg) {
    EXPECT_EQ(OfPnm(ConvertToPnm({jpeg})), OfPnm(ParsePnm(RunCommand({"djpeg", "-pnm", jpeg}).output)))
        << "djpeg and ImageMagick decode " << jpeg << " differently";
    return OfPnm(ConvertToPnm({jpeg, "-auto-orient"}));
}

TEST(Orientation, JpegAndPngOpenAsTheirExifOrientationSays) {
    TempDir dir;
    std::set<std::vector<TColor>> shown;
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        const std::string jpeg = OrientedPhoto(dir, orientation);
        const Picture upright = UprightReference(jpeg);
        EXPECT_EQ(upright.width, orientation <= 4 ? 32 : 16);
        shown.insert(upright.colours);
        EXPECT_EQ(Loaded(jpeg, TImageFormat::Jpeg), upright);

        // ImageMagick carries the EXIF data into an eXIf chunk (after the
        // image data) without turning the pixels it stores.
        const std::string png = dir.File("orientation" + std::to_string(orientation) + ".png");
        ASSERT_EQ(RunCommand({"convert", jpeg, png}).exitCode, 0);
        ASSERT_EQ(OfPnm(ConvertToPnm({png})), OfPnm(ConvertToPnm({jpeg})));
        EXPECT_EQ(Loaded(png, TImageFormat::Png), upright);
        EXPECT_EQ(Loaded(png, TImageFormat::Png, TOrientationRule::AsStored), OfPnm(ConvertToPnm({png})));
    }
    // Each orientation shows the photo differently: none went unwritten.
    EXPECT_EQ(shown.size(), 8u);
}

// Where the EXIF data of a file lies, from its TIFF header on: after the
// tag of a JPEG's APP1 segment or the type of a PNG's chunk.
size_t ExifStart(const std::vector<uint8_t>& file, TImageFormat format) {
    const std::string tag = format == TImageFormat::Jpeg ? std::string("Exif\0\0", 6) : std::string("eXIf");
    const auto at = std::search(file.begin(), file.end(), tag.begin(), tag.end());
    EXPECT_NE(at, file.end()) << tag;
    return static_cast<size_t>(at - file.begin()) + tag.size();
}

// The value of the orientation entry ImageMagick writes first in the first
// directory (big-endian: tag 0x0112, type 3, one value).
size_t OrientationEntry(const std::vector<uint8_t>& file, size_t exif) {
    constexpr uint8_t kEntry[] = {0x01, 0x12, 0x00, 0x03};
    const auto at = std::search(file.begin() + static_cast<ptrdiff_t>(exif), file.end(), kEntry, kEntry + 4);
    EXPECT_NE(at, file.end());
    return static_cast<size_t>(at - file.begin());
}

// EXIF data that can't be read, or that says nothing valid, leaves the
// picture as it is stored and never stops it from opening.
TEST(Orientation, BrokenExifOpensAsStored) {
    TempDir dir;
    const std::string jpeg = OrientedPhoto(dir, 6);
    const std::string png = dir.File("orientation6.png");
    ASSERT_EQ(RunCommand({"convert", jpeg, png}).exitCode, 0);
    const struct {
        const char* name;
        TImageFormat format;
        void (*spoil)(std::vector<uint8_t>& file, size_t exif, size_t entry);
    } cases[] = {
        {"orientation 9", TImageFormat::Jpeg, [](auto& f, size_t, size_t e) { f[e + 9] = 9; }},
        {"orientation 0", TImageFormat::Jpeg, [](auto& f, size_t, size_t e) { f[e + 9] = 0; }},
        {"orientation as text", TImageFormat::Jpeg, [](auto& f, size_t, size_t e) { f[e + 3] = 2; }},
        {"no byte order", TImageFormat::Jpeg, [](auto& f, size_t x, size_t) { f[x] = f[x + 1] = 'X'; }},
        {"first directory past the end", TImageFormat::Jpeg,
         [](auto& f, size_t x, size_t) { std::fill_n(f.begin() + static_cast<ptrdiff_t>(x) + 4, 4, 0x7F); }},
        {"entry cut off by the directory's end", TImageFormat::Jpeg, [](auto& f, size_t x, size_t) { f[x + 7] = 80; }},
        {"no byte order", TImageFormat::Png, [](auto& f, size_t x, size_t) { f[x] = f[x + 1] = 'X'; }},
        {"first directory past the end", TImageFormat::Png,
         [](auto& f, size_t x, size_t) { std::fill_n(f.begin() + static_cast<ptrdiff_t>(x) + 4, 4, 0x7F); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(FormatName(c.format)) + ": " + c.name);
        const bool isJpeg = c.format == TImageFormat::Jpeg;
        std::vector<uint8_t> file = ReadBytes(isJpeg ? jpeg : png);
        const size_t exif = ExifStart(file, c.format);
        c.spoil(file, exif, OrientationEntry(file, exif));
        const std::string spoilt = dir.File(isJpeg ? "spoilt.jpg" : "spoilt.png");
        WriteBytes(spoilt, file);
        EXPECT_EQ(Loaded(spoilt, c.format), OfPnm(ConvertToPnm({spoilt})));
    }
    // A real file whose orientation is 0.
    const std::string landscape = TestData("jpeg/Landscape_0.jpg");
    EXPECT_EQ(Loaded(landscape, TImageFormat::Jpeg), OfPnm(ParsePnm(RunCommand({"djpeg", "-pnm", landscape}).output)));
}

// The parser on its own: the numbers 1 to 8 in either byte order, and data
// too short to hold a directory.
TEST(Orientation, ExifNumbersInEitherByteOrder) {
    // TIFF header, one directory of one entry (orientation, SHORT, 1 value), no next directory.
    const auto exif = [](bool littleEndian, uint16_t number) {
        std::vector<uint8_t> big = {
            'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, uint8_t(number >> 8), uint8_t(number),
            0,   0,   0, 0,  0, 0};
        if (!littleEndian) return big;
        std::vector<uint8_t> little = {
            'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, uint8_t(number), uint8_t(number >> 8),
            0,   0,   0,  0, 0, 0};
        return little;
    };
    for (const bool littleEndian : {false, true})
        for (uint16_t number = 0; number <= 9; ++number) {
            const std::vector<uint8_t> data = exif(littleEndian, number);
            const auto expected = number >= 1 && number <= 8 ? number : 1;
            EXPECT_EQ(static_cast<int>(ExifOrientation(data.data(), data.size())), expected)
                << (littleEndian ? "II " : "MM ") << number;
            EXPECT_EQ(ExifOrientation(data.data(), 19), TOrientation::AsStored) << "cut in the entry";
        }
    EXPECT_EQ(ExifOrientation(nullptr, 0), TOrientation::AsStored);
}

}  // namespace
