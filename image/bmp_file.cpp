#include "bmp_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "exceptions.h"
#include "pixel_limit.h"
#include "stream.h"

namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr uint32_t kCoreHeaderSize = 12;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3;

// A compressed file may describe far more pixels than it has bytes, but not
// without limit: a claim beyond this many store bytes per file byte is
// refused before anything is allocated. RLE runs give about 510 store bytes
// per file byte; 2048 leaves room for files that skip large areas. This
// stops small files that claim a large image; the pixel limit of the read
// (pixel_limit.h) caps the image of a compressed file however large the file
// is.
constexpr int64_t kMaxStoreBytesPerFileByte = 2048;

[[noreturn]] void Invalid() { throw EInvalidGraphic(msg::InvalidBitmap); }
[[noreturn]] void Truncated() { throw EReadError(msg::ReadError); }

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
int32_t I32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }

// The bytes of the file from the stream's position on. Memory streams are
// read in place; from other streams the headers are read into a small
// buffer and the pixel rows in chunks straight into the image.
class BmpSource {
public:
    explicit BmpSource(TStream& stream) : stream_(stream), start_(stream.Position()) {
        size_ = static_cast<size_t>(std::max<int64_t>(stream.Size() - start_, 0));
        if (const auto* memory = dynamic_cast<const TCustomMemoryStream*>(&stream)) memory_ = memory->Memory() + start_;
    }
    ~BmpSource() { stream_.Seek(start_ + static_cast<int64_t>(size_), TSeekOrigin::soBeginning); }
    BmpSource(const BmpSource&) = delete;
    BmpSource& operator=(const BmpSource&) = delete;

    size_t Size() const { return size_; }

    // count bytes at offset; EReadError when the file ends before them.
    const uint8_t* At(size_t offset, size_t count) {
        if (offset > size_ || count > size_ - offset) Truncated();
        if (memory_) return memory_ + offset;
        if (prefix_.size() < offset + count) {
            const size_t had = prefix_.size();
            prefix_.resize(offset + count);
            stream_.Seek(start_ + static_cast<int64_t>(had), TSeekOrigin::soBeginning);
            stream_.ReadBuffer(prefix_.data() + had, prefix_.size() - had);
        }
        return prefix_.data() + offset;
    }

    // Hands the bytes [offset, offset + count) to sink in pieces of whole
    // `unit`-byte blocks (the last piece may be shorter).
    template <typename Sink>
    void Read(size_t offset, size_t count, size_t unit, Sink sink) {
        if (memory_) {
            sink(memory_ + offset, count);
            return;
        }
        const size_t chunk = std::max<size_t>(1, (size_t{1} << 20) / unit) * unit;
        std::vector<uint8_t> buffer(std::min(chunk, count));
        stream_.Seek(start_ + static_cast<int64_t>(offset), TSeekOrigin::soBeginning);
        for (size_t done = 0; done < count;) {
            const size_t n = std::min(buffer.size(), count - done);
            stream_.ReadBuffer(buffer.data(), n);
            sink(buffer.data(), n);
            done += n;
        }
    }

    // Copies the bytes [offset, offset + count), which the file holds, to out.
    void ReadInto(size_t offset, size_t count, uint8_t* out) {
        if (memory_) {
            std::memcpy(out, memory_ + offset, count);
            return;
        }
        stream_.Seek(start_ + static_cast<int64_t>(offset), TSeekOrigin::soBeginning);
        stream_.ReadBuffer(out, count);
    }

private:
    TStream& stream_;
    int64_t start_;
    size_t size_ = 0;
    const uint8_t* memory_ = nullptr;
    std::vector<uint8_t> prefix_;
};

struct Header {
    size_t infoStart = kFileHeaderSize;
    uint32_t headerSize = 0;
    int64_t width = 0;
    int64_t height = 0;  // negative: rows stored top-down
    int bitCount = 0;
    uint32_t compression = BI_RGB;
    uint32_t imageSize = 0;
    int32_t xPelsPerMeter = 0, yPelsPerMeter = 0;
    uint32_t colorsUsed = 0, colorsImportant = 0;
    bool core = false;
};

