#include "rotation.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "bitmap.h"
#include "canvas.h"
#include "exceptions.h"

// A quarter turn reads the old image down its columns, which no cache line
// and no hardware prefetcher serves: the new image is made a tile at a time,
// moving square blocks of pixels through registers, and asks for the source
// rows a little ahead of the blocks. Measured on 12-megapixel images
// (bench/rotation_bench; a 2-core virtual machine, 32 KiB of first-level
// cache, memcpy of the 36 MB of a 24-bit image 4.0 ms):
// - asking for the source 32 pixels ahead more than halves the time of a
//   24-bit turn (17 ms to 8 ms); 16 and 48 pixels ahead do as well within
//   the noise, 96 worse;
// - with it, tiles of 64 x 64, 64 x 128 and 128 x 64 pixels are alike; 8
//   source rows by 512 new ones, the best without it, takes 11 ms;
// - 24-bit blocks of 8 x 8 pixels in 256-bit registers take a third less
//   time than 4 x 4 in 128-bit ones; the loops over a block's runs must be
//   unrolled, or the compiler keeps the runs in memory (a third slower).

namespace {

enum class TQuarterTurn { Clockwise, Anticlockwise };

constexpr int kTile = 64;
constexpr int kPrefetchPixels = 32;

// Where the new image's pixels come from, for pixels of whole bytes: the
// source of new pixel (x, y) lies at origin + x * along + y * across.
struct TSourceWalk {
    const uint8_t* origin;
    ptrdiff_t along;   // to the source of the next pixel of a new row
    ptrdiff_t across;  // to the source of the pixel below in the new image

    const uint8_t* At(int x, int y) const { return origin + x * along + y * across; }
};

TSourceWalk WalkFor(const TPixelStore& from, TQuarterTurn turn, ptrdiff_t bytes) {
    const auto stride = static_cast<ptrdiff_t>(from.Stride());
    if (turn == TQuarterTurn::Clockwise)  // new (x, y) is old (y, h - 1 - x)
        return {from.Row(from.Height() - 1), -stride, bytes};
    // new (x, y) is old (w - 1 - y, x)
    return {from.Row(0) + (from.Width() - 1) * bytes, stride, -bytes};
}

// Asks for the cache line at p + offset; an address past the image is only
// a wasted request, so it is formed as a number, never as a pointer.
inline void Prefetch(const uint8_t* p, ptrdiff_t offset) {
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(offset)));
}

// Runs fill(x0, y0, columns, rows) over an area tile by tile, a band of
// rows at a time.
template <class Fill>
void ForEachTile(int width, int height, int tileWidth, int tileHeight, Fill fill) {
    for (int y0 = 0; y0 < height; y0 += tileHeight)
        for (int x0 = 0; x0 < width; x0 += tileWidth)
            fill(x0, y0, std::min(tileWidth, width - x0), std::min(tileHeight, height - y0));
}

// One pixel at a time: the edges of tiles that whole blocks leave, and
// every pixel where no block kernel serves.
template <size_t Bytes>
void CopyPixels(const TSourceWalk& walk, TPixelStore& to, int x0, int y0, int columns, int rows) {
    for (int y = y0; y < y0 + rows; ++y) {
        const uint8_t* src = walk.At(x0, y);
        uint8_t* dst = to.Row(y) + static_cast<size_t>(x0) * Bytes;
        for (int i = 0; i < columns; ++i, src += walk.along, dst += Bytes)
            std::memcpy(dst, src, Bytes);
    }
}

// The right and bottom edges of a tile whose whole blocks of block x block
// pixels are done.
template <size_t Bytes>
void CopyTileEdges(const TSourceWalk& walk, TPixelStore& to, int x0, int y0, int columns, int rows, int block) {
    const int wholeColumns = columns / block * block, wholeRows = rows / block * block;
    if (wholeColumns < columns) CopyPixels<Bytes>(walk, to, x0 + wholeColumns, y0, columns - wholeColumns, wholeRows);
    if (wholeRows < rows) CopyPixels<Bytes>(walk, to, x0, y0 + wholeRows, columns, rows - wholeRows);
}

