// Colour values, colour tables and the two fixed palettes.
#pragma once

#include <cstdint>
#include <vector>

// Red in bits 0-7, green 8-15, blue 16-23, top byte 0.
using TColor = int32_t;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clWindowText = clBlack;

constexpr TColor RGB(uint8_t r, uint8_t g, uint8_t b) { return static_cast<TColor>(r | (g << 8) | (b << 16)); }
constexpr uint8_t GetRValue(TColor c) { return static_cast<uint8_t>(c); }
constexpr uint8_t GetGValue(TColor c) { return static_cast<uint8_t>(c >> 8); }
constexpr uint8_t GetBValue(TColor c) { return static_cast<uint8_t>(c >> 16); }

struct TPaletteEntry {
    uint8_t red = 0, green = 0, blue = 0;
    friend bool operator==(const TPaletteEntry&, const TPaletteEntry&) = default;
    TColor Color() const { return RGB(red, green, blue); }
    static TPaletteEntry FromColor(TColor c) { return {GetRValue(c), GetGValue(c), GetBValue(c)}; }
};

using TColorTable = std::vector<TPaletteEntry>;

// The 16 colours a 4-bit conversion uses.
const TColorTable& StandardPalette16();
// The fixed 256-entry general-purpose table an 8-bit conversion uses.
const TColorTable& HalftonePalette();
// Black (entry 0) and white (entry 1).
const TColorTable& BlackWhitePalette();

// Finds the entry nearest to a colour (squared distance in RGB, lowest index
// on a tie). Remembers recent answers, so mapping a whole image is cheap.
class TNearestColour {
public:
    explicit TNearestColour(const TColorTable& table);
    uint8_t Index(TColor colour);

private:
    uint8_t Search(TColor colour) const;
    const TColorTable& table_;
    static constexpr int kCacheBits = 16;
    std::vector<uint32_t> cacheKey_;  // colour + 1, 0 = free
    std::vector<uint8_t> cacheIndex_;
};
