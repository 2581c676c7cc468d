// The PNG reader: chunk loop, header checks, ancillary chunks, and the image
// data. That is inflated in one go where libdeflate takes it, else row by
// row with zlib, which then also gives the rows before a fault; either way
// each row is unfiltered and converted straight into the bitmap's row.
#include "png_reader.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>

#include "pixel_limit.h"
#include "pixel_store.h"
#include "scope_exit.h"
#include "whole_inflate.h"

namespace {

constexpr uint32_t ChunkType(const char (&name)[5]) {
    return uint32_t{static_cast<uint8_t>(name[0])} << 24 | uint32_t{static_cast<uint8_t>(name[1])} << 16 |
           uint32_t{static_cast<uint8_t>(name[2])} << 8 | uint32_t{static_cast<uint8_t>(name[3])};
}

constexpr uint32_t kIHDR = ChunkType("IHDR");
constexpr uint32_t kPLTE = ChunkType("PLTE");
constexpr uint32_t kIDAT = ChunkType("IDAT");
constexpr uint32_t kIEND = ChunkType("IEND");
constexpr uint32_t kbKGD = ChunkType("bKGD");
constexpr uint32_t keXIf = ChunkType("eXIf");
constexpr uint32_t kiCCP = ChunkType("iCCP");
constexpr uint32_t kgAMA = ChunkType("gAMA");
constexpr uint32_t kpHYs = ChunkType("pHYs");
constexpr uint32_t ksBIT = ChunkType("sBIT");
constexpr uint32_t ktEXt = ChunkType("tEXt");
constexpr uint32_t ktRNS = ChunkType("tRNS");
constexpr uint32_t ktpNg = ChunkType("tpNg");
constexpr uint32_t kPrivateTag = ChunkType("MOK3");

// FChunkFlags
constexpr uint8_t kHeaderSeen = 1;
constexpr uint8_t kImageDone = 2;
constexpr uint8_t kEndSeen = 4;
constexpr uint8_t kPaletteSeen = 8;
constexpr uint8_t kPrivateRead = 16;
constexpr uint8_t kExifRead = 32;
constexpr uint8_t kProfileRead = 64;

// The largest colour profile read: profiles of many tables run to a few
// megabytes; more is not a profile but a deflate bomb.
constexpr size_t kMaxProfileBytes = size_t{32} << 20;

// A palette alpha table that waits for PrepareBitmap to be looked at.
constexpr TColor kTransparencyPending = 0x1FFFFFF;

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// Deflate turns one byte into at most 1032 (a 258-byte match in two bits).
constexpr int64_t kMaxInflateRatio = 1032;

[[noreturn]] void Fail(const char* message) { throw EMOKPNG(message); }

// ---- Unpackers: one unfiltered PNG row to the destination's layout.

const uint8_t* UnpackAsStored(const uint8_t* row, uint8_t*, uint8_t*, int32_t) { return row; }

// Four 2-bit values a byte become two 4-bit values a byte.
const uint8_t* Unpack2To4(const uint8_t* row, uint8_t* out, uint8_t*, int32_t width) {
    const int32_t bytes = (width + 1) / 2;
    for (int32_t j = 0; j < bytes; ++j) {
        const unsigned b = row[j >> 1];
        const unsigned pair = (j & 1) ? b & 0x0F : b >> 4;
        out[j] = static_cast<uint8_t>((pair >> 2) << 4 | (pair & 3));
    }
    return out;
}

const uint8_t* UnpackGrey16(const uint8_t* row, uint8_t* out, uint8_t*, int32_t width) {
    for (int32_t i = 0; i < width; ++i)
        out[i] = row[2 * i];
    return out;
}

const uint8_t* UnpackGreyAlpha8(const uint8_t* row, uint8_t* out, uint8_t* alpha, int32_t width) {
    for (int32_t i = 0; i < width; ++i) {
        out[i] = row[2 * i];
        alpha[i] = static_cast<uint8_t>(255 - row[2 * i + 1]);
    }
    return out;
}

const uint8_t* UnpackGreyAlpha16(const uint8_t* row, uint8_t* out, uint8_t* alpha, int32_t width) {
    for (int32_t i = 0; i < width; ++i) {
        out[i] = row[4 * i];
        alpha[i] = static_cast<uint8_t>(255 - row[4 * i + 2]);
    }
    return out;
}

// Red, green, blue (high bytes at 16 bits) become blue, green, red.
template <int BytesPerPixel, int SampleBytes>
const uint8_t* UnpackTrueColour(const uint8_t* row, uint8_t* out, uint8_t* alpha, int32_t width) {
    const uint8_t* __restrict in = row;
    uint8_t* __restrict o = out;
    for (int32_t i = 0; i < width; ++i, in += BytesPerPixel, o += 3) {
        o[0] = in[2 * SampleBytes];
        o[1] = in[SampleBytes];
        o[2] = in[0];
        if constexpr (BytesPerPixel == 4 * SampleBytes) alpha[i] = static_cast<uint8_t>(255 - in[3 * SampleBytes]);
    }
    return out;
}

// ---- Scattering stores for interlaced passes.

void Store1(const uint8_t* pixels, uint8_t* line, int32_t width, int32_t start, int32_t step) {
    for (int32_t k = 0, column = start; k < width; ++k, column += step) {
        const unsigned bit = (pixels[k >> 3] >> (7 - (k & 7))) & 1u;
        const auto mask = static_cast<uint8_t>(0x80u >> (column & 7));
        uint8_t& target = line[column >> 3];
        target = static_cast<uint8_t>(bit ? target | mask : target & ~mask);
    }
}

void Store4(const uint8_t* pixels, uint8_t* line, int32_t width, int32_t start, int32_t step) {
    for (int32_t k = 0, column = start; k < width; ++k, column += step) {
        const unsigned nibble = (k & 1) ? pixels[k >> 1] & 0x0Fu : pixels[k >> 1] >> 4;
        uint8_t& target = line[column >> 1];
        target = static_cast<uint8_t>((column & 1) ? (target & 0xF0u) | nibble : (target & 0x0Fu) | nibble << 4);
    }
}

void Store8(const uint8_t* pixels, uint8_t* line, int32_t width, int32_t start, int32_t step) {
    for (int32_t k = 0, column = start; k < width; ++k, column += step)
        line[column] = pixels[k];
}

void Store24(const uint8_t* pixels, uint8_t* line, int32_t width, int32_t start, int32_t step) {
    for (int32_t k = 0, at = start; k < width; ++k, at += step, pixels += 3) {
        line[at] = pixels[0];
        line[at + 1] = pixels[1];
        line[at + 2] = pixels[2];
    }
}

// Bytes of a row of width pixels at bits each, without padding.
int64_t PackedBytes(int64_t width, int bits) { return (width * bits + 7) / 8; }

}  // namespace

