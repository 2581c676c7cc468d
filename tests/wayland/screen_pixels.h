// Questions about a screenshot (as libpng decodes it) that the Wayland
// tests ask: colours as 0xRRGGBB, how often one shows, where, and how two
// pictures differ.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "graphic.h"
#include "reference_png.h"

inline uint32_t Rgb(const ReferenceImage& image, int x, int y) {
    return uint32_t{image.R(x, y)} << 16 | uint32_t{image.G(x, y)} << 8 | image.B(x, y);
}

inline int Count(const ReferenceImage& image, uint32_t rgb) {
    int count = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            count += Rgb(image, x, y) == rgb;
    return count;
}

// The smallest rectangle holding every pixel of the colours; empty when none.
inline TRect Bounds(const ReferenceImage& image, const std::vector<uint32_t>& colours) {
    TRect box{image.width, image.height, 0, 0};
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (std::find(colours.begin(), colours.end(), Rgb(image, x, y)) != colours.end())
                box = {std::min(box.Left, x), std::min(box.Top, y), std::max(box.Right, x + 1),
                       std::max(box.Bottom, y + 1)};
    return box.Right > box.Left ? box : TRect{};
}

// Pixels whose colour differs, of two pictures of one size.
inline int Differences(const ReferenceImage& a, const ReferenceImage& b) {
    int wrong = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            wrong += Rgb(a, x, y) != Rgb(b, x, y);
    return wrong;
}

// The smallest rectangle holding every pixel where two pictures of one
// size differ; empty when none does.
inline TRect DifferenceBounds(const ReferenceImage& a, const ReferenceImage& b) {
    TRect box{a.width, a.height, 0, 0};
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (Rgb(a, x, y) != Rgb(b, x, y))
                box = {std::min(box.Left, x), std::min(box.Top, y), std::max(box.Right, x + 1),
                       std::max(box.Bottom, y + 1)};
    return box.Right > box.Left ? box : TRect{};
}

// Pixels whose channels differ by more than `tolerance` (blends rounded
// one way or the other).
inline int DifferencesBeyond(const ReferenceImage& a, const ReferenceImage& b, int tolerance) {
    int wrong = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            wrong += std::abs(a.R(x, y) - b.R(x, y)) > tolerance || std::abs(a.G(x, y) - b.G(x, y)) > tolerance ||
                     std::abs(a.B(x, y) - b.B(x, y)) > tolerance;
    return wrong;
}
