// TPngWriter: one bitmap (and an optional alpha mask) as a PNG stream.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#include "png_image.h"
#include "scope_exit.h"
#include "whole_deflate.h"

namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr uint8_t kPrivateTag[4] = {'M', 'O', 'K', '3'};
constexpr int32_t kPrivateChunkSize = 32;
constexpr int32_t kHistogramBytes = 256 * sizeof(uint32_t);

// A PNG four-byte value from a double, cut toward zero and kept within the
// format's 2^31 - 1.
uint32_t TruncToPngLong(double value) {
    if (!(value > 0)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<uint32_t>(value);
}

void PutLong(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

void PutWord(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
}

// Three 16-bit samples red, green, blue of a colour (red in the low byte).
void PutColourSamples(uint8_t* out, TColor colour) {
    PutWord(out, GetRValue(colour));
    PutWord(out + 2, GetGValue(colour));
    PutWord(out + 4, GetBValue(colour));
}

}  // namespace

TPngWriter::TPngWriter() {
    FZ.Owner = this;
    FZ.OnBuffer = WriteIDATBuffer;
}

TPngWriter::~TPngWriter() = default;

void TPngWriter::SetIDATSize(int32_t value) {
    if (value < kMinIDATSize || value > kMaxIDATSize)
        throw EMOKPNG("Write PNG Param: Err IDAT Size(min:256  max:100000)");
    FIDATSize = value;
}

int32_t TPngWriter::WriteIDATBuffer(TZlibStream& z) {
    auto* self = static_cast<TPngWriter*>(z.Owner);
    self->WriteChunk("IDAT", z.Buffer.get(), z.BufferSize - static_cast<int32_t>(z.ZStream.avail_out));
    return 0;
}

void TPngWriter::WriteChunk(const char* type, const void* data, int32_t length) {
    const auto* typeBytes = reinterpret_cast<const uint8_t*>(type);
    WriteLong(static_cast<uint32_t>(length));
    WriteLong(uint32_t{typeBytes[0]} << 24 | uint32_t{typeBytes[1]} << 16 | uint32_t{typeBytes[2]} << 8 | typeBytes[3]);
    uLong crc = crc32(0, Z_NULL, 0);
    crc = crc32(crc, typeBytes, 4);
    if (data && length > 0) {
        WriteBytes(data, length);
        crc = crc32(crc, static_cast<const Bytef*>(data), static_cast<uInt>(length));
    }
    WriteLong(static_cast<uint32_t>(crc));
}

void TPngWriter::WriteImage() {
    FMask = nullptr;
    FAlphaOutput = false;
    FGrayOutput = false;
    FExact.reset();
    FSource = &FBitmap->Store();

    const TPixelFormat format = FBitmap->PixelFormat();
    if (format != pf1bit && format != pf4bit && format != pf8bit && format != pf24bit && format != pf32bit)
        throw EMOKPNG("Write PNG Param: Err Pixel Format(1, 4, 8, 24 or 32 bits)");
    FSourceBits = BitCountOf(format);
    // A palette image needs its palette: a colour-type-3 file without PLTE is unreadable.
    if (FSourceBits <= 8 && !Grayscale && FBitmap->Palette().empty())
        throw EMOKPNG("Write PNG Param: Err Palette(no entries)");

    if (MaskBitmap && MaskBitmap != FBitmap && !MaskBitmap->Empty() && MaskBitmap->Width() == FBitmap->Width() &&
        MaskBitmap->Height() == FBitmap->Height() && MaskBitmap->PixelFormat() == pf8bit)
        FMask = MaskBitmap;
    if (WantsExactColours()) FExact = ExactColours(FBitmap->Store());
    if (FExact) {
        FSource = &FExact->pixels;
        FSourceBits = FSource->Layout().bitCount;
    }
    FGreyValues = FExact ? FExact->grey : Grayscale;

    ProgressStart();
    BeginStage(1, 10, 30);
    WriteBytes(kSignature, sizeof kSignature);
    WriteHeader();
    WriteComment();
    WritePrivateChunk();
    WriteGamma();
    WriteColourProfile();
    WriteSignificantBits();
    WritePalette();
    WriteBackground();
    WriteTransparency();
    WritePhysicalSize();
    WriteExif();
    ProgressStep(10);
    if (FStopped) return;
    WriteImageData();
    if (FStopped) return;
    WriteChunk("IEND", nullptr, 0);
    ProgressEnd();
}

// A transparent colour names an entry of the palette written, and the exact
// colours need not hold it; Grayscale asks for the bitmap's own indices.
bool TPngWriter::WantsExactColours() const {
    return ExactColourType && !FMask && !Grayscale && !FBitmap->Transparent() && TransparentColor == kNoColor;
}

void TPngWriter::WriteHeader() {
    int32_t bitsPerPixel;
    if (FSourceBits <= 8) {
        FBitDepth = FSourceBits;
        if (!FGreyValues) {
            FColorType = 3;
            bitsPerPixel = FSourceBits;
        } else if (FSourceBits == 8 && FMask) {
            FColorType = 4;
            bitsPerPixel = 16;
            FAlphaOutput = FGrayOutput = true;
        } else {
            FColorType = 0;
            bitsPerPixel = FSourceBits;
            FGrayOutput = true;
        }
    } else {
        FBitDepth = 8;
        FAlphaOutput = FMask != nullptr;
        FColorType = FAlphaOutput ? 6 : 2;
        bitsPerPixel = FAlphaOutput ? 32 : 24;
    }
    FZ.BitsPerPixel = bitsPerPixel;

    uint8_t data[13];
    PutLong(data, static_cast<uint32_t>(FBitmap->Width()));
    PutLong(data + 4, static_cast<uint32_t>(FBitmap->Height()));
    data[8] = static_cast<uint8_t>(FBitDepth);
    data[9] = static_cast<uint8_t>(FColorType);
    data[10] = 0;  // deflate
    data[11] = 0;  // adaptive filtering with the five basic filters
    data[12] = Interlaced ? 1 : 0;
    WriteChunk("IHDR", data, sizeof data);
}

void TPngWriter::WriteComment() {
    if (Comment.empty()) return;
    static constexpr char kKeyword[] = "Comment";
    const size_t length = sizeof kKeyword + Comment.size();  // keyword, its zero byte, the text
    if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return;
    std::string data(kKeyword, sizeof kKeyword);
    data += Comment;
    WriteChunk("tEXt", data.data(), static_cast<int32_t>(length));
}

void TPngWriter::WriteColourProfile() {
    if (Icc.empty()) return;
    // Its name, compression method 0 (deflate), the profile deflated.
    static constexpr char kName[] = "ICC profile";
    std::vector<uint8_t> data(kName, kName + sizeof kName);
    data.push_back(0);
    const std::vector<uint8_t> compressed = ZCompressWhole(Icc.data(), Icc.size());
    if (compressed.empty() ||
        compressed.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()) - data.size())
        return;
    data.insert(data.end(), compressed.begin(), compressed.end());
    WriteChunk("iCCP", data.data(), static_cast<int32_t>(data.size()));
}

