// Turning the rows of an X image (any true-colour layout a server may use)
// into the 32-bit blue-green-red-unused rows of a device image.
#pragma once

#include <cstddef>
#include <cstdint>

struct TXPixelLayout {
    int bitsPerPixel = 32;  // 8, 16, 24 or 32
    bool msbFirst = false;  // the server's image byte order
    uint32_t redMask = 0xFF0000, greenMask = 0xFF00, blueMask = 0xFF;
};

// Each mask one run of 1 to 16 bits that fits the pixel, and a pixel size we read.
bool IsSupportedLayout(const TXPixelLayout& layout);
// Bytes of one image row as the server sends it; 0 when it would not fit.
size_t XRowBytes(int width, int bitsPerPixel, int scanlinePad);
// One row of `width` pixels. The layout must be supported.
void ConvertXRow(const TXPixelLayout& layout, const uint8_t* source, int width, uint8_t* bgrx);
