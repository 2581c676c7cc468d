#include "rotation.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "bitmap.h"
#include "canvas.h"
#include "exceptions.h"

namespace {

enum class TQuarterTurn { Clockwise, Anticlockwise };

// Where the new image's pixels come from, for pixels of whole bytes: the
// source of new pixel (x, y) lies at origin + x * along + y * across.
struct TSourceWalk {
    const uint8_t* origin;
    ptrdiff_t along;   // to the source of the next pixel of a new row
    ptrdiff_t across;  // to the source of the pixel below in the new image
};

TSourceWalk WalkFor(const TPixelStore& from, TQuarterTurn turn, ptrdiff_t bytes) {
    const auto stride = static_cast<ptrdiff_t>(from.stride);
    if (turn == TQuarterTurn::Clockwise)  // new (x, y) is old (y, h - 1 - x)
        return {from.Row(from.height - 1), -stride, bytes};
    // new (x, y) is old (w - 1 - y, x)
    return {from.Row(0) + (from.width - 1) * bytes, stride, -bytes};
}

// The new image is filled a tile at a time, so that the source rows a tile
// reads and the new rows it writes stay in the first-level cache while it is
// made. Measured on 12-megapixel images (bench/rotation_bench): 64 x 64
// pixels beat 32 and 128 at every pixel size.
constexpr int kTile = 64;

// Runs fill(x0, y0, columns, rows) over the new image tile by tile, a band
// of new rows at a time.
template <class Fill>
void ForEachTile(int width, int height, int tileWidth, int tileHeight, Fill fill) {
    for (int y0 = 0; y0 < height; y0 += tileHeight)
        for (int x0 = 0; x0 < width; x0 += tileWidth)
            fill(x0, y0, std::min(tileWidth, width - x0), std::min(tileHeight, height - y0));
}

// One pixel at a time: the edges of tiles that the blocks below leave.
template <size_t Bytes>
void CopyPixels(const TSourceWalk& walk, TPixelStore& to, int x0, int y0, int columns, int rows) {
    for (int y = y0; y < y0 + rows; ++y) {
        const uint8_t* src = walk.origin + x0 * walk.along + y * walk.across;
        uint8_t* dst = to.Row(y) + static_cast<size_t>(x0) * Bytes;
        for (int i = 0; i < columns; ++i, src += walk.along, dst += Bytes)
            std::memcpy(dst, src, Bytes);
    }
}

#if defined(__SSE2__)
// Square blocks of Block x Block pixels moved through registers. A source
// run of Block pixels that lie side by side in memory (one new column) is
// loaded at once; a block transpose turns the runs into new rows. When the
// walk goes backwards in memory (across < 0), the run is loaded from its
// last pixel and comes out in reverse, so its lanes go to the new rows in
// reverse order.
//
// Each Transpose takes Block runs, run c holding the source of new pixels
// (x0 + c, y0 + lane), and stores lane l's new row through store(l, vector).

// 8-bit pixels, 8 x 8: three rounds of interleaving.
struct TBlock8 {
    static constexpr int Block = 8;
    static __m128i Load(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
    template <class Store>
    static void Transpose(const __m128i* a, Store store) {
        const __m128i t0 = _mm_unpacklo_epi8(a[0], a[1]), t1 = _mm_unpacklo_epi8(a[2], a[3]);
        const __m128i t2 = _mm_unpacklo_epi8(a[4], a[5]), t3 = _mm_unpacklo_epi8(a[6], a[7]);
        const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
        const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
        const __m128i v[4] = {_mm_unpacklo_epi32(u0, u2), _mm_unpackhi_epi32(u0, u2), _mm_unpacklo_epi32(u1, u3),
                              _mm_unpackhi_epi32(u1, u3)};
        for (int k = 0; k < 4; ++k) {
            store(2 * k, v[k]);
            store(2 * k + 1, _mm_unpackhi_epi64(v[k], v[k]));
        }
    }
    static void StoreRow(uint8_t* p, __m128i row) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), row); }
};

