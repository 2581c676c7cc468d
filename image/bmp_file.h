// BMP files: reading any of the common header versions into a pixel store,
// and writing a store back.
#pragma once

#include "pixel_store.h"

class TStream;

// Reads a BMP image from the stream's position to its end. A stream of 0
// bytes gives the empty store. Raises EInvalidGraphic or EReadError.
TPixelStore ReadBmp(TStream& stream);

// Writes the store as a BMP file at the stream's position; the empty store
// writes nothing.
void WriteBmp(const TPixelStore& store, TStream& stream);
