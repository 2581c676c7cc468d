/*
 * Table-driven tests of three capture helpers: picking the window to capture from the foreground
 * and the stacking list, clipping a window to the primary screen while keeping how much was cut
 * off at the left and top, and drawing a cursor image into a captured pixel buffer. Each test runs
 * a list of named cases and compares the helper's result with the expected one, naming the case on
 * failure. The drawing tests share ScreenPart, a small buffer with padded rows whose padding is
 * checked to stay untouched.
 */
#include "capture_geometry.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

namespace {

// The case names show the field order as id, then mapped, then minimised: {3, true, true} is a
// window that is minimised but still mapped.
TWindowCandidate Shown(TWindowId id) { return {id, true, false}; }
TWindowCandidate Minimised(TWindowId id) { return {id, false, true}; }
TWindowCandidate Unmapped(TWindowId id) { return {id, false, false}; }

TEST(ChooseWindow, WalksDownFromTheForegroundPastHiddenWindows) {
    struct Case {
        const char* name;
        TWindowStack stack;
        std::optional<TWindowId> expected;
    };
    // The walk starts at the foreground's place in the stacking list and moves toward the start of
    // the list. With {Shown(1), Minimised(2), Unmapped(3)} and foreground 3, it skips 3 and 2 and
    // returns 1. A shown foreground is returned even when the list does not hold it.
    const Case cases[] = {
        {"foreground shown", {Shown(3), {Shown(1), Shown(2), Shown(3)}}, 3},
        {"foreground minimised: the one below", {Minimised(3), {Shown(1), Shown(2), Minimised(3)}}, 2},
        {"minimised but still mapped counts as minimised", {{3, true, true}, {Shown(1), {3, true, true}}}, 1},
        {"unmapped and minimised skipped", {Unmapped(3), {Shown(1), Minimised(2), Unmapped(3)}}, 1},
        // Windows above the foreground are never taken.
        {"only below", {Minimised(2), {Shown(1), Minimised(2), Shown(3)}}, 1},
        {"walk runs out", {Minimised(2), {Unmapped(1), Minimised(2), Shown(3)}}, std::nullopt},
        {"no foreground", {{}, {Shown(1), Shown(2)}}, std::nullopt},
        {"hidden foreground outside the stacking list", {Minimised(9), {Shown(1)}}, std::nullopt},
        {"shown foreground outside the stacking list", {Shown(9), {Shown(1)}}, 9},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseWindow(c.stack), c.expected) << c.name;
}

TEST(ClipToScreen, KeepsThePartOnThePrimaryScreen) {
    struct Case {
        const char* name;
        TRect window, screen;
        std::optional<TCaptureArea> expected;
    };
    const TRect screen{0, 0, 1024, 768};
    // The two numbers after the rectangle are how far the window's left and top edges lie before
    // the clipped area. {-8, -8, 1032, 776} gives the whole screen with 8, 8. Cuts on the right or
    // bottom add nothing. With the primary screen at x 1920, a window at 1800 gives 120.
    const Case cases[] = {
        {"inside", {10, 20, 110, 70}, screen, TCaptureArea{{10, 20, 110, 70}, 0, 0}},
        {"maximised, 8 beyond every edge", {-8, -8, 1032, 776}, screen, TCaptureArea{{0, 0, 1024, 768}, 8, 8}},
        {"Left -100", {-100, 50, 300, 150}, screen, TCaptureArea{{0, 50, 300, 150}, 100, 0}},
        {"past the right edge", {900, 50, 1100, 150}, screen, TCaptureArea{{900, 50, 1024, 150}, 0, 0}},
        {"past top and bottom", {5, -30, 50, 800}, screen, TCaptureArea{{5, 0, 50, 768}, 0, 30}},
        {"the screen itself (desktop)", screen, screen, TCaptureArea{screen, 0, 0}},
        {"wholly right", {1100, 50, 1300, 150}, screen, std::nullopt},
        {"wholly left", {-300, 50, -100, 150}, screen, std::nullopt},
        {"wholly below", {10, 800, 100, 900}, screen, std::nullopt},
        {"touching the right edge", {1024, 0, 1100, 100}, screen, std::nullopt},
        {"empty window", {10, 10, 10, 50}, screen, std::nullopt},
        // A primary screen right of another monitor: coordinates stay root ones.
        {"primary not at the origin",
         {1800, 100, 2000, 300},
         {1920, 0, 3200, 1024},
         TCaptureArea{{1920, 100, 2000, 300}, 120, 0}},
        {"on the other monitor", {100, 100, 500, 500}, {1920, 0, 3200, 1024}, std::nullopt},
        {"far out, no overflow",
         {-2147483647, -2147483647, 2147483647, 2147483647},
         screen,
         TCaptureArea{screen, 2147483647, 2147483647}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClipToScreen(c.window, c.screen), c.expected) << c.name;
}

// A 6x4 screen part of one colour, for the cursor to be drawn into.
struct ScreenPart {
    static constexpr int kWidth = 6, kHeight = 4;
    // 6 pixels of 4 bytes use 24 of the 32 bytes in a row, so each row ends in 8 bytes of padding.
    static constexpr size_t kStride = kWidth * 4 + 8;  // rows may be padded
    static constexpr uint32_t kBackground = 0x102030;  // 0xRRGGBB

    // Every byte starts as 0xEE, and then the pixel bytes are overwritten. Only the padding keeps
    // 0xEE, which ExpectPixels checks.
    ScreenPart() : rows(kStride * kHeight, 0xEE) {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                Set(x, y, kBackground);
    }
    void Set(int x, int y, uint32_t rgb) {
        // Each pixel is stored as blue, green, red, zero. At reads those bytes back as 0xRRGGBB.
        uint8_t* p = &rows[y * kStride + x * 4];
        p[0] = rgb & 0xFF;
        p[1] = rgb >> 8 & 0xFF;
        p[2] = rgb >> 16 & 0xFF;
        p[3] = 0;
    }
    uint32_t At(int x, int y) const {
        const uint8_t* p = &rows[y * kStride + x * 4];
        return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
    }
    // Every pixel is the background except those listed.
    void ExpectPixels(const std::map<std::pair<int, int>, uint32_t>& changed, const char* name) const {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const auto it = changed.find({x, y});
                EXPECT_EQ(At(x, y), it == changed.end() ? kBackground : it->second) << name << " at " << x << "," << y;
            }
        for (int y = 0; y < kHeight; ++y)  // padding untouched
            for (size_t i = kWidth * 4; i < kStride; ++i)
                EXPECT_EQ(rows[y * kStride + i], 0xEE) << name;
    }
    std::vector<uint8_t> rows;
};

// Opaque 2x2: red, green / blue, white.
TCursorImage Opaque2x2(int x, int y, int hotX = 0, int hotY = 0) {
    // The pixel words are 0xAARRGGBB, given row by row.
    return {x, y, hotX, hotY, 2, 2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF}};
}

