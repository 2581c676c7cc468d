// Cutting the image down to a rectangle of it.
#pragma once

#include "graphic.h"

class TBitmap;

namespace msg {
// A crop rectangle that leaves no pixel of the image.
inline constexpr const char* CropOutsideImage = "切り抜く範囲が画像と重なっていません";
}  // namespace msg

// Keeps the pixels of the image that lie in rect (columns Left .. Right - 1,
// rows Top .. Bottom - 1), clipped to the image. The layout stays (bit
// count, colour masks, colour table, device flag), and so does what a BMP
// file said but for a kept RLE file, which the change drops. A rectangle
// that holds the whole image changes nothing. One that holds none of it is
// refused with EInvalidGraphicOperation (msg::CropOutsideImage); memory
// running out gives EOutOfResources; both leave the image as it was.
void CropTo(TBitmap& image, const TRect& rect);
