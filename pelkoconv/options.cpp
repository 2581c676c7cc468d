/*
 * Turns pelkoconv's arguments into a TConvertOptions and builds the text that --help and usage
 * errors show. ParseOptions walks the arguments once. Each option's value goes through a small
 * parser that writes straight into the options or into a TEditStep, and edit options are appended
 * in the order given. The first bad argument sets error and ends the parse with nothing. Only
 * after the loop are the whole-command rules checked, and --help or --version skip them. UsageText
 * takes its lists of formats from the format tables, so the help text follows whatever formats are
 * writable or droppable.
 */
#include "options.h"

#include <charconv>
#include <cstdlib>
#include <utility>

#include "messages.h"
#include "pelko_version.h"
#include "pixel_limit.h"

namespace {

// The names --to takes: each writable format's own extension ("bmp|jpg|...").
std::string TargetNames() {
    // The "|" goes only between names, never before the first. Each name is the format's first
    // extension with its first character dropped.
    std::string names;
    for (const TImageFormat format : WritableFormats())
        names += (names.empty() ? "" : "|") + FormatExtensions(format).front().substr(1);
    return names;
}

// The formats converted: "BMP, JPEG or PNG".
std::string InputFormatNames() {
    std::vector<std::string> names;
    // Lists the formats a drop opens, joined by Alternatives in the run's language.
    for (const TImageFormat format : FormatsOpenedBy(TOpenPath::Drop))
        names.emplace_back(FormatName(format));
    return Alternatives(names);
}

}  // namespace

std::string UsageText() {
    // Computed once because both usage lines show it.
    const std::string targets = TargetNames();
    // Each "%s" is filled in order from the list. The English text is also the catalogue's key, so
    // a reworded text stays English until the catalogues carry the new wording.
    return Translate(
               "usage: pelkoconv --to %s [options] FILE...\n"
               "       pelkoconv --to %s [options] --files-from LIST [FILE...]\n",
               {targets, targets}) +
           "\n" +
           Translate(
               "Converts each FILE (%s) and writes it next to itself\n"
               "with the new extension, as pelko's drop conversion does. An output that\n"
               "would be its own input (--to png a.png, or --out-dir the input's folder) is a\n"
               "failure, \"would replace the input\", unless --in-place is given. Of inputs\n"
               "that would make one output (--to jpg a.bmp a.png), the first given makes it\n"
               "and the others fail.\n",
               {InputFormatNames()}) +
           "\n" +
           _("  --files-from LIST  also convert the files named in LIST, one per line\n"
             "                     (\"-\" reads standard input); no limit on their number\n"
             "  -0, --null         entries of LIST end with NUL (find -print0)\n"
             "  --quality N        JPEG and WebP quality 1..100 (default 100); WebP is\n"
             "                     lossless at 100\n"
             "  --level N          PNG compression level 0..3: none, default, fastest,\n"
             "                     best (default 1)\n"
             "  --filter F         PNG row filter: none, sub, up, average, paeth, or chosen\n"
             "                     row by row: entropy (the default) or adaptive\n"
             "  --strategy S       PNG deflate strategy: default, filtered, huffman, rle,\n"
             "                     or auto (the default): the fewest bits that keep\n"
             "                     the colours (a palette or greys), compressed by\n"
             "                     huffman or libdeflate, whichever does a sample of\n"
             "                     the rows better\n"
             "  --out-dir DIR      write there instead of next to each input\n"
             "  --in-place         an output may replace its own input\n"
             "  --jobs N           files converted in parallel, 1..1024 (default: all\n"
             "                     cores); no more threads than files or 4 per core\n"
             "  --max-pixels N     refuse images of more than N pixels (default 104857600,\n"
             "                     or as PELKO_MAX_PIXELS says; at most 1073741824)\n"
             "  --no-auto-orient   keep a photo's pixels as stored instead of turning it\n"
             "                     the way its EXIF orientation says it was taken\n"
             "  --strip            write none of what a photo carries besides its pixels:\n"
             "                     EXIF data (camera, date, place), colour profile, XMP\n"
             "                     data, comments\n") +
           _("edits, applied in the order given, as the Edit menu does them:\n"
             "  --resize WxH       new width and height in pixels\n"
             "  --scale X          both sides times X\n"
             "  --colors 256|16|mono\n"
             "  --margin top|bottom|left|right|all:M   white margin of M pixels (negative crops)\n"
             "  --invert  --mirror-h  --mirror-v\n"
             "  --rotate 90|180|270  turn clockwise by that many degrees\n"
             "  --help  --version\n") +
           "\n" + _("Exit status: 0 when every file was converted, 1 when any failed, 2 for a usage error.\n");
}

// PELKO_VERSION is joined to the literals at compile time, so it must expand to a string literal.
const char* const kVersionText = "pelkoconv (PELKO Version" PELKO_VERSION ")\n";