#if defined(__SSE2__)
// Square blocks moved through 128-bit registers. A block's source is Block
// runs of Block pixels that lie side by side in memory, run c holding new
// pixels (x + c, y .. y + Block - 1): each run is loaded at once, and a
// transpose turns the runs into new rows. When the walk goes backwards in
// memory (across < 0), a run is loaded from its last pixel and comes out
// reversed, so its lanes go to the new rows in reverse order.
//
// Transpose stores lane l's new row through store(l, row).

// 8-bit pixels, 8 x 8: three rounds of interleaving.
struct TBlock8 {
    static constexpr int Block = 8;
    static constexpr size_t Bytes = 1;
    static __m128i Load(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
    static void Store(uint8_t* p, __m128i row) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), row); }
    // The transpose two lanes at a time: v[k] holds lane 2k in its low half
    // and lane 2k + 1 in its high half.
    static void TransposePairs(const __m128i* a, __m128i* v) {
        const __m128i t0 = _mm_unpacklo_epi8(a[0], a[1]), t1 = _mm_unpacklo_epi8(a[2], a[3]);
        const __m128i t2 = _mm_unpacklo_epi8(a[4], a[5]), t3 = _mm_unpacklo_epi8(a[6], a[7]);
        const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
        const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
        v[0] = _mm_unpacklo_epi32(u0, u2);
        v[1] = _mm_unpackhi_epi32(u0, u2);
        v[2] = _mm_unpacklo_epi32(u1, u3);
        v[3] = _mm_unpackhi_epi32(u1, u3);
    }
    template <class Store>
    static void Transpose(const __m128i* a, Store store) {
        __m128i v[4];
        TransposePairs(a, v);
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            store(2 * k, v[k]);
            store(2 * k + 1, _mm_unpackhi_epi64(v[k], v[k]));
        }
    }
};

// 16-bit pixels, 8 x 8.
struct TBlock16 {
    static constexpr int Block = 8;
    static constexpr size_t Bytes = 2;
    static __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void Store(uint8_t* p, __m128i row) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), row); }
    template <class Store>
    static void Transpose(const __m128i* a, Store store) {
        __m128i t[8], u[8];
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            t[2 * k] = _mm_unpacklo_epi16(a[2 * k], a[2 * k + 1]);
            t[2 * k + 1] = _mm_unpackhi_epi16(a[2 * k], a[2 * k + 1]);
        }
#pragma GCC unroll 2
        for (int k = 0; k < 2; ++k) {
            u[4 * k] = _mm_unpacklo_epi32(t[4 * k], t[4 * k + 2]);
            u[4 * k + 1] = _mm_unpackhi_epi32(t[4 * k], t[4 * k + 2]);
            u[4 * k + 2] = _mm_unpacklo_epi32(t[4 * k + 1], t[4 * k + 3]);
            u[4 * k + 3] = _mm_unpackhi_epi32(t[4 * k + 1], t[4 * k + 3]);
        }
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            store(2 * k, _mm_unpacklo_epi64(u[k], u[k + 4]));
            store(2 * k + 1, _mm_unpackhi_epi64(u[k], u[k + 4]));
        }
    }
};

// 32-bit pixels, 4 x 4.
struct TBlock32 {
    static constexpr int Block = 4;
    static constexpr size_t Bytes = 4;
    static __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void Store(uint8_t* p, __m128i row) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), row); }
    template <class Store>
    static void Transpose(const __m128i* a, Store store) {
        const __m128i t0 = _mm_unpacklo_epi32(a[0], a[1]), t1 = _mm_unpackhi_epi32(a[0], a[1]);
        const __m128i t2 = _mm_unpacklo_epi32(a[2], a[3]), t3 = _mm_unpackhi_epi32(a[2], a[3]);
        store(0, _mm_unpacklo_epi64(t0, t2));
        store(1, _mm_unpackhi_epi64(t0, t2));
        store(2, _mm_unpacklo_epi64(t1, t3));
        store(3, _mm_unpackhi_epi64(t1, t3));
    }
};

