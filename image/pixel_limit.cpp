#include "pixel_limit.h"

#include <charconv>
#include <cstdlib>

#include "pixel_store.h"

bool TReadLimits::Allows(int64_t width, int64_t height) const {
    if (width <= 0 || height <= 0) return true;
    // Either side alone beyond the limit also keeps the product from overflowing.
    return width <= maxPixels && height <= maxPixels && width * height <= maxPixels;
}

std::optional<int64_t> ParsePixelLimit(std::string_view text) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    if (text.empty() || result.ec != std::errc() || result.ptr != end || value < 1 || value > kMaxPixels)
        return std::nullopt;
    return value;
}

std::optional<TReadLimits> ReadLimitsFromEnvironment() {
    const char* text = std::getenv(kMaxPixelsVariable);
    if (!text) return TReadLimits{};
    const std::optional<int64_t> limit = ParsePixelLimit(text);
    if (!limit) return std::nullopt;
    return TReadLimits{*limit};
}
