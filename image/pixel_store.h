// The pixel store behind a TBitmap: a layout (size, bits per pixel, colour
// masks, colour table) with the pixel rows it describes, plus the row-level
// helpers that turn stored values into colours and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "colour.h"
#include "pixel_buffer.h"

enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

// Largest image the system holds, however it is made: 2^30 pixels, so that
// a 32-bit store stays within 4 GiB. Readers stop far earlier (pixel_limit.h).
inline constexpr int64_t kMaxPixels = int64_t{1} << 30;

struct TColorMasks {
    uint32_t red = 0, green = 0, blue = 0;
    friend bool operator==(const TColorMasks&, const TColorMasks&) = default;
};

// How an image's pixels are laid out. The default is the empty device image.
struct TPixelLayout {
    int32_t width = 0;
    int32_t height = 0;
    int bitCount = 32;      // 1, 2, 4, 8, 16, 24 or 32
    bool device = true;     // a device image: 32-bit BGRX, or 1 bit after the monochrome rule
    bool hasMasks = false;  // rows carry colour masks (bit fields)
    TColorMasks masks;
    // For 8 bits or fewer: the colour table. For more: a table that merely
    // travels with the image (written back into BMP files).
    TColorTable palette;

    TPixelFormat Format() const;
    // Whether the pixels are 32 bits of blue, green, red and an unused byte,
    // without colour masks: the device layout and pf32bit alike.
    bool IsPlainBGRX32() const { return bitCount == 32 && !hasMasks; }
    // The same layout at another size.
    TPixelLayout WithSize(int32_t newWidth, int32_t newHeight) const;
};

// The layout of a pixel format at a size: the format's bit count, the 5-6-5
// masks of pf16bit, and the standard table of the palette formats (black and
// white, the 16 standard colours, the halftone table).
TPixelLayout FormatLayout(TPixelFormat format, int32_t width, int32_t height);

// A layout with the pixel rows it describes: top-down, Stride() bytes each,
// none when a side is 0. Row padding (and the bits after a row's last pixel)
// are zero, so files written from a store never carry stray memory.
//
// The rows always fit the layout: the size, bit count and masks are fixed
// when the store is made, and only the colour table, which the stored values
// index, may change afterwards.
class TPixelStore {
public:
    // The empty image: no pixels.
    TPixelStore() = default;
    // Rows for the layout, their pixels undefined. EOutOfResources beyond
    // kMaxPixels or when memory runs out.
    explicit TPixelStore(TPixelLayout layout);
    // Takes over rows that hold the pixels already: exactly stride x height
    // bytes with zero padding (EInvalidGraphic for any other size, or a
    // negative side).
    TPixelStore(TPixelLayout layout, TPixelBuffer rows);

    const TPixelLayout& Layout() const { return layout_; }
    int32_t Width() const { return layout_.width; }
    int32_t Height() const { return layout_.height; }
    int BitCount() const { return layout_.bitCount; }
    bool IsDevice() const { return layout_.device; }
    bool HasMasks() const { return layout_.hasMasks; }
    const TColorMasks& Masks() const { return layout_.masks; }
    const TColorTable& Palette() const { return layout_.palette; }
    TPixelFormat Format() const { return layout_.Format(); }
    bool IsPlainBGRX32() const { return layout_.IsPlainBGRX32(); }
    // A new colour table for the same stored values.
    void SetPalette(TColorTable palette) { layout_.palette = std::move(palette); }

    size_t Stride() const { return stride_; }
    // Stride() x Height(): every row with its padding.
    size_t ByteSize() const { return stride_ * static_cast<size_t>(layout_.height); }
    bool HasPixels() const { return !rows_.empty(); }
    uint8_t* Data() { return rows_.data(); }
    const uint8_t* Data() const { return rows_.data(); }
    uint8_t* Row(int y) { return rows_.data() + static_cast<size_t>(y) * stride_; }
    const uint8_t* Row(int y) const { return rows_.data() + static_cast<size_t>(y) * stride_; }
    // Gives the rows away, leaving the empty image.
    TPixelBuffer TakeRows();

    // For a decoder that inflates its data into the memory behind the rows
    // and unfilters it forwards into them: makes the block at least `bytes`
    // long (the rows keep their bytes, though their memory may move) and
    // returns its start. The bytes past ByteSize() are the decoder's alone;
    // DropRoomBehindRows gives them back. Throws std::bad_alloc.
    uint8_t* MakeRoomBehindRows(size_t bytes);
    void DropRoomBehindRows();

private:
    TPixelLayout layout_;
    TPixelBuffer rows_;
    size_t stride_ = 0;
};

// ((width * bits + 31) div 32) * 4, or 0 when it would not fit a size_t.
size_t RowStride(int64_t width, int bitCount);
// Bits per pixel of a format: pf15bit and pf16bit 16, pfDevice 32 (its
// colour layout), pfCustom 0 (it has no one bit count).
int BitCountOf(TPixelFormat format);

// A store for the layout with every pixel white.
TPixelStore WhiteStore(TPixelLayout layout);

// Raw stored value of pixel x in a row (bitCount 1 to 32).
uint32_t GetValue(const uint8_t* row, int x, int bitCount);
void SetValue(uint8_t* row, int x, int bitCount, uint32_t value);

// Colour of a stored value, and the stored value nearest to a colour.
TColor ValueToColour(const TPixelStore& store, uint32_t value);
uint32_t ColourToValue(const TPixelStore& store, TColor colour, TNearestColour* nearest);
// The stored value of white (for palettes, the entry nearest white).
uint32_t WhiteValue(const TPixelStore& store);
// Every colour bit set: what DSTINVERT flips.
uint32_t InvertMask(const TPixelStore& store);

// Whole rows by colour; `nearest` maps into the store's colour table.
void ReadRowColours(const TPixelStore& store, int y, TColor* out);
void WriteRowColours(TPixelStore& store, int y, const TColor* colours, TNearestColour* nearest);
// The same for pixels [x0, x0 + count) of the row only.
void ReadRowColours(const TPixelStore& store, int y, int x0, int count, TColor* out);
void WriteRowColours(TPixelStore& store, int y, int x0, int count, const TColor* colours, TNearestColour* nearest);
// Sets pixels [x0, x0 + count) of row y to one stored value.
void FillRowValue(TPixelStore& store, int y, int x0, int count, uint32_t value);
void FillValue(TPixelStore& store, uint32_t value);

// Writes row y of any store as blue-green-red triples (palettes expanded).
void ReadRowBGR(const TPixelStore& store, int y, uint8_t* bgr);
