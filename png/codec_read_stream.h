// TCodecReadStream: the base of the image readers. It takes a
// destination bitmap and a source stream and gives its subclass buffered
// big-endian input with an end-of-data guard, MacBinary header skipping, a
// 256-entry palette table, the preparation of the destination bitmap and
// progress in stages through the bitmap's OnProgress event.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bitmap.h"
#include "codec_stream.h"
#include "colour.h"
#include "stream.h"

// A palette table holds 256 entries of 4 bytes: blue, green, red, 0.
inline constexpr int kPaletteTableEntries = 256;
inline constexpr int kPaletteTableBytes = 4 * kPaletteTableEntries;

// Writes a grey ramp into table (levels 0/255 for 1 bit, step 85 for 2,
// step 17 for 4, step 1 otherwise) and answers the number of entries.
int MakeGrayPalette(uint8_t* table, int bits);
// The colour table made of the first count entries of a palette table.
TColorTable CreatePaletteFromTable(const uint8_t* table, int count);

class TCodecReadStream : public TCodecStream {
public:
    TCodecReadStream();
    ~TCodecReadStream() override;

    // Reads an image from the stream's position on: count bytes of it, or
    // all that is left when count <= 0. The destination must be a TBitmap
    // (EInvalidGraphic otherwise). Afterwards the stream stands just after
    // the last byte consumed, also when the read fails.
    void LoadFromStream(TGraphic* bitmap, TStream& stream, int32_t count);

    bool SkipMacBinaryHeader() const { return FSkipMacBinaryHeader; }
    void SetSkipMacBinaryHeader(bool value) { FSkipMacBinaryHeader = value; }
    bool MacBinary() const { return FMacBinary; }
    bool EndOfData() const { return FEndOfData; }
    bool Stopped() const { return FStopped; }
    const std::string& Comment() const { return FComment; }
    int32_t ImageWidth() const { return FWidth; }
    int32_t ImageHeight() const { return FHeight; }
    int32_t SampleBits() const { return FSampleBits; }
    uint8_t ResolutionUnit() const { return FResolutionUnit; }
    int32_t ResolutionX() const { return FResolutionX; }
    int32_t ResolutionY() const { return FResolutionY; }

    static constexpr int32_t kBufferSize = 65536;
    static constexpr int32_t kMacBinaryHeaderSize = 128;

protected:
    // Reads the whole image: parses the format, calls PrepareBitmap once the
    // size and layout are known, fills the rows and drives the progress.
    virtual void ReadImage() = 0;
    // Gives the destination the size, pixel format (from FBitCount) and
    // palette (the first FPaletteCount table entries) of the image. The
    // pixels are left for the reader to fill.
    virtual void PrepareBitmap();

    // Input. While FEndOfData or FStopped is set they do nothing and the
    // reading ones answer 0; a request that would pass the end of the data
    // sets FEndOfData and consumes nothing.
    uint8_t ReadByte();
    uint16_t ReadWord();
    uint32_t ReadLong();
    // count <= 0 sets FStopped.
    void ReadBytes(void* buffer, int32_t count);
    // count <= 0 sets FStopped.
    void Skip(int32_t count);
    // Consumes up to count bytes without copying them: data points at them
    // where they lie (in a memory stream's memory or in the input buffer) and
    // stays valid until the next input call. Answers how many bytes that is,
    // at least 1 unless it failed; the guards are those of ReadBytes.
    int32_t ReadInPlace(const uint8_t*& data, int32_t count);
    // Bytes of the data not consumed yet.
    int32_t DataLeft() const { return FDataSize - FPosition; }
    // A place in the data to read again from: ReturnTo goes back there and
    // clears FEndOfData.
    struct TReadMark {
        int32_t position = 0;
    };
    TReadMark Mark() const { return {FPosition}; }
    void ReturnTo(TReadMark mark);

    // Progress: a read reports 0 first, 100 last and rising values between.
    // Mode 0 measures a stage by the bytes consumed, mode 1 by the count the
    // reader passes to ProgressStep. Share is the percentage of the points
    // left that the stage takes (all of them when it is not 1 to 99).
    void ProgressStart();
    void BeginStage(int32_t mode, int32_t total, int32_t share);
    void ProgressStep(int32_t count);
    void ProgressEnd();

    int32_t FProgressBase = 0;
    int32_t FProgressLast = 0;
    int32_t FProgressSpan = 0;
    int32_t FProgressLeft = 0;
    int32_t FStageTotal = 1;
    int32_t FStageMode = 0;
    int32_t FStageStart = 0;
    int32_t FStageCount = 0;
    int32_t FDataSize = 0;
    int32_t FPosition = 0;
    const uint8_t* FBufferPtr = nullptr;
    std::unique_ptr<uint8_t[]> FBuffer;
    int32_t FBufferCount = 0;
    int64_t FStartPosition = 0;
    bool FEndOfData = false;
    bool FStopped = false;
    std::string FProgressMessage;
    bool FMacBinary = false;
    std::string FComment;
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    int32_t FBitCount = 0;
    int32_t FSampleBits = 0;
    int32_t FPaletteCount = 0;
    uint8_t FResolutionUnit = 0;
    int32_t FResolutionX = 0;
    int32_t FResolutionY = 0;
    TBitmap* FBitmap = nullptr;
    TStream* FStream = nullptr;
    std::unique_ptr<uint8_t[]> FPalette;
    bool FSkipMacBinaryHeader = true;

private:
    // Whether the data is read where it lies in a memory stream.
    bool FInMemory = false;
    // Refills FBuffer after moving keep unread bytes to its start.
    void FillBuffer(int32_t keep);
    // Makes at least width bytes readable at FBufferPtr.
    void EnsureBuffered(int32_t width);
    bool Blocked() const { return FEndOfData || FStopped; }
    // Sets FEndOfData when count more bytes would pass the end of the data.
    bool PassesEnd(int64_t count);
    void Report(int32_t percent);
    void Finish();
};
