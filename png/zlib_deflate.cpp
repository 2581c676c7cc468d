// Compression side of the zlib layer: the deflate stream with its output
// buffer, and the choice and application of the PNG row filters.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zlib_stream.h"

int32_t ZDeflateInit(TZlibStream& z, int level, int32_t bufferSize, int strategy, int memLevel) {
    if (bufferSize <= 0 || bufferSize >= kZMaxBufferSize) bufferSize = kZDefaultBufferSize;
    if (z.Buffer) ZDeflateEnd(z);
    try {
        z.Buffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(bufferSize));
    } catch (const std::bad_alloc&) {
        z.Buffer.reset();
        return -1;
    }
    z.BufferSize = bufferSize;
    z.ZStream.next_out = z.Buffer.get();
    z.ZStream.avail_out = static_cast<uInt>(bufferSize);
    ZInstallAllocator(z.ZStream);
    return deflateInit2(&z.ZStream, level, Z_DEFLATED, MAX_WBITS, memLevel, strategy) == Z_OK ? 0 : -1;
}

namespace {

// Hands the filled part of the buffer to the owner and opens the whole
// buffer for output again.
int32_t TakeOutput(TZlibStream& z) {
    const int32_t result = z.OnBuffer ? z.OnBuffer(z) : -1;
    z.ZStream.next_out = z.Buffer.get();
    z.ZStream.avail_out = static_cast<uInt>(z.BufferSize);
    return result;
}

}  // namespace

int32_t ZDeflateWrite(TZlibStream& z, const uint8_t* data, int32_t count) {
    if (count <= 0) return 0;
    // zlib does not write through next_in; the cast only satisfies its older C interface.
    z.ZStream.next_in = const_cast<Bytef*>(data);
    z.ZStream.avail_in = static_cast<uInt>(count);
    int result = 0;
    while (z.ZStream.avail_in > 0) {
        result = deflate(&z.ZStream, Z_NO_FLUSH);
        if (result < 0) return result;
        if (z.ZStream.avail_out == 0) {
            const int32_t taken = TakeOutput(z);
            if (taken != 0) return taken;
        }
    }
    return result;
}

int32_t ZDeflateFinish(TZlibStream& z) {
    int32_t taken = 0;
    for (;;) {
        const int result = deflate(&z.ZStream, Z_FINISH);
        if (result < 0) return -1;
        if (result == Z_STREAM_END) break;
        // Anything but a full buffer would mean deflate can make no progress.
        if (z.ZStream.avail_out != 0) return -1;
        taken = TakeOutput(z);
        if (taken != 0) return taken;
    }
    // The remainder; an empty one is not handed out.
    if (z.ZStream.avail_out < static_cast<uInt>(z.BufferSize)) taken = TakeOutput(z);
    deflateReset(&z.ZStream);
    return taken;
}

void ZDeflateEnd(TZlibStream& z) {
    z.Buffer.reset();
    z.BufferSize = 0;
    // zlib answers a stream that was never started, or already ended, harmlessly.
    deflateEnd(&z.ZStream);
}

