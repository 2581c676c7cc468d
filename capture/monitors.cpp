/*
 * Implements pure geometry over monitors: rectangle tests, the choice of which monitor a desktop
 * capture takes, the placing of Wayland outputs in the portal's picture, the conversion of logical
 * points to device pixels, and the shape of a dragged selection. ChosenPictureArea builds monitors
 * with MonitorsInPicture and moves the pointer into the picture's pixels, then defers to
 * ChosenScreenArea, which uses Primary, Bounds and MonitorAt. Rectangles are half-open: Right and
 * Bottom lie one past the last pixel.
 */
#include "monitors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// A rectangle with zero or negative width or height counts as empty.
bool Empty(const TRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }

// Squared distance from a point to the nearest pixel of a rectangle.
int64_t DistanceSquared(const TRect& r, const TPoint& p) {
    // dx is 0 for columns Left..Right−1. Example: for {0,0,100,100} and the point (150,50), dx is
    // 150 − 99 = 51 and dy is 0, giving 2601.
    const int64_t dx = std::max<int64_t>({int64_t{r.Left} - p.x, 0, int64_t{p.x} - (int64_t{r.Right} - 1)});
    const int64_t dy = std::max<int64_t>({int64_t{r.Top} - p.y, 0, int64_t{p.y} - (int64_t{r.Bottom} - 1)});
    return dx * dx + dy * dy;
}

const TMonitor& Primary(const std::vector<TMonitor>& monitors) {
    const auto named = std::find_if(monitors.begin(), monitors.end(), [](const TMonitor& m) { return m.primary; });
    // Falls back to the first monitor; callers must pass a non-empty vector, since front() is then
    // used.
    return named != monitors.end() ? *named : monitors.front();
}

// A picture edge for a logical coordinate, rounded, so that neighbouring
// outputs share their edge.
int PictureEdge(int logical, int origin, double scale) {
    // Example: at scale 1.5, a logical edge at 1280 with origin 0 lands on picture column 1920.
    return static_cast<int>(std::lround((logical - origin) * scale));
}

// A tiny allowance for scales such as 1.5 whose products come out a hair
// below the whole number they stand for.
constexpr double kRoundingAllowance = 1e-6;

}  // namespace

bool Contains(const TRect& rect, const TPoint& point) {
    return point.x >= rect.Left && point.x < rect.Right && point.y >= rect.Top && point.y < rect.Bottom;
}

TRect Intersection(const TRect& a, const TRect& b) {
    const TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
                  std::min(a.Bottom, b.Bottom)};
    // Disjoint rectangles give the default TRect rather than one with negative size.
    return Empty(r) ? TRect{} : r;
}

TRect Bounds(const std::vector<TMonitor>& monitors) {
    if (monitors.empty()) return {};
    // Starting from the first area, not from an empty rectangle, keeps (0,0) out of the bounds
    // when no monitor reaches it.
    TRect bounds = monitors.front().area;
    for (const TMonitor& m : monitors)
        bounds = {std::min(bounds.Left, m.area.Left), std::min(bounds.Top, m.area.Top),
                  std::max(bounds.Right, m.area.Right), std::max(bounds.Bottom, m.area.Bottom)};
    return bounds;
}

std::optional<size_t> MonitorAt(const std::vector<TMonitor>& monitors, const TPoint& point) {
    std::optional<size_t> nearest;
    int64_t nearestDistance = 0;
    for (size_t i = 0; i < monitors.size(); ++i) {
        if (Empty(monitors[i].area)) continue;
        const int64_t distance = DistanceSquared(monitors[i].area, point);
        // A point inside a monitor has distance 0, so that monitor wins. The strict < keeps the
        // earlier index on ties, and when every area is empty the result is none.
        if (!nearest || distance < nearestDistance) {
            nearest = i;
            nearestDistance = distance;
        }
    }
    return nearest;
}

std::optional<TRect> ChosenScreenArea(const std::vector<TMonitor>& monitors, TScreenChoice choice, int number,
                                      std::optional<TPoint> pointer) {
    if (monitors.empty()) return std::nullopt;
    switch (choice) {
        case TScreenChoice::Primary:
            return Primary(monitors).area;
        case TScreenChoice::All:
            // The bounds may cover gaps that no monitor shows.
            return Bounds(monitors);
        case TScreenChoice::UnderPointer: {
            // The primary monitor is used both when the pointer is unknown and when no monitor has
            // an area.
            const std::optional<size_t> under = pointer ? MonitorAt(monitors, *pointer) : std::nullopt;
            return under ? monitors[*under].area : Primary(monitors).area;
        }
        case TScreenChoice::Numbered: {
            // Numbered as they stand, left to right, then top to bottom.
            std::vector<TRect> areas;
            for (const TMonitor& m : monitors)
                areas.push_back(m.area);
            // The stable sort keeps monitors with the same left and top in their given order.
            // Example: areas at left 1920 and left 0 make the one at 0 number 1.
            std::stable_sort(areas.begin(), areas.end(), [](const TRect& a, const TRect& b) {
                return a.Left != b.Left ? a.Left < b.Left : a.Top < b.Top;
            });
            if (number < 1 || static_cast<size_t>(number) > areas.size()) return std::nullopt;
            return areas[static_cast<size_t>(number) - 1];
        }
    }
    // Reached only for a value outside the listed choices.
    return std::nullopt;
}

