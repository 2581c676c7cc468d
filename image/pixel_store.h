// The pixel store behind a TBitmap: size, layout, colour table and rows, plus
// the row-level helpers that turn stored values into colours and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

struct TPixelStore {
    int32_t width = 0;
    int32_t height = 0;
    int bitCount = 32;    // 1, 2, 4, 8, 16, 24 or 32
    bool device = true;   // a device image: 32-bit BGRX, or 1 bit after the monochrome rule
    bool hasMasks = false;  // rows carry colour masks (bit fields)
    TColorMasks masks;
    // For 8 bits or fewer: the colour table. For more: a table that merely
    // travels with the image (written back into BMP files).
    TColorTable palette;
    TPixelBuffer bits;  // rows top-down, `stride` bytes each; empty when no pixels
    size_t stride = 0;

    // Values a BMP file carried, written back when saving.
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    uint32_t colorsImportant = 0;
    bool coreHeader = false;
    // The bytes of an RLE file from the info header on, while untouched.
    std::vector<uint8_t> keptRleBytes;
    size_t keptRleDataOffset = 0;  // where the pixel data starts within them

    bool HasPixels() const { return !bits.empty(); }
    uint8_t* Row(int y) { return bits.data() + static_cast<size_t>(y) * stride; }
    const uint8_t* Row(int y) const { return bits.data() + static_cast<size_t>(y) * stride; }
    TPixelFormat Format() const;
};

// ((width * bits + 31) div 32) * 4, or 0 when it would not fit a size_t.
size_t RowStride(int64_t width, int bitCount);
// Bit count of a device-independent format (pfDevice: 32, pfCustom: 0).
int BitCountOf(TPixelFormat format);

// Gives the store pixel rows for its width and height (no pixels when a side
// is 0), contents undefined. EOutOfResources beyond kMaxPixels or when memory
// runs out.
void AllocatePixels(TPixelStore& store);
// A store of old's kind (format, colours, masks, the values a BMP file
// carried) and the given size, without pixels.
TPixelStore SameKindOf(const TPixelStore& old, int width, int height);
// A store of the given kind and size; rows filled with white.
TPixelStore MakeStore(int32_t width, int32_t height, TPixelFormat format);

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
