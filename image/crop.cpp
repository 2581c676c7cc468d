#include "crop.h"

#include <algorithm>
#include <cstring>

#include "bitmap.h"
#include "edit_operations.h"

namespace {

// Copies `bits` bits of a row from bit `firstBit` on (the leftmost pixel in
// the top bits of each byte) to the start of `to`, whose bits after the last
// copied one become 0. `from` holds `fromBytes` bytes.
void CopyRowBits(const uint8_t* from, size_t fromBytes, size_t firstBit, uint8_t* to, size_t bits) {
    const uint8_t* start = from + firstBit / 8;
    const size_t bytes = (bits + 7) / 8;
    const unsigned shift = firstBit % 8;
    if (shift == 0) {
        std::memcpy(to, start, bytes);
    } else {
        const uint8_t* end = from + fromBytes;
        for (size_t i = 0; i < bytes; ++i) {
            const unsigned high = static_cast<unsigned>(start[i]) << shift;
            const unsigned low = start + i + 1 < end ? start[i + 1] >> (8 - shift) : 0;
            to[i] = static_cast<uint8_t>(high | low);
        }
    }
    if (bits % 8 != 0) to[bytes - 1] &= static_cast<uint8_t>(0xFF << (8 - bits % 8));
}

}  // namespace

TRect ClipToImage(const TRect& area, int width, int height) {
    TRect clipped{std::max(area.Left, 0), std::max(area.Top, 0), std::min(area.Right, width),
                  std::min(area.Bottom, height)};
    if (clipped.Left >= clipped.Right || clipped.Top >= clipped.Bottom) return {};
    return clipped;
}

void CropTo(TBitmap& image, const TRect& area) {
    const TRect kept = ClipToImage(area, image.Width(), image.Height());
    CheckNewSize(image.Width(), image.Height(), kept.Width(), kept.Height());
    if (image.Empty() || kept == TRect{0, 0, image.Width(), image.Height()}) return;
    const TPixelStore& old = image.Store();
    TPixelStore store(old.WithSize(kept.Width(), kept.Height()));
    const size_t bits = static_cast<size_t>(kept.Width()) * static_cast<size_t>(old.bitCount);
    const size_t firstBit = static_cast<size_t>(kept.Left) * static_cast<size_t>(old.bitCount);
    const size_t used = (bits + 7) / 8;
    for (int y = 0; y < store.height; ++y) {
        uint8_t* row = store.Row(y);
        CopyRowBits(old.Row(kept.Top + y), old.stride, firstBit, row, bits);
        std::memset(row + used, 0, store.stride - used);
    }
    image.ReplacePixels(std::move(store));
}