std::vector<TMonitor> MonitorsInPicture(const std::vector<TOutput>& outputs, int width, int height) {
    TRect layout;
    bool first = true;
    for (const TOutput& o : outputs) {
        if (Empty(o.logical)) continue;
        layout = first ? o.logical
                       : TRect{std::min(layout.Left, o.logical.Left), std::min(layout.Top, o.logical.Top),
                               std::max(layout.Right, o.logical.Right), std::max(layout.Bottom, o.logical.Bottom)};
        first = false;
    }
    // With no usable output, the whole picture counts as one primary monitor with an empty name.
    if (first) return {{"", {0, 0, width, height}, true}};
    // Example: two 1280x720 outputs side by side give a 2560x720 layout. A 5120x1440 picture then
    // gives scale 2, and the second output's 1280..2560 becomes 2560..5120.
    const double scaleX = static_cast<double>(width) / layout.Width();
    const double scaleY = static_cast<double>(height) / layout.Height();
    std::vector<TMonitor> monitors;
    for (const TOutput& o : outputs) {
        if (Empty(o.logical)) continue;
        monitors.push_back(
            {o.name,
             {PictureEdge(o.logical.Left, layout.Left, scaleX), PictureEdge(o.logical.Top, layout.Top, scaleY),
              PictureEdge(o.logical.Right, layout.Left, scaleX), PictureEdge(o.logical.Bottom, layout.Top, scaleY)},
             monitors.empty()});
    }
    return monitors;
}

std::optional<TRect> ChosenPictureArea(const std::vector<TOutput>& outputs, int width, int height, TScreenChoice choice,
                                       int number, std::optional<TPoint> pointer) {
    const std::vector<TMonitor> monitors = MonitorsInPicture(outputs, width, height);
    // The pointer is placed in the picture by the output it is on.
    std::optional<TPoint> inPicture;
    // The pointer is mapped only when no output was dropped as empty, so an index into outputs
    // also indexes monitors.
    if (pointer && outputs.size() == monitors.size()) {
        std::vector<TMonitor> logical;
        for (const TOutput& o : outputs)
            logical.push_back({o.name, o.logical, false});
        if (const std::optional<size_t> under = MonitorAt(logical, *pointer)) {
            const TRect& area = monitors[*under].area;
            // The centre of the pointer's monitor stands in for the pointer, so ChosenScreenArea's
            // MonitorAt picks that same monitor without scaling the exact position.
            inPicture = TPoint{area.Left + area.Width() / 2, area.Top + area.Height() / 2};
        }
    }
    return ChosenScreenArea(monitors, choice, number, inPicture);
}

TPoint DevicePixel(double x, double y, const TPoint& logicalOrigin, double scale, const TPoint& deviceOrigin) {
    // Example: at scale 1.5 a product meant to be 3 may come out as 2.9999999; the allowance lifts
    // it to 3 before floor. An exact 1.5 still floors to 1.
    return {deviceOrigin.x + static_cast<int>(std::floor((x - logicalOrigin.x) * scale + kRoundingAllowance)),
            deviceOrigin.y + static_cast<int>(std::floor((y - logicalOrigin.y) * scale + kRoundingAllowance))};
}

TRect DragRectangle(const TPoint& anchor, const TPoint& current, bool square, const TRect& bounds) {
    TPoint end = current;
    if (square) {
        const int64_t dx = int64_t{current.x} - anchor.x, dy = int64_t{current.y} - anchor.y;
        const int stepX = dx < 0 ? -1 : 1, stepY = dy < 0 ? -1 : 1;
        // The room is the distance from the anchor to the edge of the bounds in the direction
        // dragged; a zero drag counts as the positive direction.
        const int64_t roomX = stepX > 0 ? int64_t{bounds.Right} - anchor.x : int64_t{anchor.x} - bounds.Left;
        const int64_t roomY = stepY > 0 ? int64_t{bounds.Bottom} - anchor.y : int64_t{anchor.y} - bounds.Top;
        // Example: anchor (10,10), current (30,15) and bounds {0,0,25,100} give a longer side of
        // 20, cut to roomX 15, so the end is (25,25). The outer max keeps negative room, from an
        // anchor outside the bounds, at 0.
        const int64_t side =
            std::max<int64_t>(0, std::min({std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy), roomX, roomY}));
        end = {static_cast<int>(anchor.x + stepX * side), static_cast<int>(anchor.y + stepY * side)};
    }
    const TRect dragged{std::min(anchor.x, end.x), std::min(anchor.y, end.y), std::max(anchor.x, end.x),
                        std::max(anchor.y, end.y)};
    // The intersection also clips non-square drags and anchors lying outside the bounds.
    return Intersection(dragged, bounds);
}

TRect ClipToMonitors(const TRect& rect, const std::vector<TMonitor>& monitors) {
    std::vector<TMonitor> touched;
    for (const TMonitor& m : monitors)
        if (!Empty(Intersection(rect, m.area))) touched.push_back(m);
    if (touched.empty()) return {};
    // Example: monitors {0,0,1920,1080} and {1920,0,3840,1080} with the rectangle
    // {1800,−50,2000,100} touch both, so the result is {1800,0,2000,100}. The bounds of the
    // touched monitors may still hold gaps.
    return Intersection(rect, Bounds(touched));
}
