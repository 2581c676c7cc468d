/*
 * Tests that ConvertXRow turns one row of X server pixels, in each accepted true-colour layout,
 * into four-byte blue, green, red, zero device pixels. They also check that IsSupportedLayout
 * refuses pixel sizes and channel masks it cannot read, and that XRowBytes pads a row to the
 * scanline pad. Each conversion case gives a layout (pixel size, MSB-first flag, then the red,
 * green and blue masks), one source row and the exact output expected.
 */
#include "x11_pixels.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Case {
    const char* name;
    TXPixelLayout layout;
    std::vector<uint8_t> source;    // one row as the server sends it
    std::vector<uint8_t> expected;  // blue, green, red, 0 per pixel
};

TEST(ConvertXRow, TurnsEveryTrueColourLayoutIntoDeviceRows) {
    const TXPixelLayout rgb888{32, false, 0xFF0000, 0xFF00, 0xFF};
    const TXPixelLayout rgb888Msb{32, true, 0xFF0000, 0xFF00, 0xFF};
    const TXPixelLayout rgb565{16, false, 0xF800, 0x07E0, 0x001F};
    const TXPixelLayout rgb565Msb{16, true, 0xF800, 0x07E0, 0x001F};
    const TXPixelLayout packed24{24, false, 0xFF0000, 0xFF00, 0xFF};
    const TXPixelLayout rgb101010{32, false, 0x3FF00000, 0xFFC00, 0x3FF};
    const TXPixelLayout bgr888{32, false, 0xFF, 0xFF00, 0xFF0000};
    const Case cases[] = {
        // The unused byte the server sends is cleared.
        {"32 bits, LSB first", rgb888, {0x11, 0x22, 0x33, 0xAB, 1, 2, 3, 4}, {0x11, 0x22, 0x33, 0, 1, 2, 3, 0}},
        {"32 bits, MSB first", rgb888Msb, {0xAB, 0x33, 0x22, 0x11}, {0x11, 0x22, 0x33, 0}},
        {"32 bits, red in the low byte", bgr888, {0x33, 0x22, 0x11, 0}, {0x11, 0x22, 0x33, 0}},
        // 5 and 6 bits stretched to the full range, rounded: 16/31 -> 132, 32/63 -> 130.
        {"16 bits",
         rgb565,
         {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0x10, 0x84},
         {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 132, 130, 132, 0}},
        {"16 bits, MSB first", rgb565Msb, {0xF8, 0x00, 0x84, 0x10}, {0, 0, 255, 0, 132, 130, 132, 0}},
        {"24 bits packed", packed24, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, {0x11, 0x22, 0x33, 0, 0x44, 0x55, 0x66, 0}},
        // red 1023 -> 255, green 0, blue 512 -> 128.
        {"10 bits a channel", rgb101010, {0x00, 0x02, 0xF0, 0x3F}, {128, 0, 255, 0}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(IsSupportedLayout(c.layout)) << c.name;
        // Each output pixel takes four bytes, so width comes from the expected size. For example,
        // the 16-bit case expects 16 bytes, giving 4 pixels read from 8 source bytes.
        const int width = static_cast<int>(c.expected.size() / 4);
        // Prefilled with 0xCD so that any output byte the conversion leaves unwritten shows up as
        // a mismatch instead of passing by chance.
        std::vector<uint8_t> out(c.expected.size(), 0xCD);
        ConvertXRow(c.layout, c.source.data(), width, out.data());
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

TEST(ConvertXRow, RefusesLayoutsItCannotRead) {
    const TXPixelLayout refused[] = {
        {12, false, 0xF00, 0xF0, 0xF},         // no such pixel size
        {32, false, 0xFF00FF, 0xFF00, 0xFF},   // mask in two pieces
        {16, false, 0xF8000, 0x07E0, 0x001F},  // mask beyond the pixel
        {32, false, 0, 0xFF00, 0xFF},          // no red
        {32, false, 0x1FFFF, 0x0, 0x0},        // more than 16 bits
    };
    // Printing redMask in hex tells the cases apart when one of them is accepted.
    for (const TXPixelLayout& layout : refused)
        EXPECT_FALSE(IsSupportedLayout(layout)) << std::hex << layout.redMask;
}

TEST(XRowBytes, PadsRowsToTheScanlinePad) {
    EXPECT_EQ(XRowBytes(10, 32, 32), 40u);
    // 3 pixels of 16 bits is 48 bits, which is rounded up to 64 bits of 32-bit pad, giving 8
    // bytes; likewise 3 × 24 = 72 bits becomes 96 bits, or 12 bytes.
    EXPECT_EQ(XRowBytes(3, 16, 32), 8u);
    EXPECT_EQ(XRowBytes(3, 24, 32), 12u);
    EXPECT_EQ(XRowBytes(5, 8, 32), 8u);
    EXPECT_EQ(XRowBytes(5, 8, 8), 5u);
    // A pad of zero, like a negative width on the next line, yields 0 bytes.
    EXPECT_EQ(XRowBytes(1, 32, 0), 0u);
    EXPECT_EQ(XRowBytes(-1, 32, 32), 0u);
}

}  // namespace
