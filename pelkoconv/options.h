// The command line of pelkoconv.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "edit_operations.h"
#include "formats.h"
#include "png_image.h"

// One edit, applied in the order given, as the Edit menu does it.
struct TEditStep {
    enum class Kind { Resize, Scale, Colors256, Colors16, Mono, Margin, Invert, MirrorH, MirrorV, Rotate };
    Kind kind;
    int width = 0, height = 0;            // Resize
    double factor = 1.0;                  // Scale
    TMarginSide side = TMarginSide::All;  // Margin
    int margin = 0;
    int degrees = 0;  // Rotate: 90, 180 or 270, clockwise
};

struct TConvertOptions {
    TImageFormat target = TImageFormat::None;
    int quality = 100;  // as the drop conversion; WebP lossless
    // PNG: CompressionLevel, FilterType (0 adaptive, 1 None ... 5 Paeth),
    // whether the adaptive choice goes by entropy, and the writer's deflate
    // strategy (kStrategy...). Chosen for small files made fast, not as the
    // drop conversion's side files, which keep their fixed settings.
    //
    // Measured on a noisy 12-megapixel photo and a 1920 x 1080 screen against
    // ImageMagick's default (sizes as a share of its files):
    // - the entropy choice takes the filter that Huffman codes make smallest
    //   (Average nearly everywhere on the photo): 0.9999 against 1.0057 for the
    //   adaptive score, both as Huffman codes alone;
    // - in the photo's noise deflate's matches cost more than they save: a
    //   full deflate makes 1.036 in about three times the time of Huffman
    //   codes alone, which lose on the screen (5.2 against 0.875);
    // so the strategy is tried on a sample of rows and chosen by content. The
    // level stays the default: fastest makes the screen 1.026, best takes
    // about three times as long for 0.837.
    //
    // The content's choice is now between Huffman codes alone and libdeflate
    // on the whole image data (several times zlib's speed, its level 6 a
    // little smaller than zlib's default), and the automatic strategy also
    // writes the fewest bits that keep the colours: convert's own palette and
    // grey files are what a chart, a text screenshot and a scan are held
    // against (0.967, 0.974 and 0.899 of their sizes; the screen 0.891).
    // Only the automatic strategy does either: the others write the image's
    // own colour type with zlib, the bytes pelko's saves are made of.
    int level = 1;
    int filter = 0;
    bool entropyScore = true;
    int strategy = kStrategyByContent;
    std::string outDir;
    bool inPlace = false;   // an input may be its own output
    int jobs = 0;           // 0: all cores
    int64_t maxPixels = 0;  // largest image read; 0: as PELKO_MAX_PIXELS says, or the default
    // Photos are turned the way their EXIF data says they were taken, unless
    // their pixels are to be kept as stored.
    TOrientationRule orientation = TOrientationRule::AsMeant;
    // Outputs keep none of the metadata of their inputs (privacy: a photo's
    // EXIF data tells where it was taken).
    bool strip = false;
    std::vector<TEditStep> edits;
    std::vector<std::string> files;
    std::string filesFrom;       // a list of further files; "-" is standard input
    bool nullSeparated = false;  // its entries end with NUL instead of a newline
    bool help = false;
    bool version = false;
};

// The most files --jobs may ask to convert at once; the threads started are
// fewer still where there are fewer files or cores to give them.
inline constexpr int kMaxJobs = 1024;

// Parses the arguments (without the program name). On a usage error returns
// nothing and sets error.
std::optional<TConvertOptions> ParseOptions(const std::vector<std::string>& arguments, std::string& error);

// What --help and a usage error show.
std::string UsageText();
extern const char* const kVersionText;
