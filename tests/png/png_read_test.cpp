// The PNG reader on small files made for each case: header checks and their
// messages, flaws it loads despite, broken image data, ancillary chunks, the
// private chunk with its row events, and what a load does to the object.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "pixel_store.h"
#include "png_image.h"
#include "png_test_files.h"
#include "reference_png.h"
#include "test_support.h"

namespace {

// A 3 x 2 8-bit grey image, rows unfiltered.
const std::vector<uint8_t> kGreyRows = {0, 10, 20, 30, 0, 40, 50, 60};
// The grey levels of kGreyRows without the filter bytes at indices 0 and 4, each byte repeated in
// R, G and B: 10 becomes 0x0A0A0A.
const std::vector<TColor> kGreyPixels = {0x0A0A0A, 0x141414, 0x1E1E1E, 0x282828, 0x323232, 0x3C3C3C};

// Header, rows and IEND: the smallest complete file that loads into kGreyPixels; tests copy, split
// or extend it to build broken variants.
std::vector<PngChunk> GreyImage() { return {Ihdr(3, 2, 8, 0), Idat(kGreyRows), Iend()}; }

// Loads bytes into png; answers the EMOKPNG message, empty when it loaded.
std::string Load(TPngImage& png, const std::vector<uint8_t>& bytes) {
    // Only the two exceptions a refusal raises are turned into text; any other exception leaves
    // the test and fails it.
    TMemoryStream stream(bytes);
    try {
        png.LoadFromStream(stream);
    } catch (const EMOKPNG& e) {
        return e.what();
    } catch (const EImageTooLarge& e) {
        return e.what();
    }
    // An empty string means no refusal, not that pixels were read: truncated files also return
    // here.
    return {};
}

std::string LoadError(const std::vector<uint8_t>& bytes) {
    TPngImage png;
    // A fresh object per call, for tests that only need the message.
    return Load(png, bytes);
}

std::vector<uint8_t> DropLast(std::vector<uint8_t> bytes, size_t count) {
    // count must not exceed the size; callers drop only a few trailing bytes.
    bytes.resize(bytes.size() - count);
    return bytes;
}

}  // namespace

