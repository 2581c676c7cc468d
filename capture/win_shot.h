// TWinShot: takes the foreground window or the whole primary screen as a
// device image, through the window system's capture backend.
#pragma once

#include <memory>
#include <optional>

#include "capture_backend.h"

class TBitmap;
class TPicture;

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
    // What a picture the desktop hands over as a file (the portal's) is read
    // under, as any image file is.
    void SetReadLimits(const TReadLimits& limits) { readLimits_ = limits; }

    // The pixels as shown on the screen; none when no window qualifies or its
    // part on the primary screen is empty. EOSError when there is no display
    // to capture, EOutOfResources when the image cannot be allocated. Waits
    // for a backend that answers later.
    std::optional<TCapturedImage> Capture();
    // Starts a capture with the settings as they are now; `done` gets its
    // outcome as TCaptureBackend::Capture says: at once, or later from
    // another thread. Nothing is thrown from here.
    void BeginCapture(TCaptureDone done);

    // Whether `window` (a top-level window, or one inside it) has the
    // activation. false when that cannot be told, for instance without a
    // display: the capture that follows then reports why.
    bool IsForeground(TWindowId window);
    // Whether the desktop lets the user pick the window (see
    // TCaptureBackend); false when there is no backend to ask.
    bool DesktopChoosesWindow();

private:
    TCaptureBackend& Backend();

    std::unique_ptr<TCaptureBackend> backend_;
    bool activeWindow_ = false;
    bool includeMouseCursor_ = true;
    TReadLimits readLimits_;
};

// A new image holding a capture; empty when the capture gave none.
std::unique_ptr<TBitmap> CaptureBitmap(TWinShot& shot);
// Makes a capture the picture's image (an empty one when the capture gave
// none). When the capture failed, its error passes on and the picture keeps
// its image.
void PutCaptureIntoPicture(TCaptureOutcome outcome, TPicture& picture);
void CaptureIntoPicture(TWinShot& shot, TPicture& picture);
// The desktop capture: CaptureIntoPicture with ActiveWindow false, set back
// to true afterwards, also when the capture fails.
void CaptureDesktopIntoPicture(TWinShot& shot, TPicture& picture);
// Starts the desktop capture: BeginCapture with ActiveWindow false, set back
// to true before returning.
void BeginDesktopCapture(TWinShot& shot, TCaptureDone done);