template <class B>
void CopyTileInBlocks(const TSourceWalk& walk, TPixelStore& to, int x0, int y0, int columns, int rows) {
    constexpr int N = B::Block;
    const bool backwards = walk.across < 0;
    // From the run's source pixel lowest in memory.
    const ptrdiff_t runStart = backwards ? (N - 1) * walk.across : 0;
    const ptrdiff_t ahead = kPrefetchPixels * walk.across;
    for (int y = y0; y + N <= y0 + rows; y += N) {
        uint8_t* rowStart[N];
#pragma GCC unroll 8
        for (int l = 0; l < N; ++l)
            rowStart[l] = to.Row(y + (backwards ? N - 1 - l : l));
        for (int x = x0; x + N <= x0 + columns; x += N) {
            const uint8_t* src = walk.At(x, y);
            __m128i runs[N];
#pragma GCC unroll 8
            for (int c = 0; c < N; ++c) {
                Prefetch(src + c * walk.along, ahead);
                runs[c] = B::Load(src + c * walk.along + runStart);
            }
            const size_t offset = static_cast<size_t>(x) * B::Bytes;
            B::Transpose(runs, [&](int lane, __m128i row) { B::Store(rowStart[lane] + offset, row); });
        }
    }
    CopyTileEdges<B::Bytes>(walk, to, x0, y0, columns, rows, N);
}
#endif

#if defined(__x86_64__)
// 24-bit pixels, 8 x 8 in 256-bit registers (AVX2, chosen at run time):
// each run of eight pixels is widened to eight 32-bit lanes, transposed as
// 32-bit pixels and narrowed again. A run is loaded as 32 bytes where they
// lie inside the source; a new row is stored as 32 bytes where the 8 after
// its 24 are pixels of the same row that a later block writes.
__attribute__((target("avx2"))) void CopyTile24Avx2(const TSourceWalk& walk, const uint8_t* sourceEnd, TPixelStore& to,
                                                    int x0, int y0, int columns, int rows) {
    const bool backwards = walk.across < 0;
    const ptrdiff_t runStart = backwards ? 7 * walk.across : 0;
    const ptrdiff_t ahead = kPrefetchPixels * walk.across;
    // Bytes 0-11 to the low half, 12-23 to the high half, then each pixel
    // into a 32-bit lane; and back.
    const __m256i spread = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
    const __m256i widen = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                           0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i narrow = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                            0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i gather = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    const int lastWideStore = to.Width() - 11;  // 3x + 32 <= 3 * width
    for (int y = y0; y + 8 <= y0 + rows; y += 8) {
        uint8_t* rowStart[8];
#pragma GCC unroll 8
        for (int l = 0; l < 8; ++l)
            rowStart[l] = to.Row(y + (backwards ? 7 - l : l));
        for (int x = x0; x + 8 <= x0 + columns; x += 8) {
            const uint8_t* src = walk.At(x, y) + runStart;
            const uint8_t* highest = walk.along > 0 ? src + 7 * walk.along : src;
            __m256i r[8];
            if (highest + 32 <= sourceEnd) {
#pragma GCC unroll 8
                for (int c = 0; c < 8; ++c)
                    r[c] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + c * walk.along));
            } else {
#pragma GCC unroll 8
                for (int c = 0; c < 8; ++c) {
                    alignas(32) uint8_t run[32] = {};
                    std::memcpy(run, src + c * walk.along, 24);
                    r[c] = _mm256_load_si256(reinterpret_cast<const __m256i*>(run));
                }
            }
#pragma GCC unroll 8
            for (int c = 0; c < 8; ++c) {
                Prefetch(src + c * walk.along - runStart, ahead);
                r[c] = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(r[c], spread), widen);
            }
            __m256i t[8], u[8];
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k) {
                t[2 * k] = _mm256_unpacklo_epi32(r[2 * k], r[2 * k + 1]);
                t[2 * k + 1] = _mm256_unpackhi_epi32(r[2 * k], r[2 * k + 1]);
            }