namespace {

// The whole text must be one decimal int: "12a" stops at 'a' and fails, "+5" and " 5" fail, and a
// value past int's range fails. "-5" parses, so callers check ranges themselves.
bool ParseInt(const std::string& text, int& value) {
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end && !text.empty();
}

// The empty check is needed because strtod on "" leaves end at the start, which is also the end,
// and would pass. strtod accepts signs, exponents, "inf" and "nan"; callers reject what is not
// positive. The text must be used up entirely, so "2x" fails.
bool ParseFactor(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size();
}

// WritableFormatNamed answers None for a name that is not a writable format.
bool ParseTarget(const std::string& text, TImageFormat& format) {
    format = WritableFormatNamed(text);
    return format != TImageFormat::None;
}

// "entropy" and "adaptive" both choose the filter row by row (type 0) and differ only in
// entropyScore. "none" to "paeth" fix the filter as types 1 to 5. Names are case-sensitive.
bool ParseFilter(const std::string& text, TConvertOptions& options) {
    static const struct {
        const char* name;
        int type;
        bool entropy;
    } kFilters[] = {{"entropy", 0, true}, {"adaptive", 0, false}, {"none", 1, false}, {"sub", 2, false},
                    {"up", 3, false},     {"average", 4, false},  {"paeth", 5, false}};
    for (const auto& filter : kFilters)
        if (text == filter.name) {
            options.filter = filter.type;
            options.entropyScore = filter.entropy;
            return true;
        }
    return false;
}

// Values are kept as uint8_t and widened into the int strategy.
bool ParseStrategy(const std::string& text, int& strategy) {
    static const std::pair<const char*, uint8_t> kStrategies[] = {{"default", kStrategyDefault},
                                                                  {"filtered", kStrategyFiltered},
                                                                  {"huffman", kStrategyHuffmanOnly},
                                                                  {"rle", kStrategyRle},
                                                                  {"auto", kStrategyByContent}};
    for (const auto& [name, value] : kStrategies)
        if (text == name) {
            strategy = value;
            return true;
        }
    return false;
}

// Splits at the first 'x' or 'X', so "640x480" gives 640 and 480. "640x" fails on the empty
// height, and "1x2x3" fails because "2x3" is not an int. Positivity is checked by the caller.
bool ParseSize(const std::string& text, TEditStep& step) {
    const size_t x = text.find_first_of("xX");
    return x != std::string::npos && ParseInt(text.substr(0, x), step.width) &&
           ParseInt(text.substr(x + 1), step.height);
}

// Splits at the first colon and parses the number first. "all:-10" gives margin -10 on every side,
// and a negative margin crops. Side names are case-sensitive.
bool ParseMargin(const std::string& text, TEditStep& step) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || !ParseInt(text.substr(colon + 1), step.margin)) return false;
    const std::string side = text.substr(0, colon);
    if (side == "top")
        step.side = TMarginSide::Top;
    else if (side == "bottom")
        step.side = TMarginSide::Bottom;
    else if (side == "left")
        step.side = TMarginSide::Left;
    else if (side == "right")
        step.side = TMarginSide::Right;
    else if (side == "all")
        step.side = TMarginSide::All;
    else
        return false;
    return true;
}

}  // namespace