// 16-bit pixels, 8 x 8.
struct TBlock16 {
    static constexpr int Block = 8;
    static __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    template <class Store>
    static void Transpose(const __m128i* a, Store store) {
        __m128i t[8], u[8];
        for (int k = 0; k < 4; ++k) {
            t[2 * k] = _mm_unpacklo_epi16(a[2 * k], a[2 * k + 1]);
            t[2 * k + 1] = _mm_unpackhi_epi16(a[2 * k], a[2 * k + 1]);
        }
        for (int k = 0; k < 2; ++k) {
            u[4 * k] = _mm_unpacklo_epi32(t[4 * k], t[4 * k + 2]);
            u[4 * k + 1] = _mm_unpackhi_epi32(t[4 * k], t[4 * k + 2]);
            u[4 * k + 2] = _mm_unpacklo_epi32(t[4 * k + 1], t[4 * k + 3]);
            u[4 * k + 3] = _mm_unpackhi_epi32(t[4 * k + 1], t[4 * k + 3]);
        }
        for (int k = 0; k < 4; ++k) {
            store(2 * k, _mm_unpacklo_epi64(u[k], u[k + 4]));
            store(2 * k + 1, _mm_unpackhi_epi64(u[k], u[k + 4]));
        }
    }
    static void StoreRow(uint8_t* p, __m128i row) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), row); }
};

// 32-bit pixels, 4 x 4.
struct TBlock32 {
    static constexpr int Block = 4;
    static __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    template <class Store>
    static void Transpose(const __m128i* a, Store store) {
        const __m128i t0 = _mm_unpacklo_epi32(a[0], a[1]), t1 = _mm_unpackhi_epi32(a[0], a[1]);
        const __m128i t2 = _mm_unpacklo_epi32(a[2], a[3]), t3 = _mm_unpackhi_epi32(a[2], a[3]);
        store(0, _mm_unpacklo_epi64(t0, t2));
        store(1, _mm_unpackhi_epi64(t0, t2));
        store(2, _mm_unpacklo_epi64(t1, t3));
        store(3, _mm_unpackhi_epi64(t1, t3));
    }
    static void StoreRow(uint8_t* p, __m128i row) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), row); }
};