#pragma GCC unroll 2
            for (int k = 0; k < 2; ++k) {
                u[4 * k] = _mm256_unpacklo_epi64(t[4 * k], t[4 * k + 2]);
                u[4 * k + 1] = _mm256_unpackhi_epi64(t[4 * k], t[4 * k + 2]);
                u[4 * k + 2] = _mm256_unpacklo_epi64(t[4 * k + 1], t[4 * k + 3]);
                u[4 * k + 3] = _mm256_unpackhi_epi64(t[4 * k + 1], t[4 * k + 3]);
            }
            // u[k] holds lanes k and k + 4 of runs 0-3 in its two halves,
            // u[k + 4] the same of runs 4-7.
            const size_t offset = 3 * static_cast<size_t>(x);
            const bool wide = x <= lastWideStore;
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k) {
                const __m256i lanes[2] = {_mm256_permute2x128_si256(u[k], u[k + 4], 0x20),
                                          _mm256_permute2x128_si256(u[k], u[k + 4], 0x31)};
#pragma GCC unroll 2
                for (int h = 0; h < 2; ++h) {
                    const __m256i row = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(lanes[h], narrow), gather);
                    uint8_t* out = rowStart[k + 4 * h] + offset;
                    if (wide) {
                        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), row);
                    } else {
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(row));
                        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(row, 1));
                    }
                }
            }
        }
    }
    CopyTileEdges<3>(walk, to, x0, y0, columns, rows, 8);
}

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

void TurnWholeBytes(const TPixelStore& from, TPixelStore& to, TQuarterTurn turn) {
    const int bytes = from.BitCount() / 8;
    const TSourceWalk walk = WalkFor(from, turn, bytes);
    const auto tiles = [&](auto copyTile) { ForEachTile(to.Width(), to.Height(), kTile, kTile, copyTile); };
    const auto pixels = [&](auto bytesConstant) {
        tiles([&](int x0, int y0, int columns, int rows) {
            CopyPixels<decltype(bytesConstant)::value>(walk, to, x0, y0, columns, rows);
        });
    };
    switch (bytes) {
#if defined(__SSE2__)
        case 1:
            return tiles([&](int x0, int y0, int c, int r) { CopyTileInBlocks<TBlock8>(walk, to, x0, y0, c, r); });
        case 2:
            return tiles([&](int x0, int y0, int c, int r) { CopyTileInBlocks<TBlock16>(walk, to, x0, y0, c, r); });
        case 4:
            return tiles([&](int x0, int y0, int c, int r) { CopyTileInBlocks<TBlock32>(walk, to, x0, y0, c, r); });
#else
        case 1:
            return pixels(std::integral_constant<size_t, 1>());
        case 2:
            return pixels(std::integral_constant<size_t, 2>());
        case 4:
            return pixels(std::integral_constant<size_t, 4>());
#endif
        case 3:
#if defined(__x86_64__)
            if (HasAvx2()) {
                const uint8_t* end = from.Data() + from.ByteSize();
                return tiles([&](int x0, int y0, int c, int r) { CopyTile24Avx2(walk, end, to, x0, y0, c, r); });
            }
#endif
            return pixels(std::integral_constant<size_t, 3>());
        default:
            return;
    }
}

// ---------------------------------------------------------------- 1 bit

// Transposes an 8 x 8 block of bits whose row i is byte 7 - i (row 0 in
// the top byte), the leftmost pixel in each byte's top bit: bit pairs,
// then pairs of pairs, then nibbles swap across the diagonal.
uint64_t TransposeBits8x8(uint64_t x) {
    x = (x & 0xAA55AA55AA55AA55) | ((x & 0x00AA00AA00AA00AA) << 7) | ((x >> 7) & 0x00AA00AA00AA00AA);
    x = (x & 0xCCCC3333CCCC3333) | ((x & 0x0000CCCC0000CCCC) << 14) | ((x >> 14) & 0x0000CCCC0000CCCC);
    x = (x & 0xF0F0F0F00F0F0F0F) | ((x & 0x00000000F0F0F0F0) << 28) | ((x >> 28) & 0x00000000F0F0F0F0);
    return x;
}

