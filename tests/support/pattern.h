// The picture the test window shows: every pixel a colour that tells its
// place, so a capture shifted or cut wrongly shows at once.
#pragma once

#include <cstdint>

// 0xRRGGBB of the pixel at (x, y) of the window with the given seed.
inline uint32_t PatternColour(int x, int y, int seed) {
    const uint32_t r = static_cast<uint32_t>(x * 3 + seed * 50) & 0xFF;
    const uint32_t g = static_cast<uint32_t>(y * 5 + seed * 20) & 0xFF;
    const uint32_t b = static_cast<uint32_t>((x ^ y) + seed * 90) & 0xFF;
    return r << 16 | g << 8 | b;
}