namespace {

// Score of a row from its byte counts (n bytes in all, type byte included).
int32_t ScoreOfCounts(const uint32_t* histogram, int32_t n, int32_t bitsPerPixel) {
    int distinct = 0;
    uint32_t top1 = 0, top2 = 0, top3 = 0;
    for (int v = 0; v < 256; ++v) {
        const uint32_t count = histogram[v];
        if (count == 0) continue;
        ++distinct;
        if (count > top1) {
            top3 = top2;
            top2 = top1;
            top1 = count;
        } else if (count > top2) {
            top3 = top2;
            top2 = count;
        } else if (count > top3) {
            top3 = count;
        }
    }
    // Few byte values, or one value nearly everywhere: deflate will do well.
    if (distinct <= 8) return -1;
    if (int64_t{top1} * 100 >= int64_t{90} * n) return -1;

    const double length = n;
    double score;
    if (bitsPerPixel < 8) {
        score = length / 1.5 / distinct * 1500 + static_cast<double>(top1 + top2) / length * 1000;
    } else {
        score = length / 1.5 / distinct * 1000 + static_cast<double>(uint64_t{top1} + top2 + top3) / length * 1000;
    }
    // Only rows of tens of megabytes reach the limit; they simply score highest.
    if (score >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(score);
}

// Counts the bytes of a row into histogram, which the caller has cleared.
// Neighbouring bytes go to two tables, so that a run of one value does not
// make every increment wait for the one before.
void CountBytes(const uint8_t* bytes, int32_t n, uint32_t* histogram) {
    uint32_t odd[256] = {};
    int32_t i = 0;
    for (; i + 1 < n; i += 2) {
        ++histogram[bytes[i]];
        ++odd[bytes[i + 1]];
    }
    if (i < n) ++histogram[bytes[i]];
    for (int v = 0; v < 256; ++v)
        histogram[v] += odd[v];
}

}  // namespace

int32_t ZRowScore(TZlibStream& z, const uint8_t* candidate) {
    std::memset(z.Histogram, 0, 256 * sizeof(uint32_t));
    CountBytes(candidate, z.RowLength, z.Histogram);
    return ScoreOfCounts(z.Histogram, z.RowLength, z.BitsPerPixel);
}

namespace {

// The four filters. Each takes the byte x, its left neighbour a, the byte
// above b and the byte above-left c (a = c = 0 for the first pixel) and gives
// the filtered byte. Every filtered byte depends on unfiltered bytes only,
// so whole blocks of a row are filtered at once.

inline uint8_t PaethPredictor(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p;
    const int pb = p > b ? p - b : b - p;
    const int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    if (pb <= pc) return static_cast<uint8_t>(b);
    return static_cast<uint8_t>(c);
}

struct SubFilter {
    static constexpr uint8_t kType = 1;
    static uint8_t Byte(int x, int a, int, int) { return static_cast<uint8_t>(x - a); }
#if defined(__SSE2__)
    static __m128i Block(__m128i x, __m128i a, __m128i, __m128i) { return _mm_sub_epi8(x, a); }
#endif
};

struct UpFilter {
    static constexpr uint8_t kType = 2;
    static uint8_t Byte(int x, int, int b, int) { return static_cast<uint8_t>(x - b); }
#if defined(__SSE2__)
    static __m128i Block(__m128i x, __m128i, __m128i b, __m128i) { return _mm_sub_epi8(x, b); }
#endif
};

struct AverageFilter {
    static constexpr uint8_t kType = 3;
    // (a + b) div 2 taken in 9 bits.
    static uint8_t Byte(int x, int a, int b, int) { return static_cast<uint8_t>(x - ((a + b) >> 1)); }
#if defined(__SSE2__)
    static __m128i Block(__m128i x, __m128i a, __m128i b, __m128i) {
        // _mm_avg_epu8 rounds up; take back the half where a + b is odd.
        const __m128i odd = _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1));
        return _mm_sub_epi8(x, _mm_sub_epi8(_mm_avg_epu8(a, b), odd));
    }
#endif
};

struct PaethFilter {
    static constexpr uint8_t kType = 4;
    static uint8_t Byte(int x, int a, int b, int c) { return static_cast<uint8_t>(x - PaethPredictor(a, b, c)); }
#if defined(__SSE2__)
    // With p = a + b - c: |p - a| = |b - c|, |p - b| = |a - c| and
    // |p - c| = |(b - c) + (a - c)|, worked out in 16 bits.
    static __m128i Predict8(__m128i a, __m128i b, __m128i c) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c), abc = _mm_add_epi16(bc, ac);
        const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
        const __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(zero, ac));
        const __m128i pc = _mm_max_epi16(abc, _mm_sub_epi16(zero, abc));
        // b where pb <= pc, else c; then a where pa <= both, else that.
        const __m128i takeC = _mm_cmpgt_epi16(pb, pc);
        const __m128i bOrC = _mm_or_si128(_mm_andnot_si128(takeC, b), _mm_and_si128(takeC, c));
        const __m128i notA = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc));
        return _mm_or_si128(_mm_andnot_si128(notA, a), _mm_and_si128(notA, bOrC));
    }
    static __m128i Block(__m128i x, __m128i a, __m128i b, __m128i c) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i low =
            Predict8(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
        const __m128i high =
            Predict8(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
        return _mm_sub_epi8(x, _mm_packus_epi16(low, high));
    }
#endif
};