TPngReader::TPngReader() {
    FInflate.Owner = this;
    FInflate.OnBuffer = &TPngReader::RefillInput;
}

TPngReader::~TPngReader() = default;

void TPngReader::ReadImage() {
    FMaskMode = FMask && FMask != FBitmap ? 0 : -1;
    ProgressStart();
    BeginStage(0, 0, 30);
    FHasAlpha = false;
    FGrayscale = false;
    FBuildMask = false;
    FInterlace = 0;
    FColorType = -1;
    FRowKey.clear();
    FBackground = -1;
    FTransparent = -1;
    FSignificantBits = 0;
    FExif.clear();
    FIcc.clear();
    FAlphaTable.fill(255);

    uint8_t signature[8] = {};
    ReadBytes(signature, 8);
    if (FEndOfData || std::memcmp(signature, kSignature, 8) != 0) Fail("PNG LoadStream: Not PNG Format");
    ReadChunks();
    // A palette alpha table still waiting means no image was decoded: there is nothing to key.
    if (FTransparent == kTransparencyPending) FTransparent = -1;
    if (!FEndOfData && !FStopped && !FHasAlpha) {
        if (FTransparent != -1) {
            FBitmap->SetTransparent(true);
            FBitmap->SetTransparentColor(FTransparent);
            if (FTransparent & kPaletteIndexForm) FTransparent = PaletteColour(FTransparent & 0xFF);
        }
        if (FBuildMask && FMaskMode == 0) BuildPaletteMask();
    }
    ProgressEnd();
}

