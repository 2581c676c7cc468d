/*
 * Implements the pixel store and its helpers. A store allocates Stride() x Height() bytes of rows
 * and zeroes each row's tail, and GetValue and SetValue read and write raw stored values by bit
 * count. ValueToColour and ColourToValue go through the colour table at 8 bits or fewer. For
 * 24-bit and plain 32-bit pixels they treat the value as 0xRRGGBB, and otherwise they go through
 * colour masks. The row functions build on these: they copy bytes directly for 24-bit, plain
 * 32-bit and 8-bit rows, and convert pixel by pixel for the rest.
 */
#include "pixel_store.h"

#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "exceptions.h"

// Sixteen bits without masks count as 5-5-5. With masks, only the green mask decides 5-6-5. Any
// masked 32-bit layout, or a bit count not listed such as 2, is pfCustom.
TPixelFormat TPixelLayout::Format() const {
    if (device) return pfDevice;
    switch (bitCount) {
        case 1:
            return pf1bit;
        case 4:
            return pf4bit;
        case 8:
            return pf8bit;
        case 16:
            if (!hasMasks) return pf15bit;
            return masks.green == 0x07E0 ? pf16bit : pfCustom;
        case 24:
            return pf24bit;
        case 32:
            return hasMasks ? pfCustom : pf32bit;
        default:
            return pfCustom;
    }
}

size_t RowStride(int64_t width, int bitCount) {
    // Widths are 32-bit and bit counts at most 32, so 64 bits cannot overflow.
    if (width < 0 || width > std::numeric_limits<int32_t>::max() || bitCount <= 0 || bitCount > 64) return 0;
    // Adding 31 before dividing rounds up to whole 32-bit words. Width 3 at 24 bits gives 72 + 31
    // = 103 bits, which is 3 words or 12 bytes; width 10 at 1 bit gives 41 bits, which is 1 word
    // or 4 bytes.
    const uint64_t bitsPerRow = static_cast<uint64_t>(width) * static_cast<uint64_t>(bitCount) + 31;
    return static_cast<size_t>((bitsPerRow / 32) * 4);
}

int BitCountOf(TPixelFormat format) {
    switch (format) {
        case pfDevice:
            return 32;
        case pf1bit:
            return 1;
        case pf4bit:
            return 4;
        case pf8bit:
            return 8;
        case pf15bit:
        case pf16bit:
            return 16;
        case pf24bit:
            return 24;
        case pf32bit:
            return 32;
        case pfCustom:
            break;
    }
    return 0;
}

TPixelLayout TPixelLayout::WithSize(int32_t newWidth, int32_t newHeight) const {
    TPixelLayout layout = *this;
    layout.width = newWidth;
    layout.height = newHeight;
    return layout;
}

TPixelLayout FormatLayout(TPixelFormat format, int32_t width, int32_t height) {
    TPixelLayout layout;
    layout.width = width;
    layout.height = height;
    layout.bitCount = BitCountOf(format);
    layout.device = format == pfDevice;
    if (format == pf1bit) layout.palette = BlackWhitePalette();
    if (format == pf4bit) layout.palette = StandardPalette16();
    if (format == pf8bit) layout.palette = HalftonePalette();
    if (format == pf16bit) {
        layout.hasMasks = true;
        layout.masks = {0xF800, 0x07E0, 0x001F};
    }
    return layout;
}

TPixelStore::TPixelStore(TPixelLayout layout)
    : layout_(std::move(layout)), stride_(RowStride(layout_.width, layout_.bitCount)) {
    const int32_t width = layout_.width, height = layout_.height;
    if (width <= 0 || height <= 0) return;
    // The product is taken in 64 bits, so two sides near 2^31 cannot wrap, and the check runs
    // before anything is allocated.
    if (static_cast<int64_t>(width) * height > kMaxPixels) throw EOutOfResources(msg::OutOfResources);
    try {
        rows_ = TPixelBuffer(ByteSize());
    } catch (const std::bad_alloc&) {
        throw EOutOfResources(msg::OutOfResources);
    }
    // Only the bytes after the last byte wholly filled by pixels are zeroed. At 24 bits and width
    // 3 that is bytes 9 to 11 of 12; at 1 bit and width 3 it is all 4 bytes, so the unused bits of
    // the partly filled byte start at 0.
    const size_t fullBytes = static_cast<size_t>(width) * static_cast<size_t>(layout_.bitCount) / 8;
    for (int y = 0; y < height; ++y)
        std::memset(Row(y) + fullBytes, 0, stride_ - fullBytes);
}

