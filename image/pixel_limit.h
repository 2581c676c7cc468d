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

// 100 x 2^20 = 104,857,600 pixels (10240 x 10240): room for the largest
// photos in common use (a 102-megapixel camera's 11648 x 8736, two 8K
// screens side by side), while no picture within it, however its file was
// crafted, makes a reader's process pass 1 GiB. Measured on 10000 x 10000
// pictures (bench/read_cost_bench), the peak a pixel costs is 9.1 bytes for
// a progressive JPEG with colour at full resolution (its coefficients besides
// the image, 869 MiB), 7.6 for lossless WebP (libwebp's ARGB picture besides
// ours), 6.1 for our own progressive JPEG, 3.8 for PNG and 3 for baseline
// JPEG and lossy WebP: at the limit the worst is about 910 MiB, and a
// lossless WebP file of 38 bytes makes a picture of the limit's size in
// 1.5 s. At 2^27 the JPEG would pass 1.1 GiB.
inline constexpr int64_t kDefaultMaxReadPixels = int64_t{100} << 20;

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
