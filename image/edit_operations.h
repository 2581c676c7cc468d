// The edit commands on the current image: resize, colour reduction, margins,
// invert and mirror. Each works through the image's own size changes,
// format conversions and stretch copy, and either completes or leaves the
// image exactly as it was.
//
// The window's Edit menu (app/edit_commands.h) asks the user for the
// numbers; the batch converter takes them from its command line.
#pragma once

#include <cstdint>
#include <optional>

#include "exceptions.h"

class TBitmap;

// ---------------------------------------------------------------- geometry

namespace msg {
// A new size that would make a side negative, or a side above 0 become 0.
inline constexpr TFixedMessage SizeNotPositive{TFailure::SizeNotPositive,
                                               "幅と高さが 0 以下になる大きさには変更できません"};
// A new side beyond 32 bits.
inline constexpr TFixedMessage SizeTooLarge{TFailure::SizeTooLarge, "変更後の大きさが大きすぎます"};
}  // namespace msg

// side × factor computed exactly and rounded to the nearest integer, halves
// to the even neighbour (2.5 gives 2, 3.5 gives 4); nullopt when the result
// does not fit a 32-bit signed integer.
std::optional<int32_t> ScaledSide(int32_t side, double factor);

enum class TMarginSide { Top, Bottom, Right, Left, All };

// Size after a margin of `margin` pixels (negative crops), and where the old
// top-left pixel lands. Worked out in 64 bits, so it never overflows.
struct TMarginLayout {
    int64_t Width = 0, Height = 0;
    int64_t Left = 0, Top = 0;
    friend bool operator==(const TMarginLayout&, const TMarginLayout&) = default;
};
TMarginLayout MarginLayout(TMarginSide side, int32_t width, int32_t height, int32_t margin);

// Refuses, with EInvalidGraphicOperation, a change from width × height to
// newWidth × newHeight that makes a side negative, turns a side above 0 into
// 0, or gives a side beyond 32 bits. A side that is already 0 may stay 0.
void CheckNewSize(int64_t width, int64_t height, int64_t newWidth, int64_t newHeight);

// ---------------------------------------------------------------- operations

// Scales the image to width × height: enlarging repeats pixels, shrinking
// ANDs the pixels that meet. The result is what growing the image first,
// stretching onto its top-left area and cropping give, without ever holding
// more than the old and the new image. Format and colour table stay (a
// 1-bit image that changes size comes out black and white). The copy runs
// also at the same size, so it counts as a change.
void ResizeNumeric(TBitmap& image, int32_t width, int32_t height);

// Scales both sides by factor (ScaledSide), as ResizeNumeric does.
void ResizeByRatio(TBitmap& image, double factor);

// 8 bits with the halftone table, unless already 8 bits (table kept).
void ReduceTo256Colours(TBitmap& image);
// 4 bits with the standard 16 colours, unless already 4 bits (table kept).
void ReduceTo16Colours(TBitmap& image);
// The monochrome rule: exactly white stays white, all else black; a 1-bit
// image stays as it is.
void ReduceToMonochrome(TBitmap& image);

// White margin of `margin` pixels on one side or all four (negative crops).
// Top and left are made by mirroring, growing at the bottom or right, and
// mirroring back. Palette images take the entry nearest white.
void AddMargin(TBitmap& image, TMarginSide side, int32_t margin);

// Inverts every stored bit of every pixel (palette indices, not colours),
// leaving the surface's copy mode at SRCCOPY.
void InvertColours(TBitmap& image);
// Column x goes to Width − 1 − x.
void MirrorLeftRight(TBitmap& image);
// Row y goes to Height − 1 − y.
void MirrorTopBottom(TBitmap& image);
