#include "canvas.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "bitmap.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// One side of a rectangle: where it starts, how many pixels it covers and
// whether it runs backwards (Right < Left, Bottom < Top).
struct Span {
    int start;
    int count;
    bool reversed;
};

Span SpanOf(int from, int to) {
    if (to >= from) return {from, to - from, false};
    return {to, from - to, true};
}

// For each destination position 0..destCount-1, the range of source
// positions [first, last) that lands on it: one position when enlarging,
// all that fall on it when shrinking.
struct SourceRange {
    int first;
    int last;
};

std::vector<SourceRange> MapPositions(int destCount, int sourceCount, bool mirrored) {
    std::vector<SourceRange> map(static_cast<size_t>(destCount));
    for (int i = 0; i < destCount; ++i) {
        const int k = mirrored ? destCount - 1 - i : i;
        if (sourceCount > destCount) {
            const int first = static_cast<int>(static_cast<int64_t>(k) * sourceCount / destCount);
            const int last = static_cast<int>(static_cast<int64_t>(k + 1) * sourceCount / destCount);
            map[i] = {first, std::max(last, first + 1)};
        } else {
            const int at = static_cast<int>(static_cast<int64_t>(k) * sourceCount / destCount);
            map[i] = {at, at + 1};
        }
    }
    return map;
}

// Reads pixel x of a row as a stored value, for each bit count.
template <int Bits>
struct Pixel {
    static uint32_t Get(const uint8_t* row, int x) { return GetValue(row, x, Bits); }
    static void Set(uint8_t* row, int x, uint32_t v) { SetValue(row, x, Bits, v); }
};
template <>
struct Pixel<8> {
    static uint32_t Get(const uint8_t* row, int x) { return row[x]; }
    static void Set(uint8_t* row, int x, uint32_t v) { row[x] = static_cast<uint8_t>(v); }
};
template <>
struct Pixel<24> {
    static uint32_t Get(const uint8_t* row, int x) {
        const uint8_t* p = row + 3 * static_cast<size_t>(x);
        return p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16);
    }
    static void Set(uint8_t* row, int x, uint32_t v) {
        uint8_t* p = row + 3 * static_cast<size_t>(x);
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
    }
};

struct StretchJob {
    const TPixelStore* source;  // rows of the source (snapshot when overlapping)
    int sourceRowOffset;        // source row r is source->Row(r - sourceRowOffset)
    Span sx, sy, dx, dy;
    std::vector<SourceRange> columns, rows;
    TPixelStore* dest;
};

// ANDs n bytes of row into acc, a machine word at a time.
void AndBytes(uint8_t* acc, const uint8_t* row, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t a, r;
        std::memcpy(&a, acc + i, 8);
        std::memcpy(&r, row + i, 8);
        a &= r;
        std::memcpy(acc + i, &a, 8);
    }
    for (; i < n; ++i)
        acc[i] &= row[i];
}

