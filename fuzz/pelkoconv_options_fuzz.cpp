// Arbitrary bytes as pelkoconv's command line, one argument between NUL
// bytes as in argv: parsed, or refused with a usage error that says why;
// never a crash, an overrun or a hang. What is accepted has values the
// conversion can use: the output names are made and the edits are applied
// to a small picture, as a conversion would.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "batch.h"
#include "bitmap.h"
#include "control_characters.h"
#include "edit_steps.h"
#include "exceptions.h"
#include "options.h"

namespace {

std::vector<std::string> SplitArguments(const uint8_t* data, size_t size) {
    std::vector<std::string> arguments;
    if (size == 0) return arguments;
    const char* text = reinterpret_cast<const char*>(data);
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i)
        if (i == size || text[i] == '\0') {
            arguments.emplace_back(text + start, i - start);
            start = i + 1;
        }
    return arguments;
}

// Edits whose own numbers make a picture beyond a few thousand pixels are
// left out: they are correct but slow, and would only make runs long.
bool Small(const TEditStep& step) {
    using Kind = TEditStep::Kind;
    switch (step.kind) {
        case Kind::Resize:
            return int64_t{step.width} * step.height <= 4096;
        case Kind::Scale:
            return step.factor <= 8;
        case Kind::Margin:
            return step.margin >= -64 && step.margin <= 64;
        default:
            return true;
    }
}

void ApplyEdits(const std::vector<TEditStep>& edits) {
    TBitmap image;
    image.SetPixelFormat(pf24bit);
    image.SetSize(3, 2);
    for (const TEditStep& step : edits) {
        if (int64_t{image.Width()} * image.Height() > 4096) return;
        if (!Small(step)) continue;
        try {
            ApplyEdit(image, step);
        } catch (const Exception&) {
            // A size the edit refuses (below 1 pixel) is the user's error.
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> arguments = SplitArguments(data, size);
    std::string error;
    const std::optional<TConvertOptions> options = ParseOptions(arguments, error);
    if (!options) {
        if (error.empty()) __builtin_trap();  // a usage error must say what was wrong
        EscapeControlCharacters(error);
        return 0;
    }
    if (options->quality < 1 || options->quality > 100 || options->level < 0 || options->level > 3 ||
        options->jobs < 0 || options->jobs > kMaxJobs || options->maxPixels < 0)
        __builtin_trap();
    if (options->help || options->version) return 0;
    for (const std::string& file : options->files)
        OutputPath(file, *options);
    ApplyEdits(options->edits);
    return 0;
}