#if defined(__SSE2__)
inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
#endif

// Writes the type byte and the len filtered bytes into out: the first pixel
// and the tail byte by byte, the rest in blocks of 16.
template <typename Filter>
void BuildFiltered(const uint8_t* row, const uint8_t* prev, uint8_t* out, int32_t len, int32_t bpp) {
    out[0] = Filter::kType;
    uint8_t* d = out + 1;
    const int32_t head = std::min(bpp, len);
    for (int32_t i = 0; i < head; ++i)
        d[i] = Filter::Byte(row[i], 0, prev[i], 0);
    int32_t i = head;
#if defined(__SSE2__)
    for (; i + 16 <= len; i += 16) {
        const __m128i block = Filter::Block(Load(row + i), Load(row + i - bpp), Load(prev + i), Load(prev + i - bpp));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), block);
    }
#endif
    for (; i < len; ++i)
        d[i] = Filter::Byte(row[i], row[i - bpp], prev[i], prev[i - bpp]);
}

// Byte counts of the four filtered candidates of a row, type bytes included,
// without building the rows: counts[0..3] for Sub, Up, Average and Paeth.
using CandidateCounts = uint32_t[4][256];

void CountCandidates(const uint8_t* row, const uint8_t* prev, int32_t len, int32_t bpp, CandidateCounts& counts) {
    std::memset(counts, 0, sizeof counts);
    auto count = [&](int x, int a, int b, int c) {
        ++counts[0][SubFilter::Byte(x, a, b, c)];
        ++counts[1][UpFilter::Byte(x, a, b, c)];
        ++counts[2][AverageFilter::Byte(x, a, b, c)];
        ++counts[3][PaethFilter::Byte(x, a, b, c)];
    };
    for (int k = 0; k < 4; ++k)
        ++counts[k][k + 1];
    const int32_t head = std::min(bpp, len);
    for (int32_t i = 0; i < head; ++i)
        count(row[i], 0, prev[i], 0);
    int32_t i = head;
#if defined(__SSE2__)
    alignas(16) uint8_t blocks[4][16];
    for (; i + 16 <= len; i += 16) {
        const __m128i x = Load(row + i), a = Load(row + i - bpp), b = Load(prev + i), c = Load(prev + i - bpp);
        _mm_store_si128(reinterpret_cast<__m128i*>(blocks[0]), SubFilter::Block(x, a, b, c));
        _mm_store_si128(reinterpret_cast<__m128i*>(blocks[1]), UpFilter::Block(x, a, b, c));
        _mm_store_si128(reinterpret_cast<__m128i*>(blocks[2]), AverageFilter::Block(x, a, b, c));
        _mm_store_si128(reinterpret_cast<__m128i*>(blocks[3]), PaethFilter::Block(x, a, b, c));
        for (int k = 0; k < 16; ++k) {
            ++counts[0][blocks[0][k]];
            ++counts[1][blocks[1][k]];
            ++counts[2][blocks[2][k]];
            ++counts[3][blocks[3][k]];
        }
    }
#endif
    for (; i < len; ++i)
        count(row[i], row[i - bpp], prev[i], prev[i - bpp]);
}

void BuildCandidate(uint8_t type, const uint8_t* row, const uint8_t* prev, uint8_t* out, int32_t len, int32_t bpp) {
    switch (type) {
        case 2:
            return BuildFiltered<SubFilter>(row, prev, out, len, bpp);
        case 3:
            return BuildFiltered<UpFilter>(row, prev, out, len, bpp);
        case 4:
            return BuildFiltered<AverageFilter>(row, prev, out, len, bpp);
        default:
            return BuildFiltered<PaethFilter>(row, prev, out, len, bpp);
    }
}

// BestRow as Row filtered with type (1 None ... 5 Paeth; the byte written
// is type - 1).
void TakeFiltered(TZlibStream& z, uint8_t type, int32_t len, int32_t bpp) {
    if (type != 1) return BuildCandidate(type, z.Row, z.PrevRow, z.BestRow, len, bpp);
    z.BestRow[0] = 0;
    if (len > 0) std::memcpy(z.BestRow + 1, z.Row, static_cast<size_t>(len));
}