// One tile: whole blocks through registers, its right and bottom edges
// pixel by pixel.
template <class B, size_t Bytes>
void CopyTileInBlocks(const TSourceWalk& walk, TPixelStore& to, int x0, int y0, int columns, int rows) {
    constexpr int N = B::Block;
    const bool backwards = walk.across < 0;
    // From the run's source pixel lowest in memory.
    const ptrdiff_t runStart = backwards ? (N - 1) * walk.across : 0;
    const int wholeColumns = columns / N * N, wholeRows = rows / N * N;
    for (int y = y0; y < y0 + wholeRows; y += N) {
        uint8_t* rowStart[N];
        for (int l = 0; l < N; ++l)
            rowStart[l] = to.Row(y + (backwards ? N - 1 - l : l));
        for (int x = x0; x < x0 + wholeColumns; x += N) {
            const uint8_t* src = walk.origin + x * walk.along + y * walk.across + runStart;
            __m128i runs[N];
            for (int c = 0; c < N; ++c)
                runs[c] = B::Load(src + c * walk.along);
            const size_t offset = static_cast<size_t>(x) * Bytes;
            B::Transpose(runs, [&](int lane, __m128i row) { B::StoreRow(rowStart[lane] + offset, row); });
        }
    }
    if (wholeColumns < columns) CopyPixels<Bytes>(walk, to, x0 + wholeColumns, y0, columns - wholeColumns, wholeRows);
    if (wholeRows < rows) CopyPixels<Bytes>(walk, to, x0, y0 + wholeRows, columns, rows - wholeRows);
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// 24-bit pixels, 4 x 4 (SSSE3, chosen at run time): each run of four
// pixels is widened to four 32-bit lanes, transposed as 32-bit pixels and
// narrowed again. A run is loaded as 16 bytes where they lie inside the
// source rows; the new rows are stored as 12 bytes, so nothing beyond a
// block is written.
__attribute__((target("ssse3"))) void CopyTile24Ssse3(const TSourceWalk& walk, const uint8_t* sourceEnd,
                                                      TPixelStore& to, int x0, int y0, int columns, int rows) {
    const bool backwards = walk.across < 0;
    const ptrdiff_t runStart = backwards ? 3 * walk.across : 0;
    const __m128i widen = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i narrow = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const int wholeColumns = columns / 4 * 4, wholeRows = rows / 4 * 4;
    for (int y = y0; y < y0 + wholeRows; y += 4) {
        uint8_t* rowStart[4];
        for (int l = 0; l < 4; ++l)
            rowStart[l] = to.Row(y + (backwards ? 3 - l : l));
        for (int x = x0; x < x0 + wholeColumns; x += 4) {
            const uint8_t* src = walk.origin + x * walk.along + y * walk.across + runStart;
            __m128i run[4];
            for (int c = 0; c < 4; ++c) {
                const uint8_t* p = src + c * walk.along;
                if (p + 16 <= sourceEnd) {
                    run[c] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                } else {
                    alignas(16) uint8_t last[16] = {};
                    std::memcpy(last, p, 12);
                    run[c] = _mm_load_si128(reinterpret_cast<const __m128i*>(last));
                }
                run[c] = _mm_shuffle_epi8(run[c], widen);
            }
            const __m128i t0 = _mm_unpacklo_epi32(run[0], run[1]), t1 = _mm_unpackhi_epi32(run[0], run[1]);
            const __m128i t2 = _mm_unpacklo_epi32(run[2], run[3]), t3 = _mm_unpackhi_epi32(run[2], run[3]);
            const __m128i lanes[4] = {_mm_unpacklo_epi64(t0, t2), _mm_unpackhi_epi64(t0, t2),
                                      _mm_unpacklo_epi64(t1, t3), _mm_unpackhi_epi64(t1, t3)};
            const size_t offset = 3 * static_cast<size_t>(x);
            for (int l = 0; l < 4; ++l) {
                const __m128i row = _mm_shuffle_epi8(lanes[l], narrow);
                uint8_t* out = rowStart[l] + offset;
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out), row);
                const auto tail = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(row, 8)));
                std::memcpy(out + 8, &tail, 4);
            }
        }
    }
    if (wholeColumns < columns) CopyPixels<3>(walk, to, x0 + wholeColumns, y0, columns - wholeColumns, wholeRows);
    if (wholeRows < rows) CopyPixels<3>(walk, to, x0, y0 + wholeRows, columns, rows - wholeRows);
}

bool HasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

