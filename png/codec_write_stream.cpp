// The writer base: buffered big-endian output and progress.
#include <cstring>

#include "codec_stream.h"
#include "exceptions.h"

// The buffer is allocated once, without being zeroed, and kept across saves.
TCodecWriteStream::TCodecWriteStream()
    : FBuffer(std::make_unique_for_overwrite<uint8_t[]>(kBufferSize)), FBufferPtr(FBuffer.get()) {}

TCodecWriteStream::~TCodecWriteStream() = default;

void TCodecWriteStream::SaveToStream(TGraphic& bitmap, TStream& stream) {
    auto* source = dynamic_cast<TBitmap*>(&bitmap);
    if (!source) throw EInvalidGraphic("SaveToStream: Not Used GraphicClass");
    FStream = &stream;
    FBitmap = source;
    FBufferPtr = FBuffer.get();
    FTotalWritten = 0;
    FBufferCount = 0;
    WriteImage();
    // Bytes still buffered at the end are written here. When WriteImage throws, this step is
    // skipped and those bytes are left unwritten.
    if (FBufferCount > 0) Flush();
}

void TCodecWriteStream::WriteBytes(const void* data, int32_t count) {
    if (FStopped || count <= 0) return;
    // The buffer is flushed first so that earlier bytes reach the stream before these. For
    // example, a write of 70000 bytes goes straight to the stream after any buffered bytes.
    if (count >= kDirectWriteSize) {
        Flush();
        FStream->WriteBuffer(data, static_cast<size_t>(count));
        FTotalWritten += count;
        return;
    }
    // The buffer is flushed when a request would reach its full size, so it never fills
    // completely.
    if (FBufferCount + count >= kBufferSize) Flush();
    std::memcpy(FBufferPtr, data, static_cast<size_t>(count));
    FBufferPtr += count;
    FBufferCount += count;
}

void TCodecWriteStream::WriteLong(uint32_t value) {
    if (FStopped) return;
    if (FBufferCount + 4 >= kBufferSize) Flush();
    FBufferPtr[0] = static_cast<uint8_t>(value >> 24);
    FBufferPtr[1] = static_cast<uint8_t>(value >> 16);
    FBufferPtr[2] = static_cast<uint8_t>(value >> 8);
    FBufferPtr[3] = static_cast<uint8_t>(value);
    FBufferPtr += 4;
    FBufferCount += 4;
}

void TCodecWriteStream::Flush() {
    if (FBufferCount == 0) return;
    const int32_t count = FBufferCount;
    // Emptied first: after a failed write the bytes are gone, not written twice.
    FBufferPtr = FBuffer.get();
    FBufferCount = 0;
    FStream->WriteBuffer(FBuffer.get(), static_cast<size_t>(count));
    FTotalWritten += count;
}

void TCodecWriteStream::ProgressStart() {
    FProgressBase = FProgressLast = FProgressSpan = 0;
    FProgressLeft = 99;
    FStopped = false;
    FStopped = ReportProgress(0, *FBitmap, FProgressMessage);
}

void TCodecWriteStream::BeginStage(int32_t mode, int64_t total, int32_t share) {
    FProgressBase += FProgressSpan;
    FProgressLast = FProgressBase;
    FProgressLeft -= FProgressSpan;
    if (mode == 0) {
        // Mode 0 measures progress against the stream's size, starting from its current position.
        FStageTotal = FStream->Size();
        FStageStart = FStream->Position();
    } else {
        FStageTotal = total;
    }
    if (FStageTotal == 0) FStageTotal = 1;
    FStageMode = mode;
    // For example, with 99 points left, a share of 30 gives a span of 29, while a share of 0 or
    // 100 takes all 99.
    FProgressSpan = share != 0 && share < 100 ? FProgressLeft * share / 100 : FProgressLeft;
}

void TCodecWriteStream::ProgressStep(int64_t count) {
    // 64-bit products: a count of tens of millions of rows times the span
    // would not fit 32 bits.
    const int64_t step = FStageMode == 0 ? FProgressSpan * (FStream->Position() - FStageStart) / FStageTotal
                                         : count * FProgressSpan / FStageTotal;
    const int64_t value = FProgressBase + step;
    // Only a rising value is reported, which keeps repeated steps from sending the same percent
    // again.
    if (value > FProgressLast) {
        FProgressLast = static_cast<int32_t>(value);
        FStopped = ReportProgress(FProgressLast, *FBitmap, FProgressMessage);
    }
}

void TCodecWriteStream::ProgressEnd() { FStopped = ReportProgress(100, *FBitmap, FProgressMessage); }
