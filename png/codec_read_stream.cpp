/*
 * Gives an image reader a bounded, buffered, big-endian view of a stream and the data it shares
 * while reading. LoadFromStream sets the data size and buffers, skips any MacBinary header and
 * calls the subclass's ReadImage. The reader pulls bytes through ReadByte, ReadWord, ReadLong,
 * ReadBytes, ReadInPlace and Skip, all of which advance FPosition, FBufferPtr and FBufferCount
 * together. A memory stream is read where it lies, and a file stream goes through a 64 KiB buffer.
 * Finish leaves the stream just after the last byte consumed.
 */
#include "codec_read_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "exceptions.h"
#include "pixel_store.h"
#include "scope_exit.h"

// The table must hold 4 * count bytes. For example, with bits 2 the step is 85, giving levels 0,
// 85, 170 and 255. Any bit count other than 1, 2 or 4 gives 256 entries from 0 to 255.
int MakeGrayPalette(uint8_t* table, int bits) {
    int count = 256, step = 1;
    switch (bits) {
        case 1:
            count = 2;
            step = 255;
            break;
        case 2:
            count = 4;
            step = 85;
            break;
        case 4:
            count = 16;
            step = 17;
            break;
        default:
            break;
    }
    for (int i = 0; i < count; ++i) {
        const auto level = static_cast<uint8_t>(i * step);
        table[4 * i] = level;
        table[4 * i + 1] = level;
        table[4 * i + 2] = level;
        table[4 * i + 3] = 0;
    }
    return count;
}