// Row by row: the source rows that meet in one destination row are ANDed
// bytewise first (the AND of stored values is bitwise, whatever the
// format), then the columns of that combined row are mapped. A destination
// row that reads the same source rows as the one before it is a copy of it.
template <int Bits>
void StretchWith(const StretchJob& job) {
    using P = Pixel<Bits>;
    TPixelStore& dest = *job.dest;
    const TPixelStore& src = *job.source;
    const uint32_t white = WhiteValue(src);
    // First and last destination columns inside the image.
    const int i0 = std::max(0, -job.dx.start), i1 = std::min(job.dx.count, dest.Width() - job.dx.start);
    if (i0 >= i1) return;
    // Source columns inside the image, and the bytes that hold them.
    const int c0 = std::clamp(job.sx.start, 0, src.Width());
    const int c1 = std::clamp(job.sx.start + job.sx.count, c0, src.Width());
    const bool columnsInside = c0 == job.sx.start && c1 == job.sx.start + job.sx.count;
    const size_t byte0 = static_cast<size_t>(c0) * Bits / 8, byte1 = (static_cast<size_t>(c1) * Bits + 7) / 8;
    // Destination pixels of a row as absolute columns.
    const int x0 = job.dx.start + i0, x1 = job.dx.start + i1;
    const size_t out0 = static_cast<size_t>(x0) * Bits / 8, out1 = static_cast<size_t>(x1) * Bits / 8;
    // Enlarging or equal widths: each destination column reads one source column.
    const bool singleColumns = job.sx.count <= job.dx.count && columnsInside;
    std::vector<int> sourceColumn;
    if (singleColumns) {
        sourceColumn.resize(static_cast<size_t>(i1 - i0));
        for (int i = i0; i < i1; ++i)
            sourceColumn[static_cast<size_t>(i - i0)] = job.sx.start + job.columns[i].first;
    }
    std::vector<uint8_t> combined(src.Stride());

    int previousY = -1;
    SourceRange previousRows{-1, -1};
    for (int j = 0; j < job.dy.count; ++j) {
        const int y = job.dy.start + j;
        if (y < 0 || y >= dest.Height()) continue;
        uint8_t* out = dest.Row(y);
        const SourceRange rows = job.rows[j];
        if (previousY == y - 1 && rows.first == previousRows.first && rows.last == previousRows.last) {
            const uint8_t* above = dest.Row(previousY);
            if constexpr (Bits >= 8) {
                std::memcpy(out + out0, above + out0, out1 - out0);
            } else {
                for (int x = x0; x < x1; ++x)
                    P::Set(out, x, P::Get(above, x));
            }
            previousY = y;
            continue;
        }
        previousY = y;
        previousRows = rows;

        // The rows that meet here, combined; rows outside the source count as white.
        bool whiteRow = false;
        int inside = 0;
        const uint8_t* in = nullptr;
        for (int r = rows.first; r < rows.last; ++r) {
            const int sourceRow = job.sy.start + r;
            if (sourceRow < job.sourceRowOffset || sourceRow >= src.Height() + job.sourceRowOffset) {
                whiteRow = true;
                continue;
            }
            const uint8_t* row = src.Row(sourceRow - job.sourceRowOffset);
            if (inside == 0) {
                in = row;
            } else {
                if (inside == 1) std::memcpy(combined.data() + byte0, in + byte0, byte1 - byte0);
                AndBytes(combined.data() + byte0, row + byte0, byte1 - byte0);
                in = combined.data();
            }
            ++inside;
        }
        const uint32_t start = whiteRow ? white : ~0u;

        if (!in) {
            for (int x = x0; x < x1; ++x)
                P::Set(out, x, white);
        } else if (singleColumns && !whiteRow) {
            const int* column = sourceColumn.data();
            for (int x = x0; x < x1; ++x)
                P::Set(out, x, P::Get(in, *column++));
        } else if (columnsInside) {
            for (int i = i0; i < i1; ++i) {
                const SourceRange cols = job.columns[i];
                uint32_t value = start;
                for (int c = job.sx.start + cols.first; c < job.sx.start + cols.last; ++c)
                    value &= P::Get(in, c);
                P::Set(out, job.dx.start + i, value);
            }
        } else {
            for (int i = i0; i < i1; ++i) {
                const SourceRange cols = job.columns[i];
                uint32_t value = start;
                for (int c = cols.first; c < cols.last; ++c) {
                    const int sourceColumn = job.sx.start + c;
                    value &= (sourceColumn >= 0 && sourceColumn < src.Width()) ? P::Get(in, sourceColumn) : white;
                }
                P::Set(out, job.dx.start + i, value);
            }
        }
    }
}

void Stretch(const StretchJob& job) {
    switch (job.dest->BitCount()) {
        case 1:
            return StretchWith<1>(job);
        case 2:
            return StretchWith<2>(job);
        case 4:
            return StretchWith<4>(job);
        case 8:
            return StretchWith<8>(job);
        case 16:
            return StretchWith<16>(job);
        case 24:
            return StretchWith<24>(job);
        case 32:
            return StretchWith<32>(job);
        default:
            return;
    }
}

// A byte with the order of its pixels of Bits bits reversed.
template <int Bits>
constexpr uint8_t ReversedPixels(unsigned byte) {
    unsigned reversed = 0;
    for (int i = 0; i < 8; i += Bits)
        reversed |= ((byte >> i) & ((1u << Bits) - 1)) << (8 - Bits - i);
    return static_cast<uint8_t>(reversed);
}

template <int Bits>
constexpr auto kReversedPixels = [] {
    std::array<uint8_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte)
        table[byte] = ReversedPixels<Bits>(byte);
    return table;
}();

