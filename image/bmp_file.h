// BMP files: reading any of the common header versions into a pixel store,
// and writing a store back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

struct TReadLimits;

// Reads a BMP image from the stream's position to its end. A stream of 0
// bytes gives the empty store. Raises EInvalidGraphic or EReadError, also
// for an image beyond the limits.
TBmpImage ReadBmp(TStream& stream, const TReadLimits& limits);

// Reads a BMP image as ReadBmp does, with the same checks and failures, but
// without holding its pixels: layout gets the image's layout (an RLE file's
// is the device layout it is decoded into); then row(rows, i) is called once
// for each image row, bottom row first, with a store of that layout whose
// row i holds it. Uncompressed rows are read a block of about 1 MiB at a
// time; an RLE file is decoded whole first. An image without pixels makes
// no row calls.
using TBmpLayoutSink = std::function<void(const TPixelLayout& layout)>;
using TBmpRowSink = std::function<void(const TPixelStore& rows, int row)>;
void ReadBmpRowsBottomUp(TStream& stream, const TReadLimits& limits, const TBmpLayoutSink& layout,
                         const TBmpRowSink& row);

// Writes the store as a BMP file at the stream's position, with what the
// file it came from said; the empty store writes nothing.
void WriteBmp(const TPixelStore& store, const TBmpFileMemory& file, TStream& stream);
