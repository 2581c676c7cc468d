// The thin layer between the PNG codec and zlib. One TZlibStream
// record per image carries the zlib stream, the compressed-data buffer and
// the row pointers; plain routines drive it row by row. The routines raise
// nothing of their own: they answer 0 for success, a negative value for
// failure, or whatever non-zero value the owner's OnBuffer callback returned.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct TZlibStream;

// Called when compressed bytes must leave Buffer (deflate) or when the
// inflate input has run dry. 0 means go on; anything else stops the running
// routine, which returns that value.
using TZlibBufferEvent = int32_t (*)(TZlibStream& z);

struct TZlibStream {
    TZlibStream() = default;
    // zlib keeps a pointer back to ZStream: the record must stay where it is.
    TZlibStream(const TZlibStream&) = delete;
    TZlibStream& operator=(const TZlibStream&) = delete;

    // Shared by both directions.
    void* Owner = nullptr;              // the reader or writer that embeds the record
    z_stream ZStream{};                 // deflate or inflate stream
    std::unique_ptr<uint8_t[]> Buffer;  // compressed output (deflate) or input (inflate)
    int32_t BufferSize = 0;
    TZlibBufferEvent OnBuffer = nullptr;
    int32_t RowLength = 0;       // bytes of one filtered row, filter-type byte included
    uint8_t* Row = nullptr;      // deflate: packed pixel bytes from offset 0 (no filter byte)
    uint8_t* PrevRow = nullptr;  // previous row of the same pass, same layout as Row
    int32_t BitsPerPixel = 0;    // bits per PNG pixel

    // Deflate side only.
    uint8_t FilterType = 1;     // 0 adaptive, 1 None, 2 Sub, 3 Up, 4 Average, 5 Paeth; above 5 as 1
    bool EntropyScore = false;  // the adaptive choice by each candidate's entropy, not ZRowScore
    int32_t SourceBits = 0;     // bit count of the source bitmap; the adaptive choice looks at it
    // Rows of samples (colour, or greys of 8 bits) that filters can predict;
    // the entropy choice leaves others, palette indices, unfiltered.
    bool SampleRows = false;
    uint8_t* BestRow = nullptr;     // the filtered row to compress: type byte, then RowLength - 1 bytes
    uint8_t* TrialRow = nullptr;    // scratch row where each candidate filter is built
    uint32_t* Histogram = nullptr;  // 256 counters of scratch for scoring
};

// zlib's allocation hooks, routed to the C heap. They answer nullptr when
// memory runs out, so zlib reports Z_MEM_ERROR instead of an exception
// unwinding through its C frames.
void ZInstallAllocator(z_stream& stream);

// ---- Deflate side: compression and row filters -------------------------

inline constexpr int32_t kZDefaultBufferSize = 0x6000;  // used when the asked size is unusable
inline constexpr int32_t kZMaxBufferSize = 0x40000;     // sizes from here up fall back to the default

// Level: 0..9 or Z_DEFAULT_COMPRESSION. A BufferSize <= 0 or >= 262144 uses 24576.
// Strategy (Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE) and
// memLevel (1..9) go to zlib as they are; the defaults are deflateInit's.
int32_t ZDeflateInit(TZlibStream& z, int level, int32_t bufferSize, int strategy = Z_DEFAULT_STRATEGY,
                     int memLevel = 8);
// Compresses count bytes from data, handing every full buffer to OnBuffer.
int32_t ZDeflateWrite(TZlibStream& z, const uint8_t* data, int32_t count);
// Finishes the stream, hands out the rest (never an empty piece) and resets it.
int32_t ZDeflateFinish(TZlibStream& z);
// Frees the buffer and ends the stream; safe after a failed or missing init.
void ZDeflateEnd(TZlibStream& z);
// Score of a filtered row (type byte first, RowLength bytes): higher is
// better; -1 means take it at once.
int32_t ZRowScore(TZlibStream& z, const uint8_t* candidate);
// Fills BestRow from Row and PrevRow according to FilterType (and, for the
// adaptive choice, EntropyScore).
void ZFilterRow(TZlibStream& z);
// ZFilterRow, then compresses BestRow.
int32_t ZDeflateRow(TZlibStream& z);

// ---- Inflate side: decompression and row unfiltering --------------------
// The owner's OnBuffer points ZStream.next_in at more compressed bytes,
// sets avail_in to their number (possibly 0) and answers 0, or answers a
// negative value when no more can be had. Row holds the filter-type byte and
// then RowLength - 1 pixel bytes; PrevRow the previous row of the same pass
// (all zero before the first one).

inline constexpr int32_t kZInflateBufferSize = 0x6000;

// Allocates the input buffer and starts inflating (ending an earlier stream
// first). 0 when ready, -1 when the buffer or zlib could not be had.
int32_t ZInflateInit(TZlibStream& z);
// Fills exactly count bytes at destination unless it fails first: answers
// the last inflate result (0 or 1), a negative zlib status for corrupt or
// short data, or OnBuffer's non-zero answer.
int32_t ZInflateRead(TZlibStream& z, uint8_t* destination, int32_t count);
// Undoes the filter of Row in place: 0, or -1 for a filter type above 4
// (the row is then left as it was).
int32_t ZUnfilterRow(TZlibStream& z);
// Inflates RowLength bytes into Row and unfilters them: 0, or negative.
int32_t ZInflateRow(TZlibStream& z);
// Restarts the stream and forgets buffered input; keeps the buffer.
void ZInflateReset(TZlibStream& z);
// Frees the buffer and ends the stream; safe after a failed or missing init.
void ZInflateEnd(TZlibStream& z);

// ---- Small buffers whole (a chunk's profile) ------------------------------

// The data deflated as one zlib stream at the best compression; empty when
// zlib can't.
std::vector<uint8_t> ZCompressWhole(const uint8_t* data, size_t size);
// The zlib stream inflated whole, when it is complete, sound and inflates
// to at most maxSize bytes; nothing otherwise.
std::optional<std::vector<uint8_t>> ZInflateWhole(const uint8_t* data, size_t size, size_t maxSize);

// ---- Ending a stream on every path ---------------------------------------

// Ends the record's stream with End (ZDeflateEnd or ZInflateEnd) when it goes
// out of scope, however the scope is left. Made before the stream's init,
// since ending is safe after a failed or missing init too.
template <void (*End)(TZlibStream&)>
class TZStreamGuard {
public:
    explicit TZStreamGuard(TZlibStream& z) : z_(z) {}
    ~TZStreamGuard() { End(z_); }
    TZStreamGuard(const TZStreamGuard&) = delete;
    TZStreamGuard& operator=(const TZStreamGuard&) = delete;

private:
    TZlibStream& z_;
};
using TZDeflateGuard = TZStreamGuard<ZDeflateEnd>;
using TZInflateGuard = TZStreamGuard<ZInflateEnd>;