Header ReadHeader(BmpSource& file) {
    Header h;
    h.headerSize = U32(file.At(kFileHeaderSize, 4));
    const uint8_t* p = file.At(kFileHeaderSize, h.headerSize < 4 ? 4 : h.headerSize);
    if (h.headerSize == kCoreHeaderSize) {
        h.core = true;
        h.width = U16(p + 4);
        h.height = U16(p + 6);
        if (U16(p + 8) != 1) Invalid();
        h.bitCount = U16(p + 10);
        return h;
    }
    if (h.headerSize < 16) Invalid();
    // Fields a short header leaves out read as 0.
    uint8_t full[kInfoHeaderSize] = {};
    std::memcpy(full, p, std::min<size_t>(h.headerSize, kInfoHeaderSize));
    h.width = I32(full + 4);
    h.height = I32(full + 8);
    if (U16(full + 12) != 1) Invalid();
    h.bitCount = U16(full + 14);
    h.compression = U32(full + 16);
    h.imageSize = U32(full + 20);
    h.xPelsPerMeter = I32(full + 24);
    h.yPelsPerMeter = I32(full + 28);
    h.colorsUsed = U32(full + 32);
    h.colorsImportant = U32(full + 36);
    return h;
}

void CheckHeader(const Header& h) {
    const int b = h.bitCount;
    if (b != 1 && b != 2 && b != 4 && b != 8 && b != 16 && b != 24 && b != 32) Invalid();
    // A side of 0 gives an image without pixels; a negative width is nonsense.
    if (h.width < 0 || h.height == std::numeric_limits<int32_t>::min()) Invalid();
    switch (h.compression) {
        case BI_RGB:
            break;
        case BI_RLE8:
            if (b != 8 || h.height < 0) Invalid();
            break;
        case BI_RLE4:
            if (b != 4 || h.height < 0) Invalid();
            break;
        case BI_BITFIELDS:
            if (b != 16 && b != 32) Invalid();
            break;
        default:
            Invalid();
    }
}

// ---------------------------------------------------------------- RLE

// Decodes RLE8 / RLE4 into a 32-bit device store already filled white.
// Pixels the data skips (delta, early end of line or bitmap, truncation)
// stay white, like any new area of an image.
void DecodeRle(const uint8_t* data, size_t size, bool fourBit, const TColorTable& palette, TPixelStore& store) {
    uint32_t colours[256];
    for (uint32_t i = 0; i < 256; ++i) {
        const TColor c = i < palette.size() ? palette[i].Color() : clBlack;
        colours[i] = GetBValue(c) | (GetGValue(c) << 8) | (GetRValue(c) << 16);
    }
    int64_t x = 0, fileRow = 0;
    const int64_t w = store.Width(), h = store.Height();
    auto put = [&](uint32_t index) {
        if (x < w && fileRow < h)
            SetValue(store.Row(static_cast<int>(h - 1 - fileRow)), static_cast<int>(x), 32, colours[index]);
        ++x;
    };
    size_t i = 0;
    while (i + 1 < size && fileRow < h) {
        const uint8_t count = data[i], value = data[i + 1];
        i += 2;
        if (count > 0) {
            for (int k = 0; k < count && x < w; ++k)
                put(fourBit ? ((k & 1) ? value & 15 : value >> 4) : value);
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++fileRow;
        } else if (value == 1) {  // end of bitmap
            break;
        } else if (value == 2) {  // delta
            if (i + 1 >= size) break;
            x += data[i];
            fileRow += data[i + 1];
            i += 2;
        } else {  // absolute run of `value` pixels, padded to 16 bits
            const size_t bytes = fourBit ? (value + 1u) / 2 : value;
            const size_t available = std::min(bytes, size - i);
            for (size_t k = 0; k < value; ++k) {
                const size_t byte = fourBit ? k / 2 : k;
                if (byte >= available) break;
                const uint8_t v = data[i + byte];
                put(fourBit ? ((k & 1) ? v & 15 : v >> 4) : v);
            }
            i += bytes + (bytes & 1);
        }
    }
}

// ---------------------------------------------------------------- write helpers

void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

void WriteFileHeader(TStream& stream, uint64_t fileSize, uint64_t dataOffset) {
    std::vector<uint8_t> header{'B', 'M'};
    Put32(header, static_cast<uint32_t>(fileSize));
    Put32(header, 0);
    Put32(header, static_cast<uint32_t>(dataOffset));
    stream.WriteBuffer(header.data(), header.size());
}