// Byte counts of the row unfiltered, its type byte included, in z.Histogram.
const uint32_t* CountUnfiltered(TZlibStream& z, int32_t len) {
    std::memset(z.Histogram, 0, 256 * sizeof(uint32_t));
    ++z.Histogram[0];
    CountBytes(z.Row, len, z.Histogram);
    return z.Histogram;
}

// Sum of c * log2(c) over the byte counts of one candidate row, each term in
// 1/65536 bits and rounded, so that sums are exact and equal counts tie. Its
// n bytes coded by their own frequencies take n * log2(n) minus this many
// bits, so among candidates of equal length the highest sum is the smallest
// estimate of what a Huffman code (deflate's, where matches are few) makes.
int64_t CountLogTerm(uint32_t c) { return c < 2 ? 0 : std::llround(c * std::log2(double(c)) * 65536.0); }

int64_t CountsLogSum(const uint32_t* histogram) {
    static constexpr uint32_t kTabled = 4096;  // counts this small come from the table
    static const auto kTable = [] {
        std::array<int64_t, kTabled> table{};
        for (uint32_t c = 0; c < kTabled; ++c)
            table[c] = CountLogTerm(c);
        return table;
    }();
    int64_t sum = 0;
    for (int v = 0; v < 256; ++v) {
        const uint32_t c = histogram[v];
        sum += c < kTabled ? kTable[c] : CountLogTerm(c);
    }
    return sum;
}

// The adaptive choice by entropy: the candidate (None, Sub, Up, Average,
// Paeth) whose bytes are the fewest bits at their own frequencies; the first
// of equals. Palette indices, which filters turn into noise, go unfiltered,
// as the PNG format advises for indexed images (and so do the grey rows a
// palette source makes, and greys packed in fewer than 8 bits).
void FilterByEntropy(TZlibStream& z, int32_t len, int32_t bpp) {
    uint8_t chosen = 1;
    if (z.SampleRows) {
        int64_t best = CountsLogSum(CountUnfiltered(z, len));
        CandidateCounts counts;
        CountCandidates(z.Row, z.PrevRow, len, bpp, counts);
        for (uint8_t candidate = 2; candidate <= 5; ++candidate) {
            const int64_t sum = CountsLogSum(counts[candidate - 2]);
            if (sum > best) {
                best = sum;
                chosen = candidate;
            }
        }
    }
    TakeFiltered(z, chosen, len, bpp);
}

// The adaptive choice. Every candidate is scored from its byte counts alone,
// and only the winner is built; the choice is the one that building and
// scoring each candidate in turn would make.
void FilterAdaptively(TZlibStream& z, int32_t len, int32_t bpp) {
    // best is kept wider than a score so that doubling can't overflow.
    int64_t best = ScoreOfCounts(CountUnfiltered(z, len), z.RowLength, z.BitsPerPixel);
    if (best == -1 || z.SourceBits == 4) return TakeFiltered(z, 1, len, bpp);  // 4-bit sources always go unfiltered
    if (z.SourceBits == 1 || z.SourceBits == 8) best *= 2;                     // favour None for palette-like rows

    CandidateCounts counts;
    CountCandidates(z.Row, z.PrevRow, len, bpp, counts);
    uint8_t chosen = 1;
    for (uint8_t candidate = 2; candidate <= 5; ++candidate) {
        const int32_t score = ScoreOfCounts(counts[candidate - 2], z.RowLength, z.BitsPerPixel);
        if (score == -1 || score > best) {
            chosen = candidate;
            if (score == -1) break;
            best = score;
        }
    }
    TakeFiltered(z, chosen, len, bpp);
}

}  // namespace

void ZFilterRow(TZlibStream& z) {
    const int32_t len = z.RowLength - 1;
    const int32_t bpp = (z.BitsPerPixel + 7) / 8;
    const uint8_t filter = z.FilterType;
    if (filter == 0) return z.EntropyScore ? FilterByEntropy(z, len, bpp) : FilterAdaptively(z, len, bpp);
    TakeFiltered(z, filter > 5 ? 1 : filter, len, bpp);
}

int32_t ZDeflateRow(TZlibStream& z) {
    ZFilterRow(z);
    return ZDeflateWrite(z, z.BestRow, z.RowLength);
}