// New byte k of new rows 8j .. 8j + 7 (clockwise) is the transpose of
// source byte j of rows h - 1 - 8k down to h - 8 - 8k; anticlockwise, byte k
// of new rows w - 1 - 8j down to w - 8 - 8j takes rows 8k .. 8k + 7. Source
// rows beyond the image read as 0, so the bits after a new row's last pixel
// stay 0; new rows beyond the image (the bits after a source row's last
// pixel, which are 0) are not written. A tile is 8 new bytes (64 source
// rows, read along) across 32 source bytes (256 new rows): measured, 3 ms
// for 12 megapixels against 5 ms for 8 x 8 bytes.
void TurnBits(const TPixelStore& from, TPixelStore& to, TQuarterTurn turn) {
    const int sourceBytes = (from.Width() + 7) / 8, newBytes = (to.Width() + 7) / 8;
    const bool clockwise = turn == TQuarterTurn::Clockwise;
    ForEachTile(newBytes, sourceBytes, 8, 32, [&](int k0, int j0, int ks, int js) {
        for (int k = k0; k < k0 + ks; ++k) {
            const uint8_t* rows[8];
            for (int i = 0; i < 8; ++i) {
                const int y = clockwise ? from.Height() - 1 - 8 * k - i : 8 * k + i;
                rows[i] = y >= 0 && y < from.Height() ? from.Row(y) : nullptr;
            }
            for (int j = j0; j < j0 + js; ++j) {
                uint64_t block = 0;
#pragma GCC unroll 8
                for (int i = 0; i < 8; ++i)
                    block |= static_cast<uint64_t>(rows[i] ? rows[i][j] : 0) << (56 - 8 * i);
                block = TransposeBits8x8(block);
                const int count = std::min(8, from.Width() - 8 * j);
                for (int b = 0; b < count; ++b)
                    to.Row(clockwise ? 8 * j + b : from.Width() - 1 - 8 * j - b)[k] =
                        static_cast<uint8_t>(block >> (56 - 8 * b));
            }
        }
    });
}

// ---------------------------------------------------------------- 4 bits

// A byte of the source holds two pixels side by side, so two source bytes
// of one column, from the rows of new pixels 2k and 2k + 1 (a and b), make
// new byte k of two new rows: the left pixels' row takes a's and b's high
// nibbles, the right pixels' row their low ones. The source bytes are
// moved as 8-bit pixels are, in a grid whose pixel (x, y) is the byte of
// the source row of new pixel x in the y-th byte column met.
class TNibbleTurn {
public:
    TNibbleTurn(const TPixelStore& from, TPixelStore& to, TQuarterTurn turn)
        : from_(from), to_(to), clockwise_(turn == TQuarterTurn::Clockwise), sourceBytes_((from.Width() + 1) / 2) {}

    void Run() {
        ForEachTile(to_.Width(), sourceBytes_, kTile, kTile, [&](int x0, int y0, int columns, int rows) {
#if defined(__SSE2__)
            const int wholeColumns = columns / 8 * 8, wholeRows = rows / 8 * 8;
            for (int y = y0; y < y0 + wholeRows; y += 8)
                for (int x = x0; x < x0 + wholeColumns; x += 8)
                    CopyBlock(x, y);
            CopyBytes(x0 + wholeColumns, y0, columns - wholeColumns, wholeRows);
            CopyBytes(x0, y0 + wholeRows, columns, rows - wholeRows);
#else
            CopyBytes(x0, y0, columns, rows);
#endif
        });
    }

private:
    int SourceRow(int x) const { return clockwise_ ? from_.Height() - 1 - x : x; }
    int ByteColumn(int y) const { return clockwise_ ? y : sourceBytes_ - 1 - y; }
    // The new rows of source byte column j: its left pixels', and its right
    // pixels' (none past an odd width).
    uint8_t* LeftRow(int j) { return to_.Row(clockwise_ ? 2 * j : from_.Width() - 1 - 2 * j); }
    uint8_t* RightRow(int j) {
        if (2 * j + 1 >= from_.Width()) return nullptr;
        return to_.Row(clockwise_ ? 2 * j + 1 : from_.Width() - 2 - 2 * j);
    }