// Reverses pixels [0, count) of a row of pixels smaller than a byte a byte
// at a time: the bytes that hold them, read backwards with their pixels
// reversed, put the rest of the last byte first, so the result moves left
// by that many bits; the rest of the last byte stays as it was.
template <int Bits>
void ReverseRowStart(uint8_t* row, int count, uint8_t* scratch) {
    const size_t bits = static_cast<size_t>(count) * Bits, bytes = (bits + 7) / 8;
    const unsigned rest = static_cast<unsigned>(8 * bytes - bits);
    const uint8_t last = row[bytes - 1];
    for (size_t i = 0; i < bytes; ++i)
        scratch[i] = kReversedPixels<Bits>[row[bytes - 1 - i]];
    if (rest == 0) {
        std::memcpy(row, scratch, bytes);
        return;
    }
    for (size_t i = 0; i + 1 < bytes; ++i)
        row[i] = static_cast<uint8_t>((scratch[i] << rest) | (scratch[i + 1] >> (8 - rest)));
    const auto restMask = static_cast<uint8_t>((1u << rest) - 1);
    row[bytes - 1] = static_cast<uint8_t>((scratch[bytes - 1] << rest) | (last & restMask));
}

// Reverses pixels [start, start + count) of a row in place.
template <int Bits>
void ReverseRowWith(uint8_t* row, int start, int count) {
    using P = Pixel<Bits>;
    for (int a = start, b = start + count - 1; a < b; ++a, --b) {
        const uint32_t va = P::Get(row, a);
        P::Set(row, a, P::Get(row, b));
        P::Set(row, b, va);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Four pixels a step with one byte shuffle (SSSE3, chosen at run time).
// Destination pixel d is source pixel n - 1 - d; from d = 2 on, the 16
// bytes from source pixel n - 4 - d stay within the span. Returns how many
// destination pixels are done.
__attribute__((target("ssse3"))) size_t ReverseRow24Ssse3(const uint8_t* pixels, size_t n, uint8_t* scratch) {
    if (n < 6) return 0;
    std::memcpy(scratch, pixels + 3 * (n - 1), 3);
    std::memcpy(scratch + 3, pixels + 3 * (n - 2), 3);
    const __m128i order = _mm_setr_epi8(9, 10, 11, 6, 7, 8, 3, 4, 5, 0, 1, 2, 12, 13, 14, 15);
    size_t d = 2;
    for (; d + 4 <= n; d += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 3 * (n - 4 - d)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(scratch + 3 * d), _mm_shuffle_epi8(v, order));
    }
    return d;
}

bool HasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

// Through a scratch row of at least 3 * count + 8 bytes (the wide stores
// write a few bytes past the pixels they move; the next step overwrites
// them), then the row is copied back.
void ReverseRow24(uint8_t* row, int start, int count, uint8_t* scratch) {
    if (count < 2) return;
    uint8_t* pixels = row + 3 * static_cast<size_t>(start);
    const size_t n = static_cast<size_t>(count);
    size_t d = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (HasSsse3()) d = ReverseRow24Ssse3(pixels, n, scratch);
#endif
    if (d == 0) {
        // Two pixels a step: from d = 1 on, the 8 bytes from source pixel
        // n - 2 - d stay within the span and hold the pixels for d + 1 and d.
        std::memcpy(scratch, pixels + 3 * (n - 1), 3);
        for (d = 1; d + 2 <= n; d += 2) {
            uint64_t v;
            std::memcpy(&v, pixels + 3 * (n - 2 - d), 8);
            const uint64_t swapped = ((v >> 24) & 0xFFFFFF) | ((v & 0xFFFFFF) << 24);
            std::memcpy(scratch + 3 * d, &swapped, 8);
        }
    }
    for (; d < n; ++d)
        std::memcpy(scratch + 3 * d, pixels + 3 * (n - 1 - d), 3);
    std::memcpy(pixels, scratch, 3 * n);
}

// Eight bytes at a time from both ends, byte-swapped.
void ReverseBytes(uint8_t* p, size_t n) {
    size_t a = 0, b = n;
    for (; b - a >= 16; a += 8, b -= 8) {
        uint64_t front, back;
        std::memcpy(&front, p + a, 8);
        std::memcpy(&back, p + b - 8, 8);
        front = __builtin_bswap64(front);
        back = __builtin_bswap64(back);
        std::memcpy(p + a, &back, 8);
        std::memcpy(p + b - 8, &front, 8);
    }
    std::reverse(p + a, p + b);
}

void ReverseRow32(uint8_t* row, int start, int count) {
    auto* p = reinterpret_cast<uint32_t*>(row);
    std::reverse(p + start, p + start + count);
}

void ReverseRow(uint8_t* row, int bits, int start, int count, uint8_t* scratch) {
    switch (bits) {
        case 1:
            return start == 0 ? ReverseRowStart<1>(row, count, scratch) : ReverseRowWith<1>(row, start, count);
        case 2:
            return start == 0 ? ReverseRowStart<2>(row, count, scratch) : ReverseRowWith<2>(row, start, count);
        case 4:
            return start == 0 ? ReverseRowStart<4>(row, count, scratch) : ReverseRowWith<4>(row, start, count);
        case 8:
            return ReverseBytes(row + start, static_cast<size_t>(count));
        case 16:
            return ReverseRowWith<16>(row, start, count);
        case 24:
            return ReverseRow24(row, start, count, scratch);
        case 32:
            return ReverseRow32(row, start, count);
        default:
            return;
    }
}

bool Inside(const Span& s, int limit) { return s.start >= 0 && s.start + s.count <= limit; }

// Same rectangle on both sides, same size, mirrored: swap in place.
bool TryMirrorInPlace(TPixelStore& store, const Span& sx, const Span& sy, const Span& dx, const Span& dy) {
    if (sx.start != dx.start || sx.count != dx.count || sy.start != dy.start || sy.count != dy.count) return false;
    if (!Inside(sx, store.Width()) || !Inside(sy, store.Height())) return false;
    const bool mirrorX = sx.reversed != dx.reversed;
    const bool mirrorY = sy.reversed != dy.reversed;
    if (mirrorY && !(sx.start == 0 && sx.count == store.Width())) return false;
    // Both scratch rows first: a half turn (both mirrors) either happens
    // whole or not at all.
    std::vector<uint8_t> scratch(mirrorX ? 3 * static_cast<size_t>(sx.count) + 16 : 0);
    std::vector<uint8_t> temp(mirrorY ? store.Stride() : 0);
    if (mirrorX) {
        for (int y = sy.start; y < sy.start + sy.count; ++y)
            ReverseRow(store.Row(y), store.BitCount(), sx.start, sx.count, scratch.data());
    }
    if (mirrorY) {
        for (int a = sy.start, b = sy.start + sy.count - 1; a < b; ++a, --b) {
            std::memcpy(temp.data(), store.Row(a), store.Stride());
            std::memcpy(store.Row(a), store.Row(b), store.Stride());
            std::memcpy(store.Row(b), temp.data(), store.Stride());
        }
    }
    return true;
}

// XORs n bytes with pattern, which repeats every 8 bytes from p on.
void XorBytes(uint8_t* p, size_t n, uint64_t pattern) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        uint64_t a, b;
        std::memcpy(&a, p + i, 8);
        std::memcpy(&b, p + i + 8, 8);
        a ^= pattern;
        b ^= pattern;
        std::memcpy(p + i, &a, 8);
        std::memcpy(p + i + 8, &b, 8);
    }
    for (; i < n; ++i)
        p[i] ^= static_cast<uint8_t>(pattern >> (8 * (i % 8)));
}

