#include "edit_operations.h"

#include <cmath>
#include <limits>
#include <new>

#include "bitmap.h"
#include "canvas.h"
#include "exceptions.h"
#include "scope_exit.h"

namespace {

__extension__ typedef unsigned __int128 UInt128;

constexpr int64_t kMaxSide = std::numeric_limits<int32_t>::max();

// Makes work a copy of image that shares its pixels until the first change,
// with the same surface settings, so a command of several steps can run on
// it and replace the image only when every step succeeded.
void StartWorkingCopy(TBitmap& work, TBitmap& image) {
    work.Assign(&image);
    const TCanvas& from = image.Canvas();
    TCanvas& to = work.Canvas();
    to.CopyMode = from.CopyMode;
    to.Brush = from.Brush;
    to.Pen = from.Pen;
    to.Font = from.Font;
}

// Runs one command, reporting memory exhaustion the way size changes do.
template <typename Command>
void RunCommand(Command&& command) {
    try {
        command();
    } catch (const std::bad_alloc&) {
        throw EOutOfResources(msg::OutOfResources);
    }
}

void CopyWithin(TBitmap& image, const TRect& dest, const TRect& source) {
    image.Canvas().CopyRect(dest, image.Canvas(), source);
}

// The old picture stretched onto width × height: enlarging repeats pixels,
// shrinking ANDs those that meet. The copy runs even when the size stays.
//
// Growing first would make room for the copy within the image itself, but
// when one side grows and the other shrinks that room is the larger of each
// side (a 40000 × 1 image made 1 × 40000 would pass through 40000 × 40000).
// The copy only ever fills the top-left width × height, so a growing resize
// copies into an image of the final size instead, after doing to the
// source what the growing step did to its pixels: a 1-bit image takes the
// black and white table, each pixel the entry nearest its colour.
void ScaleTo(TBitmap& image, int32_t width, int32_t height) {
    const int32_t w = image.Width(), h = image.Height();
    RunCommand([&] {
        TBitmap work;
        StartWorkingCopy(work, image);
        if (width <= w && height <= h) {
            CopyWithin(work, {0, 0, width, height}, {0, 0, w, h});
            work.SetWidth(width);
            work.SetHeight(height);
            image.Assign(&work);
            return;
        }
        if (work.Monochrome() && work.Palette() != BlackWhitePalette()) work.SetPalette(BlackWhitePalette());
        TBitmap scaled;
        StartWorkingCopy(scaled, work);
        scaled.SetSize(width, height);
        scaled.Canvas().CopyRect({0, 0, width, height}, work.Canvas(), {0, 0, w, h});
        image.Assign(&scaled);
    });
}

// The margin steps, each reading the size the step before left. Only the
// size change adds white, and only at the right and the bottom; the top and
// the left margins are made by mirroring around it.
void MarginBottom(TBitmap& image, int32_t margin) {
    const int32_t w = image.Width(), h = image.Height();
    image.SetWidth(w);
    image.SetHeight(h + margin);
}

void MarginRight(TBitmap& image, int32_t margin) {
    const int32_t w = image.Width(), h = image.Height();
    image.SetWidth(w + margin);
    image.SetHeight(h);
}

void MarginTop(TBitmap& image, int32_t margin) {
    const int32_t w = image.Width(), h = image.Height();
    CopyWithin(image, {0, 0, w, h}, {0, h, w, 0});
    image.SetWidth(w);
    image.SetHeight(h + margin);
    CopyWithin(image, {0, 0, w, h + margin}, {0, h + margin, w, 0});
}

void MarginLeft(TBitmap& image, int32_t margin) {
    const int32_t w = image.Width(), h = image.Height();
    CopyWithin(image, {0, 0, w, h}, {w, 0, 0, h});
    image.SetWidth(w + margin);
    image.SetHeight(h);
    CopyWithin(image, {0, 0, w + margin, h}, {w + margin, 0, 0, h});
}

}  // namespace

// ---------------------------------------------------------------- geometry