    // Grid pixels from x (even) and y, one new byte at a time; past the
    // last source row, b reads as 0, so the bits after a new row's last
    // pixel stay 0.
    void CopyBytes(int x0, int y0, int columns, int rows) {
        for (int y = y0; y < y0 + rows; ++y) {
            const int j = ByteColumn(y);
            uint8_t* left = LeftRow(j);
            uint8_t* right = RightRow(j);
            for (int x = x0; x < x0 + columns; x += 2) {
                const unsigned a = from_.Row(SourceRow(x))[j];
                const unsigned b = x + 1 < to_.Width() ? from_.Row(SourceRow(x + 1))[j] : 0;
                left[x / 2] = static_cast<uint8_t>((a & 0xF0) | (b >> 4));
                if (right) right[x / 2] = static_cast<uint8_t>((a << 4) | (b & 0x0F));
            }
        }
    }

#if defined(__SSE2__)
    // Eight source rows across eight byte columns: after the byte transpose
    // each 16-bit lane of v[k] holds a (low byte) and b of one new byte, for
    // the columns of lanes 2k and 2k + 1.
    void CopyBlock(int x, int y) {
        const int firstColumn = clockwise_ ? y : sourceBytes_ - 8 - y;  // lowest in memory
        __m128i runs[8];
#pragma GCC unroll 8
        for (int c = 0; c < 8; ++c)
            runs[c] = TBlock8::Load(from_.Row(SourceRow(x + c)) + firstColumn);
        __m128i v[4];
        TBlock8::TransposePairs(runs, v);
        const __m128i highNibbles = _mm_set1_epi16(0x00F0), lowNibbles = _mm_set1_epi16(0x000F);
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            const __m128i left = _mm_or_si128(_mm_and_si128(v[k], highNibbles), _mm_srli_epi16(v[k], 12));
            const __m128i right = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(v[k], 4), highNibbles),
                                               _mm_and_si128(_mm_srli_epi16(v[k], 8), lowNibbles));
            // Left bytes of lanes 2k and 2k + 1, then their right bytes.
            const __m128i bytes = _mm_packus_epi16(left, right);
            alignas(16) uint8_t out[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(out), bytes);
#pragma GCC unroll 2
            for (int h = 0; h < 2; ++h) {
                const int j = firstColumn + 2 * k + h;
                std::memcpy(LeftRow(j) + x / 2, out + 4 * h, 4);
                if (uint8_t* right = RightRow(j)) std::memcpy(right + x / 2, out + 8 + 4 * h, 4);
            }
        }
    }
#endif

    const TPixelStore& from_;
    TPixelStore& to_;
    const bool clockwise_;
    const int sourceBytes_;
};

// ---------------------------------------------------------------- 2 bits

// Pixel by pixel, a tile at a time: files of 2-bit pixels are rare.
void TurnPixelValues(const TPixelStore& from, TPixelStore& to, TQuarterTurn turn) {
    const bool clockwise = turn == TQuarterTurn::Clockwise;
    const int bits = from.BitCount();
    ForEachTile(to.Width(), to.Height(), kTile, kTile, [&](int x0, int y0, int columns, int rows) {
        for (int y = y0; y < y0 + rows; ++y) {
            uint8_t* out = to.Row(y);
            const int sx = clockwise ? y : from.Width() - 1 - y;
            for (int x = x0; x < x0 + columns; ++x)
                SetValue(out, x, bits, GetValue(from.Row(clockwise ? from.Height() - 1 - x : x), sx, bits));
        }
    });
}

void FillTurned(const TPixelStore& from, TPixelStore& to, TQuarterTurn turn) {
    switch (from.BitCount()) {
        case 1:
            return TurnBits(from, to, turn);
        case 2:
            return TurnPixelValues(from, to, turn);
        case 4:
            return TNibbleTurn(from, to, turn).Run();
        default:
            return TurnWholeBytes(from, to, turn);
    }
}

void TurnQuarter(TBitmap& image, TQuarterTurn turn) {
    const TPixelStore& from = image.Store();
    if (from.Width() == 0 && from.Height() == 0) return;
    try {
        TPixelStore to(from.Layout().WithSize(from.Height(), from.Width()));
        if (to.HasPixels()) FillTurned(from, to, turn);
        image.ReplacePixels(std::move(to), true);
    } catch (const std::bad_alloc&) {
        throw EOutOfResources(msg::OutOfResources);
    }
}

}  // namespace

void RotateRight90(TBitmap& image) {
    image.TurnPixels([&] { TurnQuarter(image, TQuarterTurn::Clockwise); });
}

void RotateLeft90(TBitmap& image) {
    image.TurnPixels([&] { TurnQuarter(image, TQuarterTurn::Anticlockwise); });
}

void Rotate180(TBitmap& image) {
    const int w = image.Width(), h = image.Height();
    image.TurnPixels([&] {
        try {
            image.Canvas().CopyRect({w, h, 0, 0}, image.Canvas(), {0, 0, w, h});
        } catch (const std::bad_alloc&) {
            throw EOutOfResources(msg::OutOfResources);
        }
    });
}
