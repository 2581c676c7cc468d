#include "canvas.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bitmap.h"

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

template <int Bits>
void StretchWith(const StretchJob& job) {
    using P = Pixel<Bits>;
    TPixelStore& dest = *job.dest;
    const TPixelStore& src = *job.source;
    const uint32_t white = WhiteValue(src);
    // First and last destination columns inside the image.
    const int i0 = std::max(0, -job.dx.start), i1 = std::min(job.dx.count, dest.width - job.dx.start);
    for (int j = 0; j < job.dy.count; ++j) {
        const int y = job.dy.start + j;
        if (y < 0 || y >= dest.height) continue;
        uint8_t* out = dest.Row(y);
        const SourceRange rows = job.rows[j];
        for (int i = i0; i < i1; ++i) {
            const SourceRange cols = job.columns[i];
            uint32_t value = ~0u;
            for (int r = rows.first; r < rows.last; ++r) {
                const int sourceRow = job.sy.start + r;
                if (sourceRow < 0 || sourceRow >= src.height + job.sourceRowOffset ||
                    sourceRow < job.sourceRowOffset) {
                    value &= white;
                    continue;
                }
                const uint8_t* in = src.Row(sourceRow - job.sourceRowOffset);
                for (int c = cols.first; c < cols.last; ++c) {
                    const int sourceColumn = job.sx.start + c;
                    value &= (sourceColumn >= 0 && sourceColumn < src.width) ? P::Get(in, sourceColumn) : white;
                }
            }
            P::Set(out, job.dx.start + i, value);
        }
    }
}

void Stretch(const StretchJob& job) {
    switch (job.dest->bitCount) {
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

void ReverseRow24(uint8_t* row, int start, int count) {
    uint8_t* a = row + 3 * static_cast<size_t>(start);
    uint8_t* b = row + 3 * static_cast<size_t>(start + count - 1);
    for (; a < b; a += 3, b -= 3) {
        std::swap(a[0], b[0]);
        std::swap(a[1], b[1]);
        std::swap(a[2], b[2]);
    }
}

void ReverseRow32(uint8_t* row, int start, int count) {
    auto* p = reinterpret_cast<uint32_t*>(row);
    std::reverse(p + start, p + start + count);
}

void ReverseRow(uint8_t* row, int bits, int start, int count) {
    switch (bits) {
    case 1:
        return ReverseRowWith<1>(row, start, count);
    case 2:
        return ReverseRowWith<2>(row, start, count);
    case 4:
        return ReverseRowWith<4>(row, start, count);
    case 8:
        return std::reverse(row + start, row + start + count);
    case 16:
        return ReverseRowWith<16>(row, start, count);
    case 24:
        return ReverseRow24(row, start, count);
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
    if (!Inside(sx, store.width) || !Inside(sy, store.height)) return false;
    const bool mirrorX = sx.reversed != dx.reversed;
    const bool mirrorY = sy.reversed != dy.reversed;
    if (mirrorY && !(sx.start == 0 && sx.count == store.width)) return false;
    if (mirrorX)
        for (int y = sy.start; y < sy.start + sy.count; ++y) ReverseRow(store.Row(y), store.bitCount, sx.start, sx.count);
    if (mirrorY) {
        std::vector<uint8_t> temp(store.stride);
        for (int a = sy.start, b = sy.start + sy.count - 1; a < b; ++a, --b) {
            std::memcpy(temp.data(), store.Row(a), store.stride);
            std::memcpy(store.Row(a), store.Row(b), store.stride);
            std::memcpy(store.Row(b), temp.data(), store.stride);
        }
    }
    return true;
}

void InvertRect(TPixelStore& store, const Span& dx, const Span& dy) {
    const int x0 = std::max(dx.start, 0), x1 = std::min(dx.start + dx.count, store.width);
    const int y0 = std::max(dy.start, 0), y1 = std::min(dy.start + dy.count, store.height);
    if (x0 >= x1 || y0 >= y1) return;
    const uint32_t mask = InvertMask(store);
    for (int y = y0; y < y1; ++y) {
        uint8_t* row = store.Row(y);
        if (store.bitCount == 24 || (store.bitCount == 8)) {
            const size_t bytes = static_cast<size_t>(store.bitCount / 8);
            for (size_t i = bytes * x0; i < bytes * x1; ++i) row[i] ^= 0xFF;
        } else if (store.bitCount == 32) {
            auto* p = reinterpret_cast<uint32_t*>(row);
            for (int x = x0; x < x1; ++x) p[x] ^= mask;
        } else {
            for (int x = x0; x < x1; ++x) SetValue(row, x, store.bitCount, GetValue(row, x, store.bitCount) ^ mask);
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

    if (sameImage && source.owner_.Store().bitCount == target.bitCount &&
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
    const int firstRow = std::clamp(sy.start, 0, std::max(target.height, 0));
    const int lastRow = std::clamp(sy.start + sy.count, firstRow, std::max(target.height, 0));
    if (sameImage) {
        snapshot.width = target.width;
        snapshot.height = lastRow - firstRow;
        snapshot.bitCount = target.bitCount;
        snapshot.hasMasks = target.hasMasks;
        snapshot.masks = target.masks;
        snapshot.palette = target.palette;
        snapshot.device = target.device;
        snapshot.stride = target.stride;
        snapshot.bits = TPixelBuffer(static_cast<size_t>(lastRow - firstRow) * target.stride);
        if (!snapshot.bits.empty())
            std::memcpy(snapshot.bits.data(), target.Row(firstRow), snapshot.bits.size());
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
    for (int y = std::max(y1, 0); y < std::min(y2, store.height); ++y) {
        const bool edgeRow = y < y1 + penWidth || y >= y2 - penWidth;
        const int a = std::max(x1, 0), b = std::min(x2, store.width);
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
