// The arithmetic of a capture, apart from any window system: which window to
// take, which part of it lies on the primary screen, and where the cursor
// goes into the picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "capture_backend.h"
#include "graphic.h"

// The foreground window, or when it is not shown or is minimised the first
// window below it in the stacking order that is shown and not minimised.
// None without a foreground window, or when the walk runs out of windows.
std::optional<TWindowId> ChooseWindow(const TWindowStack& stack);

struct TCaptureArea {
    TRect screen;                  // the captured part, in root coordinates
    int windowX = 0, windowY = 0;  // where that part starts inside the window
    friend bool operator==(const TCaptureArea&, const TCaptureArea&) = default;
};

// The part of `window` that lies on `screen` (both in root coordinates);
// none when that part is empty.
std::optional<TCaptureArea> ClipToScreen(const TRect& window, const TRect& screen);

// Blends the cursor's picture into 32-bit blue-green-red-unused rows that
// show the screen from (originX, originY) on, so that it covers what it
// covered on the screen; parts outside the rows are left out.
void DrawCursor(const TCursorImage& cursor, uint8_t* rows, int width, int height, size_t stride, int originX,
                int originY);
