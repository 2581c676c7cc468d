/*
 * Turns rows of X image pixels into 32-bit BGRX rows. IsSupportedLayout decides which layouts
 * ConvertXRow may be given, and XRowBytes gives the padded row length that callers use to step
 * through the server's data. ConvertXRow copies little-endian 32-bit BGRX pixels almost as they
 * are; any other layout is decoded pixel by pixel in the server's byte order, with each masked
 * channel scaled to 0..255.
 */
#include "x11_pixels.h"

#include <bit>
#include <cstring>
#include <limits>

namespace {

// Accepts only one contiguous run of ones. For example, 0xF800 at 16 bpp gives shift 11 and bits
// 5, and the run rebuilds 0xF800, while 0xF0F fails the comparison.
bool IsChannelMask(uint32_t mask, int bitsPerPixel) {
    if (mask == 0) return false;
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    // Computed in 64 bits, so a full 32-bit mask shifts by 32 without overflow.
    const uint64_t run = ((uint64_t{1} << bits) - 1) << shift;
    return run == mask && bits <= 16 && shift + bits <= bitsPerPixel;
}

// The host must also be little-endian, so that a 32-bit value copied from the row has the server's
// byte order.
bool IsNativeBgrx(const TXPixelLayout& layout) {
    return layout.bitsPerPixel == 32 && !layout.msbFirst && layout.redMask == 0xFF0000 && layout.greenMask == 0xFF00 &&
           layout.blueMask == 0xFF && std::endian::native == std::endian::little;
}

uint32_t ReadPixel(const uint8_t* p, int bytes, bool msbFirst) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        // For example, bytes {0x12, 0x34} read as 0x1234 when msbFirst is set and as 0x3412
        // otherwise.
        const int shift = msbFirst ? 8 * (bytes - 1 - i) : 8 * i;
        value |= uint32_t{p[i]} << shift;
    }
    return value;
}

// A channel's value scaled to 0..255, rounded.
struct TChannel {
    explicit TChannel(uint32_t mask)
        : mask(mask), shift(std::countr_zero(mask)), max((uint64_t{1} << std::popcount(mask)) - 1) {}
    uint8_t operator()(uint32_t pixel) const {
        const uint64_t v = (pixel & mask) >> shift;
        // Adding max/2 rounds to nearest. For example, a 5-bit value of 16 gives (4080+15)/31 =
        // 132.
        return static_cast<uint8_t>((v * 255 + max / 2) / max);
    }
    uint32_t mask;
    int shift;
    uint64_t max;
};

}  // namespace

bool IsSupportedLayout(const TXPixelLayout& layout) {
    const int bpp = layout.bitsPerPixel;
    return (bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32) && IsChannelMask(layout.redMask, bpp) &&
           IsChannelMask(layout.greenMask, bpp) && IsChannelMask(layout.blueMask, bpp);
}

size_t XRowBytes(int width, int bitsPerPixel, int scanlinePad) {
    if (width < 0 || bitsPerPixel <= 0 || scanlinePad <= 0 || scanlinePad % 8 != 0) return 0;
    const uint64_t bits = static_cast<uint64_t>(width) * static_cast<uint64_t>(bitsPerPixel);
    const uint64_t pad = static_cast<uint64_t>(scanlinePad);
    // Bits are rounded up to whole pads. For example, width 3 at 24 bpp with pad 32 gives 72 bits,
    // rounded up to 3 pads of 4 bytes, which is 12 bytes.
    const uint64_t bytes = (bits + pad - 1) / pad * (pad / 8);
    // A byte count above half of size_t's range is reported as 0, the same result as invalid
    // arguments.
    return bytes > std::numeric_limits<size_t>::max() / 2 ? 0 : static_cast<size_t>(bytes);
}

void ConvertXRow(const TXPixelLayout& layout, const uint8_t* source, int width, uint8_t* bgrx) {
    if (IsNativeBgrx(layout)) {
        // The common case: the server's pixels are ours but for the unused byte.
        for (int x = 0; x < width; ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, source + 4 * x, 4);
            // Only the unused byte is cleared, so every output pixel ends with 0, as in the
            // general path.
            pixel &= 0x00FFFFFF;
            std::memcpy(bgrx + 4 * x, &pixel, 4);
        }
        return;
    }
    // At 24 bpp this steps 3 bytes per pixel, since the padding applies only at the end of a row.
    const int bytes = layout.bitsPerPixel / 8;
    const TChannel red(layout.redMask), green(layout.greenMask), blue(layout.blueMask);
    for (int x = 0; x < width; ++x) {
        const uint32_t pixel = ReadPixel(source + static_cast<size_t>(x) * bytes, bytes, layout.msbFirst);
        bgrx[4 * x] = blue(pixel);
        bgrx[4 * x + 1] = green(pixel);
        bgrx[4 * x + 2] = red(pixel);
        bgrx[4 * x + 3] = 0;
    }
}