TEST(PngRead, RefusalsCarryTheirMessages) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    // Every header case gets 64 zero bytes of rows, so that only the header field under test
    // decides the outcome.
    auto withHeader = [](PngChunk header) { return SerializePng({header, Idat(std::vector<uint8_t>(64, 0)), Iend()}); };
    std::vector<uint8_t> twoHeaders = SerializePng({Ihdr(3, 2, 8, 0), Ihdr(3, 2, 8, 0), Idat(kGreyRows), Iend()});
    std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    // A length field beyond 2^31 - 1: of an ancillary chunk, and of the
    // second IDAT chunk while the rows still need data.
    std::vector<uint8_t> hugeGamma =
        SerializePng({Ihdr(3, 2, 8, 0), PngChunk{"gAMA", {0, 0, 0xB1, 0x8F}}, Idat(kGreyRows), Iend()});
    const uint8_t lengthOf2To31[4] = {0x80, 0, 0, 0};
    // Offset 33 is the 8-byte signature plus the 25-byte IHDR chunk (4 length, 4 type, 13 data, 4
    // CRC), so the gAMA chunk's length field becomes 0x80000000.
    std::copy(lengthOf2To31, lengthOf2To31 + 4, hugeGamma.begin() + 33);
    std::vector<uint8_t> hugeIdat = SerializePng(SplitIdat(GreyImage(), 6));
    // With 6-byte IDAT pieces, the first IDAT chunk spans 12 + 6 = 18 bytes from offset 33, so
    // byte 51 is the top byte of the second IDAT length, which becomes at least 0xFF000000.
    hugeIdat[33 + 18] = 0xFF;
    // Limit cases: 10241 x 10240 is 104867840 pixels, just over 10240 x 10240 = 104857600, and a
    // single row of 2147483647 pixels is refused the same way; the "far too short" header asks for
    // 8000 x 8000 x 3 = 192000000 bytes of pixels, 64000000 pixels being under the limit, against
    // 64 bytes of rows.
    const Case cases[] = {
        {"a JPEG file", jpeg, "PNG LoadStream: Not PNG Format"},
        {"7 bytes of signature", {137, 80, 78, 71, 13, 10, 26}, "PNG LoadStream: Not PNG Format"},
        {"1 byte", {137}, "PNG LoadStream: Not PNG Format"},
        {"colour type 9", withHeader(Ihdr(3, 2, 8, 9)), "Read Header(PNG): Error ColorType"},
        {"colour type 1", withHeader(Ihdr(3, 2, 8, 1)), "Read Header(PNG): Error ColorType"},
        {"grey depth 3", withHeader(Ihdr(3, 2, 3, 0)), "Read Header(PNG): Error Bitdepth"},
        {"grey+alpha depth 4", withHeader(Ihdr(3, 2, 4, 4)), "Read Header(PNG): not Use AlphaChannel"},
        {"truecolour depth 4", withHeader(Ihdr(3, 2, 4, 2)), "Read Header(PNG): Error BitDepth"},
        {"palette depth 16", withHeader(Ihdr(3, 2, 16, 3)), "Read Header(PNG): Error BitDepth"},
        {"compression 2", withHeader(Ihdr(3, 2, 8, 0, 0, 2)), "Read Header(PNG): not support Compression"},
        {"filter method 2", withHeader(Ihdr(3, 2, 8, 0, 0, 0, 2)), "Read Header(PNG): not supprt Filter"},
        {"interlace 2", withHeader(Ihdr(3, 2, 8, 0, 2)), "Read Header(PNG): not interlace type"},
        {"two headers", twoHeaders, "Read Header(PNG): appear two IHDR"},
        {"negative width", withHeader(Ihdr(0x80000001u, 2, 8, 0)), "Read Header(PNG): Error Image Size"},
        {"negative height", withHeader(Ihdr(2, 0xFFFFFFFFu, 8, 0)), "Read Header(PNG): Error Image Size"},
        {"over the pixel limit", withHeader(Ihdr(10241, 10240, 1, 0)),
         "画像が大きすぎます (10241×10240 画素、上限 104857600 画素)。PELKO_MAX_PIXELS で上限を変えられます"},
        {"over the pixel limit in one row", withHeader(Ihdr(0x7FFFFFFF, 1, 1, 0)),
         "画像が大きすぎます (2147483647×1 画素、上限 104857600 画素)。PELKO_MAX_PIXELS で上限を変えられます"},
        {"chunk length 2^31", hugeGamma, "PNG LoadStream: Error Chunk Length"},
        {"second IDAT length above 2^31", hugeIdat, "PNG LoadStream: Error Chunk Length"},
        // Far fewer bytes than the rows need, whatever they hold: refused before the bitmap is made.
        {"data far too short", withHeader(Ihdr(8000, 8000, 8, 2)), "Read Image (PNG): Read Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TPngImage png;
        // Messages are compared as whole strings, spelling included, so any change to their text
        // breaks this test.
        EXPECT_EQ(Load(png, c.bytes), c.message);
        // Nothing is copied back after a refusal.
        EXPECT_EQ(png.BitsPerPixel, 0);
    }
    // Under the largest limit, rows whose sizes don't fit 32 bits are refused.
    TPngImage unlimited;
    // With kMaxPixels as the limit the pixel count passes and only the row size check remains:
    // 0x40000000 pixels of 16-bit RGBA at 8 bytes each make 2^33 bytes in one row.
    unlimited.ReadLimits = {kMaxPixels};
    EXPECT_EQ(Load(unlimited, withHeader(Ihdr(0x40000000, 1, 16, 6))), "Read Header(PNG): Error Image Size");
}