// Copies the uncompressed rows; rows the file does not hold (a truncated
// file) are white, and a row cut short keeps the bytes it has.
void ReadRows(BmpSource& file, size_t offset, bool topDown, TPixelStore& store) {
    const size_t stride = store.Stride();
    const size_t available = file.Size() - std::min(offset, file.Size());
    const size_t wanted = stride * static_cast<size_t>(store.Height());
    const size_t present = std::min(available, wanted);
    const uint32_t white = WhiteValue(store);
    for (auto fileRow = static_cast<int>(present / stride); fileRow < store.Height(); ++fileRow)
        FillRowValue(store, topDown ? fileRow : store.Height() - 1 - fileRow, 0, store.Width(), white);
    size_t done = 0;
    file.Read(offset, present, stride, [&](const uint8_t* bytes, size_t count) {
        for (size_t at = 0; at < count;) {
            const size_t fileRow = (done + at) / stride, within = (done + at) % stride;
            const int y = topDown ? static_cast<int>(fileRow) : store.Height() - 1 - static_cast<int>(fileRow);
            const size_t n = std::min(stride - within, count - at);
            std::memcpy(store.Row(y) + within, bytes + at, n);
            at += n;
        }
        done += count;
    });
}

// Whether the available bytes hold every row of the uncompressed layout.
bool HoldsEveryRow(const TPixelLayout& layout, size_t available) {
    const size_t stride = RowStride(layout.width, layout.bitCount);
    return stride == 0 || static_cast<uint64_t>(layout.height) <= available / stride;
}

// A file's headers and colour table: the layout of its pixels, what else it
// says, and where its pixel data lies.
struct BmpLayout {
    TPixelLayout layout;
    TBmpFileMemory memory;
    size_t offset = 0;     // of the pixel data
    size_t available = 0;  // bytes of the file from there on
    bool topDown = false;
    bool rle = false;
    bool fourBit = false;  // RLE4
    uint32_t imageSize = 0;
};

BmpLayout ReadLayout(BmpSource& file, const TReadLimits& limits) {
    const uint8_t* fileHeader = file.At(0, kFileHeaderSize);
    if (fileHeader[0] != 'B' || fileHeader[1] != 'M') Invalid();
    const uint32_t dataOffsetField = U32(fileHeader + 10);

    const Header h = ReadHeader(file);
    CheckHeader(h);
    const bool bitfields = h.compression == BI_BITFIELDS;
    size_t offset = kFileHeaderSize + h.headerSize;

    // The layout is filled in as the file tells it.
    TPixelLayout layout;
    layout.bitCount = h.bitCount;
    layout.device = false;
    TBmpFileMemory memory;
    memory.xPelsPerMeter = h.xPelsPerMeter;
    memory.yPelsPerMeter = h.yPelsPerMeter;
    memory.colorsImportant = h.colorsImportant;
    memory.coreHeader = h.core;
    if (bitfields) {
        // A 40-byte header is followed by the three masks; larger ones hold them.
        const uint8_t* m = nullptr;
        if (h.headerSize == kInfoHeaderSize) {
            m = file.At(offset, 12);
            offset += 12;
        } else if (h.headerSize >= 52) {
            m = file.At(kFileHeaderSize + kInfoHeaderSize, 12);
        } else {
            Invalid();
        }
        layout.hasMasks = true;
        layout.masks = {U32(m), U32(m + 4), U32(m + 8)};
    }

    // Colour table.
    uint64_t entries = h.colorsUsed;
    if (h.bitCount <= 8 && (entries == 0 || h.core)) entries = uint64_t{1} << h.bitCount;
    const size_t entrySize = h.core ? 3 : 4;
    // A core header gives no count of colours. When the file's pixels start
    // within the full table, the table is shorter: as many entries as lie
    // before the pixels.
    if (h.core && dataOffsetField >= offset + entrySize && dataOffsetField < offset + entries * entrySize)
        entries = (dataOffsetField - offset) / entrySize;
    if (entries > file.Size() / entrySize) Truncated();
    const uint8_t* table = file.At(offset, static_cast<size_t>(entries) * entrySize);
    const size_t kept = std::min<uint64_t>(entries, h.bitCount <= 8 ? (uint64_t{1} << h.bitCount) : 256);
    for (size_t e = 0; e < kept; ++e) {
        const uint8_t* c = table + e * entrySize;
        layout.palette.push_back({c[2], c[1], c[0]});
    }
    offset += static_cast<size_t>(entries) * entrySize;
    // A file may leave a gap before its pixels; follow the file header there.
    if (dataOffsetField > offset && dataOffsetField < file.Size()) offset = dataOffsetField;

    const bool rle = h.compression == BI_RLE8 || h.compression == BI_RLE4;
    const size_t available = file.Size() - std::min(offset, file.Size());
    layout.width = static_cast<int32_t>(h.width);
    layout.height = static_cast<int32_t>(h.height < 0 ? -h.height : h.height);
    // The pixels of an uncompressed file are its bytes: a file that holds
    // every row it claims costs no more memory than its own size, so its
    // size is the limit that counts. A compressed file, and one cut short
    // (whose missing rows are made), are held to the read's limit.
    if (rle || !HoldsEveryRow(layout, available)) limits.Check(layout.width, layout.height);
    const auto storeBytes = static_cast<int64_t>(RowStride(layout.width, rle ? 32 : h.bitCount)) * layout.height;
    if (storeBytes > kMaxStoreBytesPerFileByte * static_cast<int64_t>(available) + 65536) Invalid();
    return {.layout = std::move(layout),
            .memory = std::move(memory),
            .offset = offset,
            .available = available,
            .topDown = h.height < 0,
            .rle = rle,
            .fourBit = h.compression == BI_RLE4,
            .imageSize = h.imageSize};
}

