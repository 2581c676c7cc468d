// TJPEGImage: a JPEG picture over libjpeg. It keeps the compressed file in
// memory, decodes it into a TBitmap the first time a bitmap is wanted, and
// encodes a handed bitmap when it is saved.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "bitmap.h"
#include "exceptions.h"
#include "graphic.h"
#include "photo_memory.h"
#include "pixel_buffer.h"

namespace msg {
inline constexpr const char* JPEGError = "JPEG エラー #%d";
inline constexpr const char* JPEGSizeFixed = "JPEG イメージのサイズは変更できません";
}  // namespace msg

// Any failure libjpeg reports, with libjpeg's message code, which the
// message carries too.
class EJPEG : public EInvalidGraphic {
public:
    explicit EJPEG(int messageCode)
        : EInvalidGraphic(FormatMessage(msg::JPEGError, {std::to_string(messageCode)})), messageCode_(messageCode) {}
    const char* ClassName() const noexcept override { return "EJPEG"; }
    int MessageCode() const noexcept { return messageCode_; }

private:
    int messageCode_;
};

// Pixel format of a decoded picture. Greyscale files always decode to 8 bits,
// CMYK files to 24.
enum TJPEGPixelFormat { jf24Bit, jf8Bit };

// The compressed file and what its header says; shared between images that
// were assigned from one another, never changed once made.
struct TJPEGData {
    TByteVector bytes;
    int width = 0;
    int height = 0;
    bool grayscale = false;
    bool multiScan = false;
};

class TJPEGImage : public TGraphic {
public:
    TJPEGImage();
    ~TJPEGImage() override;

    const char* ClassName() const override { return "TJPEGImage"; }
    int Width() const override;
    int Height() const override;
    bool Empty() const override;
    // The size comes from the picture; a request to change it is refused.
    void SetWidth(int width);
    void SetHeight(int height);

    int Quality() const { return quality_; }
    // 1 to 100; values outside are brought to the nearest end.
    void SetQuality(int quality);
    // Encode progressively; after a load, whether the file has several scans.
    bool Progressive() const { return progressive_; }
    void SetProgressive(bool value) { progressive_ = value; }
    // Whether the loaded file is greyscale.
    bool Grayscale() const { return data_ && data_->grayscale; }
    TJPEGPixelFormat PixelFormat() const { return pixelFormat_; }
    // A picture already decoded from the file is decoded again when next wanted.
    void SetPixelFormat(TJPEGPixelFormat format);

    // Reads the rest of the stream as one JPEG file and its header (a stream
    // with no bytes left is accepted; it fails when decoded).
    void LoadFromStream(TStream& stream) override;
    // Writes the JPEG file, encoding a handed bitmap first; nothing for an
    // empty picture.
    void SaveToStream(TStream& stream) override;

    // A TBitmap is kept (shared, not copied) to be encoded; another
    // TJPEGImage shares its file; nullptr empties.
    void Assign(const TGraphic* source) override;
    // A TBitmap target receives the decoded picture; it stays as it was
    // when decoding fails.
    bool AssignTo(TGraphic& dest) const override;

    void Draw(TCanvas& canvas, const TRect& rect) override;

    // The decoded picture (decoding now when needed).
    const TBitmap& Bitmap() const;
    // Encodes the handed bitmap when there is no JPEG file yet.
    void Compress();
    // The JPEG file held: loaded or encoded; empty when there is none.
    const TByteVector& Data() const;

    // Written into the file when a handed bitmap is encoded, where it fits;
    // a loaded file is written as it was read.
    TPhotoMetadata Metadata;

private:
    void Decode() const;

    std::shared_ptr<const TJPEGData> data_;
    // Decoded or handed picture; decoding is a cache of the data, so a const
    // image may fill it in.
    mutable std::unique_ptr<TBitmap> bitmap_;
    int quality_ = 90;
    bool progressive_ = false;
    TJPEGPixelFormat pixelFormat_ = jf24Bit;
};

// Decodes the JPEG file that the rest of stream holds into target in 24
// bits, as loading it into a TJPEGImage with these ReadLimits and assigning
// that to target does, but reads the file a block at a time instead of
// keeping a copy of it. Failures are those of that load and assignment;
// target is then unchanged. metadata, when given, receives the metadata of
// the file (jpeg_metadata.h); the picture's own TPhotoMemory is left to the
// caller.
void DecodeJpegInto(TBitmap& target, TStream& stream, const TReadLimits& limits, TPhotoMetadata* metadata = nullptr);
