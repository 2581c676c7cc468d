#include "crop.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "bitmap.h"
#include "exceptions.h"

namespace {

// Copies count pixels of `bits` bits from pixel x0 of src to the start of
// dst, and clears the bits after them in their last byte. Pixels of fewer
// than 8 bits that start within a byte are shifted into place a byte at a
// time; no byte of src after the last pixel's is read.
void CopyPixelsFrom(const uint8_t* src, int x0, int count, int bits, uint8_t* dst) {
    const size_t firstBit = static_cast<size_t>(x0) * static_cast<size_t>(bits);
    const size_t bitLength = static_cast<size_t>(count) * static_cast<size_t>(bits);
    const uint8_t* from = src + firstBit / 8;
    const size_t bytes = (bitLength + 7) / 8;
    const unsigned shift = firstBit % 8;
    if (shift == 0) {
        std::memcpy(dst, from, bytes);
    } else {
        const size_t lastByte = (firstBit + bitLength - 1) / 8 - firstBit / 8;
        for (size_t i = 0; i < bytes; ++i) {
            unsigned byte = static_cast<unsigned>(from[i]) << shift;
            if (i < lastByte) byte |= static_cast<unsigned>(from[i + 1]) >> (8 - shift);
            dst[i] = static_cast<uint8_t>(byte);
        }
    }
    if (const unsigned used = bitLength % 8) dst[bytes - 1] &= static_cast<uint8_t>(0xFF00u >> used);
}

}  // namespace

void CropTo(TBitmap& image, const TRect& rect) {
    const TPixelStore& from = image.Store();
    // In 64 bits: Right - Left may not fit an int.
    const int64_t left = std::max<int64_t>(rect.Left, 0), right = std::min<int64_t>(rect.Right, from.Width());
    const int64_t top = std::max<int64_t>(rect.Top, 0), bottom = std::min<int64_t>(rect.Bottom, from.Height());
    if (left >= right || top >= bottom) throw EInvalidGraphicOperation(msg::CropOutsideImage);
    if (left == 0 && top == 0 && right == from.Width() && bottom == from.Height()) return;
    const auto width = static_cast<int>(right - left), height = static_cast<int>(bottom - top);
    try {
        TPixelStore to(from.Layout().WithSize(width, height));
        for (int y = 0; y < height; ++y)
            CopyPixelsFrom(from.Row(static_cast<int>(top) + y), static_cast<int>(left), width, from.BitCount(),
                           to.Row(y));
        image.ReplacePixels(std::move(to), false);
    } catch (const std::bad_alloc&) {
        throw EOutOfResources(msg::OutOfResources);
    }
}
