/*
 * Checks the pixel limit three ways: TReadLimits::Allows on sizes around a small limit and the
 * default one, ReadLimitsFromEnvironment under each kind of setting of kMaxPixelsVariable, and
 * ParsePixelLimit on texts it must accept or refuse.
 */
#include "pixel_limit.h"

#include <gtest/gtest.h>

#include <limits>

#include "pixel_store.h"
#include "test_support.h"

namespace {

TEST(PixelLimit, SizesAgainstTheLimit) {
    // With 1000 pixels allowed, 40x25 is exactly 1000 and passes, and 41x25 is 1025 and fails. A
    // zero or negative side passes. The squared 2^40 side is 2^80, which must be refused, not
    // wrapped.
    const TReadLimits limits{1000};
    constexpr int64_t kSide = std::numeric_limits<int32_t>::max();
    struct Case {
        int64_t width, height;
        bool allowed;
    } cases[] = {
        {1000, 1, true},       {1, 1000, true},
        {1001, 1, false},      {40, 25, true},
        {41, 25, false},       {0, kSide, true},
        {kSide, 0, true},      {-1, 5000, true},
        {kSide, kSide, false}, {int64_t{1} << 40, int64_t{1} << 40, false},  // a product beyond 64 bits
    };
    for (const Case& c : cases)
        EXPECT_EQ(limits.Allows(c.width, c.height), c.allowed) << c.width << "x" << c.height;
    // The default allows 10240 x 10240 = 104857600 pixels, and one more row is over it.
    EXPECT_TRUE(TReadLimits{}.Allows(10240, 10240));
    EXPECT_FALSE(TReadLimits{}.Allows(10240, 10241));
}

// What the programs start with: the variable's limit when it holds one, the
// defaults when it is not set, nothing for anything else.
TEST(PixelLimit, LimitsFromTheEnvironment) {
    const std::pair<const char*, std::optional<int64_t>> cases[] = {
        {nullptr, kDefaultMaxReadPixels}, {"100", 100},       {"1073741824", kMaxPixels}, {"0", std::nullopt},
        {"lots", std::nullopt},           {"", std::nullopt},
    };
    for (const auto& [setting, pixels] : cases) {
        const ScopedEnvironment environment(kMaxPixelsVariable, setting);
        const std::optional<TReadLimits> limits = ReadLimitsFromEnvironment();
        // Only maxPixels is compared; nullopt stands for a setting refused outright, not replaced
        // by the defaults.
        EXPECT_EQ(limits ? std::optional(limits->maxPixels) : std::nullopt, pixels) << (setting ? setting : "unset");
    }
}

TEST(PixelLimit, TypedLimits) {
    // Only plain decimal digits from 1 up to kMaxPixels pass; signs, spaces, suffixes, exponents,
    // zero and larger numbers, even past 64 bits, give nullopt.
    const std::pair<const char*, std::optional<int64_t>> cases[] = {
        {"1", 1},
        {"67108864", 67108864},
        {"1073741824", kMaxPixels},
        {"1073741825", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"0", std::nullopt},
        {"-5", std::nullopt},
        {"+5", std::nullopt},
        {"", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"64M", std::nullopt},
        {"1e6", std::nullopt},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(ParsePixelLimit(text), value) << "'" << text << "'";
}

}  // namespace