void TPngReader::ReadChunks() {
    while (!FEndOfData && !FStopped && !(FChunkFlags & kEndSeen)) {
        ReadChunkStart();
        const bool header = FChunkFlags & kHeaderSeen;
        const bool beforeImage = header && !(FChunkFlags & kImageDone);
        const bool noPalette = !(FChunkFlags & kPaletteSeen);
        switch (FChunkType) {
            case kIHDR:
                ReadHeader();
                break;
            case kPLTE:
                if (beforeImage && noPalette) ReadPalette();
                break;
            case kIDAT:
                ReadImageData();
                break;
            case kIEND:
                FChunkFlags |= kEndSeen;
                break;
            case kbKGD:
                if (beforeImage) ReadBackground();
                break;
            case kgAMA:
                if (beforeImage && noPalette) {
                    FGamma = ReadLong() / 100000.0;
                    FChunkLeft -= 4;
                    ProgressStep(0);
                }
                break;
            case kpHYs:
                if (beforeImage) {
                    FResolutionX = static_cast<int32_t>(ReadLong());
                    FResolutionY = static_cast<int32_t>(ReadLong());
                    FResolutionUnit = ReadByte();
                    FChunkLeft -= 9;
                    ProgressStep(0);
                }
                break;
            case ksBIT:
                if (beforeImage && noPalette && (FColorType == 2 || FColorType == 3)) {
                    const int count = FHasAlpha ? 4 : 3;
                    uint32_t bits = 0;
                    for (int i = 0; i < count; ++i)
                        bits |= uint32_t{ReadByte()} << (8 * i);
                    FSignificantBits = static_cast<int32_t>(bits);
                    FChunkLeft -= count;
                    ProgressStep(0);
                }
                break;
            case ktEXt:
                ReadText();
                break;
            case kiCCP:
                if (beforeImage && noPalette && !(FChunkFlags & kProfileRead)) ReadColourProfile();
                break;
            case keXIf:
                // Before the image data or after it, as writers differ.
                if (header && !(FChunkFlags & kExifRead)) ReadExif();
                break;
            case ktRNS:
                if (beforeImage && !FHasAlpha) ReadTransparency();
                break;
            case ktpNg:
                if (beforeImage && !(FChunkFlags & kPrivateRead)) ReadPrivateChunk();
                break;
            default:
                break;
        }
        if (FChunkLeft > 0) Skip(FChunkLeft);
        ReadLong();  // the CRC, never checked
    }
}

void TPngReader::ReadChunkStart() {
    // The format caps chunk lengths at 2^31 - 1; a larger one is refused at
    // once, before any count is worked out from it.
    const uint32_t length = ReadLong();
    if (length > uint32_t{std::numeric_limits<int32_t>::max()}) Fail("PNG LoadStream: Error Chunk Length");
    FChunkLeft = static_cast<int32_t>(length);
    FChunkType = ReadLong();
}

void TPngReader::ReadHeader() {
    if (FChunkFlags & kHeaderSeen) Fail("Read Header(PNG): appear two IHDR");
    FWidth = static_cast<int32_t>(ReadLong());
    FHeight = static_cast<int32_t>(ReadLong());
    const int depth = ReadByte();
    int colourType = ReadByte() & 7;
    FChunkLeft -= 10;
    if (colourType == 1 || colourType == 5 || colourType == 7) Fail("Read Header(PNG): Error ColorType");
    if (colourType & 4) {
        FHasAlpha = true;
        colourType &= ~4;
    }
    FColorType = colourType;
    FBitDepth = depth;
    switch (colourType) {
        case 0:
            if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16)
                Fail("Read Header(PNG): Error Bitdepth");
            if (FHasAlpha && depth < 8) Fail("Read Header(PNG): not Use AlphaChannel");
            FGrayscale = true;
            FSampleBits = depth;
            FBitCount = depth == 2 ? 4 : std::min(depth, 8);
            FInflate.BitsPerPixel = FHasAlpha ? 2 * depth : depth;
            if (FHasAlpha)
                FUnpack = depth == 8 ? UnpackGreyAlpha8 : UnpackGreyAlpha16;
            else
                FUnpack = depth == 16 ? UnpackGrey16 : depth == 2 ? Unpack2To4 : UnpackAsStored;
            break;
        case 2:
            if (depth != 8 && depth != 16) Fail("Read Header(PNG): Error BitDepth");
            FSampleBits = 3 * depth;
            FBitCount = 24;
            FInflate.BitsPerPixel = (FHasAlpha ? 4 : 3) * depth;
            if (depth == 8)
                FUnpack = FHasAlpha ? UnpackTrueColour<4, 1> : UnpackTrueColour<3, 1>;
            else
                FUnpack = FHasAlpha ? UnpackTrueColour<8, 2> : UnpackTrueColour<6, 2>;
            break;
        default:  // 3, palette
            if (depth != 1 && depth != 2 && depth != 4 && depth != 8) Fail("Read Header(PNG): Error BitDepth");
            FSampleBits = depth;
            FBitCount = depth == 2 ? 4 : depth;
            FInflate.BitsPerPixel = depth;
            FUnpack = depth == 2 ? Unpack2To4 : UnpackAsStored;
            break;
    }
    if (ReadByte() >= 2) Fail("Read Header(PNG): not support Compression");
    if (ReadByte() >= 2) Fail("Read Header(PNG): not supprt Filter");
    const uint8_t interlace = ReadByte();
    FChunkLeft -= 3;
    if (interlace >= 2) Fail("Read Header(PNG): not interlace type");
    FInterlace = interlace;
    FPassLast = interlace ? 6 : 0;
    switch (FBitCount) {
        case 1:
            FStore = Store1;
            break;
        case 4:
            FStore = Store4;
            break;
        case 8:
            FStore = Store8;
            break;
        default:
            FStore = Store24;
            break;
    }

    // Sizes are refused before anything is allocated for them: negative
    // sides, images beyond the pixel limit, and rows whose sizes don't fit 32
    // bits. A side of 0 gives an image without pixels, which is what a bitmap
    // without pixels is saved as, and loads: with a height but no width it
    // still has its rows, each one filter byte.
    if (FWidth < 0 || FHeight < 0) Fail("Read Header(PNG): Error Image Size");
    Limits.Check(FWidth, FHeight);
    if (4 * (PackedBytes(FWidth, FInflate.BitsPerPixel) + 8) > std::numeric_limits<int32_t>::max())
        Fail("Read Header(PNG): Error Image Size");

    FChunkFlags |= kHeaderSeen;
    ProgressStep(0);
}