TPixelStore::TPixelStore(TPixelLayout layout, TPixelBuffer rows)
    : layout_(std::move(layout)), stride_(RowStride(layout_.width, layout_.bitCount)) {
    // A side of 0 gives a ByteSize of 0, so only an empty buffer passes that test, and rows_ then
    // stays empty.
    if (layout_.width < 0 || layout_.height < 0 || rows.size() != ByteSize()) throw EInvalidGraphic(msg::InvalidBitmap);
    if (layout_.width > 0 && layout_.height > 0) rows_ = std::move(rows);
}

TPixelBuffer TPixelStore::TakeRows() {
    TPixelBuffer rows = std::move(rows_);
    rows_ = TPixelBuffer();
    // The layout is kept but set to 0 x 0, which makes ByteSize 0 and HasPixels false, matching
    // the rows now given away.
    layout_ = layout_.WithSize(0, 0);
    stride_ = 0;
    return rows;
}

uint8_t* TPixelStore::MakeRoomBehindRows(size_t bytes) {
    // This only grows the block: a request no larger than the rows returns them as they are.
    // Resize keeps the row bytes and adds undefined room behind them.
    if (bytes > rows_.size()) rows_.Resize(bytes);
    return rows_.data();
}

void TPixelStore::DropRoomBehindRows() {
    // Shrinks the block back so that its size equals ByteSize again.
    if (rows_.size() > ByteSize()) rows_.Resize(ByteSize());
}

TPixelStore WhiteStore(TPixelLayout layout) {
    // The constructor leaves the pixels undefined, and FillValue then writes the white value into
    // every pixel; for palettes that is the entry nearest white.
    TPixelStore store(std::move(layout));
    FillValue(store, WhiteValue(store));
    return store;
}

// ---------------------------------------------------------------- values

uint32_t GetValue(const uint8_t* row, int x, int bitCount) {
    // Packed pixels are read with the leftmost pixel in the high bits. At 1 bit, x = 10 is in byte
    // 1, shifted by 7 - 2 = 5; at 4 bits, an odd x is the low nibble. Wider pixels are
    // little-endian bytes.
    switch (bitCount) {
        case 1:
            return (row[x >> 3] >> (7 - (x & 7))) & 1u;
        case 2:
            return (row[x >> 2] >> (6 - 2 * (x & 3))) & 3u;
        case 4:
            return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15u;
        case 8:
            return row[x];
        case 16: {
            const uint8_t* p = row + 2 * static_cast<size_t>(x);
            return p[0] | (p[1] << 8);
        }
        case 24: {
            const uint8_t* p = row + 3 * static_cast<size_t>(x);
            return p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16);
        }
        case 32: {
            uint32_t v;
            std::memcpy(&v, row + 4 * static_cast<size_t>(x), 4);
            return v;
        }
        default:
            return 0;
    }
}

void SetValue(uint8_t* row, int x, int bitCount, uint32_t value) {
    // Packed pixels are written read-modify-write, so the neighbours sharing the byte keep their
    // bits, and the value is cut to the field's width. Bit counts not listed write nothing.
    switch (bitCount) {
        case 1: {
            const int shift = 7 - (x & 7);
            row[x >> 3] = static_cast<uint8_t>((row[x >> 3] & ~(1u << shift)) | ((value & 1u) << shift));
            break;
        }
        case 2: {
            const int shift = 6 - 2 * (x & 3);
            row[x >> 2] = static_cast<uint8_t>((row[x >> 2] & ~(3u << shift)) | ((value & 3u) << shift));
            break;
        }
        case 4: {
            const int shift = (x & 1) ? 0 : 4;
            row[x >> 1] = static_cast<uint8_t>((row[x >> 1] & ~(15u << shift)) | ((value & 15u) << shift));
            break;
        }
        case 8:
            row[x] = static_cast<uint8_t>(value);
            break;
        case 16: {
            uint8_t* p = row + 2 * static_cast<size_t>(x);
            p[0] = static_cast<uint8_t>(value);
            p[1] = static_cast<uint8_t>(value >> 8);
            break;
        }
        case 24: {
            uint8_t* p = row + 3 * static_cast<size_t>(x);
            p[0] = static_cast<uint8_t>(value);
            p[1] = static_cast<uint8_t>(value >> 8);
            p[2] = static_cast<uint8_t>(value >> 16);
            break;
        }
        case 32:
            std::memcpy(row + 4 * static_cast<size_t>(x), &value, 4);
            break;
        default:
            break;
    }
}