TColorTable CreatePaletteFromTable(const uint8_t* table, int count) {
    // Count is clamped to 0..256, so a negative count gives an empty table. Each entry takes its
    // three colour bytes in reverse order of the table's blue, green, red layout.
    count = std::clamp(count, 0, kPaletteTableEntries);
    TColorTable palette(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        palette[i] = {table[4 * i + 2], table[4 * i + 1], table[4 * i]};
    return palette;
}

TCodecReadStream::TCodecReadStream() = default;
TCodecReadStream::~TCodecReadStream() = default;

void TCodecReadStream::LoadFromStream(TGraphic* bitmap, TStream& stream, int32_t count) {
    auto* target = dynamic_cast<TBitmap*>(bitmap);
    if (!target) throw EInvalidGraphic("LoadFromStream: Not Used GraphicClass");

    // Change notifications are the caller's business once the image is whole.
    TNotifyEvent onChange = std::move(target->OnChange);
    target->OnChange = nullptr;
    // Restoring on every exit puts the handler back even when the read throws.
    const TScopeExit restore([&] { target->OnChange = std::move(onChange); });

    FStream = &stream;
    FBitmap = target;
    FStartPosition = stream.Position();
    // Positions are 32-bit: of a larger input only the first 2 GiB are read.
    const int64_t size = count > 0 ? count : stream.Size() - FStartPosition;
    FDataSize = static_cast<int32_t>(std::clamp<int64_t>(size, 0, std::numeric_limits<int32_t>::max()));

    FPosition = 0;
    FEndOfData = false;
    FStopped = false;
    FComment.clear();
    FPaletteCount = 0;
    FResolutionUnit = 0;
    FResolutionX = 0;
    FResolutionY = 0;
    // A memory stream is read where it lies, never copied; a count beyond its
    // end is cut to what it holds.
    auto* memory = dynamic_cast<TCustomMemoryStream*>(&stream);
    if (memory) {
        const int64_t held = std::max<int64_t>(0, memory->Size() - FStartPosition);
        // For example, a count of 2000 over 900 bytes held gives 900.
        FDataSize = static_cast<int32_t>(std::min<int64_t>(FDataSize, held));
    }
    // Empty data returns before any buffer is set up or Finish runs, so the stream position is
    // left as it was.
    if (FDataSize <= 0) {
        FEndOfData = true;
        return;
    }
    FInMemory = memory != nullptr;

    if (memory) {
        FBufferPtr = memory->Memory() + FStartPosition;
        FBufferCount = FDataSize;
    } else {
        if (!FBuffer) FBuffer = std::make_unique<uint8_t[]>(kBufferSize);
        FBufferCount = 0;
        FBufferPtr = FBuffer.get();
    }

    try {
        if (FBufferCount == 0) FillBuffer(0);
        FMacBinary = false;
        // The data must be longer than the 128-byte header, and bytes 0 and 74 must both be zero.
        // Setting FPosition past the header makes Finish and DataLeft count those bytes as
        // consumed.
        if (FSkipMacBinaryHeader && FDataSize > kMacBinaryHeaderSize && FBufferPtr[0] == 0 && FBufferPtr[74] == 0) {
            FMacBinary = true;
            FBufferPtr += kMacBinaryHeaderSize;
            FPosition = kMacBinaryHeaderSize;
            FBufferCount -= kMacBinaryHeaderSize;
        }
        if (!FPalette) FPalette = std::make_unique<uint8_t[]>(kPaletteTableBytes);
        ReadImage();
    } catch (...) {
        Finish();
        throw;
    }
    Finish();
}

void TCodecReadStream::Finish() {
    FBuffer.reset();
    FBufferPtr = nullptr;
    FBufferCount = 0;
    FPalette.reset();
    // For a file stream this seeks back over bytes that were buffered but never consumed. For a
    // memory stream it moves past what was read in place.
    FStream->SetPosition(FStartPosition + FPosition);
}

void TCodecReadStream::FillBuffer(int32_t keep) {
    // The stream already stands keep bytes past FPosition. For example, with a data size of
    // 100000, FPosition 65534 and keep 2, n is 34464, which fits the 65534 bytes of room left.
    int32_t n = FDataSize - FPosition - keep;
    n = std::clamp(n, 0, kBufferSize - keep);
    FBufferCount = keep + n;
    FBufferPtr = FBuffer.get();
    if (n > 0) FStream->ReadBuffer(FBuffer.get() + keep, static_cast<size_t>(n));
}

bool TCodecReadStream::PassesEnd(int64_t count) {
    if (int64_t{FPosition} + count <= FDataSize) return false;
    FEndOfData = true;
    return true;
}

void TCodecReadStream::EnsureBuffered(int32_t width) {
    // Callers check PassesEnd first, so after the refill at least width bytes are present.
    if (FBufferCount >= width) return;
    // Only a file stream's buffer runs dry; the leftover bytes move to its start.
    const int32_t keep = FBufferCount;
    std::memmove(FBuffer.get(), FBufferPtr, static_cast<size_t>(keep));
    FillBuffer(keep);
}

uint8_t TCodecReadStream::ReadByte() {
    if (Blocked() || PassesEnd(1)) return 0;
    EnsureBuffered(1);
    const uint8_t value = *FBufferPtr;
    ++FBufferPtr;
    ++FPosition;
    --FBufferCount;
    return value;
}

uint16_t TCodecReadStream::ReadWord() {
    if (Blocked() || PassesEnd(2)) return 0;
    EnsureBuffered(2);
    // For example, the bytes 0x12 and 0x34 give 0x1234.
    const auto value = static_cast<uint16_t>(FBufferPtr[0] << 8 | FBufferPtr[1]);
    FBufferPtr += 2;
    FPosition += 2;
    FBufferCount -= 2;
    return value;
}

uint32_t TCodecReadStream::ReadLong() {
    if (Blocked() || PassesEnd(4)) return 0;
    EnsureBuffered(4);
    const uint32_t value = uint32_t{FBufferPtr[0]} << 24 | uint32_t{FBufferPtr[1]} << 16 |
                           uint32_t{FBufferPtr[2]} << 8 | uint32_t{FBufferPtr[3]};
    FBufferPtr += 4;
    FPosition += 4;
    FBufferCount -= 4;
    return value;
}

void TCodecReadStream::ReadBytes(void* buffer, int32_t count) {
    if (Blocked()) return;
    if (count <= 0) {
        FStopped = true;
        return;
    }
    if (PassesEnd(count)) return;
    auto* out = static_cast<uint8_t*>(buffer);
    // In a memory stream FBufferCount is all the data left, so every request that passes PassesEnd
    // ends in this branch.
    if (count <= FBufferCount) {
        std::memcpy(out, FBufferPtr, static_cast<size_t>(count));
        FBufferPtr += count;
        FBufferCount -= count;
        FPosition += count;
        return;
    }
    // Only a file stream gets here: take what is buffered, then whole blocks
    // straight from the stream, then the rest through the buffer.
    const int32_t buffered = FBufferCount;
    if (buffered > 0) std::memcpy(out, FBufferPtr, static_cast<size_t>(buffered));
    out += buffered;
    FPosition += buffered;
    FBufferCount = 0;
    FBufferPtr = FBuffer.get();
    // For example, a count of 150000 with 1000 buffered copies those 1000 bytes, reads two whole
    // 65536-byte blocks directly, and takes the last 17928 bytes through the buffer.
    int32_t left = count - buffered;
    while (left >= kBufferSize) {
        FStream->ReadBuffer(out, kBufferSize);
        out += kBufferSize;
        FPosition += kBufferSize;
        left -= kBufferSize;
    }
    if (left > 0) {
        // Because left is now below kBufferSize and PassesEnd has checked the count, this fill
        // holds at least left bytes.
        FillBuffer(0);
        std::memcpy(out, FBufferPtr, static_cast<size_t>(left));
        FBufferPtr += left;
        FBufferCount -= left;
        FPosition += left;
    }
}

int32_t TCodecReadStream::ReadInPlace(const uint8_t*& data, int32_t count) {
    if (Blocked()) return 0;
    if (count <= 0) {
        FStopped = true;
        return 0;
    }
    if (PassesEnd(count)) return 0;
    if (FBufferCount == 0) FillBuffer(0);
    // The result can be less than count. For example, with 100 bytes buffered and a count of 500
    // it returns 100, and the next call refills the buffer.
    const int32_t n = std::min(count, FBufferCount);
    data = FBufferPtr;
    FBufferPtr += n;
    FBufferCount -= n;
    FPosition += n;
    return n;
}

void TCodecReadStream::ReturnTo(TReadMark mark) {
    FEndOfData = false;
    // A mark ahead of FPosition is not expected here.
    if (FInMemory) {
        // The buffer is the memory itself: the pointer moves back.
        FBufferPtr -= FPosition - mark.position;
        FBufferCount += FPosition - mark.position;
    } else {
        // A file stream seeks back and drops its buffer, so the next read refills from the mark.
        FStream->SetPosition(FStartPosition + mark.position);
        FBufferCount = 0;
        FBufferPtr = FBuffer.get();
    }
    FPosition = mark.position;
}

void TCodecReadStream::Skip(int32_t count) {
    if (Blocked()) return;
    if (count <= 0) {
        FStopped = true;
        return;
    }
    if (PassesEnd(count)) return;
    if (count <= FBufferCount) {
        FBufferPtr += count;
        FBufferCount -= count;
        FPosition += count;
        return;
    }
    // Only the bytes past the buffer are sought over, because the buffered ones are already out of
    // the stream.
    const int32_t beyond = count - FBufferCount;
    FPosition += count;
    FBufferCount = 0;
    FBufferPtr = FBuffer.get();
    FStream->Seek(beyond, TSeekOrigin::soCurrent);
}

void TCodecReadStream::PrepareBitmap() {
    // The image is built in a store of its own and handed over whole, so
    // nothing is converted or filled that the rows will overwrite anyway.
    TPixelLayout layout = FormatLayout(BitCountToPixelFormat(FBitCount), FWidth, FHeight);
    layout.palette = CreatePaletteFromTable(FPalette.get(), FPaletteCount);
    // For example, a 4-bit layout can address 16 entries, so a 20-entry table is cut to 16, and an
    // empty table gets one black entry.
    if (layout.bitCount <= 8) {
        // A table never holds more entries than the pixels can address, nor none.
        const size_t capacity = size_t{1} << layout.bitCount;
        if (layout.palette.size() > capacity) layout.palette.resize(capacity);
        if (layout.palette.empty()) layout.palette.push_back({0, 0, 0});
    }
    TPixelStore store(std::move(layout));
    FBitmap->SetTransparent(false);
    FBitmap->ReplaceStore(std::move(store));
}

// ReportProgress as shown always answers false, so this clears FStopped.
void TCodecReadStream::Report(int32_t percent) { FStopped = ReportProgress(percent, *FBitmap, FProgressMessage); }

void TCodecReadStream::ProgressStart() {
    FProgressBase = 0;
    FProgressLast = 0;
    FProgressSpan = 0;
    // The stages share 99 points, and ProgressEnd alone reports 100.
    FProgressLeft = 99;
    FStopped = false;
    Report(0);
}

void TCodecReadStream::BeginStage(int32_t mode, int32_t total, int32_t share) {
    FProgressBase += FProgressSpan;
    FProgressLast = FProgressBase;
    FProgressLeft -= FProgressSpan;
    if (mode != 0) {
        FStageTotal = total;
    } else {
        FStageTotal = FDataSize;
        FStageStart = FPosition;
    }
    if (FStageTotal == 0) FStageTotal = 1;
    FStageMode = mode;
    // For example, with 99 points left, a share of 50 gives a span of 49. The next stage then
    // starts at base 49 with 50 points left.
    FProgressSpan = share >= 1 && share <= 99 ? FProgressLeft * share / 100 : FProgressLeft;
}

void TCodecReadStream::ProgressStep(int32_t count) {
    int64_t part;
    if (FStageMode == 0) {
        // For example, with base 49, span 25, a data size of 1000 and 400 bytes consumed since the
        // stage began, part is 10 and the report is 59.
        part = int64_t{FProgressSpan} * (FPosition - FStageStart) / FStageTotal;
    } else {
        // A count at or past the total gives the whole span, so a stage never reports beyond its
        // share.
        part = count >= FStageTotal ? FProgressSpan : int64_t{count} * FProgressSpan / FStageTotal;
    }
    const auto percent = static_cast<int32_t>(FProgressBase + part);
    // Equal or lower values are dropped, so each report is higher than the one before.
    if (percent <= FProgressLast) return;
    FProgressLast = percent;
    if (FStageMode != 0) FStageCount = count;
    Report(percent);
}

void TCodecReadStream::ProgressEnd() { Report(100); }