TEST(DrawCursor, PlacesTheHotSpotOnThePointerAndClipsAtEveryEdge) {
    constexpr int kWidth = ScreenPart::kWidth, kHeight = ScreenPart::kHeight;
    struct Case {
        const char* name;
        TCursorImage cursor;
        int originX, originY;
        std::map<std::pair<int, int>, uint32_t> changed;
    };
    // The image's top-left corner is the pointer minus the hot spot, minus the captured area's
    // origin. Both Opaque2x2(3, 2, 1, 1) and Opaque2x2(102, 51) with origin 100, 50 land on 2, 1.
    // A cut cursor keeps only the pixels that fall inside the part. A pixel list whose length does
    // not fit the size draws nothing.
    const Case cases[] = {
        {"inside",
         Opaque2x2(2, 1),
         0,
         0,
         {{{2, 1}, 0xFF0000}, {{3, 1}, 0x00FF00}, {{2, 2}, 0x0000FF}, {{3, 2}, 0xFFFFFF}}},
        {"hot spot at its centre",
         Opaque2x2(3, 2, 1, 1),
         0,
         0,
         {{{2, 1}, 0xFF0000}, {{3, 1}, 0x00FF00}, {{2, 2}, 0x0000FF}, {{3, 2}, 0xFFFFFF}}},
        {"captured area starts at 100,50",
         Opaque2x2(102, 51),
         100,
         50,
         {{{2, 1}, 0xFF0000}, {{3, 1}, 0x00FF00}, {{2, 2}, 0x0000FF}, {{3, 2}, 0xFFFFFF}}},
        {"cut at the top-left", Opaque2x2(-1, -1), 0, 0, {{{0, 0}, 0xFFFFFF}}},
        {"cut at the bottom-right", Opaque2x2(5, 3), 0, 0, {{{5, 3}, 0xFF0000}}},
        {"wholly outside", Opaque2x2(6, 0), 0, 0, {}},
        {"far outside", Opaque2x2(-2147483647, 2147483647), 0, 0, {}},
        {"pixels that do not match the size", {0, 0, 0, 0, 2, 2, {0xFFFFFFFF}}, 0, 0, {}},
    };
    for (const Case& c : cases) {
        ScreenPart part;
        DrawCursor(c.cursor, part.rows.data(), kWidth, kHeight, ScreenPart::kStride, c.originX, c.originY);
        part.ExpectPixels(c.changed, c.name);
    }
}

TEST(DrawCursor, BlendsPremultipliedAlpha) {
    ScreenPart part;
    // Transparent, half-transparent red (premultiplied 0x80), and a shadow
    // pixel: black at a quarter alpha.
    const TCursorImage cursor{0, 0, 0, 0, 3, 1, {0x00000000, 0x80800000, 0x40000000}};
    DrawCursor(cursor, part.rows.data(), ScreenPart::kWidth, ScreenPart::kHeight, ScreenPart::kStride, 0, 0);
    // 0x80 + 0x10 * 127/255 = 0x88; 0x20 * 127/255 = 0x10; 0x30 * 127/255 = 0x18.
    // Three quarters of the background under the shadow: 0x0C, 0x18, 0x24.
    part.ExpectPixels({{{1, 0}, 0x881018}, {{2, 0}, 0x0C1824}}, "blend");
}

}  // namespace