std::optional<TConvertOptions> ParseOptions(const std::vector<std::string>& arguments, std::string& error) {
    TConvertOptions options;
    using Kind = TEditStep::Kind;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        // Takes the next argument as the option's value and advances i so the loop skips it. It
        // takes whatever follows, even text starting with '-': "--out-dir --in-place" makes
        // "--in-place" the folder.
        auto value = [&](std::string& out) {
            if (i + 1 >= arguments.size()) {
                error = Translate("%s needs a value", {arg});
                return false;
            }
            out = arguments[++i];
            return true;
        };
        // Returns nothing so that a branch can end with "return bad(v)". The message names both
        // the option and its value.
        auto bad = [&](const std::string& v) {
            error = Translate("bad value for %s: '%s'", {arg, v});
            return std::nullopt;
        };
        std::string v;
        // Only sets a flag, so parsing goes on and a later unknown option still fails.
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--to") {
            if (!value(v)) return std::nullopt;
            if (!ParseTarget(v, options.target)) return bad(v);
        } else if (arg == "--quality") {
            if (!value(v)) return std::nullopt;
            // ParseInt fails first on non-numbers. The range check then keeps quality within
            // 1..100.
            if (!ParseInt(v, options.quality) || options.quality < 1 || options.quality > 100) return bad(v);
        } else if (arg == "--level") {
            if (!value(v)) return std::nullopt;
            if (!ParseInt(v, options.level) || options.level < 0 || options.level > 3) return bad(v);
        } else if (arg == "--filter") {
            if (!value(v)) return std::nullopt;
            if (!ParseFilter(v, options)) return bad(v);
        } else if (arg == "--strategy") {
            if (!value(v)) return std::nullopt;
            if (!ParseStrategy(v, options.strategy)) return bad(v);
        } else if (arg == "--out-dir") {
            // Any string is taken as the folder, even an empty one.
            if (!value(options.outDir)) return std::nullopt;
        } else if (arg == "--in-place") {
            options.inPlace = true;
        } else if (arg == "--jobs") {
            if (!value(v)) return std::nullopt;
            // 0, which means all cores, is only the default and cannot be given here.
            if (!ParseInt(v, options.jobs) || options.jobs < 1 || options.jobs > kMaxJobs) return bad(v);
        } else if (arg == "--max-pixels") {
            if (!value(v)) return std::nullopt;
            // ParsePixelLimit answers nothing for a value it refuses.
            const std::optional<int64_t> limit = ParsePixelLimit(v);
            if (!limit) return bad(v);
            options.maxPixels = *limit;
        } else if (arg == "--no-auto-orient") {
            options.orientation = TOrientationRule::AsStored;
        } else if (arg == "--strip") {
            options.strip = true;
        } else if (arg == "--files-from") {
            // A non-empty filesFrom means an earlier --files-from. Because an empty value is
            // refused below, a second occurrence is always caught.
            if (!options.filesFrom.empty()) {
                error = _("--files-from given twice");
                return std::nullopt;
            }
            if (!value(options.filesFrom)) return std::nullopt;
            // Refusing "" keeps an empty filesFrom meaning "not given".
            if (options.filesFrom.empty()) return bad(options.filesFrom);
        } else if (arg == "-0" || arg == "--null") {
            options.nullSeparated = true;
        } else if (arg == "--resize") {
            // Only the kind is set here; the parser fills width and height.
            TEditStep step{Kind::Resize};
            if (!value(v)) return std::nullopt;
            if (!ParseSize(v, step) || step.width < 1 || step.height < 1) return bad(v);
            options.edits.push_back(step);
        } else if (arg == "--scale") {
            TEditStep step{Kind::Scale};
            if (!value(v)) return std::nullopt;
            // !(factor > 0) also refuses NaN, which every comparison treats as false.
            if (!ParseFactor(v, step.factor) || !(step.factor > 0)) return bad(v);
            options.edits.push_back(step);
        } else if (arg == "--colors") {
            if (!value(v)) return std::nullopt;
            // Only "256", "16" and "mono" are accepted, each appending its own edit kind.
            if (v == "256")
                options.edits.push_back({Kind::Colors256});
            else if (v == "16")
                options.edits.push_back({Kind::Colors16});
            else if (v == "mono")
                options.edits.push_back({Kind::Mono});
            else
                return bad(v);
        } else if (arg == "--margin") {
            TEditStep step{Kind::Margin};
            if (!value(v)) return std::nullopt;
            if (!ParseMargin(v, step)) return bad(v);
            options.edits.push_back(step);
        } else if (arg == "--invert") {
            options.edits.push_back({Kind::Invert});
        } else if (arg == "--mirror-h") {
            options.edits.push_back({Kind::MirrorH});
        } else if (arg == "--mirror-v") {
            options.edits.push_back({Kind::MirrorV});
        } else if (arg == "--rotate") {
            TEditStep step{Kind::Rotate};
            if (!value(v)) return std::nullopt;
            // Only exactly 90, 180 or 270 is accepted.
            if (!ParseInt(v, step.degrees) || (step.degrees != 90 && step.degrees != 180 && step.degrees != 270))
                return bad(v);
            options.edits.push_back(step);
        } else if (arg == "--") {
            // "--" ends option parsing: every later argument is a file, even one that starts with
            // '-'.
            options.files.insert(options.files.end(), arguments.begin() + static_cast<long>(i) + 1, arguments.end());
            break;
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = Translate("unknown option %s", {arg});
            return std::nullopt;
        } else {
            options.files.push_back(arg);
        }
    }
    // Help and version need neither --to nor files; the caller decides what to print.
    if (options.help || options.version) return options;
    // The missing --to is reported before the other missing pieces.
    if (options.target == TImageFormat::None) {
        error = _("--to is required");
        return std::nullopt;
    }
    // -0 only changes how the --files-from list is read.
    if (options.nullSeparated && options.filesFrom.empty()) {
        error = _("-0 needs --files-from");
        return std::nullopt;
    }
    // Either named files or a list is enough. Whether the list holds any names is unknown until it
    // is read.
    if (options.files.empty() && options.filesFrom.empty()) {
        error = _("no files given");
        return std::nullopt;
    }
    return options;
}
