/*
 * Tests TPngWriter on its own. Each case saves a bitmap into memory and checks the parsed chunk
 * list: chunk order and bytes, IHDR fields, the inflated rows and the zlib header bits. Write
 * applies an options callback to a fresh writer before SaveToStream, so each test sets only the
 * fields it needs. Blank, FillPattern and Header build the inputs and expected headers. Further
 * cases cover bounds on option values, progress reports, the per-row transform hook, sources and
 * masks that are refused, and streams that refuse writes partway through.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "png_chunks.h"
#include "png_image.h"

namespace {

using Bytes = std::vector<uint8_t>;

// options runs before SaveToStream; an empty function leaves every writer setting at its default.
Bytes Write(TBitmap& bitmap, const std::function<void(TPngWriter&)>& options = {}) {
    TPngWriter writer;
    if (options) options(writer);
    TMemoryStream out;
    writer.SaveToStream(bitmap, out);
    return out.TakeBytes();
}

std::unique_ptr<TBitmap> Blank(int width, int height, TPixelFormat format) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(format);
    bitmap->SetSize(width, height);
    return bitmap;
}

// Rows with gradients and a little noise, so that every filter has work.
void FillPattern(TBitmap& bitmap, uint32_t seed) {
    for (int y = 0; y < bitmap.Height(); ++y) {
        uint8_t* row = bitmap.ScanLine(y);
        for (size_t i = 0; i < bitmap.Stride(); ++i) {
            seed = seed * 1103515245 + 12345;
            row[i] = static_cast<uint8_t>(i * 3 + y * 7 + ((seed >> 16) & 15));
        }
    }
}

// The 13 IHDR bytes the writer must produce; the compression and filter method bytes are always 0.
Bytes Header(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType, uint8_t interlace) {
    return {uint8_t(width >> 24),
            uint8_t(width >> 16),
            uint8_t(width >> 8),
            uint8_t(width),
            uint8_t(height >> 24),
            uint8_t(height >> 16),
            uint8_t(height >> 8),
            uint8_t(height),
            depth,
            colourType,
            0,
            0,
            interlace};
}

TEST(PngWriter, OnePixelFileHoldsExactlyTheMandatoryChunks) {
    auto bitmap = Blank(1, 1, pf24bit);
    bitmap->SetPixel(0, 0, RGB(10, 20, 30));
    const std::vector<Chunk> chunks = ParseChunks(Write(*bitmap));
    // Even a minimal file holds the private tpNg chunk between IHDR and IDAT.
    EXPECT_EQ(ChunkTypes(chunks), (std::vector<std::string>{"IHDR", "tpNg", "IDAT", "IEND"}));
    EXPECT_EQ(OnlyChunk(chunks, "IHDR"), Header(1, 1, 8, 2, 0));
    // tpNg is 32 bytes: the four letters MOK3, then zeros. Byte 4 becomes 1 when a row transform
    // was applied (see RowEventSeesEveryPackedRowInOrder).
    Bytes privateChunk(32, 0);
    privateChunk[0] = 'M', privateChunk[1] = 'O', privateChunk[2] = 'K', privateChunk[3] = '3';
    EXPECT_EQ(OnlyChunk(chunks, "tpNg"), privateChunk);
    EXPECT_TRUE(chunks.back().data.empty());
    // One row: filter byte 0, then red, green and blue in that order.
    EXPECT_EQ(InflatedImageData(chunks), (Bytes{0, 10, 20, 30}));
}

TEST(PngWriter, EmptyImageHasNoRowsButACompleteStream) {
    auto bitmap = Blank(0, 0, pf24bit);
    const std::vector<Chunk> chunks = ParseChunks(Write(*bitmap));
    EXPECT_EQ(ChunkTypes(chunks), (std::vector<std::string>{"IHDR", "tpNg", "IDAT", "IEND"}));
    EXPECT_EQ(OnlyChunk(chunks, "IHDR"), Header(0, 0, 8, 2, 0));
    // The IDAT chunk is still written, holding a zlib stream that inflates to nothing.
    EXPECT_TRUE(InflatedImageData(chunks).empty());
}

TEST(PngWriter, ZeroWidthImageHasAFilterByteForEachRow) {
    // Each row starts in column 0 of exactly one interlace pass, so with or
    // without interlacing the data is one filter byte a row.
    for (const bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "not interlaced");
        auto bitmap = Blank(0, 9, pf24bit);
        const std::vector<Chunk> chunks =
            ParseChunks(Write(*bitmap, [&](TPngWriter& w) { w.Interlaced = interlaced; }));
        EXPECT_EQ(OnlyChunk(chunks, "IHDR"), Header(0, 9, 8, 2, interlaced ? 1 : 0));
        EXPECT_EQ(InflatedImageData(chunks), Bytes(9, 0));
    }
}

// As zlib's stream is made, and as libdeflate's whole stream is cut up
// (its level 6 marks itself as zlib's default, level class 2): five rows of
// noise over and over, which only matches compress.
TEST(PngWriter, IdatChunksCarryTheBufferSizeAndTheRemainder) {
    auto bitmap = Blank(40, 30, pf24bit);
    uint32_t seed = 5;
    for (int y = 0; y < 30; ++y)
        for (size_t i = 0; i < bitmap->Stride(); ++i) {
            // The seed steps only while filling the first five rows; later rows only copy.
            if (y < 5) seed = seed * 1103515245 + 12345;
            bitmap->ScanLine(y)[i] = y < 5 ? static_cast<uint8_t>(seed >> 16) : bitmap->ScanLine(y - 5)[i];
        }
    for (const uint8_t strategy : {kStrategyDefault, kStrategyByContent}) {
        const std::vector<Chunk> chunks = ParseChunks(Write(*bitmap, [&](TPngWriter& w) {
            w.SetIDATSize(256);
            w.Strategy = strategy;
        }));
        std::vector<size_t> sizes;
        for (const Chunk& c : chunks)
            if (c.type == "IDAT") sizes.push_back(c.data.size());
        ASSERT_GE(sizes.size(), 3u) << int(strategy);
        // Every IDAT except the last is exactly the set size; the last holds the remaining 1 to
        // 256 bytes.
        for (size_t i = 0; i + 1 < sizes.size(); ++i)
            EXPECT_EQ(sizes[i], 256u) << int(strategy);
        EXPECT_GE(sizes.back(), 1u);
        EXPECT_LE(sizes.back(), 256u);
        // Nothing comes between the IDAT chunks, and IEND closes the file.
        const std::vector<std::string> types = ChunkTypes(chunks);
        // The IDAT chunks must be consecutive, starting at the first one, and IEND must follow the
        // last.
        const auto first = std::find(types.begin(), types.end(), "IDAT") - types.begin();
        for (size_t i = 0; i < sizes.size(); ++i)
            EXPECT_EQ(types[first + i], "IDAT");
        EXPECT_EQ(types[first + sizes.size()], "IEND");
        // The top two bits of the zlib FLG byte are the level class; 2 is zlib's default class.
        EXPECT_EQ(IdatStream(chunks).at(1) >> 6, 2) << int(strategy);
        // 30 rows of a filter byte plus 40 * 3 pixel bytes: 30 * 121 = 3630 bytes.
        EXPECT_EQ(InflatedImageData(chunks).size(), 30u * (1 + 40 * 3)) << int(strategy);
    }
}

// Sizes outside 256 to 100000 are refused with the exact message, and the writer keeps its default
// of 32768.
TEST(PngWriter, IdatSizeLimits) {
    for (const int32_t bad : {255, 100001, 0, -1}) {
        TPngWriter writer;
        try {
            writer.SetIDATSize(bad);
            ADD_FAILURE() << bad << " accepted";
        } catch (const EMOKPNG& e) {
            EXPECT_EQ(e.Message(), "Write PNG Param: Err IDAT Size(min:256  max:100000)");
        }
        EXPECT_EQ(writer.IDATSize(), 32768);
    }
    for (const int32_t good : {256, 100000}) {
        TPngWriter writer;
        writer.SetIDATSize(good);
        EXPECT_EQ(writer.IDATSize(), good);
    }
}

TEST(PngWriter, CompressionLevelsReachZlib) {
    // The zlib header names the level class: 0 for levels 0-1, 2 for 6, 3 for 9.
    const struct {
        uint8_t option;
        int levelClass;
    } cases[] = {{0, 0}, {1, 2}, {2, 0}, {3, 3}, {7, 2}};
    auto bitmap = Blank(64, 16, pf24bit);  // white: any compression shrinks it
    for (const auto& c : cases) {
        const std::vector<Chunk> chunks =
            ParseChunks(Write(*bitmap, [&](TPngWriter& w) { w.CompressionLevel = c.option; }));
        const Bytes stream = IdatStream(chunks);
        ASSERT_GE(stream.size(), 3u);
        EXPECT_EQ(stream[1] >> 6, c.levelClass) << int(c.option);
        // Level 0 stores: the first block is final-or-not with type 00.
        if (c.option == 0) {
            EXPECT_EQ((stream[2] >> 1) & 3, 0);
        }
        // Option 2 is in the same level class as option 0 but must actually compress, so its first
        // block is not stored.
        if (c.option == 2) {
            EXPECT_NE((stream[2] >> 1) & 3, 0);
        }
        // 16 rows of 1 + 64 * 3 bytes, 3088 bytes in all.
        EXPECT_EQ(InflatedImageData(chunks).size(), 16u * (1 + 64 * 3));
    }
}

// Unless another strategy is asked for (an unknown one counts as none), the
// image data is zlib's own stream at the level, as deflateInit makes it, to
// the byte: the window's saves depend on it.
TEST(PngWriter, DefaultStrategyIsZlibsOwnStream) {
    auto bitmap = Blank(64, 16, pf24bit);
    FillPattern(*bitmap, 3);
    // Maps writer option to zlib level: 1 to 6, 2 to 1, 3 to 9.
    const std::pair<uint8_t, int> levels[] = {{1, 6}, {2, 1}, {3, 9}};
    // Strategy 5 is not a known strategy and must give the same stream as the default.
    for (const uint8_t strategy : {kStrategyDefault, uint8_t{5}})
        for (const auto& level : levels) {
            const auto [option, zlibLevel] = level;
            const std::vector<Chunk> chunks = ParseChunks(Write(*bitmap, [&](TPngWriter& w) {
                w.CompressionLevel = level.first;
                w.FilterType = 0;
                w.Strategy = strategy;
            }));
            const Bytes rows = InflatedImageData(chunks);
            Bytes expected(compressBound(rows.size()));
            uLongf size = expected.size();
            // compress2 at the mapped level over the same inflated rows must reproduce the IDAT
            // stream byte for byte.
            ASSERT_EQ(compress2(expected.data(), &size, rows.data(), rows.size(), zlibLevel), Z_OK);
            expected.resize(size);
            EXPECT_EQ(IdatStream(chunks), expected) << int(option) << " strategy " << int(strategy);
        }
}

// A palette source stays colour type 3 even with a mask, and so does a 4-bit grey source given as
// grey. 8-bit grey with a mask becomes type 4. Grey has no effect on truecolour, and a mask turns
// truecolour into type 6. Row bytes follow the depth: three 1-bit pixels take 1 byte, three 4-bit
// pixels 2 bytes.
TEST(PngWriter, ColourTypesFollowSourceGreyAndMask) {
    auto mask = Blank(3, 2, pf8bit);
    const struct {
        TPixelFormat format;
        bool grey, withMask;
        uint8_t depth, colourType;
        int rowBytes;  // of a 3-pixel row
    } cases[] = {
        {pf1bit, false, false, 1, 3, 1},  {pf4bit, false, true, 4, 3, 2},  {pf8bit, false, true, 8, 3, 3},
        {pf1bit, true, true, 1, 0, 1},    {pf4bit, true, false, 4, 0, 2},  {pf8bit, true, false, 8, 0, 3},
        {pf8bit, true, true, 8, 4, 6},    {pf24bit, true, false, 8, 2, 9}, {pf24bit, false, true, 8, 6, 12},
        {pf32bit, false, false, 8, 2, 9}, {pf32bit, true, true, 8, 6, 12},
    };
    for (const auto& c : cases) {
        auto bitmap = Blank(3, 2, c.format);
        const std::vector<Chunk> chunks = ParseChunks(Write(*bitmap, [&](TPngWriter& w) {
            w.Grayscale = c.grey;
            if (c.withMask) w.MaskBitmap = mask.get();
        }));
        EXPECT_EQ(OnlyChunk(chunks, "IHDR"), Header(3, 2, c.depth, c.colourType, 0)) << c.format << c.grey;
        EXPECT_EQ(InflatedImageData(chunks).size(), 2u * (1 + c.rowBytes)) << c.format << c.grey;
    }
}

// A mask is used only if it is an 8-bit bitmap of the source's size and is not the source itself.
// Otherwise the 32-bit source is written as colour type 2, with no alpha. Byte 9 of IHDR is the
// colour type.
TEST(PngWriter, MasksThatDoNotFitAreIgnored) {
    auto bitmap = Blank(4, 3, pf32bit);
    auto wrongSize = Blank(4, 4, pf8bit);
    auto wrongFormat = Blank(4, 3, pf24bit);
    auto empty = Blank(0, 0, pf8bit);
    auto fitting = Blank(4, 3, pf8bit);
    const struct {
        TBitmap* mask;
        uint8_t colourType;
    } cases[] = {{wrongSize.get(), 2}, {wrongFormat.get(), 2}, {empty.get(), 2},
                 {bitmap.get(), 2},    {nullptr, 2},           {fitting.get(), 6}};
    for (const auto& c : cases) {
        const std::vector<Chunk> chunks = ParseChunks(Write(*bitmap, [&](TPngWriter& w) { w.MaskBitmap = c.mask; }));
        EXPECT_EQ(OnlyChunk(chunks, "IHDR")[9], c.colourType);
    }
    // An 8-bit source can't be its own mask either.
    auto grey = Blank(4, 3, pf8bit);
    const std::vector<Chunk> chunks = ParseChunks(Write(*grey, [&](TPngWriter& w) {
        w.Grayscale = true;
        w.MaskBitmap = grey.get();
    }));
    // Here the mask fits in size and format but is the source, so the output stays plain grey
    // (type 0) instead of grey with alpha (type 4).
    EXPECT_EQ(OnlyChunk(chunks, "IHDR")[9], 0);
}

TEST(PngWriter, AncillaryChunksInOrderWithTheirBytes) {
    auto bitmap = Blank(2, 2, pf8bit);
    bitmap->SetTransparent(true);
    bitmap->SetTransparentColor(bitmap->Palette()[5].Color());
    const std::vector<Chunk> chunks = ParseChunks(Write(*bitmap, [](TPngWriter& w) {
        w.Comment = "abc";
        w.Gamma = 0.45455;
        w.SignificantBits = 0x05050605;
        w.BackgroundColor = 0;  // black: palette entry 0
        w.ResolutionUnit = 2;
        w.ResolutionX = 72;
        w.ResolutionY = 300;
    }));
    EXPECT_EQ(ChunkTypes(chunks), (std::vector<std::string>{"IHDR", "tEXt", "tpNg", "gAMA", "sBIT", "PLTE", "bKGD",
                                                            "tRNS", "pHYs", "IDAT", "IEND"}));
    const Bytes comment = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'a', 'b', 'c'};
    EXPECT_EQ(OnlyChunk(chunks, "tEXt"), comment);
    EXPECT_EQ(OnlyChunk(chunks, "gAMA"), (Bytes{0, 0, 0xB1, 0x8F}));  // 45455
    // SignificantBits 0x05050605 keeps its three low bytes for red, green and blue; the top byte
    // is used only when there is alpha.
    EXPECT_EQ(OnlyChunk(chunks, "sBIT"), (Bytes{5, 6, 5}));
    // A full palette of 256 entries, 3 bytes each.
    EXPECT_EQ(OnlyChunk(chunks, "PLTE").size(), 768u);
    EXPECT_EQ(OnlyChunk(chunks, "bKGD"), (Bytes{0}));
    // tRNS lists entries 0 to 4 as opaque and entry 5 as fully transparent, and stops there.
    EXPECT_EQ(OnlyChunk(chunks, "tRNS"), (Bytes{255, 255, 255, 255, 255, 0}));
    // 2834 and 11811 per metre.
    EXPECT_EQ(OnlyChunk(chunks, "pHYs"), (Bytes{0, 0, 0x0B, 0x12, 0, 0, 0x2E, 0x23, 1}));
}

// Each case sets one option to a value that must keep its chunk out of the file: gamma below or
// equal to zero, a resolution with only Y set, negative significant bits, an empty comment, or -1
// for the background or transparent colour.
TEST(PngWriter, OptionalChunksAreLeftOutWhenUnset) {
    const struct {
        const char* type;
        std::function<void(TPngWriter&)> set;
    } cases[] = {
        {"gAMA", [](TPngWriter& w) { w.Gamma = -1; }},
        {"gAMA", [](TPngWriter& w) { w.Gamma = 0; }},
        {"pHYs",
         [](TPngWriter& w) {
             w.ResolutionUnit = 1;
             w.ResolutionY = 100;
         }},
        {"sBIT", [](TPngWriter& w) { w.SignificantBits = -0x05050505; }},
        {"tEXt", [](TPngWriter& w) { w.Comment.clear(); }},
        {"bKGD", [](TPngWriter& w) { w.BackgroundColor = -1; }},
        {"tRNS", [](TPngWriter& w) { w.TransparentColor = -1; }},
    };
    auto bitmap = Blank(2, 2, pf24bit);
    for (const auto& c : cases)
        EXPECT_FALSE(HasChunk(ParseChunks(Write(*bitmap, c.set)), c.type)) << c.type;
}

// Unit 2 values are per inch and are converted to per metre (unit 1), truncated: 96 / 0.0254 is
// 3779.5 and is written as 3779. Unit 1 values pass through unchanged. Unit 0 and the unknown unit
// 9 are written as unit 0 with the values unchanged.
TEST(PngWriter, PhysicalSizeUnits) {
    const struct {
        uint8_t unit;
        int32_t x, y;
        uint32_t outX, outY;
        uint8_t outUnit;
    } cases[] = {{2, 72, 72, 2834, 2834, 1},
                 {2, 96, 96, 3779, 3779, 1},
                 {1, 100, 200, 100, 200, 1},
                 {0, 3, 2, 3, 2, 0},
                 {9, 3, 2, 3, 2, 0}};
    auto bitmap = Blank(1, 1, pf24bit);
    for (const auto& c : cases) {
        const Bytes data = OnlyChunk(ParseChunks(Write(*bitmap,
                                                       [&](TPngWriter& w) {
                                                           w.ResolutionUnit = c.unit;
                                                           w.ResolutionX = c.x;
                                                           w.ResolutionY = c.y;
                                                       })),
                                     "pHYs");
        ASSERT_EQ(data.size(), 9u);
        EXPECT_EQ(BigEndian32(&data[0]), c.outX) << int(c.unit);
        EXPECT_EQ(BigEndian32(&data[4]), c.outY) << int(c.unit);
        EXPECT_EQ(data[8], c.outUnit);
    }
}

TEST(PngWriter, TruecolourBackgroundTransparencyAndSignificantBits) {
    auto bitmap = Blank(2, 1, pf24bit);
    auto mask = Blank(2, 1, pf8bit);
    // TColor holds red in the low byte, so this is red 153, green 102, blue 51.
    const TColor colour = 153 | 102 << 8 | 51 << 16;
    auto options = [&](TPngWriter& w) {
        w.BackgroundColor = colour;
        w.TransparentColor = RGB(1, 2, 3);
        w.SignificantBits = 0x05050605;
    };
    std::vector<Chunk> chunks = ParseChunks(Write(*bitmap, options));
    // Truecolour bKGD and tRNS store each sample in two bytes, high byte 0.
    EXPECT_EQ(OnlyChunk(chunks, "bKGD"), (Bytes{0, 153, 0, 102, 0, 51}));
    EXPECT_EQ(OnlyChunk(chunks, "tRNS"), (Bytes{0, 1, 0, 2, 0, 3}));
    EXPECT_EQ(OnlyChunk(chunks, "sBIT"), (Bytes{5, 6, 5}));

    // The bitmap's own transparency wins over the option.
    bitmap->SetTransparent(true);
    // The bitmap's own transparent colour replaces the TransparentColor option in tRNS.
    bitmap->SetTransparentColor(RGB(7, 8, 9));
    chunks = ParseChunks(Write(*bitmap, options));
    EXPECT_EQ(OnlyChunk(chunks, "tRNS"), (Bytes{0, 7, 0, 8, 0, 9}));

    // With alpha from a mask: four sBIT bytes and no tRNS.
    chunks = ParseChunks(Write(*bitmap, [&](TPngWriter& w) {
        options(w);
        // The fitting mask gives colour type 6, so sBIT gains the alpha byte from the top byte of
        // the option, and tRNS is left out.
        w.MaskBitmap = mask.get();
    }));
    EXPECT_EQ(OnlyChunk(chunks, "sBIT"), (Bytes{5, 6, 5, 5}));
    EXPECT_FALSE(HasChunk(chunks, "tRNS"));
}

TEST(PngWriter, GreyOutputOfPaletteSources) {
    auto bitmap = Blank(2, 2, pf8bit);
    bitmap->SetTransparent(true);
    bitmap->SetTransparentColor(bitmap->Palette()[5].Color());
    const std::vector<Chunk> chunks = ParseChunks(Write(*bitmap, [](TPngWriter& w) {
        // With grey output, tRNS holds the transparent entry's index as a two-byte grey sample,
        // here 5.
        w.Grayscale = true;
        w.SignificantBits = 0x05050505;
        w.BackgroundColor = clWhite;
    }));
    EXPECT_EQ(OnlyChunk(chunks, "IHDR")[9], 0);
    EXPECT_EQ(OnlyChunk(chunks, "tRNS"), (Bytes{0, 5}));
    EXPECT_EQ(OnlyChunk(chunks, "bKGD"), (Bytes{0, 255}));  // white is the last halftone entry
    // Grey files carry neither a palette nor sBIT.
    EXPECT_FALSE(HasChunk(chunks, "PLTE"));
    EXPECT_FALSE(HasChunk(chunks, "sBIT"));
}

TEST(PngWriter, PaletteIndexFormNamesTheTransparentEntry) {
    // A loaded palette image keeps its transparent colour as an entry number.
    auto bitmap = Blank(2, 2, pf4bit);
    bitmap->SetTransparent(true);
    // The top byte 0x01 marks entry-number form, naming entry 3 directly; tRNS then lists entries
    // 0 to 2 as opaque and entry 3 as transparent.
    bitmap->SetTransparentColor(0x01000003);
    EXPECT_EQ(OnlyChunk(ParseChunks(Write(*bitmap)), "tRNS"), (Bytes{255, 255, 255, 0}));
}

// A device-format source, a 16-bit source and an 8-bit source without a palette must throw EMOKPNG
// before a single byte reaches the stream.
TEST(PngWriter, UnsupportedSourcesAreRefusedBeforeWriting) {
    auto device = Blank(2, 2, pfDevice);
    auto sixteen = Blank(2, 2, pf16bit);
    auto noPalette = Blank(2, 2, pf8bit);
    noPalette->MutableStore().SetPalette({});
    for (TBitmap* bitmap : {device.get(), sixteen.get(), noPalette.get()}) {
        TPngWriter writer;
        TMemoryStream out;
        EXPECT_THROW(writer.SaveToStream(*bitmap, out), EMOKPNG);
        EXPECT_TRUE(out.Bytes().empty());
    }
}

// Records each progress report the writer makes through the bitmap's OnProgress handler. The
// handler captures this, so the log must outlive every write that uses the bitmap.
struct ProgressLog {
    std::vector<int> percents;
    std::vector<TProgressStage> stages;
    void Attach(TBitmap& bitmap) {
        bitmap.OnProgress = [this](TGraphic&, TProgressStage stage, uint8_t percent, bool, const TRect&,
                                   const std::string&) {
            percents.push_back(percent);
            stages.push_back(stage);
        };
    }
};

// Each save reports 0 first and 100 last, with stages running from psStarting to psEnding; the
// percents in between depend on the row count and on interlacing.
TEST(PngWriter, ProgressSequences) {
    const struct {
        int width, height;
        bool interlaced;
        std::vector<int> percents;
    } cases[] = {
        {3, 8, false, {0, 29, 46, 81, 100}},
        {1, 1, true, {0, 29, 46, 100}},
        {5, 2, false, {0, 29, 64, 99, 100}},  // under 4 rows every row reports
    };
    for (const auto& c : cases) {
        auto bitmap = Blank(c.width, c.height, pf24bit);
        ProgressLog log;
        log.Attach(*bitmap);
        Write(*bitmap, [&](TPngWriter& w) { w.Interlaced = c.interlaced; });
        EXPECT_EQ(log.percents, c.percents) << c.height;
        EXPECT_EQ(log.stages.front(), TProgressStage::psStarting);
        EXPECT_EQ(log.stages.back(), TProgressStage::psEnding);
    }
}

// The handler must get the writer as sender and the set key. Each packed row arrives with its byte
// count, and indices run 0, 1, 2 and so on across all passes.
TEST(PngWriter, RowEventSeesEveryPackedRowInOrder) {
    auto bitmap = Blank(9, 9, pf24bit);
    FillPattern(*bitmap, 3);
    for (const bool interlaced : {false, true}) {
        std::vector<int32_t> indices, counts;
        TPngWriter* self = nullptr;
        const std::vector<Chunk> chunks = ParseChunks(Write(*bitmap, [&](TPngWriter& w) {
            self = &w;
            w.Interlaced = interlaced;
            w.RowKey = "key";
            w.OnEncodeRow = [&](TCodecStream& sender, uint8_t* row, int32_t count, int32_t index,
                                const std::string& key) {
                EXPECT_EQ(&sender, self);
                EXPECT_EQ(key, "key");
                indices.push_back(index);
                counts.push_back(count);
                for (int32_t i = 0; i < count; ++i)
                    row[i] ^= 0xFF;
            };
        }));
        // Byte 4 of tpNg records that rows were transformed.
        EXPECT_EQ(OnlyChunk(chunks, "tpNg")[4], 1);
        // Adam7 over 9 x 9: pass 1 has columns 0 and 8 on rows 0 and 8, so 2 rows of 2 pixels;
        // pass 7 has all 9 columns on rows 1, 3, 5 and 7. That makes 19 rows in all.
        const std::vector<int32_t> passRows =
            interlaced ? std::vector<int32_t>{2, 2, 1, 3, 2, 5, 4} : std::vector<int32_t>{9};
        const std::vector<int32_t> passWidths =
            interlaced ? std::vector<int32_t>{2, 1, 3, 2, 5, 4, 9} : std::vector<int32_t>{9};
        std::vector<int32_t> expectedCounts;
        for (size_t p = 0; p < passRows.size(); ++p)
            expectedCounts.insert(expectedCounts.end(), passRows[p], passWidths[p] * 3);
        EXPECT_EQ(counts, expectedCounts);
        for (size_t i = 0; i < indices.size(); ++i)
            EXPECT_EQ(indices[i], int32_t(i));
        if (!interlaced) {
            // With no filter the transformed bytes are what the file holds.
            const Bytes data = InflatedImageData(chunks);
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 9; ++x) {
                    // Each inflated row is 1 filter byte plus 9 * 3 pixel bytes, 28 bytes; the red
                    // byte of pixel x is at offset 1 + 3x of its row.
                    const size_t at = size_t(y) * 28 + 1 + 3 * x;
                    EXPECT_EQ(data[at], uint8_t(~GetRValue(bitmap->Pixels(x, y))));
                }
        }
    }
    // A key without a handler, or a handler without a key, transforms nothing.
    for (const bool withKey : {false, true}) {
        bool called = false;
        const std::vector<Chunk> chunks = ParseChunks(Write(*bitmap, [&](TPngWriter& w) {
            if (withKey)
                w.RowKey = "key";
            else
                w.OnEncodeRow = [&](TCodecStream&, uint8_t*, int32_t, int32_t, const std::string&) { called = true; };
        }));
        EXPECT_FALSE(called);
        EXPECT_EQ(OnlyChunk(chunks, "tpNg")[4], 0);
    }
}

// Takes `limit` bytes, then refuses every write.
class RefusingStream : public TMemoryStream {
public:
    explicit RefusingStream(size_t limit) : limit_(limit) {}
    // All or nothing per call: a write that would pass the limit stores nothing and reports 0
    // bytes written.
    size_t Write(const void* buffer, size_t count) override {
        if (Bytes().size() + count > limit_) return 0;
        return TMemoryStream::Write(buffer, count);
    }

private:
    size_t limit_;
};

// Each stream takes at most limit bytes, so the writer hits a refused write at every point from
// the first byte to the last. It must throw EWriteError each time and never put more than limit
// bytes into the stream.
TEST(PngWriter, RefusedWritesSurfaceAsExceptions) {
    // Large enough to need several IDAT chunks and buffer flushes.
    auto bitmap = Blank(300, 300, pf24bit);
    FillPattern(*bitmap, 17);
    for (const bool interlaced : {false, true}) {
        auto options = [&](TPngWriter& w) {
            w.SetIDATSize(4096);
            w.Interlaced = interlaced;
            w.FilterType = 0;
        };
        const size_t complete = Write(*bitmap, options).size();
        // The complete file is over 128 KiB, so every limit in the list falls short of it.
        ASSERT_GT(complete, 2 * 65536u);
        for (const size_t limit : {size_t{0}, size_t{65535}, size_t{65536 * 2}, complete - 1}) {
            RefusingStream out(limit);
            TPngWriter writer;
            options(writer);
            EXPECT_THROW(writer.SaveToStream(*bitmap, out), EWriteError) << limit;
            EXPECT_LE(out.Bytes().size(), limit);
        }
    }
}

}  // namespace