void TPngReader::ReadPalette() {
    const int count = std::clamp(FChunkLeft / 3, 0, 256);
    uint8_t* table = FPalette.get();
    for (int i = 0; i < count; ++i) {
        const uint8_t r = ReadByte(), g = ReadByte(), b = ReadByte();
        table[4 * i] = b;
        table[4 * i + 1] = g;
        table[4 * i + 2] = r;
        table[4 * i + 3] = 0;
    }
    FChunkLeft -= 3 * count;
    FPaletteCount = count;
    FChunkFlags |= kPaletteSeen;
    ProgressStep(0);
}

// A grey sample names the grey level of the destination's palette: depths
// below 8 are scaled to their place on the ramp, so that the colour is the
// one the pixels show. Truecolour samples keep their high (16 bits) or low
// (8 bits) byte.
TColor TPngReader::ReadSampleColour() {
    if (FColorType == 0) {
        unsigned v = ReadWord();
        FChunkLeft -= 2;
        if (FBitDepth == 16) {
            v >>= 8;
        } else {
            const unsigned max = (1u << FBitDepth) - 1;
            v = (v & max) * 255 / max;
        }
        return static_cast<TColor>(v | v << 8 | v << 16);
    }
    unsigned rgb[3];
    for (unsigned& sample : rgb) {
        const unsigned v = ReadWord();
        sample = FBitDepth == 16 ? v >> 8 : v & 0xFF;
    }
    FChunkLeft -= 6;
    return static_cast<TColor>(rgb[0] | rgb[1] << 8 | rgb[2] << 16);
}

void TPngReader::ReadBackground() {
    if (FColorType == 3) {
        FBackground = kPaletteIndexForm + ReadByte();
        FChunkLeft -= 1;
    } else {
        FBackground = ReadSampleColour();
    }
    ProgressStep(0);
}

void TPngReader::ReadTransparency() {
    if (FColorType == 3) {
        if (!(FChunkFlags & kPaletteSeen)) return;
        const int32_t count = std::min(FChunkLeft, FPaletteCount);
        // An empty table says every entry is opaque: nothing to do.
        if (count <= 0) return;
        ReadBytes(FAlphaTable.data(), count);
        FChunkLeft -= count;
        FTransparent = kTransparencyPending;
    } else {
        FTransparent = ReadSampleColour();
    }
    ProgressStep(0);
}

void TPngReader::ReadText() {
    if (FChunkLeft <= 0) return;
    // A length beyond the data is not allocated for: the skip ends the read.
    if (FChunkLeft > DataLeft()) return;
    std::string data(static_cast<size_t>(FChunkLeft), '\0');
    ReadBytes(data.data(), FChunkLeft);
    FChunkLeft = 0;
    const size_t zero = data.find('\0');
    std::string& s = FComment;
    if (!s.empty()) s += "\r\n";
    s.append(data, 0, zero);
    s += "\r\n";
    if (zero != std::string::npos) s.append(data, zero + 1);
    s += "\r\n";
    ProgressStep(0);
}

