// How large an image the readers may make. A file or a clipboard picture
// states its size in a few header bytes, so without a limit a file of a
// kilobyte could ask for gigabytes of memory and minutes of decoding. Every
// reader (BMP, PNG, JPEG, the pasted vector picture) is handed the limits of
// its read, asks them once where it learns the size, before it allocates
// anything for the image, and refuses an image beyond them (EImageTooLarge
// for the files, whose message says the size, the limit and how to change
// it). An uncompressed BMP file that holds every row it claims is not asked
// about: its pixels are its own bytes, so its size already bounds them. The
// limits are a setting of each read, never of the process: each program
// reads its default from the environment once and hands it on.
//
// Images made from pixels that already exist (a capture of the screen) or by
// the user's own edits are bounded only by kMaxPixels (pixel_store.h): an
// image read under a raised limit must stay editable, and a margin added to
// an image just under the limit must not be refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "exceptions.h"

// 2^26 = 67,108,864 pixels (8192 x 8192): room for the photos and screens in
// common use (a 61-megapixel camera, two 8K screens side by side), while the
// most a crafted file of a few hundred bytes can make a reader hold stays
// near 600 MB: a progressive JPEG keeps 6 bytes of coefficients a pixel
// besides the 3 of the image. At 2^27 that was measured at 1.2 GB.
inline constexpr int64_t kDefaultMaxReadPixels = int64_t{1} << 26;

// The environment variable that sets the limit for the programs: a whole
// number of pixels, as ParsePixelLimit takes it.
inline constexpr const char* kMaxPixelsVariable = "PELKO_MAX_PIXELS";

struct TReadLimits {
    // The most pixels an image read may have, 1 .. kMaxPixels.
    int64_t maxPixels = kDefaultMaxReadPixels;

    // Whether a reader may make an image of width x height pixels. Sides of
    // 0 make no pixels and always may; negative sides are for the reader to
    // refuse.
    bool Allows(int64_t width, int64_t height) const;
    // The same as a reader asks it: EImageTooLarge when it may not.
    void Check(int64_t width, int64_t height) const;
};

// A picture beyond the limit of its read. Its message blames the size, not
// the file, and says how to raise the limit: "画像が大きすぎます (W×H 画素、
// 上限 N 画素)。PELKO_MAX_PIXELS で上限を変えられます". A program that words
// its messages itself finds the numbers here.
class EImageTooLarge : public EInvalidGraphic {
public:
    EImageTooLarge(int64_t width, int64_t height, int64_t limit);
    const char* ClassName() const noexcept override { return "EImageTooLarge"; }
    int64_t Width() const noexcept { return width_; }
    int64_t Height() const noexcept { return height_; }
    int64_t Limit() const noexcept { return limit_; }

private:
    int64_t width_, height_, limit_;
};

// A limit as the user types it: a whole decimal number of pixels from 1 to
// kMaxPixels; nothing for anything else.
std::optional<int64_t> ParsePixelLimit(std::string_view text);

// The limits kMaxPixelsVariable sets, the defaults when it is not set;
// nothing when it holds no valid limit (the program says so and keeps the
// defaults).
std::optional<TReadLimits> ReadLimitsFromEnvironment();