TEST(PngRead, BrokenImageDataIsAReadError) {
    // A 3 x 2 grey image has 8 bytes of rows.
    std::vector<uint8_t> badFilter = kGreyRows;
    // Index 4 is the second row's filter byte; PNG filter types run from 0 to 4, so 5 is invalid.
    badFilter[4] = 5;
    std::vector<PngChunk> textBetween = SplitIdat(GreyImage(), 6);
    // Index 2 falls after IHDR and the first 6-byte IDAT piece, so a tEXt chunk interrupts the
    // image data.
    textBetween.insert(textBetween.begin() + 2, Text("K", "t"));
    // The first 6 bytes of the data, then empty IDAT chunks and no more data.
    std::vector<PngChunk> emptyAfterPart = SplitIdat(GreyImage(), 6);
    emptyAfterPart.resize(2);
    emptyAfterPart.insert(emptyAfterPart.end(), 2, PngChunk{"IDAT", {}});
    std::vector<PngChunk> emptyThenEnd = emptyAfterPart;
    // With IEND appended the reader meets the end marker while rows are still due; emptyAfterPart
    // alone ends the file instead.
    emptyThenEnd.push_back(Iend());
    PngChunk corrupt = Idat(kGreyRows);
    // Flipping bits inside the compressed data breaks the stream, which the reader must report as
    // a read error rather than load altered pixels.
    corrupt.data[3] ^= 0x5A;
    const std::vector<uint8_t> whole = SerializePng(GreyImage());
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // A row of width 0 is its filter byte alone, so {0, 1, 5} is three rows with an invalid third
    // filter and {0, 0} is two rows for a height of 3; "cut inside IDAT" ends 33 + 8 + 6 bytes in,
    // six bytes past the IDAT length and type.
    const Case cases[] = {
        {"filter type 5", SerializePng({Ihdr(3, 2, 8, 0), Idat(badFilter), Iend()})},
        {"tEXt before the data is complete", SerializePng(textBetween)},
        {"empty IDATs, then IEND while data is missing", SerializePng(emptyThenEnd)},
        {"empty IDATs, then the end of the file", SerializePng(emptyAfterPart)},
        {"cut inside an empty IDAT's CRC", DropLast(SerializePng(emptyAfterPart), 2)},
        {"corrupt data", SerializePng({Ihdr(3, 2, 8, 0), corrupt, Iend()})},
        {"too few rows", SerializePng({Ihdr(3, 3, 8, 0), Idat(kGreyRows), Iend()})},
        {"filter type 5 in a row without pixels", SerializePng({Ihdr(0, 3, 8, 0), Idat({0, 1, 5}), Iend()})},
        {"too few rows without pixels", SerializePng({Ihdr(0, 3, 8, 0), Idat({0, 0}), Iend()})},
        {"cut inside IDAT", std::vector<uint8_t>(whole.begin(), whole.begin() + 33 + 8 + 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each kind of broken data ends in the same message, whether the filter, zlib or the chunk
        // order finds it.
        EXPECT_EQ(LoadError(c.bytes), "Read Image (PNG): Read Error");
    }
}

// A load that fails part-way leaves the rows it did not reach white, never
// stale memory, and the bitmap without the lent progress handler.
TEST(PngRead, FailedLoadFinishesItsTarget) {
    TBitmap target;
    TPngImage png;
    png.ExternalBitmap = &target;
    png.OnProgress = [](TGraphic&, TProgressStage, uint8_t, bool, const TRect&, const std::string&) {};
    // Height 3 with two rows of data fails after the first two rows are decoded.
    EXPECT_EQ(Load(png, SerializePng({Ihdr(3, 3, 8, 0), Idat(kGreyRows), Iend()})), "Read Image (PNG): Read Error");
    std::vector<TColor> expected = kGreyPixels;
    // The third row, never reached, reads as white.
    expected.insert(expected.end(), 3, clWhite);
    EXPECT_EQ(PixelColours(target), expected);
    EXPECT_FALSE(target.OnProgress);
}

TEST(PngRead, FlawsThatStillLoad) {
    std::vector<PngChunk> unknownCritical = GreyImage();
    // An uppercase first letter makes ABCD a critical chunk under the PNG naming rule; the reader
    // skips it rather than refusing the file.
    unknownCritical.insert(unknownCritical.begin() + 1, PngChunk{"ABCD", {1, 2, 3}});
    // 128 bytes, the size of a MacBinary header, placed ahead of the signature for
    // SkipMacBinaryHeader to step over.
    std::vector<uint8_t> macBinary(128, 0);
    const std::vector<uint8_t> clean = SerializePng(GreyImage());
    macBinary.insert(macBinary.end(), clean.begin(), clean.end());
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // SerializePng with true writes zero CRCs, which the reader accepts; colour type 8 is read as
    // grey; compression and filter method 1 load although 2 is refused; dropping the last 12 bytes
    // removes exactly the data-less IEND chunk.
    const Case cases[] = {
        {"zero CRCs", SerializePng(GreyImage(), true)},
        {"unknown critical chunk", SerializePng(unknownCritical)},
        {"colour type 8 as grey", SerializePng({Ihdr(3, 2, 8, 8), Idat(kGreyRows), Iend()})},
        {"compression method 1", SerializePng({Ihdr(3, 2, 8, 0, 0, 1), Idat(kGreyRows), Iend()})},
        {"filter method 1", SerializePng({Ihdr(3, 2, 8, 0, 0, 0, 1), Idat(kGreyRows), Iend()})},
        {"1-byte IDAT chunks", SerializePng(SplitIdat(GreyImage(), 1))},
        {"MacBinary header", macBinary},
        {"IEND missing", std::vector<uint8_t>(clean.begin(), clean.end() - 12)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TPngImage png;
        // ASSERT stops the test at the first failed load, since the pixel checks would only repeat
        // the failure.
        ASSERT_EQ(Load(png, c.bytes), "");
        EXPECT_EQ(PixelColours(png.Bitmap()), kGreyPixels);
        EXPECT_EQ(png.Bitmap().PixelFormat(), pf8bit);
        EXPECT_TRUE(png.Grayscale);
    }
    TPngImage strict;
    strict.SkipMacBinaryHeader = false;
    // With SkipMacBinaryHeader off, the leading 128 bytes are taken as the signature and the file
    // is refused.
    EXPECT_EQ(Load(strict, macBinary), "PNG LoadStream: Not PNG Format");
}

TEST(PngRead, TruncationAtEveryChunkBoundary) {
    // A grey colour key, so that a complete read shows in the bitmap.
    const std::vector<PngChunk> chunks = {Ihdr(3, 2, 8, 0), {"tRNS", {0, 20}}, Text("K", "t"), Idat(kGreyRows), Iend()};
    const std::vector<uint8_t> file = SerializePng(chunks);
    // The first cut keeps only the 8-byte signature; each later cut adds one whole chunk, 12 bytes
    // of framing plus its data.
    size_t end = 8;
    for (size_t i = 0; i <= chunks.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "after " << i << " chunks");
        auto old = MakeBitmap(1, 1, pf24bit, {0x123456});
        TPngImage png;
        png.Bitmap().Assign(old.get());
        // Every cut at a chunk boundary loads without error, including the bare signature with no
        // IHDR.
        ASSERT_EQ(Load(png, std::vector<uint8_t>(file.begin(), file.begin() + static_cast<ptrdiff_t>(end))), "");
        // From i = 4 on, IHDR, tRNS, tEXt and IDAT are all present, so the rows are complete.
        const bool imageRead = i >= 4;
        if (imageRead) {
            EXPECT_EQ(PixelColours(png.Bitmap()), kGreyPixels);
        } else {
            EXPECT_EQ(PixelColours(png.Bitmap()), std::vector<TColor>{0x123456});  // untouched
        }
        // Only a complete read applies the colour key.
        EXPECT_EQ(png.Bitmap().Transparent(), i == chunks.size());
        // tEXt is the third chunk, so the comment appears from i = 3, with keyword and text each
        // ending in CRLF.
        EXPECT_EQ(png.Comment, i >= 3 ? "K\r\nt\r\n" : "");
        if (i < chunks.size()) end += 12 + chunks[i].data.size();
    }
}

TEST(PngRead, PixelLayouts) {
    struct Case {
        const char* what;
        std::vector<PngChunk> chunks;
        TPixelFormat format;
        std::vector<TColor> pixels;
        std::vector<TColor> palette;  // checked when not empty
        std::vector<uint8_t> mask;    // checked when not empty
    };
    // 0b00011011 holds the 2-bit values 0, 1, 2, 3 from left to right; 16-bit grey keeps the high
    // bytes 0x12 and 0x13, so 0x12FF is not rounded up; the mask is 255 minus alpha, so alpha 200
    // gives 55 and the 16-bit alpha 0x40FF gives 0xFF - 0x40 = 0xBF; 0b10010000 holds indices 2,
    // 1, 0, hence blue, green, red.
    const std::vector<Case> cases = {
        {"grey 2-bit: 4-bit with a 4-level ramp",
         {Ihdr(4, 1, 2, 0), Idat({0, 0b00011011}), Iend()},
         pf4bit,
         {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF},
         {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF},
         {}},
        {"grey 16-bit: high bytes, no rounding",
         {Ihdr(2, 1, 16, 0), Idat({0, 0x12, 0xFF, 0x13, 0x00}), Iend()},
         pf8bit,
         {0x121212, 0x131313},
         {},
         {}},
        {"RGBA: blue, green, red and 255 - alpha",
         {Ihdr(1, 1, 8, 6), Idat({0, 10, 20, 30, 200}), Iend()},
         pf24bit,
         {RGB(10, 20, 30)},
         {},
         {55}},
        {"grey+alpha 16-bit",
         {Ihdr(1, 1, 16, 4), Idat({0, 0x80, 0x01, 0x40, 0xFF}), Iend()},
         pf8bit,
         {0x808080},
         {},
         {0xBF}},
        {"palette 2-bit: indices kept",
         {Ihdr(3, 1, 2, 3), {"PLTE", {255, 0, 0, 0, 255, 0, 0, 0, 255}}, Idat({0, 0b10010000}), Iend()},
         pf4bit,
         {RGB(0, 0, 255), RGB(0, 255, 0), RGB(255, 0, 0)},
         {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TPngImage png;
        ASSERT_EQ(Load(png, SerializePng(c.chunks)), "");
        EXPECT_EQ(png.Bitmap().PixelFormat(), c.format);
        EXPECT_EQ(PixelColours(png.Bitmap()), c.pixels);
        if (!c.palette.empty()) {
            std::vector<TColor> palette;
            for (const TPaletteEntry& e : png.Bitmap().Palette())
                palette.push_back(e.Color());
            EXPECT_EQ(palette, c.palette);
        }
        // HasAlpha is set exactly for the layouts with an alpha channel, which are the cases with
        // a mask column.
        EXPECT_EQ(png.HasAlpha, !c.mask.empty());
        if (!c.mask.empty()) {
            EXPECT_EQ(png.MaskBitmap().PixelFormat(), pf8bit);
            // Only row 0 is checked, since each case is one row high.
            const uint8_t* row = png.MaskBitmap().ConstScanLine(0);
            EXPECT_EQ(std::vector<uint8_t>(row, row + c.mask.size()), c.mask);
        }
    }
}

TEST(PngRead, InterlacedSmallImagesMatchLibpng) {
    // 1 x 1 comes from pass 1 alone; 4 x 4 skips passes 2 and 3; 9 x 3 has a
    // partial last byte in most passes.
    struct Case {
        int width, height, depth, colourType;
    };
    for (const Case& c : {Case{1, 1, 8, 2}, Case{4, 4, 8, 0}, Case{9, 3, 1, 0}, Case{9, 3, 4, 0}, Case{9, 3, 2, 0},
                          Case{5, 7, 8, 6}, Case{6, 5, 16, 4}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " depth " << c.depth << " type "
                                        << c.colourType);
        // Samples per pixel by PNG colour type: 2 is RGB, 6 RGBA, 4 grey with alpha, and the rest
        // here are grey.
        const int channels = c.colourType == 2 ? 3 : c.colourType == 6 ? 4 : c.colourType == 4 ? 2 : 1;
        std::vector<uint8_t> rows;
        // value steps by 37 modulo 256, so neighbouring samples differ and every filter has
        // something to undo.
        int value = 7;
        for (int pass = 0; pass < 7; ++pass) {
            const int w = Adam7PassWidth(pass, c.width), h = Adam7PassHeight(pass, c.height);
            // A pass with no columns contributes no rows at all, not even filter bytes; the 1 x 1
            // and 4 x 4 images skip passes this way.
            if (w == 0) continue;
            for (int y = 0; y < h; ++y) {
                rows.push_back(static_cast<uint8_t>(pass % 5));  // every filter type somewhere
                // Each pass row holds w pixels of channels x depth bits rounded up to whole bytes:
                // 9 pixels at 1 bit give (9 + 7) / 8 = 2 bytes.
                for (int i = 0; i < (w * channels * c.depth + 7) / 8; ++i)
                    rows.push_back(static_cast<uint8_t>(value += 37));
            }
        }
        const std::vector<uint8_t> file =
            SerializePng({Ihdr(static_cast<uint32_t>(c.width), static_cast<uint32_t>(c.height),
                               static_cast<uint8_t>(c.depth), static_cast<uint8_t>(c.colourType), 1),
                          Idat(rows), Iend()});
        // The reference decoder supplies the expected pixels, so no expected values are written by
        // hand.
        const ReferenceImage reference = DecodePngReferenceExact(file);
        TPngImage png;
        ASSERT_EQ(Load(png, file), "");
        EXPECT_TRUE(png.Interlaced);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                EXPECT_EQ(png.Bitmap().Pixels(x, y), RGB(reference.R(x, y), reference.G(x, y), reference.B(x, y)))
                    << x << "," << y;
                if (png.HasAlpha) {
                    // The mask holds 255 minus alpha, read here from the red channel of its pixel.
                    EXPECT_EQ(GetRValue(png.MaskBitmap().Pixels(x, y)), 255 - reference.A(x, y)) << x << "," << y;
                }
            }
    }
}

TEST(PngRead, AncillaryChunks) {
    const PngChunk palette4 = {"PLTE", {0, 0, 0, 200, 100, 50, 0, 0, 255, 255, 255, 255}};
    const PngChunk rows2 = Idat({0, 0b00010000, 0, 0b01000000});  // 2 x 2 at 2 bits: indices 0 1 / 1 0

    {
        SCOPED_TRACE("a single clear palette entry is a colour key");
        TPngImage png;
        // tRNS gives entry 0 alpha 255 and entry 1 alpha 0: one fully clear entry and no partial
        // ones, so it becomes a colour key on the bitmap and no mask is built.
        ASSERT_EQ(Load(png, SerializePng({Ihdr(2, 2, 2, 3), palette4, {"tRNS", {255, 0}}, rows2, Iend()})), "");
        EXPECT_TRUE(png.Bitmap().Transparent());
        EXPECT_EQ(png.Bitmap().TransparentColor() & 0x01FFFFFF, 0x01000001);
        // TransparentColor names the colour of the clear entry 1.
        EXPECT_EQ(png.TransparentColor, RGB(200, 100, 50));
        EXPECT_FALSE(png.HasAlpha);
        EXPECT_TRUE(png.MaskBitmap().Empty());
    }
    {
        SCOPED_TRACE("partial palette alpha builds the mask");
        TPngImage png;
        // Alpha 128 on entry 1 gives mask 255 - 128 = 127 (0x7F) wherever index 1 sits, and 0 for
        // the opaque entry 0.
        ASSERT_EQ(Load(png, SerializePng({Ihdr(2, 2, 2, 3), palette4, {"tRNS", {255, 128}}, rows2, Iend()})), "");
        EXPECT_FALSE(png.Bitmap().Transparent());
        EXPECT_EQ(png.TransparentColor, -1);
        ASSERT_TRUE(png.HasAlpha);
        EXPECT_EQ(PixelColours(png.MaskBitmap()), (std::vector<TColor>{0, 0x7F7F7F, 0x7F7F7F, 0}));
    }
    {
        SCOPED_TRACE("an empty palette tRNS is ignored");
        TPngImage png;
        // A tRNS chunk with no bytes neither refuses the file nor sets transparency.
        ASSERT_EQ(Load(png, SerializePng({Ihdr(2, 2, 2, 3), palette4, {"tRNS", {}}, rows2, Iend()})), "");
        EXPECT_EQ(png.Bitmap().Width(), 2);
        EXPECT_FALSE(png.Bitmap().Transparent());
    }
    {
        SCOPED_TRACE("a grey key names the grey the pixels show");
        TPngImage png;
        // At depth 1, grey value 1 is full white, so both the key and the background come out as
        // clWhite; 0xF0 sets the first four pixels.
        ASSERT_EQ(
            Load(png, SerializePng({Ihdr(8, 1, 1, 0), {"tRNS", {0, 1}}, {"bKGD", {0, 1}}, Idat({0, 0xF0}), Iend()})),
            "");
        EXPECT_EQ(png.TransparentColor, clWhite);
        EXPECT_EQ(png.BackgroundColor, clWhite);
        EXPECT_EQ(png.Bitmap().TransparentColor() & 0xFFFFFF, clWhite);
    }
    {
        SCOPED_TRACE("values before the image, not after it");
        TPngImage png;
        // gAMA is stored times 100000, so 45455 reads as 0.45455; pHYs 0x0B13 and 0x0B14 are 2835
        // and 2836 with unit 1; the 16-bit bKGD samples 153, 102 and 51 give the colour directly.
        ASSERT_EQ(Load(png, SerializePng({Ihdr(1, 1, 8, 2),
                                          {"gAMA", BigEndian32(45455)},
                                          {"sBIT", {5, 6, 5}},
                                          {"pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x14, 1}},
                                          {"bKGD", {0, 153, 0, 102, 0, 51}},
                                          Text("Comment", "abc"),
                                          Idat({0, 1, 2, 3}),
                                          {"tRNS", {0, 1, 0, 2, 0, 3}},
                                          {"pHYs", {0, 0, 0, 1, 0, 0, 0, 1, 0}},
                                          {"bKGD", {0, 1, 0, 1, 0, 1}},
                                          Text("K", "t"),
                                          Iend()})),
                  "");
        EXPECT_DOUBLE_EQ(png.Gamma, 0.45455);
        EXPECT_EQ(png.SignificantBits, 0x050605);
        EXPECT_EQ(png.ResolutionX, 2835);
        EXPECT_EQ(png.ResolutionY, 2836);
        EXPECT_EQ(png.ResolutionUnit, 1);
        EXPECT_EQ(png.BackgroundColor, RGB(153, 102, 51));
        // The tRNS, pHYs and bKGD after IDAT are ignored, but text after the image is still
        // appended to Comment after a blank line.
        EXPECT_EQ(png.TransparentColor, -1);
        EXPECT_EQ(png.Comment, "Comment\r\nabc\r\n\r\nK\r\nt\r\n");
        EXPECT_EQ(png.BitsPerPixel, 24);
        EXPECT_FALSE(png.Grayscale);
    }
    {
        SCOPED_TRACE("gAMA and sBIT after PLTE, tRNS with alpha: ignored");
        TPngImage png;
        // Colour type 6 already carries alpha, so tRNS does not apply, and gAMA and sBIT are taken
        // only before PLTE.
        ASSERT_EQ(Load(png, SerializePng({Ihdr(1, 1, 8, 6),
                                          {"PLTE", {1, 2, 3}},
                                          {"gAMA", BigEndian32(45455)},
                                          {"sBIT", {5, 6, 5, 5}},
                                          {"tRNS", {0, 1, 0, 2, 0, 3}},
                                          Idat({0, 1, 2, 3, 4}),
                                          Iend()})),
                  "");
        EXPECT_EQ(png.Gamma, 0.0);
        EXPECT_EQ(png.SignificantBits, 0);
        EXPECT_EQ(png.TransparentColor, -1);
        EXPECT_FALSE(png.Bitmap().Transparent());
        EXPECT_EQ(png.BitsPerPixel, 24);
    }
    {
        SCOPED_TRACE("a palette background becomes its colour");
        TPngImage png;
        // A palette bKGD holds an index; 1 picks palette4's second entry.
        ASSERT_EQ(Load(png, SerializePng({Ihdr(2, 2, 2, 3), palette4, {"bKGD", {1}}, rows2, Iend()})), "");
        EXPECT_EQ(png.BackgroundColor, RGB(200, 100, 50));
    }
}

// The first iCCP chunk before the palette and the image data gives the
// profile when its name, method and deflated profile are sound; any other
// gives none, and the image loads all the same.
TEST(PngRead, ColourProfiles) {
    const std::vector<uint8_t> profile = {'p', 'r', 'o', 'f', 'i', 'l', 'e'};
    // iCCP data is the profile name, a zero byte, the compression method, then the zlib stream.
    const auto iccp = [](const std::string& name, uint8_t method, const std::vector<uint8_t>& deflated) {
        PngChunk chunk{"iCCP", std::vector<uint8_t>(name.begin(), name.end())};
        chunk.data.push_back(0);
        chunk.data.push_back(method);
        chunk.data.insert(chunk.data.end(), deflated.begin(), deflated.end());
        return chunk;
    };
    const auto deflate = [](const std::vector<uint8_t>& data) {
        uLongf length = compressBound(static_cast<uLong>(data.size()));
        std::vector<uint8_t> out(length);
        // compress2 produces a zlib stream, the form that method 0 stands for.
        EXPECT_EQ(compress2(out.data(), &length, data.data(), static_cast<uLong>(data.size()), 9), Z_OK);
        out.resize(length);
        return out;
    };
    const std::vector<uint8_t> good = deflate(profile);
    std::vector<uint8_t> corrupt = good;
    // Byte 4 lies past the 2-byte zlib header, inside the compressed data.
    corrupt[4] ^= 0xFF;
    const PngChunk sound = iccp("icc", 0, good);
    // A name of 80 bytes is over the PNG keyword limit of 79; the bomb is a small chunk that would
    // inflate to 40 << 20 bytes, and it is refused without failing the load.
    const struct {
        const char* name;
        std::vector<PngChunk> chunks;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"sound", {Ihdr(3, 2, 8, 0), sound, Idat(kGreyRows), Iend()}, profile},
        {"the first of two", {Ihdr(3, 2, 8, 0), sound, iccp("icc", 0, deflate({1})), Idat(kGreyRows), Iend()}, profile},
        {"after the image data", {Ihdr(3, 2, 8, 0), Idat(kGreyRows), sound, Iend()}, {}},
        {"no name", {Ihdr(3, 2, 8, 0), iccp("", 0, good), Idat(kGreyRows), Iend()}, {}},
        {"a name of 80", {Ihdr(3, 2, 8, 0), iccp(std::string(80, 'n'), 0, good), Idat(kGreyRows), Iend()}, {}},
        {"method 1", {Ihdr(3, 2, 8, 0), iccp("icc", 1, good), Idat(kGreyRows), Iend()}, {}},
        {"corrupt", {Ihdr(3, 2, 8, 0), iccp("icc", 0, corrupt), Idat(kGreyRows), Iend()}, {}},
        {"cut short",
         {Ihdr(3, 2, 8, 0), iccp("icc", 0, std::vector<uint8_t>(good.begin(), good.end() - 5)), Idat(kGreyRows),
          Iend()},
         {}},
        {"a bomb of 40 MB",
         {Ihdr(3, 2, 8, 0), iccp("icc", 0, deflate(std::vector<uint8_t>(40 << 20))), Idat(kGreyRows), Iend()},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPngImage png;
        ASSERT_EQ(Load(png, SerializePng(c.chunks)), "");
        EXPECT_EQ(png.Icc, c.expected);
        // A refused profile never affects the pixels.
        EXPECT_EQ(PixelColours(png.Bitmap()), kGreyPixels);
    }
}

TEST(PngRead, PrivateChunkAndRowEvents) {
    std::vector<uint8_t> privateData = {'M', 'O', 'K', '3', 1};
    privateData.resize(32);
    // The tpNg chunk sits before IDAT, and its five given bytes are padded with zeros to 32.
    const std::vector<uint8_t> file = SerializePng({Ihdr(3, 2, 8, 0), {"tpNg", privateData}, Idat(kGreyRows), Iend()});
    struct Case {
        const char* what;
        std::string preset;
        bool keyHandler;
        std::string expectedKey;  // empty: the row handler is never called
    };
    const Case cases[] = {
        {"preset key", "secret", false, "secret"},
        {"key from the handler", "", true, "asked"},
        {"no key", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TPngImage png;
        // The key comes from RowKey when preset, and otherwise from one call to OnGetRowKey; with
        // neither, OnDecodeRow is never called and the rows load as stored.
        png.RowKey = c.preset;
        int asked = 0;
        if (c.keyHandler)
            png.OnGetRowKey = [&](TCodecStream&, std::string& key) {
                ++asked;
                key = "asked";
            };
        std::vector<int> indices;
        png.OnDecodeRow = [&](TCodecStream&, uint8_t* row, int32_t count, int32_t index, const std::string& key) {
            EXPECT_EQ(key, c.expectedKey);
            // count is the row's byte count: 3 pixels of 8-bit grey.
            EXPECT_EQ(count, 3);
            indices.push_back(index);
            for (int i = 0; i < count; ++i)
                row[i] = static_cast<uint8_t>(row[i] + 1);
        };
        ASSERT_EQ(Load(png, file), "");
        EXPECT_EQ(asked, c.keyHandler ? 1 : 0);
        if (c.expectedKey.empty()) {
            EXPECT_TRUE(indices.empty());
            EXPECT_EQ(PixelColours(png.Bitmap()), kGreyPixels);
        } else {
            EXPECT_EQ(indices, (std::vector<int>{0, 1}));
            EXPECT_EQ(png.Bitmap().Pixels(0, 0), 0x0B0B0B);
        }
    }
}

TEST(PngRead, StreamPositionNotificationsAndProgress) {
    const std::vector<uint8_t> file = SerializePng(GreyImage());
    // Three bytes before the file and four after it show that loading starts at the current
    // position and stops right after IEND.
    std::vector<uint8_t> padded = {1, 2, 3};
    padded.insert(padded.end(), file.begin(), file.end());
    padded.insert(padded.end(), {9, 9, 9, 9});
    TMemoryStream stream(padded);
    stream.SetPosition(3);
    TPngImage png;
    int changes = 0;
    png.OnChange = [&](TGraphic&) { ++changes; };
    std::vector<int> percents;
    TGraphic* target = &png.Bitmap();
    png.OnProgress = [&](TGraphic& sender, TProgressStage, uint8_t percent, bool, const TRect&, const std::string&) {
        // Progress is reported by the bitmap being loaded, not by the TPngImage.
        EXPECT_EQ(&sender, target);
        percents.push_back(percent);
    };
    png.LoadFromStream(stream);
    EXPECT_EQ(stream.Position(), static_cast<int64_t>(3 + file.size()));  // just after IEND's CRC
    EXPECT_EQ(changes, 0);  // loaded into the own bitmap, transparency unchanged
    ASSERT_GE(percents.size(), 3u);
    EXPECT_EQ(percents.front(), 0);
    EXPECT_EQ(percents.back(), 100);
    // Each report must be strictly greater than the one before.
    for (size_t i = 1; i < percents.size(); ++i)
        EXPECT_GT(percents[i], percents[i - 1]);
    EXPECT_FALSE(png.Bitmap().OnProgress);

    // Into an external bitmap a load always signals.
    TBitmap external;
    png.ExternalBitmap = &external;
    target = &external;
    stream.SetPosition(3);
    // The same stream is rewound to offset 3 and read again.
    png.LoadFromStream(stream);
    // Loading into an external bitmap fires OnChange, although loading into the own bitmap above
    // did not.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(PixelColours(external), kGreyPixels);

    // A file without image data leaves the bitmap as it was.
    auto kept = MakeBitmap(1, 1, pf24bit, {0x010203});
    TPngImage other;
    other.Bitmap().Assign(kept.get());
    // IHDR followed directly by IEND loads without error and makes no bitmap.
    ASSERT_EQ(Load(other, SerializePng({Ihdr(3, 2, 8, 0), Iend()})), "");
    EXPECT_EQ(PixelColours(other.Bitmap()), std::vector<TColor>{0x010203});
}

TEST(PngRead, EmptyInputChangesNothing) {
    TPngImage png;
    auto kept = MakeBitmap(1, 1, pf24bit, {0x010203});
    png.Bitmap().Assign(kept.get());
    // A zero-byte stream is not refused as "Not PNG Format", unlike 1 to 7 signature bytes, and it
    // leaves the bitmap untouched.
    EXPECT_EQ(Load(png, {}), "");
    EXPECT_EQ(PixelColours(png.Bitmap()), std::vector<TColor>{0x010203});
}
