// TCanvas: the drawing surface of a TBitmap.
#pragma once

#include <cstdint>

#include "colour.h"
#include "graphic.h"

class TBitmap;

using TCopyMode = uint32_t;
inline constexpr TCopyMode SRCCOPY = 0x00CC0020;
inline constexpr TCopyMode DSTINVERT = 0x00550009;

struct TBrush {
    TColor Color = clWhite;
};
struct TPen {
    TColor Color = clBlack;
    int Width = 1;
};
struct TFont {
    TColor Color = clWindowText;
};

class TCanvas {
public:
    explicit TCanvas(TBitmap& owner) : owner_(owner) {}

    TCopyMode CopyMode = SRCCOPY;
    TBrush Brush;
    TPen Pen;
    TFont Font;

    // The stretch copy within this surface: scaling (shrinking ANDs the
    // stored values that meet in one pixel), mirroring by reversed
    // rectangles, overlap allowed; CopyMode SRCCOPY or DSTINVERT.
    void CopyRect(const TRect& dest, TCanvas& source, const TRect& sourceRect);
    // Fills X1 <= x < X2, Y1 <= y < Y2 with the brush, outlined by the pen.
    void Rectangle(int x1, int y1, int x2, int y2);
    void Draw(int x, int y, TGraphic& graphic);
    void StretchDraw(const TRect& rect, TGraphic& graphic);

    TBitmap& Bitmap() { return owner_; }

private:
    TBitmap& owner_;
};