void TPngReader::ReadExif() {
    // As a text: a length beyond the data is not allocated for.
    if (FChunkLeft <= 0 || FChunkLeft > DataLeft()) return;
    FExif.resize(static_cast<size_t>(FChunkLeft));
    ReadBytes(FExif.data(), FChunkLeft);
    FChunkLeft = 0;
    FChunkFlags |= kExifRead;
    ProgressStep(0);
}

void TPngReader::ReadColourProfile() {
    // As a text: a length beyond the data is not allocated for.
    if (FChunkLeft <= 0 || FChunkLeft > DataLeft()) return;
    std::vector<uint8_t> data(static_cast<size_t>(FChunkLeft));
    ReadBytes(data.data(), FChunkLeft);
    FChunkLeft = 0;
    FChunkFlags |= kProfileRead;
    ProgressStep(0);
    // A name of 1 to 79 bytes ends with a zero byte; compression method 0
    // (deflate) follows. A profile that can't be had is no profile.
    const auto nameEnd = data.begin() + std::min<ptrdiff_t>(80, std::ssize(data));
    const auto zero = std::find(data.begin(), nameEnd, 0);
    if (zero == data.begin() || zero == nameEnd || zero + 1 == data.end() || zero[1] != 0) return;
    const size_t start = static_cast<size_t>(zero - data.begin()) + 2;
    if (std::optional<std::vector<uint8_t>> profile =
            ZInflateWhole(data.data() + start, data.size() - start, kMaxProfileBytes))
        FIcc = std::move(*profile);
}

void TPngReader::ReadPrivateChunk() {
    const uint32_t tag = ReadLong();
    FChunkLeft -= 4;
    if (FChunkLeft <= 0 || tag != kPrivateTag) return;
    const uint8_t transformed = ReadByte();
    FChunkLeft -= 1;
    if (transformed != 0) {
        FRowKey = PresetKey;
        if (OnGetRowKey) OnGetRowKey(*this, FRowKey);
    }
    FChunkFlags |= kPrivateRead;
    ProgressStep(0);
}

TColor TPngReader::PaletteColour(int index) const {
    const uint8_t* entry = FPalette.get() + 4 * index;
    return RGB(entry[2], entry[1], entry[0]);
}

void TPngReader::PrepareBitmap() {
    if (FColorType == 0 && FBitCount <= 8 && FPaletteCount == 0)
        FPaletteCount = MakeGrayPalette(FPalette.get(), FSampleBits);
    if (FTransparent == kTransparencyPending) {
        // One fully transparent entry among opaque ones is a colour key;
        // anything else needs the mask.
        int clear = 0, opaque = 0, clearIndex = 0;
        for (int i = 0; i < FPaletteCount; ++i) {
            if (FAlphaTable[i] == 0) {
                ++clear;
                clearIndex = i;
            } else if (FAlphaTable[i] == 255) {
                ++opaque;
            }
        }
        if (clear == 1 && opaque == FPaletteCount - 1) {
            FTransparent = kPaletteIndexForm + clearIndex;
        } else {
            FTransparent = -1;
            if (FMaskMode == 0) FBuildMask = true;
        }
    }
    TCodecReadStream::PrepareBitmap();
    if (FBackground != -1 && (FBackground & kPaletteIndexForm)) FBackground = PaletteColour(FBackground & 0xFF);

    if ((FHasAlpha || FBuildMask) && FMaskMode == 0) {
        TPixelLayout layout = FormatLayout(pf8bit, FWidth, FHeight);
        uint8_t ramp[kPaletteTableBytes];
        layout.palette = CreatePaletteFromTable(ramp, MakeGrayPalette(ramp, 8));
        TPixelStore mask(std::move(layout));
        // A mask made from palette alpha is filled only once the whole image
        // is in; until then (and for good, should the image fail) it is white.
        if (!FHasAlpha && mask.HasPixels()) std::memset(mask.Data(), 255, mask.ByteSize());
        FMask->SetTransparent(false);
        FMask->ReplaceStore(std::move(mask));
    }
}

std::unique_ptr<uint8_t[]> TPngReader::AllocRows() {
    const auto stride = [this](int bits) { return static_cast<size_t>(RowStride(FWidth, bits)); };
    const size_t rowBytes = stride(FInflate.BitsPerPixel) + 4;
    const size_t convBytes = stride(FBitCount) + 4;
    // Zeroed once: bytes past a row's end never hold stale data.
    auto block = std::make_unique<uint8_t[]>(2 * rowBytes + convBytes + stride(8));
    FInflate.Row = block.get();
    FInflate.PrevRow = FInflate.Row + rowBytes;
    FConvRow = FInflate.PrevRow + rowBytes;
    FAlphaRow = FConvRow + convBytes;
    FOutRowBytes = static_cast<int32_t>(stride(FBitCount));
    return block;
}

