// TWinShot: takes the foreground window or the whole primary screen as a
// device image, through the window system's capture backend.
#pragma once

#include <memory>
#include <optional>

#include "capture_backend.h"
#include "pixel_buffer.h"

class TBitmap;
class TPicture;

// A capture: 32-bit blue-green-red-unused rows, top-down, width * 4 bytes
// each, ready for TBitmap::AdoptDeviceImage.
struct TCapturedImage {
    int width = 0;
    int height = 0;
    TPixelBuffer bgrx;
};

class TWinShot {
public:
    // The backend is chosen at the first capture (CreateCaptureBackend), so
    // making the component never fails, display or not.
    TWinShot();
    explicit TWinShot(std::unique_ptr<TCaptureBackend> backend);
    ~TWinShot();
    TWinShot(const TWinShot&) = delete;
    TWinShot& operator=(const TWinShot&) = delete;

    // true: the foreground window (or the first one below it that is shown
    // and not minimised); false: the whole primary screen.
    bool ActiveWindow() const { return activeWindow_; }
    void SetActiveWindow(bool value) { activeWindow_ = value; }
    // Draw the cursor into the capture where it is on the screen.
    bool IncludeMouseCursor() const { return includeMouseCursor_; }
    void SetIncludeMouseCursor(bool value) { includeMouseCursor_ = value; }

    // The pixels as shown on the screen; none when no window qualifies or its
    // part on the primary screen is empty. EOSError when there is no display
    // to capture, EOutOfResources when the image cannot be allocated.
    std::optional<TCapturedImage> Capture();

    // Whether `window` (a top-level window, or one inside it) has the
    // activation. false when that cannot be told, for instance without a
    // display: the capture that follows then reports why.
    bool IsForeground(TWindowId window);

private:
    TCaptureBackend& Backend();

    std::unique_ptr<TCaptureBackend> backend_;
    bool activeWindow_ = false;
    bool includeMouseCursor_ = true;
};

// A new image holding a capture; empty when the capture gave none.
std::unique_ptr<TBitmap> CaptureBitmap(TWinShot& shot);
// Makes a capture the picture's image (an empty one when the capture gave
// none). When the capture fails, the picture keeps its image.
void CaptureIntoPicture(TWinShot& shot, TPicture& picture);
// The desktop capture: CaptureIntoPicture with ActiveWindow false, set back
// to true afterwards, also when the capture fails.
void CaptureDesktopIntoPicture(TWinShot& shot, TPicture& picture);
