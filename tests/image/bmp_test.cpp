/*
 * Tests of BMP writing and reading at byte level. U32At and U16At decode little-endian header
 * fields, and Saved runs the writer into TReservingStream, checking that it reserved the exact
 * file size once. Refused files must leave the target image unchanged, and pixel data cut short
 * reads as white. RLE and core-header files are written back byte for byte until their pixels
 * change.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "bitmap.h"
#include "exceptions.h"
#include "reference_png.h"
#include "stream.h"
#include "test_support.h"

namespace {

uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
    // The top byte is widened to uint32_t first; as an int, b[at+3] << 24 would overflow for
    // values of 0x80 and above.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}
uint16_t U16At(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }

// A memory stream that remembers the room writers reserved in it.
class TReservingStream : public TMemoryStream {
public:
    // Records every request before passing it on, so Saved can check how many reservations were
    // made and of what size.
    void Reserve(size_t count) override {
        reserved.push_back(count);
        TMemoryStream::Reserve(count);
    }
    std::vector<size_t> reserved;
};

// The file, and that the writer reserved exactly its size once, up front.
std::vector<uint8_t> Saved(TBitmap& bitmap) {
    TReservingStream stream;
    bitmap.SaveToStream(stream);
    std::vector<uint8_t> bytes = stream.TakeBytes();
    // An empty image writes nothing, so there is no reservation to check.
    if (!bytes.empty()) {
        EXPECT_EQ(stream.reserved, std::vector<size_t>{bytes.size()});
    }
    return bytes;
}

void Load(TBitmap& bitmap, const std::vector<uint8_t>& bytes) {
    TMemoryStream stream(bytes);
    bitmap.LoadFromStream(stream);
}

// Header fields sit at 2 (file size), 10 (data offset), 14 (header size), 18/22 (width/height), 26
// (planes), 30 (compression), 34 (data size) and 46 (colours used). For 24-bit 3x2, rows of 9
// bytes pad to 12, giving 54 + 2*12 = 78. For 8-bit 2x2, the offset is 54 + 256*4 = 1078 and the
// size 1078 + 2*4 = 1086. For 16-bit 5x1, three masks move the offset to 66 with compression 3,
// and 10 row bytes pad to 12, giving 78.
TEST(BmpWrite, SizesAndOffsetsOfTheExamples) {
    struct Case {
        TPixelFormat format;
        int width, height;
        size_t fileSize, dataOffset, colorsUsed;
        uint32_t compression;
    } cases[] = {
        {pf24bit, 3, 2, 78, 54, 0, 0}, {pf8bit, 2, 2, 1086, 1078, 256, 0}, {pf16bit, 5, 1, 78, 66, 0, 3},
        {pf1bit, 10, 3, 74, 62, 2, 0}, {pf4bit, 3, 1, 122, 118, 16, 0},    {pf15bit, 1, 1, 58, 54, 0, 0},
        {pf32bit, 1, 1, 58, 54, 0, 0},
    };
    for (const Case& c : cases) {
        TBitmap b;
        b.SetPixelFormat(c.format);
        b.SetSize(c.width, c.height);
        const std::vector<uint8_t> file = Saved(b);
        ASSERT_EQ(file.size(), c.fileSize) << c.format;
        EXPECT_EQ(file[0], 'B');
        EXPECT_EQ(file[1], 'M');
        EXPECT_EQ(U32At(file, 2), c.fileSize);
        EXPECT_EQ(U32At(file, 6), 0u);
        EXPECT_EQ(U32At(file, 10), c.dataOffset);
        EXPECT_EQ(U32At(file, 14), 40u);
        EXPECT_EQ(U32At(file, 18), uint32_t(c.width));
        EXPECT_EQ(U32At(file, 22), uint32_t(c.height));
        EXPECT_EQ(U16At(file, 26), 1);
        EXPECT_EQ(U32At(file, 30), c.compression);
        EXPECT_EQ(U32At(file, 34), c.fileSize - c.dataOffset);
        EXPECT_EQ(U32At(file, 46), c.colorsUsed);
    }
}

// The masks are 5-6-5 red, green, blue. Each 2-byte row pads to 4, so the top (white) row starts
// at 70.
TEST(BmpWrite, SixteenBitMasksAndBottomUpRows) {
    auto b = MakeBitmap(1, 2, pf16bit, {clWhite, clBlack});
    const std::vector<uint8_t> file = Saved(*b);
    EXPECT_EQ(U32At(file, 54), 0xF800u);
    EXPECT_EQ(U32At(file, 58), 0x07E0u);
    EXPECT_EQ(U32At(file, 62), 0x001Fu);
    EXPECT_EQ(U16At(file, 66), 0x0000);  // bottom row (black) first
    EXPECT_EQ(U16At(file, 70), 0xFFFF);
}

// Rows of 10 bits pad to 4 bytes, so the file is 62 + 3*4 = 74 bytes. The top row is written last
// at 62 + 2*4, and its high bit is x=0.
TEST(BmpWrite, MonochromeImageWritesOneBitBlackWhite) {
    auto b = MakeBitmap(10, 3, pf24bit, std::vector<TColor>(30, RGB(1, 1, 1)));
    b->SetPixel(0, 0, clWhite);
    b->SetMonochrome(true);
    const std::vector<uint8_t> file = Saved(*b);
    ASSERT_EQ(file.size(), 74u);
    EXPECT_EQ(U16At(file, 28), 1);
    EXPECT_EQ(U32At(file, 54), 0x000000u);    // entry 0 black
    EXPECT_EQ(U32At(file, 58), 0x00FFFFFFu);  // entry 1 white
    EXPECT_EQ(file[62 + 2 * 4], 0x80);        // top row, written last: only x=0 white
}

// Device images are written as 32 bits per pixel with their bytes in stored order.
TEST(BmpWrite, DeviceImageWritesThirtyTwoBits) {
    TBitmap b;
    b.AdoptDeviceImage(1, 1, {1, 2, 3, 0});
    const std::vector<uint8_t> file = Saved(b);
    EXPECT_EQ(U16At(file, 28), 32);
    EXPECT_EQ(file[54], 1);
    EXPECT_EQ(file[56], 3);
}

TEST(BmpWrite, EmptyImageWritesZeroBytes) {
    TempDir dir;
    TBitmap b;
    b.SaveToFile(dir.File("empty.bmp"));
    EXPECT_TRUE(ReadBytes(dir.File("empty.bmp")).empty());
}

// Each 7x1 image is grown to 7x3, so the white rows also go through every format.
TEST(BmpRoundTrip, EveryFormatComesBackUnchanged) {
    const std::vector<TColor> colours{
        clWhite, clBlack, RGB(255, 0, 0), RGB(0, 128, 128), RGB(192, 192, 192), RGB(0, 0, 255), RGB(255, 255, 0)};
    for (TPixelFormat format : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit}) {
        auto b = MakeBitmap(7, 1, format, colours);
        b->SetSize(7, 3);
        TBitmap again;
        Load(again, Saved(*b));
        EXPECT_EQ(again.PixelFormat(), format);
        EXPECT_EQ(again.Palette(), b->Palette());
        EXPECT_EQ(PixelColours(again), PixelColours(*b)) << format;
    }
}

TEST(BmpRead, ZeroBytesGiveTheEmptyImage) {
    TBitmap b;
    Load(b, {});
    EXPECT_TRUE(b.Empty());
}

// Each copy breaks one field of a valid 8-bit file. Bytes 46-48 set to 0xFF claim 0x00FFFFFF
// colours, and bytes 18-19 and 22-23 claim 65535 x 65535.
TEST(BmpRead, RefusalsCarryTheirClassAndMessage) {
    auto good = MakeBitmap(2, 2, pf8bit, {clWhite, clBlack, clBlack, clWhite});
    const std::vector<uint8_t> file = Saved(*good);

    std::vector<uint8_t> ba = file;
    ba[1] = 'A';
    std::vector<uint8_t> planes = file;
    planes[26] = 2;
    std::vector<uint8_t> rle24 = file;  // RLE8 with 24 bits is not a BMP
    rle24[28] = 24;
    rle24[30] = 1;
    std::vector<uint8_t> jpegInside = file;
    jpegInside[30] = 4;
    std::vector<uint8_t> hugeTable = file;  // colours used far beyond the file
    hugeTable[46] = 0xFF;
    hugeTable[47] = 0xFF;
    hugeTable[48] = 0xFF;
    std::vector<uint8_t> huge = file;  // 65535 x 65535 claimed by a tiny file
    huge[18] = huge[19] = huge[22] = huge[23] = 0xFF;

    const std::string invalid = "ビットマップイメージが不正です", readError = "ストリームからの読み込みエラー";
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string message;
    } cases[] = {
        {"BA", ba, invalid},
        {"planes", planes, invalid},
        {"rle with 24 bits", rle24, invalid},
        {"jpeg compression", jpegInside, invalid},
        // Cut short, so held to the pixel limit.
        {"more pixels than the file can hold", huge,
         "画像が大きすぎます (65535×65535 画素、上限 104857600 画素)。PELKO_MAX_PIXELS で上限を変えられます"},
        {"ends in file header", std::vector<uint8_t>(file.begin(), file.begin() + 10), readError},
        {"ends in info header", std::vector<uint8_t>(file.begin(), file.begin() + 30), readError},
        {"ends in colour table", std::vector<uint8_t>(file.begin(), file.begin() + 100), readError},
        {"colour table beyond the file", hugeTable, readError},
    };
    for (const Case& c : cases) {
        auto b = MakeBitmap(1, 1, pf24bit, {RGB(1, 2, 3)});
        try {
            Load(*b, c.bytes);
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const EReadError& e) {
            EXPECT_EQ(e.what(), c.message) << c.name;
        } catch (const EInvalidGraphic& e) {
            // A case expecting the read-error message must not surface as EInvalidGraphic.
            EXPECT_NE(c.message, readError) << c.name;
            EXPECT_EQ(e.what(), c.message) << c.name;
        }
        // Every refusal leaves the old 1x1 pixel in place.
        EXPECT_EQ(b->Pixels(0, 0), RGB(1, 2, 3)) << c.name;  // unchanged
    }
}

TEST(BmpRead, TruncatedPixelsReadAsWhite) {
    auto b = MakeBitmap(1, 3, pf24bit, {RGB(1, 1, 1), RGB(2, 2, 2), RGB(3, 3, 3)});
    std::vector<uint8_t> file = Saved(*b);
    // Rows are 3 bytes padded to 4 and stored bottom first. 54 + 4 + 2 keeps the bottom row and
    // the blue and green of the middle row; the missing red reads 255, and the top row reads
    // white.
    file.resize(54 + 4 + 2);  // bottom row whole, middle row without its red byte
    TBitmap again;
    Load(again, file);
    EXPECT_EQ(PixelColours(again), (std::vector<TColor>{clWhite, RGB(255, 2, 2), RGB(3, 3, 3)}));
}

TEST(BmpRead, FileOpenErrorNamesThePath) {
    TBitmap b;
    try {
        b.LoadFromFile("/nonexistent/x.bmp");
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_STREQ(e.what(), "ファイル /nonexistent/x.bmp は開けません");
    }
}

// The RLE file reads as the device format, and a holder sharing it saves the original bytes. After
// a pixel changes, that image writes 32-bit uncompressed data, while the shared holder still
// writes the original.
TEST(BmpRead, RleFileIsWrittenBackUnchangedUntilTouched) {
    const std::vector<uint8_t> original = ReadBytes(TestData("bmpsuite/g/pal8rle.bmp"));
    TBitmap b;
    Load(b, original);
    EXPECT_EQ(b.PixelFormat(), pfDevice);
    TBitmap shared;
    shared.Assign(&b);
    EXPECT_EQ(Saved(shared), original);
    b.SetPixel(0, 0, clBlack);
    const std::vector<uint8_t> changed = Saved(b);
    EXPECT_EQ(U16At(changed, 28), 32);
    EXPECT_EQ(U32At(changed, 30), 0u);
    EXPECT_EQ(Saved(shared), original);  // the other holder is untouched
}

TEST(BmpRead, CoreHeaderIsWrittenBackAsCoreHeader) {
    TBitmap b;
    b.LoadFromFile(TestData("bmpsuite/g/pal8os2.bmp"));
    const std::vector<uint8_t> file = Saved(b);
    // A 12-byte core header with 3-byte table entries: the offset is 14 + 12 + 768 = 794.
    EXPECT_EQ(U32At(file, 14), 12u);
    EXPECT_EQ(U32At(file, 10), 14u + 12 + 256 * 3);
    EXPECT_EQ(file, ReadBytes(TestData("bmpsuite/g/pal8os2.bmp")));
}

// A core-header file with fewer colours than its bit count allows: the
// pixels start right after the short table, where the file header points.
std::vector<uint8_t> CoreFileWithShortTable(int width, int height, int bits, int entries) {
    // Bits per row are rounded up to whole 32-bit words: 19 pixels at 8 bits give 152 bits, so 5
    // words or 20 bytes; at 4 bits they give 76 bits, so 3 words or 12 bytes.
    const size_t stride = (static_cast<size_t>(width) * bits + 31) / 32 * 4;
    // 8-bit with 252 entries: 14 + 12 + 756 = 782, which is 12 bytes short of a full table.
    const uint32_t offset = 14 + 12 + 3 * static_cast<uint32_t>(entries);
    const auto size = static_cast<uint32_t>(offset + stride * height);
    std::vector<uint8_t> file{'B', 'M'};
    // File size, the two zero reserved 16-bit fields as one 32-bit zero, the pixel offset, then
    // the core header's size of 12.
    for (uint32_t v : {size, 0u, offset, 12u}) {
        for (int k = 0; k < 4; ++k)
            file.push_back(static_cast<uint8_t>(v >> (8 * k)));
    }
    // Core headers store width, height, planes and bit count as 16-bit values.
    for (int v : {width, height, 1, bits}) {
        file.push_back(static_cast<uint8_t>(v));
        file.push_back(static_cast<uint8_t>(v >> 8));
    }
    for (int i = 0; i < entries; ++i) {
        for (int k : {29, 71, 113})
            file.push_back(static_cast<uint8_t>(i * k));
    }
    // A linear congruential generator with a fixed seed gives the same pixels each run; taking the
    // value modulo entries keeps every index inside the short table.
    uint32_t state = 7;
    for (int y = 0; y < height; ++y) {
        std::vector<uint8_t> row(stride);
        for (int x = 0; x < width; ++x) {
            state = state * 1103515245 + 12345;
            SetValue(row.data(), x, bits, (state >> 16) % entries);
        }
        file.insert(file.end(), row.begin(), row.end());
    }
    return file;
}

TEST(BmpRead, CoreHeaderWithAShortTableTakesThePixelsWhereTheFileSays) {
    // convert draws the reference, so without it the test fails rather than passing unchecked.
    if (!ProgramAvailable("convert")) GTEST_FAIL() << "ImageMagick's convert is needed";
    const struct { int bits, entries; } cases[] = {{8, 252}, {4, 12}};
    for (const auto& c : cases) {
        TempDir dir;
        WriteBytes(dir.File("short.bmp"), CoreFileWithShortTable(19, 7, c.bits, c.entries));
        TBitmap b;
        b.LoadFromFile(dir.File("short.bmp"));
        ASSERT_EQ(RunCommand({"convert", dir.File("short.bmp"), dir.File("reference.png")}).exitCode, 0);
        const ReferenceImage reference = DecodePngReferenceFile(dir.File("reference.png"));
        ASSERT_EQ(b.Width(), reference.width);
        ASSERT_EQ(b.Height(), reference.height);
        for (int y = 0; y < reference.height; ++y)
            for (int x = 0; x < reference.width; ++x)
                ASSERT_EQ(b.Pixels(x, y), RGB(reference.R(x, y), reference.G(x, y), reference.B(x, y)))
                    << c.bits << " bits at " << x << "," << y;
        // The table keeps the file's entry count, not 2^bits.
        EXPECT_EQ(b.Palette().size(), static_cast<size_t>(c.entries));
        // Written back with its short table, it reads the same again.
        TBitmap again;
        Load(again, Saved(b));
        EXPECT_EQ(PixelColours(again), PixelColours(b)) << c.bits << " bits";
    }
}

// The 256-entry table of a 24-bit file is written back: the offset is 54 + 256*4 and colours used
// is 256.
TEST(BmpRead, PaletteOfTrueColourFileTravelsAlong) {
    TBitmap b;
    b.LoadFromFile(TestData("bmpsuite/g/rgb24pal.bmp"));
    EXPECT_EQ(b.Palette().size(), 256u);
    const std::vector<uint8_t> file = Saved(b);
    EXPECT_EQ(U32At(file, 10), 54u + 1024);
    EXPECT_EQ(U32At(file, 46), 256u);
}

}  // namespace