int32_t TPngReader::RefillInput(TZlibStream& z) {
    auto& self = *static_cast<TPngReader*>(z.Owner);
    // An IDAT chunk may be empty anywhere in the row of them: it is passed
    // over. Each turn consumes a chunk's 12 bytes, and the end of the data
    // reads as a chunk of another type, so the loop ends.
    while (self.FChunkLeft <= 0) {
        self.Skip(4);  // the used-up chunk's CRC
        self.ReadChunkStart();
        if (self.FChunkType != kIDAT) return -1;
    }
    // The compressed bytes are handed to zlib where they lie.
    const uint8_t* data = nullptr;
    const int32_t n = self.ReadInPlace(data, std::min(self.FChunkLeft, z.BufferSize));
    z.ZStream.next_in = n > 0 ? const_cast<Bytef*>(data) : z.Buffer.get();
    z.ZStream.avail_in = static_cast<uInt>(n);
    self.FChunkLeft -= n;
    return self.FEndOfData ? -1 : 0;
}

void TPngReader::ReadImageData() {
    if (FChunkFlags & kImageDone) return;
    const TZInflateGuard inflating(FInflate);
    if (ZInflateInit(FInflate) != 0) Fail("PNG LoadStream: Error ZLIB");

    const int32_t W = FWidth, H = FHeight;
    const int bits = FInflate.BitsPerPixel;
    // Data that can't inflate to the rows the header promises is refused
    // before the bitmap is made for them.
    int64_t inflated = 0;
    for (int pass = 0; pass <= FPassLast; ++pass) {
        const int64_t width = FPassLast ? Adam7PassWidth(pass, W) : W;
        inflated += int64_t{PassDataRows(FPassLast != 0, pass, W, H)} * (PackedBytes(width, bits) + 1);
    }
    if (inflated > kMaxInflateRatio * DataLeft() + 1024) Fail("Read Image (PNG): Read Error");

    PrepareBitmap();
    // An image without rows has nothing to decode, so no row buffers are
    // made for it, however wide it claims to be.
    const std::unique_ptr<uint8_t[]> rows = inflated > 0 ? AllocRows() : nullptr;
    FZeroRow = FInflate.PrevRow;
    TPixelStore& image = FBitmap->MutableStore();
    TPixelStore* mask = FHasAlpha && FMaskMode == 0 ? &FMask->MutableStore() : nullptr;
    FRowsInBitmap = false;
    FInflatedWhole = WholeInflate && inflated > 0 && InflateInOneGo(inflated, image);
    // Interlaced passes fill the rows bit by bit; whatever a broken file
    // leaves out shows white (and opaque-less mask), never stale memory.
    if (FPassLast && image.HasPixels()) {
        FillValue(image, WhiteValue(image));
        if (mask) std::memset(mask->Data(), 255, mask->ByteSize());
    }
    BeginStage(1, InterlacedRowCount(FInterlace != 0, H), 98);

    int32_t rowsDone = 0;
    // Rows the data did not reach show white, also when decoding failed.
    const TScopeExit finish([&] {
        if (!FPassLast && image.HasPixels() && rowsDone < H) {
            const uint32_t white = WhiteValue(image);
            for (int32_t y = rowsDone; y < H; ++y) {
                // Inflated data may still lie there, padding included.
                if (FRowsInBitmap) std::memset(image.Row(y), 0, image.Stride());
                FillRowValue(image, y, 0, W, white);
                if (mask) std::memset(mask->Row(y), 255, static_cast<size_t>(W));
            }
        }
        if (FRowsInBitmap) image.DropRoomBehindRows();
        FWholeRows.clear();
        FWholeNext = nullptr;
        BeginStage(0, 0, 0);
    });
    DecodePasses(image, mask, rowsDone);
    FChunkFlags |= kImageDone;
}