void InvertRect(TPixelStore& store, const Span& dx, const Span& dy) {
    const int x0 = std::max(dx.start, 0), x1 = std::min(dx.start + dx.count, store.Width());
    const int y0 = std::max(dy.start, 0), y1 = std::min(dy.start + dy.count, store.Height());
    if (x0 >= x1 || y0 >= y1) return;
    const uint32_t mask = InvertMask(store);
    const int bits = store.BitCount();
    // Whole bytes of pixels flip as a byte pattern: the mask of a pixel
    // repeated (24-bit pixels flip every bit, so their pattern is all ones;
    // the padding bytes of a 32-bit pixel stay).
    uint64_t pattern = 0;
    if (bits == 8 || bits == 24 || (bits < 8 && mask == (1u << bits) - 1)) {
        pattern = ~uint64_t{0};
    } else if (bits == 16) {
        for (int k = 0; k < 4; ++k)
            pattern |= static_cast<uint64_t>(mask & 0xFFFF) << (16 * k);
    } else if (bits == 32) {
        pattern = static_cast<uint64_t>(mask) | static_cast<uint64_t>(mask) << 32;
    }
    // For fewer than 8 bits, only the bytes that lie wholly inside the
    // rectangle flip at once; the pixels of the partial bytes at both ends
    // flip one by one.
    const int pixelsPerByte = bits < 8 ? 8 / bits : 1;
    const int whole0 = bits < 8 ? std::min((x0 + pixelsPerByte - 1) / pixelsPerByte * pixelsPerByte, x1) : x0;
    const int whole1 = bits < 8 ? std::max(x1 / pixelsPerByte * pixelsPerByte, whole0) : x1;
    for (int y = y0; y < y1; ++y) {
        uint8_t* row = store.Row(y);
        if (pattern != 0) {
            const size_t begin = static_cast<size_t>(whole0) * bits / 8, end = static_cast<size_t>(whole1) * bits / 8;
            XorBytes(row + begin, end - begin, pattern);
            for (int x = x0; x < whole0; ++x)
                SetValue(row, x, bits, GetValue(row, x, bits) ^ mask);
            for (int x = whole1; x < x1; ++x)
                SetValue(row, x, bits, GetValue(row, x, bits) ^ mask);
        } else {
            for (int x = x0; x < x1; ++x)
                SetValue(row, x, bits, GetValue(row, x, bits) ^ mask);
        }
    }
}

}  // namespace

