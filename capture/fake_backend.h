// A screen made up in memory: windows, a foreground window, a cursor, and
// pixels that follow a fixed pattern. Tests of the capture and of the
// commands that use it run on it without a display.
#pragma once

#include <vector>

#include "capture_backend.h"
#include "colour.h"

struct TFakeWindow {
    TWindowId id = 0;
    TRect rect;  // frame included, root coordinates
    bool visible = true;
    bool minimised = false;
};

class TFakeCaptureBackend : public TScreenReaderBackend {
public:
    // The scene PELKO_CAPTURE_BACKEND=fake gives: an 800x600 screen and two
    // windows, the upper one (id 2, 320x240 at 100,80) in the foreground.
    static std::unique_ptr<TFakeCaptureBackend> DefaultScene();

    // The colour shown at a root point: a pattern whose every pixel tells
    // where it came from.
    static TColor ScreenColour(int x, int y);

    TWindowStack Windows() override;
    std::optional<TRect> WindowRect(TWindowId window) override;
    std::vector<TMonitor> Monitors() override;
    std::optional<TPoint> PointerPosition() override { return pointer; }
    void CopyPixels(const TRect& area, uint8_t* rows, size_t stride) override;
    std::optional<TCursorImage> CursorImage() override { return cursor; }
    bool IsForeground(TWindowId window) override { return window != 0 && window == foreground; }

    TRect primary{0, 0, 800, 600};
    // Monitors beside the primary one.
    std::vector<TMonitor> others;
    std::optional<TPoint> pointer;
    std::vector<TFakeWindow> windows;  // bottom to top
    TWindowId foreground = 0;
    std::optional<TCursorImage> cursor;
    // The areas asked for so far.
    std::vector<TRect> copies;
};