bool TPngReader::InflateInOneGo(int64_t inflated, TPixelStore& image) {
    const TReadMark start = Mark();
    const int32_t firstLeft = FChunkLeft;
    const auto size = static_cast<size_t>(inflated);
    const size_t bitmapBytes = image.Stride() * static_cast<size_t>(FHeight);
    try {
        TByteVector room;
        const uint8_t* data = nullptr;
        size_t dataSize = 0;
        if (GatherImageData(data, dataSize, room)) {
            uint8_t* out = nullptr;
            if (!FPassLast && bitmapBytes > 0) {
                // The filtered rows lie far enough behind the bitmap's rows
                // that writing row y leaves filtered row y - 1, the one row y
                // is unfiltered against, whole.
                const size_t stride = image.Stride();
                const auto rowLength = static_cast<size_t>(PackedBytes(FWidth, FInflate.BitsPerPixel) + 1);
                const size_t offset =
                    2 * stride + static_cast<size_t>(FHeight) * (stride > rowLength ? stride - rowLength : 0);
                FRowsInBitmap = true;
                out = image.MakeRoomBehindRows(std::max(bitmapBytes, offset + size)) + offset;
            } else {
                FWholeRows = TPixelBuffer(size);
                out = FWholeRows.data();
            }
            if (InflateWhole(data, dataSize, out, size)) {
                FWholeNext = out;
                return true;
            }
        }
    } catch (const std::bad_alloc&) {
        // zlib's path needs far less memory.
    }
    FWholeRows.clear();
    image.DropRoomBehindRows();
    ReturnTo(start);
    FChunkLeft = firstLeft;
    return false;
}

bool TPngReader::GatherImageData(const uint8_t*& data, size_t& size, TByteVector& room) {
    // First the chunks are measured, up to the first one of another type...
    const TReadMark start = Mark();
    const int32_t firstLeft = FChunkLeft;
    int64_t total = 0;
    int32_t pieces = 0;
    for (;;) {
        if (FChunkLeft > 0) {
            total += FChunkLeft;
            ++pieces;
            Skip(FChunkLeft);
        }
        Skip(4);  // the CRC
        const uint32_t length = ReadLong();
        const uint32_t type = ReadLong();
        if (FEndOfData || FStopped) return false;
        if (type != kIDAT) break;
        if (length > uint32_t{std::numeric_limits<int32_t>::max()}) return false;
        FChunkLeft = static_cast<int32_t>(length);
    }
    if (total == 0) return false;
    // ...then read, up to the end of the last one with data in it.
    ReturnTo(start);
    FChunkLeft = firstLeft;
    size = static_cast<size_t>(total);
    size_t got = 0;
    for (;;) {
        while (FChunkLeft > 0) {
            const uint8_t* at = nullptr;
            const int32_t n = ReadInPlace(at, FChunkLeft);
            if (n <= 0) return false;
            FChunkLeft -= n;
            if (pieces == 1 && got == 0 && FChunkLeft == 0) {
                data = at;
                return true;
            }
            if (room.empty()) room.resize(size);
            std::memcpy(room.data() + got, at, static_cast<size_t>(n));
            got += static_cast<size_t>(n);
        }
        if (got == size) break;
        Skip(4);
        FChunkLeft = static_cast<int32_t>(ReadLong());
        ReadLong();
        if (FEndOfData) return false;
    }
    data = room.data();
    return true;
}

int32_t TPngReader::NextRow(bool firstOfPass) {
    if (FWholeNext) {
        // The rows follow one another in the buffer, each unfiltered where it lies.
        FInflate.PrevRow = firstOfPass ? FZeroRow : FInflate.Row;
        FInflate.Row = FWholeNext;
        FWholeNext += FInflate.RowLength;
        return ZUnfilterRow(FInflate);
    }
    if (firstOfPass)
        std::memset(FInflate.PrevRow, 0, static_cast<size_t>(FInflate.RowLength));
    else
        std::swap(FInflate.Row, FInflate.PrevRow);
    return ZInflateRow(FInflate);
}

