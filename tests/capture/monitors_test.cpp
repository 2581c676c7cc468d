#include "monitors.h"

#include <gtest/gtest.h>

namespace {

// Two monitors side by side, the right one primary and lower: a gap under
// the left one, and one above the right one.
const std::vector<TMonitor> kTwo = {{"LEFT", {0, 0, 1920, 1080}, false}, {"RIGHT", {1920, 200, 3200, 1224}, true}};

TEST(MonitorAt, TakesTheMonitorUnderThePointAndTheNearestOutsideThemAll) {
    const struct {
        TPoint point;
        std::optional<size_t> expected;
    } cases[] = {
        {{0, 0}, 0},       {{1919, 1079}, 0},  // the left one's corners
        {{1920, 200}, 1},  {{3199, 1223}, 1},  // the right one's
        {{1919, 500}, 0},  {{1920, 500}, 1},   // both sides of the shared edge
        {{-50, 500}, 0},   {{5000, 700}, 1},   // beyond the left and right edges
        {{100, 1150}, 0},  {{2500, 100}, 1},   // in the gaps below and above
        {{100, -30}, 0},   {{3000, 4000}, 1},  // above the top, below the bottom
        {{1900, 1100}, 1},  // below the left one's corner, nearer the right one (20 away) than it (21)
    };
    for (const auto& c : cases)
        EXPECT_EQ(MonitorAt(kTwo, c.point), c.expected) << c.point.x << "," << c.point.y;
    EXPECT_EQ(MonitorAt({}, {0, 0}), std::nullopt);
}

TEST(ChosenScreenArea, FollowsTheChoice) {
    const struct {
        const char* name;
        std::vector<TMonitor> monitors;
        TScreenChoice choice;
        int number;
        std::optional<TPoint> pointer;
        std::optional<TRect> expected;
    } cases[] = {
        {"primary", kTwo, TScreenChoice::Primary, 0, {}, TRect{1920, 200, 3200, 1224}},
        {"first without a primary",
         {{"A", {0, 0, 10, 10}, false}, {"B", {10, 0, 20, 10}, false}},
         TScreenChoice::Primary,
         0,
         {},
         TRect{0, 0, 10, 10}},
        {"all", kTwo, TScreenChoice::All, 0, {}, TRect{0, 0, 3200, 1224}},
        {"under the pointer", kTwo, TScreenChoice::UnderPointer, 0, TPoint{10, 10}, TRect{0, 0, 1920, 1080}},
        {"pointer unknown: primary", kTwo, TScreenChoice::UnderPointer, 0, {}, TRect{1920, 200, 3200, 1224}},
        {"number 1 is the leftmost", {kTwo[1], kTwo[0]}, TScreenChoice::Numbered, 1, {}, TRect{0, 0, 1920, 1080}},
        {"number 2", kTwo, TScreenChoice::Numbered, 2, {}, TRect{1920, 200, 3200, 1224}},
        {"number 3 of 2", kTwo, TScreenChoice::Numbered, 3, {}, std::nullopt},
        {"number 0", kTwo, TScreenChoice::Numbered, 0, {}, std::nullopt},
        {"no monitors", {}, TScreenChoice::All, 0, {}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChosenScreenArea(c.monitors, c.choice, c.number, c.pointer), c.expected) << c.name;
}

TEST(MonitorsInPicture, PlacesEachOutputByItsLogicalPlaceAtThePicturesScale) {
    // A 1280x800 output at scale 1 left of a 2560x1600 one at scale 2 (1280x800
    // logical): the portal's picture is the layout at scale 2.
    const std::vector<TOutput> outputs = {{"HEADLESS-1", {0, 0, 1280, 800}, 1},
                                          {"HEADLESS-2", {1280, 0, 2560, 800}, 2}};
    const std::vector<TMonitor> expected = {{"HEADLESS-1", {0, 0, 2560, 1600}, true},
                                            {"HEADLESS-2", {2560, 0, 5120, 1600}, false}};
    EXPECT_EQ(MonitorsInPicture(outputs, 5120, 1600), expected);
    // The same layout at scale 1, and an origin that is not 0,0.
    const std::vector<TOutput> shifted = {{"A", {-1280, 100, 0, 900}, 1}, {"B", {0, 0, 1280, 800}, 1}};
    const std::vector<TMonitor> atOne = {{"A", {0, 100, 1280, 900}, true}, {"B", {1280, 0, 2560, 800}, false}};
    EXPECT_EQ(MonitorsInPicture(shifted, 2560, 900), atOne);
    // At 1.5 neighbours still share their edge.
    const std::vector<TOutput> third = {{"A", {0, 0, 853, 600}, 1.5}, {"B", {853, 0, 1706, 600}, 1.5}};
    const std::vector<TMonitor> atOneAndAHalf = {{"A", {0, 0, 1280, 900}, true}, {"B", {1280, 0, 2559, 900}, false}};
    EXPECT_EQ(MonitorsInPicture(third, 2559, 900), atOneAndAHalf);
    // Nothing known: the whole picture.
    EXPECT_EQ(MonitorsInPicture({}, 640, 480), (std::vector<TMonitor>{{"", {0, 0, 640, 480}, true}}));

    // The pointer picks its output by logical pixels.
    EXPECT_EQ(ChosenPictureArea(outputs, 5120, 1600, TScreenChoice::UnderPointer, 0, TPoint{1300, 5}),
              (TRect{2560, 0, 5120, 1600}));
    EXPECT_EQ(ChosenPictureArea(outputs, 5120, 1600, TScreenChoice::Primary, 0, {}), (TRect{0, 0, 2560, 1600}));
    EXPECT_EQ(ChosenPictureArea(outputs, 5120, 1600, TScreenChoice::Numbered, 3, {}), std::nullopt);
}

// A drag over the frozen screen, given as the logical points a toolkit
// reports, becomes device pixels of the picture at each scale.
TEST(DragRectangle, SpansTheDragInAnyDirectionAtEveryScaleWithinTheMonitors) {
    const struct {
        const char* name;
        double scale;
        double fromX, fromY, toX, toY;  // logical
        bool square;
        TRect expected;  // device pixels
    } cases[] = {
        {"down right", 1, 100, 50, 300, 150, false, {100, 50, 300, 150}},
        {"up left", 1, 300, 150, 100, 50, false, {100, 50, 300, 150}},
        {"down left", 1, 300, 50, 100, 150, false, {100, 50, 300, 150}},
        {"up right", 1, 100, 150, 300, 50, false, {100, 50, 300, 150}},
        {"no drag", 1, 100, 50, 100, 50, false, {}},
        {"square takes the longer side", 1, 100, 50, 300, 100, true, {100, 50, 300, 250}},
        {"square up left", 1, 300, 300, 250, 100, true, {100, 100, 300, 300}},
        {"square shortened at the edge", 1, 100, 1000, 300, 1040, true, {100, 1000, 180, 1080}},
        {"past the left and bottom edges", 1, 50, 900, -40, 1300, false, {0, 900, 50, 1080}},
        {"scale 2", 2, 10, 20, 110, 70, false, {20, 40, 220, 140}},
        {"scale 2 half pixels", 2, 10.5, 20.25, 110.75, 70.5, false, {21, 40, 221, 141}},
        {"scale 1.5", 1.5, 1, 3, 101, 53, false, {1, 4, 151, 79}},
        {"scale 1.5 up left", 1.5, 101, 53, 1, 3, false, {1, 4, 151, 79}},
        {"scale 1.5 whole steps", 1.5, 2, 4, 102, 54, false, {3, 6, 153, 81}},
        {"scale 1.5 square", 1.5, 0, 0, 100, 10, true, {0, 0, 150, 150}},
    };
    const TRect screen{0, 0, 1920, 1080};
    for (const auto& c : cases) {
        const TPoint from = DevicePixel(c.fromX, c.fromY, {0, 0}, c.scale, {0, 0});
        const TPoint to = DevicePixel(c.toX, c.toY, {0, 0}, c.scale, {0, 0});
        EXPECT_EQ(DragRectangle(from, to, c.square, screen), c.expected) << c.name;
    }
    // A screen whose logical origin is not the device origin.
    EXPECT_EQ(DevicePixel(1300.5, 10, {1280, 0}, 2, {2560, 0}), (TPoint{2601, 20}));
}

TEST(ClipToMonitors, KeepsThePartOnTheMonitorsItTouches) {
    const struct {
        const char* name;
        TRect rect, expected;
    } cases[] = {
        {"inside one", {10, 10, 50, 50}, {10, 10, 50, 50}},
        {"across both", {1800, 300, 2000, 400}, {1800, 300, 2000, 400}},
        {"beyond the right one's edge", {3100, 300, 3400, 1500}, {3100, 300, 3200, 1224}},
        {"only the left one: not into the gap below it", {100, 1000, 300, 1200}, {100, 1000, 300, 1080}},
        {"off every monitor", {4000, 0, 4100, 100}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClipToMonitors(c.rect, kTwo), c.expected) << c.name;
}

}  // namespace