void TCanvas::CopyRect(const TRect& dest, TCanvas& source, const TRect& sourceRect) {
    const Span dx = SpanOf(dest.Left, dest.Right), dy = SpanOf(dest.Top, dest.Bottom);
    if (dx.count == 0 || dy.count == 0 || owner_.Empty()) return;
    if (CopyMode == DSTINVERT) {
        InvertRect(owner_.MutableStore(), dx, dy);
        owner_.NotifyChanged();
        return;
    }
    if (CopyMode != SRCCOPY) return;
    const Span sx = SpanOf(sourceRect.Left, sourceRect.Right), sy = SpanOf(sourceRect.Top, sourceRect.Bottom);
    if (sx.count == 0 || sy.count == 0 || source.owner_.Empty()) return;

    // When the two images share a store, MutableStore gives the target its own.
    TPixelStore& target = owner_.MutableStore();
    const bool sameImage = &source.owner_ == &owner_;

    if (sameImage && source.owner_.Store().BitCount() == target.BitCount() &&
        TryMirrorInPlace(target, sx, sy, dx, dy)) {
        owner_.NotifyChanged();
        return;
    }

    StretchJob job;
    job.sx = sx;
    job.sy = sy;
    job.dx = dx;
    job.dy = dy;
    job.columns = MapPositions(dx.count, sx.count, sx.reversed != dx.reversed);
    job.rows = MapPositions(dy.count, sy.count, sy.reversed != dy.reversed);
    job.dest = &target;
    // The whole source is read before anything is written: copy the source
    // rows when they may be overwritten.
    TPixelStore snapshot;
    const int firstRow = std::clamp(sy.start, 0, std::max(target.Height(), 0));
    const int lastRow = std::clamp(sy.start + sy.count, firstRow, std::max(target.Height(), 0));
    if (sameImage) {
        snapshot = TPixelStore(target.Layout().WithSize(target.Width(), lastRow - firstRow));
        if (snapshot.HasPixels()) std::memcpy(snapshot.Data(), target.Row(firstRow), snapshot.ByteSize());
        job.source = &snapshot;
        job.sourceRowOffset = firstRow;
    } else {
        job.source = &source.owner_.Store();
        job.sourceRowOffset = 0;
    }
    Stretch(job);
    owner_.NotifyChanged();
}

void TCanvas::Rectangle(int x1, int y1, int x2, int y2) {
    if (owner_.Empty()) return;
    if (x2 < x1) std::swap(x1, x2);
    if (y2 < y1) std::swap(y1, y2);
    TPixelStore& store = owner_.MutableStore();
    const uint32_t fill = ColourToValue(store, Brush.Color, nullptr);
    const uint32_t pen = ColourToValue(store, Pen.Color, nullptr);
    const int penWidth = std::max(Pen.Width, 1);
    for (int y = std::max(y1, 0); y < std::min(y2, store.Height()); ++y) {
        const bool edgeRow = y < y1 + penWidth || y >= y2 - penWidth;
        const int a = std::max(x1, 0), b = std::min(x2, store.Width());
        if (a >= b) continue;
        if (edgeRow) {
            FillRowValue(store, y, a, b - a, pen);
            continue;
        }
        const int innerA = std::clamp(x1 + penWidth, a, b), innerB = std::clamp(x2 - penWidth, innerA, b);
        FillRowValue(store, y, a, innerA - a, pen);
        FillRowValue(store, y, innerA, innerB - innerA, fill);
        FillRowValue(store, y, innerB, b - innerB, pen);
    }
    owner_.NotifyChanged();
}

void TCanvas::Draw(int x, int y, TGraphic& graphic) {
    if (graphic.Empty()) return;
    graphic.Draw(*this, {x, y, x + graphic.Width(), y + graphic.Height()});
}

void TCanvas::StretchDraw(const TRect& rect, TGraphic& graphic) {
    if (graphic.Empty()) return;
    graphic.Draw(*this, rect);
}