// Bytes of RLE data from the layout's offset on.
size_t RleLength(const BmpLayout& bmp) {
    return bmp.imageSize != 0 ? std::min<size_t>(bmp.imageSize, bmp.available) : bmp.available;
}

// RLE pixels are decoded into a device image by colour.
TPixelStore DecodeRleFile(BmpSource& file, const BmpLayout& bmp) {
    const size_t length = RleLength(bmp);
    const uint8_t* data = file.At(bmp.offset, length);
    TPixelStore store = WhiteStore(FormatLayout(pfDevice, bmp.layout.width, bmp.layout.height));
    if (store.HasPixels()) DecodeRle(data, length, bmp.fourBit, bmp.layout.palette, store);
    return store;
}

// Hands the uncompressed rows to row() bottom row first, reading blocks of
// whole rows of about 1 MiB: in file order for a bottom-up file, from the
// end for a top-down one. Rows the file does not hold are white, as ReadRows
// makes them.
void ReadRowsBottomUp(BmpSource& file, const BmpLayout& bmp, const TBmpRowSink& row) {
    const int height = bmp.layout.height;
    const size_t stride = RowStride(bmp.layout.width, bmp.layout.bitCount);
    const int rowsPerBlock =
        static_cast<int>(std::clamp<size_t>((size_t{1} << 20) / stride, 1, static_cast<size_t>(height)));
    TPixelStore block(bmp.layout.WithSize(bmp.layout.width, rowsPerBlock));
    const size_t present = std::min(bmp.available, stride * static_cast<size_t>(height));
    const size_t wholeRows = present / stride;
    const uint32_t white = WhiteValue(block);
    for (int done = 0; done < height; done += rowsPerBlock) {
        const int count = std::min(rowsPerBlock, height - done);
        // File rows [first, first + count) are the next rows from the bottom.
        const int first = bmp.topDown ? height - done - count : done;
        for (int i = 0; i < count; ++i)
            if (static_cast<size_t>(first + i) >= wholeRows) FillRowValue(block, i, 0, block.Width(), white);
        const size_t from = static_cast<size_t>(first) * stride;
        if (from < present) file.ReadInto(bmp.offset + from, std::min(stride * count, present - from), block.Row(0));
        for (int i = 0; i < count; ++i)
            row(block, bmp.topDown ? count - 1 - i : i);
    }
}

}  // namespace

TBmpImage ReadBmp(TStream& stream, const TReadLimits& limits) {
    BmpSource file(stream);
    if (file.Size() == 0) return {};
    BmpLayout bmp = ReadLayout(file, limits);
    if (!bmp.rle) {
        TPixelStore store(std::move(bmp.layout));
        if (store.HasPixels()) ReadRows(file, bmp.offset, bmp.topDown, store);
        return {std::move(store), std::move(bmp.memory)};
    }
    TPixelStore store = DecodeRleFile(file, bmp);
    // Kept for writing the file back unchanged.
    const size_t end = bmp.offset + RleLength(bmp);
    const uint8_t* fromInfoHeader = file.At(kFileHeaderSize, end - kFileHeaderSize);
    bmp.memory.keptRleBytes =
        std::make_shared<const std::vector<uint8_t>>(fromInfoHeader, fromInfoHeader + (end - kFileHeaderSize));
    bmp.memory.keptRleDataOffset = bmp.offset - kFileHeaderSize;
    return {std::move(store), std::move(bmp.memory)};
}

