// Resizing a pixel buffer keeps the bytes both sizes hold, whether the block
// is reallocated or keeps its huge-page room.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pixel_buffer.h"

namespace {

uint8_t Pattern(size_t i) { return static_cast<uint8_t>(i * 131 + (i >> 12)); }

}  // namespace

TEST(PixelBuffer, ResizeKeepsTheBytesBothSizesHold) {
    constexpr size_t MiB = size_t{1} << 20;
    // From nothing, growing small, across the huge-page threshold, within
    // the room a large block has, past it, shrinking large, to small, to none.
    const std::vector<size_t> sizes = {1000, 5000, 3 * MiB, 4 * MiB - 10, 9 * MiB, 2 * MiB + 1, 700, 0, 64};
    TPixelBuffer buffer;
    size_t filled = 0;
    for (const size_t size : sizes) {
        SCOPED_TRACE(size);
        buffer.Resize(size);
        ASSERT_EQ(buffer.size(), size);
        ASSERT_EQ(buffer.empty(), size == 0);
        const size_t kept = std::min(filled, size);
        size_t wrong = 0;
        for (size_t i = 0; i < kept; ++i)
            wrong += buffer.data()[i] != Pattern(i);
        EXPECT_EQ(wrong, 0u);
        for (size_t i = kept; i < size; ++i)
            buffer.data()[i] = Pattern(i);
        filled = size;
    }
}