std::optional<int32_t> ScaledSide(int32_t side, double factor) {
    if (!std::isfinite(factor)) return std::nullopt;
    if (side == 0 || factor == 0) return 0;
    // factor = mantissa × 2^shift with a 53-bit whole mantissa, so the
    // product is a whole number of at most 84 bits times a power of two:
    // exact in 128 bits, rounded once.
    int exponent = 0;
    const double fraction = std::frexp(factor, &exponent);
    const auto mantissa = static_cast<int64_t>(std::ldexp(fraction, 53));
    const int shift = exponent - 53;
    const bool negative = (mantissa < 0) != (side < 0);
    UInt128 product = static_cast<UInt128>(std::abs(static_cast<int64_t>(side))) *
                      static_cast<UInt128>(mantissa < 0 ? -mantissa : mantissa);
    if (shift >= 32) return std::nullopt;  // the product is at least 1
    if (shift >= 0) {
        product <<= shift;
    } else if (-shift > 100) {
        product = 0;  // below 2^84 / 2^101: less than half
    } else {
        const int right = -shift;
        UInt128 whole = product >> right;
        const UInt128 rest = product - (whole << right);
        const UInt128 half = UInt128{1} << (right - 1);
        if (rest > half || (rest == half && (whole & 1) != 0)) ++whole;
        product = whole;
    }
    const UInt128 limit = negative ? UInt128{kMaxSide} + 1 : UInt128{kMaxSide};
    if (product > limit) return std::nullopt;
    const auto magnitude = static_cast<int64_t>(product);
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

TMarginLayout MarginLayout(TMarginSide side, int32_t width, int32_t height, int32_t margin) {
    const int64_t w = width, h = height, m = margin;
    switch (side) {
        case TMarginSide::Top:
            return {w, h + m, 0, m};
        case TMarginSide::Bottom:
            return {w, h + m, 0, 0};
        case TMarginSide::Right:
            return {w + m, h, 0, 0};
        case TMarginSide::Left:
            return {w + m, h, m, 0};
        case TMarginSide::All:
            break;
    }
    return {w + 2 * m, h + 2 * m, m, m};
}

void CheckNewSize(int64_t width, int64_t height, int64_t newWidth, int64_t newHeight) {
    const auto lost = [](int64_t before, int64_t after) { return after < 0 || (after == 0 && before > 0); };
    if (lost(width, newWidth) || lost(height, newHeight)) throw EInvalidGraphicOperation(msg::SizeNotPositive);
    if (newWidth > kMaxSide || newHeight > kMaxSide) throw EInvalidGraphicOperation(msg::SizeTooLarge);
}

// ---------------------------------------------------------------- operations

void ResizeNumeric(TBitmap& image, int32_t width, int32_t height) {
    CheckNewSize(image.Width(), image.Height(), width, height);
    ScaleTo(image, width, height);
}

void ResizeByRatio(TBitmap& image, double factor) {
    const int32_t w = image.Width(), h = image.Height();
    const std::optional<int32_t> a = ScaledSide(w, factor), b = ScaledSide(h, factor);
    if (!a || !b) {
        // Only a negative factor can give a side too far below 0.
        throw EInvalidGraphicOperation(factor < 0 ? msg::SizeNotPositive : msg::SizeTooLarge);
    }
    CheckNewSize(w, h, *a, *b);
    // A factor of 1 or more grows then copies, one below 1 copies then crops:
    // both are the numeric resize's steps for such sizes.
    ScaleTo(image, *a, *b);
}

void ReduceTo256Colours(TBitmap& image) {
    RunCommand([&] { image.SetPixelFormat(pf8bit); });
}

void ReduceTo16Colours(TBitmap& image) {
    RunCommand([&] { image.SetPixelFormat(pf4bit); });
}

void ReduceToMonochrome(TBitmap& image) {
    RunCommand([&] { image.SetMonochrome(true); });
}

void AddMargin(TBitmap& image, TMarginSide side, int32_t margin) {
    const TMarginLayout layout = MarginLayout(side, image.Width(), image.Height(), margin);
    // The sizes between the steps of "all four" lie between the old and the
    // new size, so checking the new one covers them.
    CheckNewSize(image.Width(), image.Height(), layout.Width, layout.Height);
    RunCommand([&] {
        TBitmap work;
        StartWorkingCopy(work, image);
        switch (side) {
            case TMarginSide::Top:
                MarginTop(work, margin);
                break;
            case TMarginSide::Bottom:
                MarginBottom(work, margin);
                break;
            case TMarginSide::Right:
                MarginRight(work, margin);
                break;
            case TMarginSide::Left:
                MarginLeft(work, margin);
                break;
            case TMarginSide::All:
                MarginTop(work, margin);
                MarginBottom(work, margin);
                MarginRight(work, margin);
                MarginLeft(work, margin);
                break;
        }
        image.Assign(&work);
    });
}

void InvertColours(TBitmap& image) {
    TCanvas& canvas = image.Canvas();
    const TRect all{0, 0, image.Width(), image.Height()};
    // Every later copy must write its source again, also when this fails.
    const TScopeExit restore([&] { canvas.CopyMode = SRCCOPY; });
    canvas.CopyMode = DSTINVERT;
    RunCommand([&] { canvas.CopyRect(all, canvas, all); });
}

void MirrorLeftRight(TBitmap& image) {
    const int32_t w = image.Width(), h = image.Height();
    image.TurnPixels([&] { RunCommand([&] { CopyWithin(image, {w, 0, 0, h}, {0, 0, w, h}); }); });
}

void MirrorTopBottom(TBitmap& image) {
    const int32_t w = image.Width(), h = image.Height();
    image.TurnPixels([&] { RunCommand([&] { CopyWithin(image, {0, h, w, 0}, {0, 0, w, h}); }); });
}
