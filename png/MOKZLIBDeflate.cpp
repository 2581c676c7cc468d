// Compression side of the zlib layer: the deflate stream with its output
// buffer, and the choice and application of the PNG row filters.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "MOKZLIB.h"

int32_t ZDeflateInit(TMOKZStream& z, int level, int32_t bufferSize) {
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
    return deflateInit(&z.ZStream, level) == Z_OK ? 0 : -1;
}

namespace {

// Hands the filled part of the buffer to the owner and opens the whole
// buffer for output again.
int32_t TakeOutput(TMOKZStream& z) {
    const int32_t result = z.OnBuffer ? z.OnBuffer(z) : -1;
    z.ZStream.next_out = z.Buffer.get();
    z.ZStream.avail_out = static_cast<uInt>(z.BufferSize);
    return result;
}

}  // namespace

int32_t ZDeflateWrite(TMOKZStream& z, const uint8_t* data, int32_t count) {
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

int32_t ZDeflateFinish(TMOKZStream& z) {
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

void ZDeflateEnd(TMOKZStream& z) {
    z.Buffer.reset();
    z.BufferSize = 0;
    // zlib answers a stream that was never started, or already ended, harmlessly.
    deflateEnd(&z.ZStream);
}

int32_t ZRowScore(TMOKZStream& z, const uint8_t* candidate) {
    const int32_t n = z.RowLength;
    uint32_t* histogram = z.Histogram;
    std::memset(histogram, 0, 256 * sizeof(uint32_t));
    for (int32_t i = 0; i < n; ++i)
        ++histogram[candidate[i]];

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
    if (z.BitsPerPixel < 8) {
        score = length / 1.5 / distinct * 1500 + static_cast<double>(top1 + top2) / length * 1000;
    } else {
        score = length / 1.5 / distinct * 1000 + static_cast<double>(uint64_t{top1} + top2 + top3) / length * 1000;
    }
    // Only rows of tens of megabytes reach the limit; they simply score highest.
    if (score >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(score);
}

namespace {

// Each builder writes the type byte and the len filtered bytes of the row
// into out. bpp is the byte distance to the same byte of the pixel on the left.

void BuildSub(const uint8_t* row, uint8_t* out, int32_t len, int32_t bpp) {
    out[0] = 1;
    uint8_t* d = out + 1;
    const int32_t head = std::min(bpp, len);
    for (int32_t i = 0; i < head; ++i)
        d[i] = row[i];
    for (int32_t i = head; i < len; ++i)
        d[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
}

void BuildUp(const uint8_t* row, const uint8_t* prev, uint8_t* out, int32_t len) {
    out[0] = 2;
    uint8_t* d = out + 1;
    for (int32_t i = 0; i < len; ++i)
        d[i] = static_cast<uint8_t>(row[i] - prev[i]);
}

void BuildAverage(const uint8_t* row, const uint8_t* prev, uint8_t* out, int32_t len, int32_t bpp) {
    out[0] = 3;
    uint8_t* d = out + 1;
    const int32_t head = std::min(bpp, len);
    for (int32_t i = 0; i < head; ++i)
        d[i] = static_cast<uint8_t>(row[i] - (prev[i] >> 1));
    for (int32_t i = head; i < len; ++i) {
        d[i] = static_cast<uint8_t>(row[i] - ((unsigned{row[i - bpp]} + prev[i]) >> 1));
    }
}

inline uint8_t PaethPredictor(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p;
    const int pb = p > b ? p - b : b - p;
    const int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    if (pb <= pc) return static_cast<uint8_t>(b);
    return static_cast<uint8_t>(c);
}

void BuildPaeth(const uint8_t* row, const uint8_t* prev, uint8_t* out, int32_t len, int32_t bpp) {
    out[0] = 4;
    uint8_t* d = out + 1;
    const int32_t head = std::min(bpp, len);
    // With a = c = 0 the predictor is always b.
    for (int32_t i = 0; i < head; ++i)
        d[i] = static_cast<uint8_t>(row[i] - prev[i]);
    for (int32_t i = head; i < len; ++i) {
        d[i] = static_cast<uint8_t>(row[i] - PaethPredictor(row[i - bpp], prev[i], prev[i - bpp]));
    }
}

}  // namespace

void ZFilterRow(TMOKZStream& z) {
    const int32_t len = z.RowLength - 1;
    const int32_t bpp = (z.BitsPerPixel + 7) / 8;
    const uint8_t filter = z.FilterType;
    const bool adaptive = filter == 0;

    if (adaptive || filter == 1 || filter > 5) {
        z.BestRow[0] = 0;
        if (len > 0) std::memcpy(z.BestRow + 1, z.Row, static_cast<size_t>(len));
        if (!adaptive) return;
    }

    // best is kept wider than a score so that doubling can't overflow.
    int64_t best = -1;
    if (adaptive) {
        best = ZRowScore(z, z.BestRow);
        if (best == -1) return;
        if (z.SourceBits == 4) return;                          // 4-bit sources always go unfiltered
        if (z.SourceBits == 1 || z.SourceBits == 8) best *= 2;  // favour None for palette-like rows
    }

    for (uint8_t candidate = 2; candidate <= 5; ++candidate) {
        if (!adaptive && candidate != filter) continue;
        switch (candidate) {
            case 2:
                BuildSub(z.Row, z.TrialRow, len, bpp);
                break;
            case 3:
                BuildUp(z.Row, z.PrevRow, z.TrialRow, len);
                break;
            case 4:
                BuildAverage(z.Row, z.PrevRow, z.TrialRow, len, bpp);
                break;
            default:
                BuildPaeth(z.Row, z.PrevRow, z.TrialRow, len, bpp);
                break;
        }
        const int32_t score = adaptive ? ZRowScore(z, z.TrialRow) : -1;
        if (score == -1 || score > best) {
            std::swap(z.TrialRow, z.BestRow);
            if (score == -1) return;
            best = score;
        }
    }
}

int32_t ZDeflateRow(TMOKZStream& z) {
    ZFilterRow(z);
    return ZDeflateWrite(z, z.BestRow, z.RowLength);
}
