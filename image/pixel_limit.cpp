/*
 * Enforces the limit of each image read. Allows and Check test a width and height against
 * maxPixels, and EImageTooLarge carries those numbers with a worded message. The two parse
 * functions turn the environment variable's text into limits.
 */
#include "pixel_limit.h"

#include <charconv>
#include <cstdlib>
#include <string>

#include "pixel_store.h"

bool TReadLimits::Allows(int64_t width, int64_t height) const {
    if (width <= 0 || height <= 0) return true;
    // Either side alone beyond the limit also keeps the product from overflowing.
    return width <= maxPixels && height <= maxPixels && width * height <= maxPixels;
}

void TReadLimits::Check(int64_t width, int64_t height) const {
    if (!Allows(width, height)) throw EImageTooLarge(width, height, maxPixels);
}

namespace {

TFailureMessage ImageTooLargeMessage(int64_t width, int64_t height, int64_t limit) {
    return {TFailure::ImageTooLarge,
            FormatMessage("画像が大きすぎます (%s×%s 画素、上限 %s 画素)。%s で上限を変えられます",
                          {std::to_string(width), std::to_string(height), std::to_string(limit), kMaxPixelsVariable}),
            {}};
}

}  // namespace

EImageTooLarge::EImageTooLarge(int64_t width, int64_t height, int64_t limit)
    : EInvalidGraphic(ImageTooLargeMessage(width, height, limit)), width_(width), height_(height), limit_(limit) {}

std::optional<int64_t> ParsePixelLimit(std::string_view text) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    // from_chars takes no sign, space or prefix. A parse that stops short of the end, as in "12x",
    // rejects the whole text, and so do 0 and values past kMaxPixels.
    if (text.empty() || result.ec != std::errc() || result.ptr != end || value < 1 || value > kMaxPixels)
        return std::nullopt;
    return value;
}

std::optional<TReadLimits> ReadLimitsFromEnvironment() {
    const char* text = std::getenv(kMaxPixelsVariable);
    if (!text) return TReadLimits{};
    const std::optional<int64_t> limit = ParsePixelLimit(text);
    // A value that is set but not valid comes back as nothing rather than the defaults, so the
    // caller can report it.
    if (!limit) return std::nullopt;
    return TReadLimits{*limit};
}
