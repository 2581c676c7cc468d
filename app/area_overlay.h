// Choosing an area of the screen: a capture of every monitor is shown frozen,
// full screen on each monitor, and the user drags a rectangle over it with a
// crosshair and the size in pixels beside it. Shift makes it a square, the
// arrow keys move its moving corner by one pixel, Enter or a double-click
// accepts it, Esc or a right-click cancels.
#pragma once

#include <optional>
#include <vector>

#include "capture_backend.h"
#include "monitors.h"

// What the user has dragged so far, in the frozen picture's pixels.
class TAreaSelection {
public:
    // The monitors as the picture shows them; the picture is `bounds`.
    TAreaSelection(std::vector<TMonitor> monitors, const TRect& bounds);

    // The left button went down at `point`; a drag begins once the pointer
    // moves with it held, so a click (and a double-click) keeps what was
    // chosen before.
    void Press(const TPoint& point);
    void MoveTo(const TPoint& point);
    // The drag ends; a square made with Shift stays one.
    void Release();
    // An arrow key: the corner that follows the pointer moves one pixel.
    void Nudge(int dx, int dy);
    void SetSquare(bool square) { square_ = square; }

    // The rectangle chosen, within the monitors; empty before any drag.
    TRect Rect() const;
    TPoint Pointer() const { return pointer_; }
    const TRect& Bounds() const { return bounds_; }

private:
    std::vector<TMonitor> monitors_;
    TRect bounds_;
    TPoint anchor_, corner_, pointer_, pressed_;
    bool pressing_ = false, dragging_ = false, chosen_ = false, square_ = false;
};

// Shows the frozen capture on every screen and waits until the user accepts
// a rectangle (its place in the capture's pixels) or cancels (none).
std::optional<TRect> SelectAreaOnScreens(const TCapturedImage& frozen);