void ReadBmpRowsBottomUp(TStream& stream, const TReadLimits& limits, const TBmpLayoutSink& layout,
                         const TBmpRowSink& row) {
    BmpSource file(stream);
    if (file.Size() == 0) return layout(TPixelLayout{});
    const BmpLayout bmp = ReadLayout(file, limits);
    if (bmp.rle) {
        const TPixelStore store = DecodeRleFile(file, bmp);
        layout(store.Layout());
        if (store.HasPixels())
            for (int y = store.Height() - 1; y >= 0; --y)
                row(store, y);
        return;
    }
    layout(bmp.layout);
    if (bmp.layout.width > 0 && bmp.layout.height > 0) ReadRowsBottomUp(file, bmp, row);
}

void WriteBmp(const TPixelStore& store, const TBmpFileMemory& file, TStream& stream) {
    if (!store.HasPixels()) return;
    if (file.keptRleBytes && !file.keptRleBytes->empty()) {
        const std::vector<uint8_t>& kept = *file.keptRleBytes;
        stream.Reserve(kFileHeaderSize + kept.size());
        WriteFileHeader(stream, kFileHeaderSize + kept.size(), kFileHeaderSize + file.keptRleDataOffset);
        stream.WriteBuffer(kept.data(), kept.size());
        return;
    }
    // A device image is written at its own depth: 32 bits, or 1 bit
    // black/white after the monochrome rule.
    const TColorTable& palette = store.IsDevice() && store.BitCount() == 1 ? BlackWhitePalette() : store.Palette();
    const bool core = file.coreHeader && !store.HasMasks() && store.Width() <= 0xFFFF && store.Height() <= 0xFFFF;
    const bool bitfields = store.HasMasks() && !core;
    const size_t entrySize = core ? 3 : 4;
    const uint32_t headerSize = core ? kCoreHeaderSize : kInfoHeaderSize;
    const uint64_t masksSize = bitfields ? 12 : 0;
    const uint64_t tableSize = palette.size() * entrySize;
    const uint64_t imageSize = static_cast<uint64_t>(store.Stride()) * static_cast<uint64_t>(store.Height());
    const uint64_t dataOffset = kFileHeaderSize + headerSize + masksSize + tableSize;
    stream.Reserve(dataOffset + imageSize);
    WriteFileHeader(stream, dataOffset + imageSize, dataOffset);

    std::vector<uint8_t> header;
    Put32(header, headerSize);
    if (core) {
        Put16(header, static_cast<uint32_t>(store.Width()));
        Put16(header, static_cast<uint32_t>(store.Height()));
        Put16(header, 1);
        Put16(header, static_cast<uint32_t>(store.BitCount()));
    } else {
        Put32(header, static_cast<uint32_t>(store.Width()));
        Put32(header, static_cast<uint32_t>(store.Height()));
        Put16(header, 1);
        Put16(header, static_cast<uint32_t>(store.BitCount()));
        Put32(header, bitfields ? BI_BITFIELDS : BI_RGB);
        Put32(header, static_cast<uint32_t>(imageSize));
        Put32(header, static_cast<uint32_t>(file.xPelsPerMeter));
        Put32(header, static_cast<uint32_t>(file.yPelsPerMeter));
        Put32(header, static_cast<uint32_t>(palette.size()));
        Put32(header, file.colorsImportant);
    }
    if (bitfields) {
        Put32(header, store.Masks().red);
        Put32(header, store.Masks().green);
        Put32(header, store.Masks().blue);
    }
    for (const TPaletteEntry& e : palette) {
        header.push_back(e.blue);
        header.push_back(e.green);
        header.push_back(e.red);
        if (!core) header.push_back(0);
    }
    stream.WriteBuffer(header.data(), header.size());
    for (int y = store.Height() - 1; y >= 0; --y)
        stream.WriteBuffer(store.Row(y), store.Stride());
}
