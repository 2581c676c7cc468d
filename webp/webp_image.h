// WebP files over libwebp: a file decoded into a bitmap, and a bitmap
// encoded losslessly or lossily at a quality.
#pragma once

#include <cstdint>

#include "exceptions.h"
#include "pixel_limit.h"

class TBitmap;
class TStream;

// The longest side a WebP file holds.
inline constexpr int kWebPMaxSide = 16383;
// The quality that asks for a lossless file; 1 to 99 are lossy.
inline constexpr int kWebPLossless = 100;

// How WebP failed, for a program that words its messages itself.
enum class TWebPFailure : uint8_t {
    Invalid,   // not a WebP file, or its data is damaged
    CutShort,  // the file ends before its picture does
    Animated,  // an animation, which is not opened
    TooLarge,  // a save of an image with a side beyond kWebPMaxSide
};

namespace msg {
inline constexpr const char* WebPInvalid = "WebP イメージが不正です";
inline constexpr const char* WebPCutShort = "WebP ファイルが途中で終わっています";
inline constexpr const char* WebPAnimated = "アニメーションの WebP は開けません";
inline constexpr const char* WebPTooLarge = "WebP の画像は幅も高さも %d 画素までです";
}  // namespace msg

class EWebP : public EInvalidGraphic {
public:
    explicit EWebP(TWebPFailure failure);
    const char* ClassName() const noexcept override { return "EWebP"; }
    TWebPFailure Failure() const noexcept { return failure_; }

private:
    TWebPFailure failure_;
};

// Decodes the WebP file that the rest of stream holds into target, which is
// unchanged when the decoding fails. A picture beyond the limits is refused
// (EImageTooLarge) before anything is allocated for it. An opaque picture
// comes out in 24 bits; one with transparency in 32, laid over white, as
// the window shows what has no alpha. No bytes at all make an empty image.
// Otherwise EWebP, or EOutOfResources when memory runs out.
void DecodeWebpInto(TBitmap& target, TStream& stream, const TReadLimits& limits);

// Writes image as a WebP file to out from its position: lossless at
// kWebPLossless, lossy at quality 1 to 99 (brought into 1..100 first). An
// empty image writes nothing; one beyond kWebPMaxSide is EWebP (TooLarge).
void EncodeWebp(const TBitmap& image, TStream& out, int quality);
