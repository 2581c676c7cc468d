// Every layout a pixel store takes, filled with random stored values, for
// edits that move pixels and are checked against plain models pixel by
// pixel (GetValue on both sides).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bitmap.h"

struct TLayoutCase {
    const char* name;
    TPixelLayout layout;
};

inline TPixelLayout LayoutOf(int bitCount, bool device, TColorTable palette, bool hasMasks = false,
                             TColorMasks masks = {}) {
    TPixelLayout layout;
    layout.bitCount = bitCount;
    layout.device = device;
    layout.palette = std::move(palette);
    layout.hasMasks = hasMasks;
    layout.masks = masks;
    return layout;
}

inline TColorTable GreyTable(int count) {
    TColorTable table;
    for (int i = 0; i < count; ++i) {
        const auto level = static_cast<uint8_t>(i * 255 / (count - 1));
        table.push_back({level, level, level});
    }
    return table;
}

inline std::vector<TLayoutCase> EveryLayout() {
    return {
        {"1-bit black-white", FormatLayout(pf1bit, 0, 0)},
        {"1-bit blue-yellow", LayoutOf(1, false, {{0, 0, 255}, {255, 255, 0}})},
        {"1-bit device", LayoutOf(1, true, BlackWhitePalette())},
        {"2-bit", LayoutOf(2, false, GreyTable(4))},
        {"4-bit", FormatLayout(pf4bit, 0, 0)},
        {"8-bit greys", LayoutOf(8, false, GreyTable(256))},
        {"16-bit 5-5-5", FormatLayout(pf15bit, 0, 0)},
        {"16-bit 5-6-5", FormatLayout(pf16bit, 0, 0)},
        {"24-bit", LayoutOf(24, false, {{1, 2, 3}})},  // a table that travels along
        {"32-bit", FormatLayout(pf32bit, 0, 0)},
        {"32-bit 10-10-10 fields", LayoutOf(32, false, {}, true, {0x3FF00000, 0x000FFC00, 0x000003FF})},
        {"device", FormatLayout(pfDevice, 0, 0)},
    };
}

// An image of the layout whose every stored bit of every pixel is random.
inline std::unique_ptr<TBitmap> RandomImage(const TPixelLayout& layout, int width, int height, unsigned seed) {
    TPixelStore store(layout.WithSize(width, height));
    std::mt19937 random(seed);
    const uint32_t mask = layout.bitCount == 32 ? ~0u : (1u << layout.bitCount) - 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            SetValue(store.Row(y), x, layout.bitCount, static_cast<uint32_t>(random()) & mask);
    auto image = std::make_unique<TBitmap>();
    image->ReplaceStore(std::move(store));
    return image;
}

inline uint32_t ValueAt(const TPixelStore& store, int x, int y) { return GetValue(store.Row(y), x, store.BitCount()); }

// Every stored value, row by row.
inline std::vector<uint32_t> StoreValues(const TPixelStore& store) {
    std::vector<uint32_t> values;
    for (int y = 0; y < store.Height(); ++y)
        for (int x = 0; x < store.Width(); ++x)
            values.push_back(ValueAt(store, x, y));
    return values;
}

// The bits of each row after its last pixel, up to the stride, are 0.
inline bool PaddingIsZero(const TPixelStore& store) {
    const size_t usedBits = static_cast<size_t>(store.Width()) * static_cast<size_t>(store.BitCount());
    for (int y = 0; y < store.Height(); ++y) {
        const uint8_t* row = store.Row(y);
        if (usedBits % 8 && (row[usedBits / 8] & (0xFFu >> (usedBits % 8))) != 0) return false;
        for (size_t i = (usedBits + 7) / 8; i < store.Stride(); ++i)
            if (row[i] != 0) return false;
    }
    return true;
}

// Everything of the layout but its size is as it was.
inline void ExpectSameLayoutApartFromSize(const TPixelLayout& got, const TPixelLayout& want, const std::string& label) {
    EXPECT_EQ(got.bitCount, want.bitCount) << label;
    EXPECT_EQ(got.device, want.device) << label;
    EXPECT_EQ(got.hasMasks, want.hasMasks) << label;
    EXPECT_EQ(got.masks, want.masks) << label;
    EXPECT_EQ(got.palette, want.palette) << label;
}
