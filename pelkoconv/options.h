// The command line of pelkoconv.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "edit_operations.h"
#include "formats.h"

// One edit, applied in the order given, as the Edit menu does it.
struct TEditStep {
    enum class Kind { Resize, Scale, Colors256, Colors16, Mono, Margin, Invert, MirrorH, MirrorV };
    Kind kind;
    int width = 0, height = 0;            // Resize
    double factor = 1.0;                  // Scale
    TMarginSide side = TMarginSide::All;  // Margin
    int margin = 0;
};

struct TConvertOptions {
    TImageFormat target = TImageFormat::None;
    int quality = 100;  // as the drop conversion
    // PNG: CompressionLevel and FilterType (0 adaptive, 1 None ... 5 Paeth).
    // Chosen for small files made fast, not as the drop conversion's side
    // files, which keep their fixed settings.
    int level = 1;
    int filter = 0;
    std::string outDir;
    int jobs = 0;           // 0: all cores
    int64_t maxPixels = 0;  // largest image read; 0: as PELKO_MAX_PIXELS says, or the default
    std::vector<TEditStep> edits;
    std::vector<std::string> files;
    std::string filesFrom;       // a list of further files; "-" is standard input
    bool nullSeparated = false;  // its entries end with NUL instead of a newline
    bool help = false;
    bool version = false;
};

// Parses the arguments (without the program name). On a usage error returns
// nothing and sets error.
std::optional<TConvertOptions> ParseOptions(const std::vector<std::string>& arguments, std::string& error);

extern const char* const kUsageText;
extern const char* const kVersionText;
