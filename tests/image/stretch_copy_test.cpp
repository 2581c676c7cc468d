// The stretch copy and the inversion, which work on whole rows and machine
// words, against a pixel-by-pixel model of the same copy on random images
// and rectangles of every bit count.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "bitmap.h"
#include "canvas.h"

namespace {

// Stored values of an image, row-major; at() gives a writable reference so the model can change a
// pixel.
struct Values {
    int width = 0, height = 0;
    std::vector<uint32_t> v;
    uint32_t& at(int x, int y) { return v[static_cast<size_t>(y * width + x)]; }
};

// Reads every pixel with GetValue at the store's own bit count, so raw stored values are compared
// rather than colours.
Values Read(const TBitmap& b) {
    Values out{b.Width(), b.Height(), {}};
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            out.v.push_back(GetValue(b.ConstScanLine(y), x, b.Store().BitCount()));
    return out;
}

// Source positions for destination position i of an extent of destCount
// taken from sourceCount: one when enlarging, the whole group when shrinking.
std::pair<int, int> Group(int i, int destCount, int sourceCount, bool mirrored) {
    // Mirroring counts i from the far end, so the last destination position draws on the first
    // source positions.
    const int k = mirrored ? destCount - 1 - i : i;
    // The product is taken in 64 bits. Enlarging 3 to 6, i = 4 gives 4 * 3 / 6 = 2 and the single
    // column [2, 3). Shrinking 5 to 2, i = 0 gives [0, 2) and i = 1 gives [2, 5).
    const int first = static_cast<int>(int64_t{k} * sourceCount / destCount);
    if (sourceCount <= destCount) return {first, first + 1};
    const int last = static_cast<int>(int64_t{k + 1} * sourceCount / destCount);
    // The max keeps at least one source position in every group.
    return {first, std::max(last, first + 1)};
}

// Each destination pixel inside the image becomes the AND of its source group's stored values.
// Source pixels outside the image count as white, and destination pixels outside the image are
// skipped.
Values ModelCopy(const Values& before, uint32_t white, const TRect& dest, const TRect& source) {
    Values after = before;
    const auto span = [](int from, int to) {
        // A rectangle given right to left or bottom to top becomes its lower edge and a positive
        // length.
        return to >= from ? std::pair{from, to - from} : std::pair{to, from - to};
    };
    const auto [dx, dw] = span(dest.Left, dest.Right);
    const auto [dy, dh] = span(dest.Top, dest.Bottom);
    const auto [sx, sw] = span(source.Left, source.Right);
    const auto [sy, sh] = span(source.Top, source.Bottom);
    // Mirrored only when exactly one of the two rectangles runs backwards; two backward rectangles
    // cancel.
    const bool mirrorX = (dest.Right < dest.Left) != (source.Right < source.Left);
    const bool mirrorY = (dest.Bottom < dest.Top) != (source.Bottom < source.Top);
    for (int j = 0; j < dh; ++j)
        for (int i = 0; i < dw; ++i) {
            const int x = dx + i, y = dy + j;
            if (x < 0 || y < 0 || x >= before.width || y >= before.height) continue;
            const auto [r0, r1] = Group(j, dh, sh, mirrorY);
            const auto [c0, c1] = Group(i, dw, sw, mirrorX);
            // All bits set, the identity of AND, so the result comes from the group alone.
            uint32_t value = ~0u;
            for (int r = sy + r0; r < sy + r1; ++r)
                for (int c = sx + c0; c < sx + c1; ++c) {
                    const bool inside = r >= 0 && c >= 0 && r < before.height && c < before.width;
                    value &= inside ? before.v[static_cast<size_t>(r * before.width + c)] : white;
                }
            after.at(x, y) = value;
        }
    return after;
}

// The bits after the last pixel of each row must stay zero.
bool PaddingIsZero(const TBitmap& b) {
    // Pixels are packed from the high bit of each byte, so bit n of a row is mask 0x80 >> n % 8 of
    // byte n / 8. Every bit from the last pixel's end up to the stride is checked.
    const TPixelStore& s = b.Store();
    const size_t usedBits = static_cast<size_t>(s.Width()) * static_cast<size_t>(s.BitCount());
    for (int y = 0; y < s.Height(); ++y)
        for (size_t bit = usedBits; bit < s.Stride() * 8; ++bit)
            if (s.Row(y)[bit / 8] & (0x80 >> (bit % 8))) return false;
    return true;
}

// An image of the format with random stored values in every pixel.
std::unique_ptr<TBitmap> RandomBitmap(int width, int height, TPixelFormat format, std::mt19937& random) {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(format);
    b->SetSize(width, height);
    const int bits = b->Store().BitCount();
    // pf15bit values keep to 15 bits and 32-bit values to 24, leaving the top byte zero; other
    // formats use their whole bit count.
    const uint32_t mask = format == pf15bit ? 0x7FFF : bits == 32 ? 0xFFFFFF : (uint32_t{1} << bits) - 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            SetValue(b->ScanLine(y), x, bits, static_cast<uint32_t>(random()) & mask);
    return b;
}

constexpr TPixelFormat kFormats[] = {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit};

TEST(StretchCopyModel, RandomRectanglesMatchThePixelModel) {
    std::mt19937 random(20240601);
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    for (TPixelFormat format : kFormats) {
        for (int round = 0; round < 150; ++round) {
            const int w = pick(1, 70), h = pick(1, 9);
            auto b = RandomBitmap(w, h, format, random);
            const Values before = Read(*b);
            const uint32_t white = WhiteValue(b->Store());
            // Rectangles of any direction, sometimes reaching outside the image.
            const auto rect = [&](int width, int height) {
                // Corners range from two before the image to two past it, so sides often cross its
                // edges.
                TRect r{pick(-2, width), pick(-2, height), pick(-2, width + 2), pick(-2, height + 2)};
                // A quarter of the rectangles run from a corner to the origin; {w, h, 0, 0} is the
                // whole image backwards both ways.
                if (pick(0, 3) == 0) r = {pick(0, 1) ? 0 : width, pick(0, 1) ? 0 : height, 0, 0};
                // An empty side is widened to one pixel, so every rectangle has area.
                if (r.Right == r.Left) r.Right = r.Left + 1;
                if (r.Bottom == r.Top) r.Bottom = r.Top + 1;
                return r;
            };
            TRect source = rect(w, h), dest = rect(w, h);
            if (pick(0, 2) == 0) dest = {source.Right, source.Top, source.Left, source.Bottom};  // a mirror
            // Source and destination are one canvas and may overlap. The model reads only from
            // before, so the copy must act as if the whole source were read first.
            b->Canvas().CopyRect(dest, b->Canvas(), source);
            const Values expected = ModelCopy(before, white, dest, source);
            ASSERT_EQ(Read(*b).v, expected.v)
                << "format " << format << " size " << w << "x" << h << " source " << source.Left << "," << source.Top
                << "," << source.Right << "," << source.Bottom << " dest " << dest.Left << "," << dest.Top << ","
                << dest.Right << "," << dest.Bottom;
            ASSERT_TRUE(PaddingIsZero(*b)) << format;
        }
    }
}

TEST(StretchCopyModel, InversionOfRandomRectanglesFlipsOnlyInside) {
    std::mt19937 random(7);
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    for (TPixelFormat format : kFormats) {
        for (int round = 0; round < 60; ++round) {
            const int w = pick(1, 140), h = pick(1, 4);
            auto b = RandomBitmap(w, h, format, random);
            Values expected = Read(*b);
            const uint32_t mask = InvertMask(b->Store());
            const TRect r{pick(-3, w), pick(-1, h), pick(-3, w + 3), pick(-1, h + 1)};
            // The expected inversion covers the rectangle with its corners put in order, clipped
            // to the image, each value XORed with the format's invert mask.
            for (int y = std::min(r.Top, r.Bottom); y < std::max(r.Top, r.Bottom); ++y)
                for (int x = std::min(r.Left, r.Right); x < std::max(r.Left, r.Right); ++x)
                    if (x >= 0 && y >= 0 && x < w && y < h) expected.at(x, y) ^= mask;
            b->Canvas().CopyMode = DSTINVERT;
            // DSTINVERT inverts the destination without using the source, so r as both only names
            // the area.
            b->Canvas().CopyRect(r, b->Canvas(), r);
            ASSERT_EQ(Read(*b).v, expected.v)
                << "format " << format << " width " << w << " columns " << r.Left << ".." << r.Right;
            ASSERT_TRUE(PaddingIsZero(*b)) << format;
        }
    }
}

}  // namespace