namespace {

constexpr TColorMasks kMasks555{0x7C00, 0x03E0, 0x001F};
constexpr TColorMasks kMasks888{0xFF0000, 0x00FF00, 0x0000FF};

// Whether a pixel's value is the colour as 0xRRGGBB: 24-bit pixels and
// plain 32-bit ones.
bool HoldsRGBValues(const TPixelLayout& layout) {
    return (layout.bitCount == 24 && !layout.hasMasks) || layout.IsPlainBGRX32();
}

// A store without masks gets 5-5-5 at 16 bits and 8-8-8 otherwise, matching Format's reading of an
// unmasked 16-bit layout as pf15bit.
TColorMasks EffectiveMasks(const TPixelStore& store) {
    if (store.HasMasks()) return store.Masks();
    return store.BitCount() == 16 ? kMasks555 : kMasks888;
}

// One channel of a masked value, widened or narrowed to 8 bits.
uint8_t ExtractChannel(uint32_t value, uint32_t mask) {
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const uint32_t field = mask >> shift;
    const int width = std::bit_width(field);
    const uint32_t v = (value & mask) >> shift;
    // Fields of 8 bits or more keep their top 8 bits, while narrower ones are scaled to 0..255
    // with rounding. A 5-bit value of 31 gives (31 * 255 + 15) / 31 = 255, and 16 gives 4095 / 31
    // = 132.
    if (width >= 8) return static_cast<uint8_t>(v >> (width - 8));
    return static_cast<uint8_t>((v * 255 + field / 2) / field);
}

uint32_t InsertChannel(uint8_t channel, uint32_t mask) {
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const uint32_t field = mask >> shift;
    const int width = std::bit_width(field);
    uint32_t v;
    // The inverse scaling: channel 255 into 5 bits gives (255 * 31 + 127) / 255 = 31, and 128
    // gives 4095 / 255 = 16. The final mask drops any bit beyond the field.
    if (width >= 8)
        v = static_cast<uint32_t>(channel) << (width - 8);
    else
        v = (channel * field + 127) / 255;
    return (v << shift) & mask;
}

}  // namespace

TColor ValueToColour(const TPixelStore& store, uint32_t value) {
    if (store.BitCount() <= 8) {
        // A value past the end of the colour table reads as black.
        if (value < store.Palette().size()) return store.Palette()[value].Color();
        return clBlack;
    }
    // These pixels are stored as blue, green and red from the lowest byte, so red is the value's
    // third byte.
    if (HoldsRGBValues(store.Layout()))
        return RGB(static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value));
    const TColorMasks m = EffectiveMasks(store);
    return RGB(ExtractChannel(value, m.red), ExtractChannel(value, m.green), ExtractChannel(value, m.blue));
}

uint32_t ColourToValue(const TPixelStore& store, TColor colour, TNearestColour* nearest) {
    if (store.BitCount() <= 8) {
        // When the caller passes no search, one is built over the palette on every call; passing
        // one lets many pixels share it.
        if (nearest) return nearest->Index(colour);
        TNearestColour search(store.Palette());
        return search.Index(colour);
    }
    const uint8_t r = GetRValue(colour), g = GetGValue(colour), b = GetBValue(colour);
    if (HoldsRGBValues(store.Layout())) return b | (g << 8) | (r << 16);
    const TColorMasks m = EffectiveMasks(store);
    return InsertChannel(r, m.red) | InsertChannel(g, m.green) | InsertChannel(b, m.blue);
}

uint32_t WhiteValue(const TPixelStore& store) { return ColourToValue(store, clWhite, nullptr); }

uint32_t InvertMask(const TPixelStore& store) {
    // Palette stores flip every index bit, so 4 bits gives 15. Masked stores flip only the colour
    // bits, so 5-5-5 gives 0x7FFF and leaves the top bit as it is.
    if (store.BitCount() <= 8) return (1u << store.BitCount()) - 1;
    const TColorMasks m = EffectiveMasks(store);
    return m.red | m.green | m.blue;
}

// ---------------------------------------------------------------- rows

void ReadRowColours(const TPixelStore& store, int y, TColor* out) { ReadRowColours(store, y, 0, store.Width(), out); }

