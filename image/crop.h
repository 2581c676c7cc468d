// Cutting an image down to a rectangle of it.
#pragma once

#include "graphic.h"

class TBitmap;

// The part of `area` that lies inside a width × height image (empty when
// none does).
TRect ClipToImage(const TRect& area, int width, int height);

// Keeps the pixels of `area`, clipped to the image, and drops the rest. The
// pixel format, the colour table and what a BMP file said of the image stay
// (but an RLE file's bytes, which no longer match); sub-byte pixels are
// taken at any offset. An area that keeps no pixel of an image that has
// some is refused as a size change to 0 is (EInvalidGraphicOperation), and
// the image stays as it was.
void CropTo(TBitmap& image, const TRect& area);
