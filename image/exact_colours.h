// The fewest bits a pixel that keep every colour of an image, found in one
// pass over its pixels that gives up at the 257th colour: what a file format
// with palettes and greys of 1, 2, 4 and 8 bits needs to hold it exactly.
#pragma once

#include <optional>

#include "pixel_store.h"

// An image's pixels as 1, 2, 4 or 8 bits each, every value the entry of the
// table that holds its exact colour.
struct TExactColours {
    // Every pixel is grey: the values are grey levels, and the table is the
    // ramp from black to white that the bit count spans (0 and 255 at 1 bit;
    // 0, 85, 170 and 255 at 2 bits; steps of 17 at 4; every level at 8).
    // Otherwise the table holds the image's colours in the order they first
    // appear, as few entries as there are colours.
    bool grey = false;
    TPixelStore pixels;
};

// The image in the fewest bits a pixel that hold its colours exactly, or
// nothing when it has more than 256 colours or no pixels. Greys are taken
// when they need no more bits than a palette of the colours would: the same
// depth holds the same pixels without a table to store.
std::optional<TExactColours> ExactColours(const TPixelStore& image);
