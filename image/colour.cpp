#include "colour.h"

#include <algorithm>
#include <limits>

const TColorTable& StandardPalette16() {
    static const TColorTable table = {
        {0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128}, {128, 0, 128},
        {0, 128, 128}, {128, 128, 128}, {192, 192, 192}, {255, 0, 0},     {0, 255, 0}, {255, 255, 0},
        {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
    };
    return table;
}

const TColorTable& BlackWhitePalette() {
    static const TColorTable table = {{0, 0, 0}, {255, 255, 255}};
    return table;
}

// The halftone table, 256 entries:
//   0         black
//   1..7      the dark standard colours (128-level red, green, yellow, blue,
//             magenta, cyan) and grey 128, then silver 192 at 8
//   9..222    the 6x6x6 colour cube (levels 0, 51, 102, 153, 204, 255)
//             without its black and white corners, blue varying fastest
//   223..254  32 further greys filling the gaps between the cube's greys
//   255       white
// So black and white are the first and last entries, every primary and
// secondary colour is exact, and greys are fine enough for screenshots.
const TColorTable& HalftonePalette() {
    static const TColorTable table = [] {
        TColorTable t;
        t.reserve(256);
        t.push_back({0, 0, 0});
        for (int i = 1; i <= 8; ++i)
            t.push_back(StandardPalette16()[i]);
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b) {
                    const bool corner = (r == g && g == b) && (r == 0 || r == 5);
                    if (!corner)
                        t.push_back(
                            {static_cast<uint8_t>(r * 51), static_cast<uint8_t>(g * 51), static_cast<uint8_t>(b * 51)});
                }
        // Grey steps of 255/40 between the cube's levels; the cube's own
        // greys, 128 and 192 are already in the table.
        for (int k = 1; k < 40 && t.size() < 255; ++k) {
            const auto level = static_cast<uint8_t>((k * 255 + 20) / 40);
            const TPaletteEntry grey{level, level, level};
            if (std::find(t.begin(), t.end(), grey) == t.end()) t.push_back(grey);
        }
        t.push_back({255, 255, 255});
        return t;
    }();
    return table;
}

TNearestColour::TNearestColour(const TColorTable& table)
    : table_(table), cacheKey_(size_t{1} << kCacheBits, 0), cacheIndex_(size_t{1} << kCacheBits, 0) {}

uint8_t TNearestColour::Search(TColor colour) const {
    const int r = GetRValue(colour), g = GetGValue(colour), b = GetBValue(colour);
    int best = 0;
    int bestDistance = std::numeric_limits<int>::max();
    for (size_t i = 0; i < table_.size() && i < 256; ++i) {
        const int dr = r - table_[i].red, dg = g - table_[i].green, db = b - table_[i].blue;
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<int>(i);
            if (distance == 0) break;
        }
    }
    return static_cast<uint8_t>(best);
}

uint8_t TNearestColour::Index(TColor colour) {
    const auto key = static_cast<uint32_t>(colour & 0xFFFFFF);
    const uint32_t slot = ((key * 2654435761u) >> (32 - kCacheBits));
    if (cacheKey_[slot] == key + 1) return cacheIndex_[slot];
    const uint8_t index = Search(colour);
    cacheKey_[slot] = key + 1;
    cacheIndex_[slot] = index;
    return index;
}