void ReadRowColours(const TPixelStore& store, int y, int x0, int count, TColor* out) {
    const uint8_t* row = store.Row(y);
    const int x1 = x0 + count;
    // 24-bit and plain 32-bit rows hold blue, green and red bytes, which are read directly without
    // forming a value. In 8-bit rows, each byte indexes the colour table.
    if (store.BitCount() == 24) {
        row += 3 * static_cast<size_t>(x0);
        for (int x = x0; x < x1; ++x, row += 3)
            *out++ = RGB(row[2], row[1], row[0]);
    } else if (store.IsPlainBGRX32()) {
        row += 4 * static_cast<size_t>(x0);
        for (int x = x0; x < x1; ++x, row += 4)
            *out++ = RGB(row[2], row[1], row[0]);
    } else if (store.BitCount() == 8) {
        for (int x = x0; x < x1; ++x)
            *out++ = ValueToColour(store, row[x]);
    } else {
        for (int x = x0; x < x1; ++x)
            *out++ = ValueToColour(store, GetValue(row, x, store.BitCount()));
    }
}

void WriteRowColours(TPixelStore& store, int y, const TColor* colours, TNearestColour* nearest) {
    WriteRowColours(store, y, 0, store.Width(), colours, nearest);
}

void WriteRowColours(TPixelStore& store, int y, int x0, int count, const TColor* colours, TNearestColour* nearest) {
    uint8_t* row = store.Row(y);
    const int x1 = x0 + count;
    if (store.BitCount() == 24) {
        row += 3 * static_cast<size_t>(x0);
        for (int x = x0; x < x1; ++x, row += 3, ++colours) {
            row[0] = GetBValue(*colours);
            row[1] = GetGValue(*colours);
            row[2] = GetRValue(*colours);
        }
    } else if (store.IsPlainBGRX32()) {
        row += 4 * static_cast<size_t>(x0);
        for (int x = x0; x < x1; ++x, row += 4, ++colours) {
            row[0] = GetBValue(*colours);
            row[1] = GetGValue(*colours);
            row[2] = GetRValue(*colours);
            // The fourth byte is written as 0, so the unused byte never keeps old contents.
            row[3] = 0;
        }
    } else {
        for (int x = x0; x < x1; ++x)
            SetValue(row, x, store.BitCount(), ColourToValue(store, *colours++, nearest));
    }
}

void FillRowValue(TPixelStore& store, int y, int x0, int count, uint32_t value) {
    uint8_t* row = store.Row(y);
    if (store.BitCount() == 8) {
        std::memset(row + x0, static_cast<int>(value & 0xFF), static_cast<size_t>(count));
        return;
    }
    if (store.BitCount() < 8) {
        for (int x = x0; x < x0 + count; ++x)
            SetValue(row, x, store.BitCount(), value);
        return;
    }
    const size_t bytesPerPixel = static_cast<size_t>(store.BitCount()) / 8;
    // Sub-byte and 8-bit depths have already returned, so from here each pixel is whole bytes, and
    // an empty span writes nothing.
    if (count <= 0) return;
    uint8_t* start = row + bytesPerPixel * static_cast<size_t>(x0);
    SetValue(start, 0, store.BitCount(), value);
    // Double the filled part until the span is full.
    size_t filled = bytesPerPixel;
    const size_t total = bytesPerPixel * static_cast<size_t>(count);
    // Each copy doubles the filled part from bytes already written and never overlaps them. At 24
    // bits and a count of 5, total is 15 and filled goes 3, 6, 12, then 15 after a final copy of 3
    // bytes.
    while (filled < total) {
        const size_t n = std::min(filled, total - filled);
        std::memcpy(start + filled, start, n);
        filled += n;
    }
}

void FillValue(TPixelStore& store, uint32_t value) {
    if (!store.HasPixels()) return;
    FillRowValue(store, 0, 0, store.Width(), value);
    // Row 0 is filled once, then copied whole to every other row, stride and padding included.
    for (int y = 1; y < store.Height(); ++y)
        std::memcpy(store.Row(y), store.Row(0), store.Stride());
}

void ReadRowBGR(const TPixelStore& store, int y, uint8_t* bgr) {
    const uint8_t* row = store.Row(y);
    const int w = store.Width();
    if (store.BitCount() == 24) {
        // Plain 24-bit rows are already in this order, so 3 * w bytes are copied as they are.
        // 32-bit rows drop the fourth byte, and every other depth converts through the colour.
        std::memcpy(bgr, row, 3 * static_cast<size_t>(w));
        return;
    }
    if (store.IsPlainBGRX32()) {
        for (int x = 0; x < w; ++x, row += 4, bgr += 3) {
            bgr[0] = row[0];
            bgr[1] = row[1];
            bgr[2] = row[2];
        }
        return;
    }
    for (int x = 0; x < w; ++x, bgr += 3) {
        const TColor colour = ValueToColour(store, GetValue(row, x, store.BitCount()));
        bgr[0] = GetBValue(colour);
        bgr[1] = GetGValue(colour);
        bgr[2] = GetRValue(colour);
    }
}