void TPngReader::DecodePasses(TPixelStore& image, TPixelStore* mask, int32_t& rowsDone) {
    const int32_t W = FWidth, H = FHeight;
    const int bits = FInflate.BitsPerPixel;
    const bool interlaced = FPassLast != 0;
    // Non-interlaced rows are copied without their padding, and the bits past
    // the last pixel and the padding are cleared: the store keeps them zero.
    const auto lineBytes = static_cast<size_t>(PackedBytes(W, FBitCount));
    const int tailBits = static_cast<int>((int64_t{W} * FBitCount) % 8);
    const auto tailMask = static_cast<uint8_t>(tailBits ? 0xFF00u >> tailBits : 0xFF);
    int32_t n = 1;
    for (int pass = 0; pass <= FPassLast; ++pass) {
        int32_t firstRow = 0, rowStep = 1;
        const int32_t rows = PassDataRows(interlaced, pass, W, H);
        FStoreStart = FMaskStart = 0;
        FStoreStep = FMaskStep = 1;
        FPassWidth = W;
        if (interlaced) {
            const TAdam7Pass& p = kAdam7Passes[static_cast<size_t>(pass)];
            FPassWidth = Adam7PassWidth(pass, W);
            firstRow = p.firstRow;
            rowStep = p.rowStep;
            FMaskStart = p.firstColumn;
            FMaskStep = p.columnStep;
            const int32_t scale = FBitCount == 24 ? 3 : 1;
            FStoreStart = p.firstColumn * scale;
            FStoreStep = p.columnStep * scale;
        }
        if (rows == 0) continue;
        FInflate.RowLength = static_cast<int32_t>(PackedBytes(FPassWidth, bits)) + 1;
        for (int32_t r = 0, y = firstRow; r < rows; ++r, y += rowStep) {
            if (NextRow(r == 0) < 0) Fail("Read Image (PNG): Read Error");
            const uint8_t* row = FInflate.Row + 1;
            if (!FRowKey.empty() && OnDecodeRow)
                OnDecodeRow(*this, FInflate.Row + 1, FInflate.RowLength - 1, n - 1, FRowKey);
            // A row without pixels is its filter byte alone: nothing to store.
            if (FPassWidth > 0 && interlaced) {
                const uint8_t* pixels = FUnpack(row, FConvRow, FAlphaRow, FPassWidth);
                FStore(pixels, image.Row(y), FPassWidth, FStoreStart, FStoreStep);
                if (mask) Store8(FAlphaRow, mask->Row(y), FPassWidth, FMaskStart, FMaskStep);
            } else if (FPassWidth > 0) {
                uint8_t* line = image.Row(y);
                const uint8_t* pixels = FUnpack(row, line, mask ? mask->Row(y) : FAlphaRow, FPassWidth);
                if (pixels != line) std::memcpy(line, pixels, lineBytes);
                line[lineBytes - 1] &= tailMask;
                std::memset(line + lineBytes, 0, image.Stride() - lineBytes);
                rowsDone = y + 1;
            }
            if ((n & 3) == 2 || H < 4) ProgressStep(n);
            ++n;
            if (FStopped) break;
        }
        if (FEndOfData || FStopped) break;
    }
}

void TPngReader::BuildPaletteMask() {
    const TPixelStore& image = FBitmap->Store();
    TPixelStore& mask = FMask->MutableStore();
    if (!image.HasPixels() || !mask.HasPixels()) return;
    for (int32_t y = 0; y < image.Height(); ++y) {
        const uint8_t* line = image.Row(y);
        uint8_t* alpha = mask.Row(y);
        for (int32_t x = 0; x < image.Width(); ++x)
            alpha[x] = static_cast<uint8_t>(255 - FAlphaTable[GetValue(line, x, image.BitCount())]);
    }
    FHasAlpha = true;
}

// ---- TPngImage's load

void TPngImage::LoadFromStream(TStream& stream) {
    TPngReader reader;
    TGraphic& target = CurrentBitmap();
    reader.OnDecodeRow = OnDecodeRow;
    reader.OnGetRowKey = OnGetRowKey;
    reader.PresetKey = RowKey;
    reader.SetSkipMacBinaryHeader(SkipMacBinaryHeader);
    reader.SetMask(ExternalMaskBitmap ? ExternalMaskBitmap : FMaskBitmap.get());
    reader.Limits = ReadLimits;

    {
        // Progress arrives with the bitmap read into as sender.
        const TLentProgressHandler lent(target, OnProgress);
        reader.LoadFromStream(&target, stream, 0);
    }

    HasAlpha = reader.HasAlpha();
    Comment = reader.Comment();
    BackgroundColor = reader.BackgroundColor();
    TransparentColor = reader.TransparentColor();
    Interlaced = reader.Interlaced();
    Gamma = reader.Gamma();
    ResolutionUnit = reader.ResolutionUnit();
    ResolutionX = reader.ResolutionX();
    ResolutionY = reader.ResolutionY();
    SignificantBits = reader.SignificantBits();
    Exif = reader.Exif();
    Icc = reader.Icc();
    BitsPerPixel = reader.BitsPerPixel();
    Grayscale = reader.Grayscale();
    PaletteModified = true;

    if (&target == FBitmap.get())
        TakeOverTransparency();
    else
        Changed();
}
