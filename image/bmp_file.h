// BMP files: reading any of the common header versions into a pixel store,
// and writing a store back.
#pragma once

#include <functional>

#include "pixel_store.h"

class TStream;

// Reads a BMP image from the stream's position to its end. A stream of 0
// bytes gives the empty store. Raises EInvalidGraphic or EReadError.
TPixelStore ReadBmp(TStream& stream);

// Reads a BMP image as ReadBmp does, with the same checks and failures, but
// without holding its pixels: layout gets a store of the image's size,
// format and colour table without pixels; then row(rows, i) is called once
// for each image row, bottom row first, with a store of that layout whose
// row i holds it. Uncompressed rows are read a block of about 1 MiB at a
// time; an RLE file is decoded whole first. An image without pixels makes
// no row calls.
using TBmpLayoutSink = std::function<void(const TPixelStore& layout)>;
using TBmpRowSink = std::function<void(const TPixelStore& rows, int row)>;
void ReadBmpRowsBottomUp(TStream& stream, const TBmpLayoutSink& layout, const TBmpRowSink& row);

// Writes the store as a BMP file at the stream's position; the empty store
// writes nothing.
void WriteBmp(const TPixelStore& store, TStream& stream);
