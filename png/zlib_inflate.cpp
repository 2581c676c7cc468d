// Decompression side of the zlib layer: rows are inflated one at a time
// straight into the row buffer and unfiltered there in one left-to-right sweep.
#include <algorithm>
#include <cstdlib>
#include <new>

#include "zlib_stream.h"

int32_t ZInflateInit(TZlibStream& z) {
    if (z.Buffer) ZInflateEnd(z);
    try {
        z.Buffer = std::make_unique_for_overwrite<uint8_t[]>(kZInflateBufferSize);
    } catch (const std::bad_alloc&) {
        z.Buffer.reset();
        return -1;
    }
    z.BufferSize = kZInflateBufferSize;
    z.ZStream.next_in = z.Buffer.get();
    z.ZStream.avail_in = 0;
    ZInstallAllocator(z.ZStream);
    return inflateInit(&z.ZStream) == Z_OK ? 0 : -1;
}

int32_t ZInflateRead(TZlibStream& z, uint8_t* destination, int32_t count) {
    if (count <= 0) return 0;
    z.ZStream.next_out = destination;
    z.ZStream.avail_out = static_cast<uInt>(count);
    int result = 0;
    while (z.ZStream.avail_out > 0) {
        // Once the compressed stream has ended nothing more comes out of it,
        // whatever input follows: the data is short.
        if (result == Z_STREAM_END) return Z_DATA_ERROR;
        if (z.ZStream.avail_in == 0) {
            const int32_t refill = z.OnBuffer ? z.OnBuffer(z) : -1;
            if (refill != 0) return refill;
        }
        result = inflate(&z.ZStream, Z_NO_FLUSH);
        if (result < 0) return result;
        // A stream that asks for a preset dictionary can't go on (PNG has none).
        if (result != Z_OK && result != Z_STREAM_END) return Z_DATA_ERROR;
    }
    return result;
}

namespace {

// The predictor of the PNG standard, ties going to a, then b. Branch-free:
// the comparisons become masks.
inline unsigned Paeth(unsigned a, unsigned b, unsigned c) {
    const int pa = std::abs(static_cast<int>(b) - static_cast<int>(c));
    const int pb = std::abs(static_cast<int>(a) - static_cast<int>(c));
    const int pc = std::abs(static_cast<int>(a) + static_cast<int>(b) - 2 * static_cast<int>(c));
    const unsigned bc = pb <= pc ? b : c;
    return pa <= pb && pa <= pc ? a : bc;
}

// d and p are the row's and the previous row's pixel bytes, n of them, s the
// bytes per pixel. A compile-time stride keeps each channel in a register;
// s = 0 takes the stride from the argument.
template <int S>
void UnfilterSub(uint8_t* __restrict d, int32_t n, int32_t s) {
    const int32_t stride = S ? S : s;
    for (int32_t i = stride; i < n; ++i)
        d[i] = static_cast<uint8_t>(d[i] + d[i - stride]);
}

void UnfilterUp(uint8_t* __restrict d, const uint8_t* __restrict p, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        d[i] = static_cast<uint8_t>(d[i] + p[i]);
}

template <int S>
void UnfilterAverage(uint8_t* __restrict d, const uint8_t* __restrict p, int32_t n, int32_t s) {
    const int32_t stride = S ? S : s;
    const int32_t head = std::min(stride, n);
    for (int32_t i = 0; i < head; ++i)
        d[i] = static_cast<uint8_t>(d[i] + (p[i] >> 1));
    for (int32_t i = head; i < n; ++i)
        d[i] = static_cast<uint8_t>(d[i] + ((unsigned{d[i - stride]} + p[i]) >> 1));
}

template <int S>
void UnfilterPaeth(uint8_t* __restrict d, const uint8_t* __restrict p, int32_t n, int32_t s) {
    const int32_t stride = S ? S : s;
    const int32_t head = std::min(stride, n);
    // With a = c = 0 the predictor is b.
    for (int32_t i = 0; i < head; ++i)
        d[i] = static_cast<uint8_t>(d[i] + p[i]);
    for (int32_t i = head; i < n; ++i)
        d[i] = static_cast<uint8_t>(d[i] + Paeth(d[i - stride], p[i], p[i - stride]));
}

template <int S>
void Unfilter(uint8_t type, uint8_t* d, const uint8_t* p, int32_t n, int32_t s) {
    switch (type) {
        case 1:
            UnfilterSub<S>(d, n, s);
            break;
        case 2:
            UnfilterUp(d, p, n);
            break;
        case 3:
            UnfilterAverage<S>(d, p, n, s);
            break;
        case 4:
            UnfilterPaeth<S>(d, p, n, s);
            break;
        default:
            break;
    }
}

}  // namespace

int32_t ZUnfilterRow(TZlibStream& z) {
    const uint8_t type = z.Row[0];
    if (type > 4) return -1;
    const int32_t n = z.RowLength - 1;
    if (type == 0 || n <= 0) return 0;
    uint8_t* d = z.Row + 1;
    const uint8_t* p = z.PrevRow + 1;
    const int32_t s = (z.BitsPerPixel + 7) / 8;
    switch (s) {
        case 1:
            Unfilter<1>(type, d, p, n, s);
            break;
        case 2:
            Unfilter<2>(type, d, p, n, s);
            break;
        case 3:
            Unfilter<3>(type, d, p, n, s);
            break;
        case 4:
            Unfilter<4>(type, d, p, n, s);
            break;
        case 6:
            Unfilter<6>(type, d, p, n, s);
            break;
        case 8:
            Unfilter<8>(type, d, p, n, s);
            break;
        default:
            Unfilter<0>(type, d, p, n, std::max(s, 1));
            break;
    }
    return 0;
}

int32_t ZInflateRow(TZlibStream& z) {
    const int32_t result = ZInflateRead(z, z.Row, z.RowLength);
    if (result < 0) return result;
    return ZUnfilterRow(z);
}

void ZInflateReset(TZlibStream& z) {
    inflateReset(&z.ZStream);
    z.ZStream.next_in = z.Buffer.get();
    z.ZStream.avail_in = 0;
}

void ZInflateEnd(TZlibStream& z) {
    z.Buffer.reset();
    z.BufferSize = 0;
    // zlib answers a stream that was never started, or already ended, harmlessly.
    inflateEnd(&z.ZStream);
}
