// BMP files: reading any of the common header versions into a pixel store,
// and writing a store back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pixel_store.h"

class TStream;

// What a BMP file says beyond its pixels, kept beside the image it was read
// into so that writing the image back says it again.
struct TBmpFileMemory {
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    uint32_t colorsImportant = 0;
    bool coreHeader = false;
    // The bytes of an RLE file from the info header on, written back as they
    // are while the pixels stay untouched; none otherwise. Shared by the
    // copies of an image.
    std::shared_ptr<const std::vector<uint8_t>> keptRleBytes;
    size_t keptRleDataOffset = 0;  // where the pixel data starts within them
};

struct TBmpImage {
    TPixelStore pixels;
    TBmpFileMemory file;
};

// Reads a BMP image from the stream's position to its end. A stream of 0
// bytes gives the empty store. Raises EInvalidGraphic or EReadError.
TBmpImage ReadBmp(TStream& stream);

// Writes the store as a BMP file at the stream's position, with what the
// file it came from said; the empty store writes nothing.
void WriteBmp(const TPixelStore& store, const TBmpFileMemory& file, TStream& stream);