void TurnWholeBytes(const TPixelStore& from, TPixelStore& to, TQuarterTurn turn) {
    const int bytes = from.bitCount / 8;
    const TSourceWalk walk = WalkFor(from, turn, bytes);
    const auto tiles = [&](auto copyTile) { ForEachTile(to.width, to.height, kTile, kTile, copyTile); };
    const auto pixels = [&](auto bytesConstant) {
        tiles([&](int x0, int y0, int columns, int rows) {
            CopyPixels<decltype(bytesConstant)::value>(walk, to, x0, y0, columns, rows);
        });
    };
    switch (bytes) {
#if defined(__SSE2__)
        case 1:
            return tiles([&](int x0, int y0, int c, int r) { CopyTileInBlocks<TBlock8, 1>(walk, to, x0, y0, c, r); });
        case 2:
            return tiles([&](int x0, int y0, int c, int r) { CopyTileInBlocks<TBlock16, 2>(walk, to, x0, y0, c, r); });
        case 4:
            return tiles([&](int x0, int y0, int c, int r) { CopyTileInBlocks<TBlock32, 4>(walk, to, x0, y0, c, r); });
#else
        case 1:
            return pixels(std::integral_constant<size_t, 1>());
        case 2:
            return pixels(std::integral_constant<size_t, 2>());
        case 4:
            return pixels(std::integral_constant<size_t, 4>());
#endif
        case 3:
#if defined(__x86_64__) || defined(__i386__)
            if (HasSsse3()) {
                const uint8_t* end = from.bits.data() + from.bits.size();
                return tiles([&](int x0, int y0, int c, int r) { CopyTile24Ssse3(walk, end, to, x0, y0, c, r); });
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

// Byte b of the new image's row band holds eight source rows of one byte
// column: new byte k of new rows 8j .. 8j + 7 (clockwise) is the transpose
// of source byte j of rows h - 1 - 8k down to h - 8 - 8k; anticlockwise,
// byte k of new rows w - 1 - 8j down to w - 8 - 8j takes rows 8k .. 8k + 7.
// Source rows beyond the image read as 0, so the bits after a new row's
// last pixel stay 0; new rows beyond the image (the bits after a source
// row's last pixel, which are 0) are not written.
void TurnBits(const TPixelStore& from, TPixelStore& to, TQuarterTurn turn) {
    const int sourceBytes = (from.width + 7) / 8, newBytes = (to.width + 7) / 8;
    const bool clockwise = turn == TQuarterTurn::Clockwise;
    // A tile: 64 source rows (8 new bytes) across 8 source bytes (64 new
    // rows), walked in new row bands.
    constexpr int kTileBytes = 8;
    ForEachTile(newBytes, sourceBytes, kTileBytes, kTileBytes, [&](int k0, int j0, int ks, int js) {
        for (int j = j0; j < j0 + js; ++j)
            for (int k = k0; k < k0 + ks; ++k) {
                uint64_t block = 0;
                for (int i = 0; i < 8; ++i) {
                    const int y = clockwise ? from.height - 1 - 8 * k - i : 8 * k + i;
                    if (y >= 0 && y < from.height) block |= static_cast<uint64_t>(from.Row(y)[j]) << (56 - 8 * i);
                }
                block = TransposeBits8x8(block);
                for (int b = 0; b < 8; ++b) {
                    const int column = 8 * j + b;
                    if (column >= from.width) break;
                    const int y = clockwise ? column : from.width - 1 - column;
                    to.Row(y)[k] = static_cast<uint8_t>(block >> (56 - 8 * b));
                }
            }
    });
}

// ---------------------------------------------------------------- 2 and 4 bits

// Pixel by pixel, a tile at a time.
template <int Bits>
void TurnSubByte(const TPixelStore& from, TPixelStore& to, TQuarterTurn turn) {
    const bool clockwise = turn == TQuarterTurn::Clockwise;
    ForEachTile(to.width, to.height, kTile, kTile, [&](int x0, int y0, int columns, int rows) {
        for (int y = y0; y < y0 + rows; ++y) {
            uint8_t* out = to.Row(y);
            const int sx = clockwise ? y : from.width - 1 - y;
            for (int x = x0; x < x0 + columns; ++x) {
                const int sy = clockwise ? from.height - 1 - x : x;
                SetValue(out, x, Bits, GetValue(from.Row(sy), sx, Bits));
            }
        }
    });
}

void FillTurned(const TPixelStore& from, TPixelStore& to, TQuarterTurn turn) {
    switch (from.bitCount) {
        case 1:
            return TurnBits(from, to, turn);
        case 2:
            return TurnSubByte<2>(from, to, turn);
        case 4:
            return TurnSubByte<4>(from, to, turn);
        default:
            return TurnWholeBytes(from, to, turn);
    }
}

void TurnQuarter(TBitmap& image, TQuarterTurn turn) {
    const TPixelStore& from = image.Store();
    if (from.width == 0 && from.height == 0) return;
    try {
        TPixelStore to(from.WithSize(from.height, from.width));
        if (to.HasPixels()) FillTurned(from, to, turn);
        image.ReplacePixels(std::move(to), true);
    } catch (const std::bad_alloc&) {
        throw EOutOfResources(msg::OutOfResources);
    }
}

}  // namespace

void RotateRight90(TBitmap& image) { TurnQuarter(image, TQuarterTurn::Clockwise); }

void RotateLeft90(TBitmap& image) { TurnQuarter(image, TQuarterTurn::Anticlockwise); }

void Rotate180(TBitmap& image) {
    const int w = image.Width(), h = image.Height();
    try {
        image.Canvas().CopyRect({w, h, 0, 0}, image.Canvas(), {0, 0, w, h});
    } catch (const std::bad_alloc&) {
        throw EOutOfResources(msg::OutOfResources);
    }
}
