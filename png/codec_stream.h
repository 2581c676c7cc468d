// The bases of the codec's image streams. A writer takes a source
// bitmap and an output stream and gives its subclass buffered big-endian
// output and progress in percent; a reader does the same the other way round.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bitmap.h"
#include "stream.h"

// Root of the codec's image streams, so that events can name either kind as
// their sender.
class TCodecStream {
public:
    TCodecStream() = default;
    TCodecStream(const TCodecStream&) = delete;
    TCodecStream& operator=(const TCodecStream&) = delete;
    virtual ~TCodecStream() = default;
};

// Calls the graphic's OnProgress, if any: starting for 0 percent, running for
// 1..99, ending (as 100) for anything else. Always answers false (go on).
bool ReportProgress(int32_t percent, TGraphic& graphic, const std::string& message);
// Lends a graphic the progress handler of another for one load or save: the
// graphic reports through it meanwhile (as the sender) and never keeps it,
// however the load or save ends. Without a handler nothing is lent.
class TLentProgressHandler {
public:
    TLentProgressHandler(TGraphic& borrower, const TProgressEvent& handler) : borrower_(borrower) {
        if (handler) borrower_.OnProgress = handler;
    }
    ~TLentProgressHandler() { borrower_.OnProgress = nullptr; }
    TLentProgressHandler(const TLentProgressHandler&) = delete;
    TLentProgressHandler& operator=(const TLentProgressHandler&) = delete;

private:
    TGraphic& borrower_;
};

// 1 pf1bit, 4 pf4bit, 8 pf8bit, 32 pf32bit, every other value pf24bit.
TPixelFormat BitCountToPixelFormat(int32_t bits);

// ---- Writer base ---------------------------------------------------------

class TCodecWriteStream : public TCodecStream {
public:
    static constexpr int32_t kBufferSize = 65536;
    // Requests from this size up bypass the buffer.
    static constexpr int32_t kDirectWriteSize = 65520;

    TCodecWriteStream();
    ~TCodecWriteStream() override;

    // Writes bitmap to stream through WriteImage. A graphic that is not a
    // TBitmap raises EInvalidGraphic. When WriteImage fails, the bytes still
    // buffered are dropped.
    void SaveToStream(TGraphic& bitmap, TStream& stream);

protected:
    // The subclass writes the whole image here, only through WriteBytes and
    // WriteLong, and stops when FStopped is set.
    virtual void WriteImage() = 0;

    void WriteBytes(const void* data, int32_t count);
    // Most significant byte first.
    void WriteLong(uint32_t value);
    void Flush();

    // Progress plan: ProgressStart, then stages that each take a share of the
    // points left, reported by ProgressStep, and ProgressEnd at 100.
    void ProgressStart();
    // mode 0: measured by stream position; mode 1: by a count up to total.
    void BeginStage(int32_t mode, int64_t total, int32_t share);
    void ProgressStep(int64_t count);
    void ProgressEnd();

    TBitmap* FBitmap = nullptr;
    TStream* FStream = nullptr;
    std::unique_ptr<uint8_t[]> FBuffer;
    uint8_t* FBufferPtr = nullptr;
    int32_t FBufferCount = 0;
    int64_t FTotalWritten = 0;
    bool FStopped = false;
    std::string FProgressMessage;
    int32_t FProgressBase = 0;
    int32_t FProgressLast = 0;
    int32_t FProgressSpan = 0;
    int32_t FProgressLeft = 99;
    int32_t FStageMode = 0;
    int64_t FStageTotal = 1;
    int64_t FStageStart = 0;
};

// ---- Reader base ---------------------------------------------------------
// (declared with the PNG reader)
