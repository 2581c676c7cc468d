// Monitors, and the arithmetic of taking a part of the screen: which monitor
// a capture takes, where each monitor lies in the desktop portal's picture,
// and the rectangle a user drags over a frozen capture. Pure functions, apart
// from any window system.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "graphic.h"

struct TPoint {
    int x = 0, y = 0;
    friend bool operator==(const TPoint&, const TPoint&) = default;
};

// A monitor where a capture's picture shows it: root coordinates on X11,
// the picture's own pixels for the portal's picture.
struct TMonitor {
    std::string name;
    TRect area;
    bool primary = false;
    friend bool operator==(const TMonitor&, const TMonitor&) = default;
};

// A Wayland output as the desktop lays it out (xdg-output): its place and
// size in logical pixels, and its scale.
struct TOutput {
    std::string name;
    TRect logical;
    double scale = 1;
};

// Which screen a desktop capture takes.
enum class TScreenChoice {
    Primary,       // the primary monitor (the first, where none is named)
    All,           // every monitor, as one picture
    UnderPointer,  // the monitor the pointer is on
    Numbered,      // one monitor by its number, counted from 1
};

bool Contains(const TRect& rect, const TPoint& point);
TRect Intersection(const TRect& a, const TRect& b);
// The smallest rectangle holding every monitor; empty without monitors.
TRect Bounds(const std::vector<TMonitor>& monitors);

// The monitor holding the point; in a gap between monitors, or beyond them
// all, the nearest one. None without monitors.
std::optional<size_t> MonitorAt(const std::vector<TMonitor>& monitors, const TPoint& point);

// The part of the screen a desktop capture takes: the primary monitor, all
// of them, the one under the pointer (the primary one when the pointer is not
// known) or monitor `number`. None when there is no such monitor.
std::optional<TRect> ChosenScreenArea(const std::vector<TMonitor>& monitors, TScreenChoice choice, int number,
                                      std::optional<TPoint> pointer);

// Where each output lies in a picture of the whole layout, width x height
// pixels, as the portal gives it: the layout's logical pixels stretched
// evenly to the picture (by the largest scale, where outputs' scales differ).
// The first output counts as the primary one. Without outputs, one monitor
// covering the picture.
std::vector<TMonitor> MonitorsInPicture(const std::vector<TOutput>& outputs, int width, int height);

// The part of such a picture a desktop capture takes; `pointer` is in the
// outputs' logical pixels. None when there is no such monitor.
std::optional<TRect> ChosenPictureArea(const std::vector<TOutput>& outputs, int width, int height, TScreenChoice choice,
                                       int number, std::optional<TPoint> pointer);

// The device pixel under a point given in a screen's logical pixels, on a
// screen whose top-left logical point `logicalOrigin` shows device pixel
// `deviceOrigin`, at `scale` device pixels to a logical one.
TPoint DevicePixel(double x, double y, const TPoint& logicalOrigin, double scale, const TPoint& deviceOrigin);

// The rectangle between the point where a drag started and the point where
// it is now, in any direction (both are pixel corners: a drag from 10 to 30
// spans pixels 10 to 29). With `square`, the side is the longer of the two
// sides dragged, in the direction dragged, shortened where it would leave
// `bounds`. The result lies within `bounds`.
TRect DragRectangle(const TPoint& anchor, const TPoint& current, bool square, const TRect& bounds);

// The rectangle within the monitors it touches (the smallest rectangle
// holding them); empty when it touches none.
TRect ClipToMonitors(const TRect& rect, const std::vector<TMonitor>& monitors);