void TPngWriter::WriteExif() {
    if (Exif.empty() || Exif.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return;
    WriteChunk("eXIf", Exif.data(), static_cast<int32_t>(Exif.size()));
}

void TPngWriter::WritePrivateChunk() {
    uint8_t data[kPrivateChunkSize] = {};
    std::memcpy(data, kPrivateTag, sizeof kPrivateTag);
    data[4] = !RowKey.empty() && OnEncodeRow ? 1 : 0;
    WriteChunk("tpNg", data, sizeof data);
}

void TPngWriter::WriteGamma() {
    if (!(Gamma > 0)) return;
    uint8_t data[4];
    PutLong(data, TruncToPngLong(Gamma * 100000));
    WriteChunk("gAMA", data, sizeof data);
}

void TPngWriter::WriteSignificantBits() {
    if (SignificantBits <= 0 || FGrayOutput) return;
    uint8_t data[4];
    for (int i = 0; i < 4; ++i)
        data[i] = static_cast<uint8_t>(static_cast<uint32_t>(SignificantBits) >> (8 * i));
    WriteChunk("sBIT", data, FAlphaOutput ? 4 : 3);
}

void TPngWriter::WritePalette() {
    // Grey files carry no PLTE: the format forbids it for colour types 0 and
    // 4, and a reader's grey ramp is the same as the one it would hold.
    if (FGrayOutput || FSourceBits > 8) return;
    // A palette may not hold more entries than the bit depth can index.
    const TColorTable& palette = FSource->Layout().palette;
    const int count = static_cast<int>(std::min<size_t>(palette.size(), size_t{1} << FSourceBits));
    uint8_t data[3 * 256];
    for (int i = 0; i < count; ++i) {
        data[3 * i] = palette[i].red;
        data[3 * i + 1] = palette[i].green;
        data[3 * i + 2] = palette[i].blue;
    }
    if (count > 0) WriteChunk("PLTE", data, 3 * count);
}

uint8_t TPngWriter::NearestPaletteIndex(TColor colour) const {
    const TColorTable& palette = FSource->Layout().palette;
    const size_t entries = std::min<size_t>(palette.size(), size_t{1} << FSourceBits);
    // The palette-index form (top byte 1) names its entry directly.
    if ((static_cast<uint32_t>(colour) & 0x01000000) != 0 && (colour & 0xFF) < static_cast<TColor>(entries))
        return static_cast<uint8_t>(colour & 0xFF);
    if (entries == palette.size()) return TNearestColour(palette).Index(colour & 0xFFFFFF);
    const TColorTable usable(palette.begin(), palette.begin() + static_cast<std::ptrdiff_t>(entries));
    return TNearestColour(usable).Index(colour & 0xFFFFFF);
}

void TPngWriter::WriteBackground() {
    if (BackgroundColor == kNoColor) return;
    uint8_t data[6];
    if (FSourceBits <= 8) {
        const uint8_t index = NearestPaletteIndex(BackgroundColor & 0xFFFFFF);
        if (FGrayOutput) {
            PutWord(data, index);
            WriteChunk("bKGD", data, 2);
        } else {
            data[0] = index;
            WriteChunk("bKGD", data, 1);
        }
    } else {
        PutColourSamples(data, BackgroundColor);
        WriteChunk("bKGD", data, 6);
    }
}

void TPngWriter::WriteTransparency() {
    if (FAlphaOutput) return;
    const TColor colour = FBitmap->Transparent() ? FBitmap->TransparentColor() : TransparentColor;
    if (colour == kNoColor) return;
    uint8_t data[256];
    if (FSourceBits <= 8) {
        const uint8_t index = NearestPaletteIndex(colour);
        if (FGrayOutput) {
            PutWord(data, index);
            WriteChunk("tRNS", data, 2);
        } else {
            // Entries up to the transparent one opaque, that one clear; the rest default to opaque.
            std::memset(data, 255, index);
            data[index] = 0;
            WriteChunk("tRNS", data, index + 1);
        }
    } else {
        PutColourSamples(data, colour);
        WriteChunk("tRNS", data, 6);
    }
}

void TPngWriter::WritePhysicalSize() {
    if (ResolutionX < 1 || ResolutionY < 1) return;
    uint8_t data[9];
    uint32_t x = static_cast<uint32_t>(ResolutionX);
    uint32_t y = static_cast<uint32_t>(ResolutionY);
    uint8_t unit = 0;
    if (ResolutionUnit == 1) {
        unit = 1;
    } else if (ResolutionUnit == 2) {
        unit = 1;  // per inch is stored per metre
        x = TruncToPngLong(ResolutionX * 100.0 / 254 * 100);
        y = TruncToPngLong(ResolutionY * 100.0 / 254 * 100);
    }
    // Units the format does not know are written as an aspect ratio only.
    PutLong(data, x);
    PutLong(data + 4, y);
    data[8] = unit;
    WriteChunk("pHYs", data, sizeof data);
}

namespace {

// ChooseStrategy's answer for the whole image data compressed by libdeflate.
constexpr int kWholeImage = -1;

// The libdeflate level of a CompressionLevel above 0: fastest, smallest, or
// the default, 6. Measured on the rows of a 255-colour chart, a screen and a
// text screenshot against ImageMagick's default files: level 4 still makes
// the chart 0.1 % larger, 5 and 6 make it 2.3 and 3.3 % smaller (the screen
// 9 and 11 %) in 15 and 25 % more time than 4; 7 gains under 1 % more for
// another 15 %, 8 and 9 take twice to three times as long.
int WholeDeflateLevel(uint8_t compressionLevel) {
    if (compressionLevel == 2) return kWholeDeflateFastest;
    if (compressionLevel == 3) return kWholeDeflateSmallest;
    return 6;
}

// Huffman and run-length coding keep no hash chains: memory level 9 only
// doubles their symbol buffer, so that each block's code table serves twice
// the bytes (0.15% smaller on a photo). Others keep zlib's default.
int MemoryLevelFor(int strategy) { return strategy == Z_HUFFMAN_ONLY || strategy == Z_RLE ? 9 : 8; }

}  // namespace

void TPngWriter::WriteImageData() {
    const int32_t width = FBitmap->Width();
    const int32_t height = FBitmap->Height();
    const int32_t bitsPerPixel = FZ.BitsPerPixel;

    // Rows longer than a 32-bit length can't go through the row filter.
    const int64_t packedBytes = (int64_t{width} * bitsPerPixel + 7) / 8;
    if (packedBytes + 8 > std::numeric_limits<int32_t>::max()) throw EMOKPNG("Write Image (PNG): Write Error");
    const size_t rowBuffer = RowStride(width, bitsPerPixel) + 4;
    std::unique_ptr<uint8_t[]> rows;
    try {
        rows = std::make_unique_for_overwrite<uint8_t[]>(kHistogramBytes + 4 * rowBuffer);
    } catch (const std::bad_alloc&) {
        throw EOutOfResources(msg::OutOfResources);
    }
    FZ.Histogram = reinterpret_cast<uint32_t*>(rows.get());
    FZ.Row = rows.get() + kHistogramBytes;
    FZ.PrevRow = FZ.Row + rowBuffer;
    FZ.BestRow = FZ.PrevRow + rowBuffer;
    FZ.TrialRow = FZ.BestRow + rowBuffer;

    int level = Z_DEFAULT_COMPRESSION;
    if (CompressionLevel == 0) level = 0;
    if (CompressionLevel == 2) level = 1;
    if (CompressionLevel == 3) level = 9;
    FZ.FilterType = FilterType;
    FZ.EntropyScore = EntropyScore;
    FZ.SourceBits = FSourceBits;
    // Exact greys of 8 bits are samples too: filtered, a text screenshot's
    // file is 3 % smaller, a scan's 2 %.
    FZ.SampleRows = FSourceBits >= 24 || (FExact && FExact->grey && FSourceBits == 8);
    const int strategy = ChooseStrategy(level);
    if (strategy == kWholeImage) return WriteWholeImageData();
    const TZDeflateGuard deflating(FZ);
    // A stream that failed to start shows at its first row or at the finish.
    ZDeflateInit(FZ, level, FIDATSize, strategy, MemoryLevelFor(strategy));
    BeginStage(1, InterlacedRowCount(Interlaced, height), 0);

    try {
        WritePasses();
    } catch (...) {
        // The data compressed so far still leaves as IDAT; a second failure
        // on the way must not hide the first.
        try {
            ZDeflateFinish(FZ);
        } catch (...) {
        }
        throw;
    }
    // Without the end of the zlib stream the file would be unreadable.
    if (ZDeflateFinish(FZ) < 0) throw EMOKPNG("Write Image (PNG): Write Error");
}

// Every filtered row is kept, and the whole data compressed in one call.
void TPngWriter::WriteWholeImageData() {
    const int32_t width = FBitmap->Width();
    const int32_t height = FBitmap->Height();
    size_t total = 0;
    for (int pass = 0; pass < (Interlaced ? 7 : 1); ++pass) {
        const int32_t passWidth = Interlaced ? Adam7PassWidth(pass, width) : width;
        const size_t rowLength = static_cast<size_t>((int64_t{passWidth} * FZ.BitsPerPixel + 7) / 8 + 1);
        total += rowLength * static_cast<size_t>(PassDataRows(Interlaced, pass, width, height));
    }
    TByteVector rows;
    try {
        rows.reserve(total);
    } catch (const std::bad_alloc&) {
        throw EOutOfResources(msg::OutOfResources);
    }
    FWholeData = &rows;
    const TScopeExit forget([this] { FWholeData = nullptr; });
    BeginStage(1, InterlacedRowCount(Interlaced, height), 0);
    WritePasses();
    if (FStopped) return;
    const TByteVector stream = DeflateWhole(rows.data(), rows.size(), WholeDeflateLevel(CompressionLevel));
    for (size_t at = 0; at < stream.size(); at += static_cast<size_t>(FIDATSize)) {
        const size_t piece = std::min(stream.size() - at, static_cast<size_t>(FIDATSize));
        WriteChunk("IDAT", stream.data() + at, static_cast<int32_t>(piece));
    }
}

int TPngWriter::ChooseStrategy(int level) {
    if (Strategy == kStrategyByContent) return StrategyByContent(level);
    if (Strategy == kStrategyFiltered || Strategy == kStrategyHuffmanOnly || Strategy == kStrategyRle) return Strategy;
    return Z_DEFAULT_STRATEGY;
}

namespace {

// A deflate stream that only counts the bytes it would write.
class TTrialDeflate {
public:
    // As the image data will be compressed with the strategy.
    TTrialDeflate(int level, int strategy) {
        FZ.Owner = &FSize;
        FZ.OnBuffer = Count;
        FGood = ZDeflateInit(FZ, level, kZDefaultBufferSize, strategy, MemoryLevelFor(strategy)) == 0;
    }
    void Add(const uint8_t* data, int32_t count) {
        if (FGood) FGood = ZDeflateWrite(FZ, data, count) >= 0;
    }
    // The compressed size of everything added, or nothing when zlib failed.
    std::optional<uint64_t> Finish() {
        if (FGood) FGood = ZDeflateFinish(FZ) == 0;
        return FGood ? std::optional<uint64_t>(FSize) : std::nullopt;
    }

private:
    static int32_t Count(TZlibStream& z) {
        *static_cast<uint64_t*>(z.Owner) += static_cast<uint64_t>(z.ZStream.next_out - z.Buffer.get());
        return 0;
    }

    TZlibStream FZ;
    TZDeflateGuard FEnd{FZ};
    uint64_t FSize = 0;
    bool FGood = false;
};

}  // namespace

// Deflate's matches pay on screens and drawings; in a photo's noise they are
// few, and zlib's Huffman codes alone make the file as small or smaller,
// as fast and without holding the image data. So a few bands of rows spread
// over the image are filtered as they will be and compressed both ways, and
// the smaller wins. Interlaced images are sampled as whole rows, which the
// passes resemble.
int TPngWriter::StrategyByContent(int level) {
    const int32_t width = FBitmap->Width();
    const int32_t height = FBitmap->Height();
    // Stored data has no strategy; rows changed by the transform are not ours to look at.
    if (level == 0 || width == 0 || height == 0 || TransformsRows()) return Z_DEFAULT_STRATEGY;
    constexpr int32_t kBands = 8;
    constexpr int64_t kBandBytes = 32768;  // a deflate window
    BeginPass({0, 1, 0, 1}, width);
    int32_t bandRows = static_cast<int32_t>(std::clamp<int64_t>(kBandBytes / FZ.RowLength, 1, height));
    int32_t bands = kBands;
    // A small image is its own sample. Otherwise the bands are spread evenly
    // from top to bottom, which keeps them apart.
    if (int64_t{bandRows} * kBands >= height) {
        bands = 1;
        bandRows = height;
    }

    TByteVector sample;
    sample.reserve(static_cast<size_t>(bands) * static_cast<size_t>(bandRows) * static_cast<size_t>(FZ.RowLength));
    TTrialDeflate huffman(level, Z_HUFFMAN_ONLY);
    for (int32_t band = 0; band < bands; ++band) {
        const int32_t first = bands == 1 ? 0 : static_cast<int32_t>(int64_t{height - bandRows} * band / (bands - 1));
        if (first == 0) {
            std::memset(FZ.PrevRow, 0, static_cast<size_t>(FZ.RowLength));
        } else {
            PackImageRow(first - 1);
            std::swap(FZ.Row, FZ.PrevRow);
        }
        for (int32_t y = first; y < first + bandRows; ++y) {
            PackImageRow(y);
            ZFilterRow(FZ);
            sample.insert(sample.end(), FZ.BestRow, FZ.BestRow + FZ.RowLength);
            huffman.Add(FZ.BestRow, FZ.RowLength);
            std::swap(FZ.Row, FZ.PrevRow);
        }
    }
    const std::optional<uint64_t> huffmanOnly = huffman.Finish();
    const size_t whole = DeflateWhole(sample.data(), sample.size(), WholeDeflateLevel(CompressionLevel)).size();
    if (huffmanOnly && *huffmanOnly <= whole) return Z_HUFFMAN_ONLY;
    return kWholeImage;
}

void TPngWriter::BeginPass(const TAdam7Pass& geometry, int32_t passWidth) {
    const int32_t sourceBytes = FSourceBits == 24 ? 3 : FSourceBits == 32 ? 4 : 1;
    FPassWidth = passWidth;
    FZ.RowLength = static_cast<int32_t>((int64_t{passWidth} * FZ.BitsPerPixel + 7) / 8 + 1);
    FSourceStart = geometry.firstColumn * sourceBytes;
    FSourceStep = geometry.columnStep * sourceBytes;
    FMaskStart = geometry.firstColumn;
    FMaskStep = geometry.columnStep;
}

void TPngWriter::PackImageRow(int32_t y) { PackRow(FSource->Row(y), FAlphaOutput ? FMask->ConstScanLine(y) : nullptr); }

void TPngWriter::WritePasses() {
    const int32_t width = FBitmap->Width();
    const int32_t height = FBitmap->Height();
    const bool transform = TransformsRows();
    const int passes = Interlaced ? 7 : 1;
    int32_t counter = 1;

    for (int pass = 0; pass < passes; ++pass) {
        const TAdam7Pass geometry = Interlaced ? kAdam7Passes[pass] : TAdam7Pass{0, 1, 0, 1};
        if (PassDataRows(Interlaced, pass, width, height) == 0) continue;
        BeginPass(geometry, Interlaced ? Adam7PassWidth(pass, width) : width);
        std::memset(FZ.PrevRow, 0, static_cast<size_t>(FZ.RowLength));

        for (int32_t y = geometry.firstRow; y < height; y += geometry.rowStep) {
            // A row without pixels is its filter byte alone.
            if (FPassWidth > 0) PackImageRow(y);
            if (transform) OnEncodeRow(*this, FZ.Row, FZ.RowLength - 1, counter - 1, RowKey);
            CompressRow();
            std::swap(FZ.Row, FZ.PrevRow);
            if (counter % 4 == 2 || height < 4) ProgressStep(counter);
            ++counter;
            if (FStopped) return;
        }
    }
}

void TPngWriter::CompressRow() {
    if (!FWholeData) {
        if (ZDeflateRow(FZ) < 0) throw EMOKPNG("Write Image (PNG): Write Error");
        return;
    }
    ZFilterRow(FZ);
    FWholeData->insert(FWholeData->end(), FZ.BestRow, FZ.BestRow + FZ.RowLength);
}

void TPngWriter::PackRow(const uint8_t* source, const uint8_t* mask) {
    uint8_t* out = FZ.Row;
    const int32_t count = FPassWidth;

    if (FSourceBits == 24 || FSourceBits == 32) {
        const uint8_t* pixel = source + FSourceStart;
        const int32_t step = FSourceStep;
        if (FAlphaOutput) {
            const uint8_t* alpha = mask + FMaskStart;
            for (int32_t x = 0; x < count; ++x, pixel += step, alpha += FMaskStep, out += 4) {
                out[0] = pixel[2];
                out[1] = pixel[1];
                out[2] = pixel[0];
                out[3] = static_cast<uint8_t>(255 - *alpha);
            }
        } else {
            for (int32_t x = 0; x < count; ++x, pixel += step, out += 3) {
                out[0] = pixel[2];
                out[1] = pixel[1];
                out[2] = pixel[0];
            }
        }
        return;
    }

    if (FSourceBits == 8) {
        if (FAlphaOutput) {
            for (int32_t x = 0; x < count; ++x, out += 2) {
                out[0] = source[FSourceStart + x * FSourceStep];
                out[1] = static_cast<uint8_t>(255 - mask[FMaskStart + x * FMaskStep]);
            }
        } else if (FSourceStep == 1) {
            std::memcpy(out, source, static_cast<size_t>(count));
        } else {
            for (int32_t x = 0; x < count; ++x)
                out[x] = source[FSourceStart + x * FSourceStep];
        }
        return;
    }

    // 1, 2 and 4 bits: whole rows are copied as they are packed; pass pixels
    // are picked one by one and packed most significant first.
    const int32_t packed = FZ.RowLength - 1;
    if (FSourceStep == 1) {
        std::memcpy(out, source, static_cast<size_t>(packed));
        return;
    }
    std::memset(out, 0, static_cast<size_t>(packed));
    const int bits = FSourceBits;
    for (int32_t k = 0; k < count; ++k) {
        const uint32_t value = GetValue(source, FSourceStart + k * FSourceStep, bits);
        const int32_t bit = k * bits;
        out[bit >> 3] |= static_cast<uint8_t>(value << (8 - bits - (bit & 7)));
    }
}
