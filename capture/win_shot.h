// TWinShot: takes the foreground window or the whole primary screen as a
// device image, through the window system's capture backend. It hands the
// picture back to its caller and keeps no settings: what to take is the
// argument of each request.
#pragma once

#include <memory>
#include <optional>

#include "capture_backend.h"

class TBitmap;

class TWinShot {
public:
    // The backend is chosen at the first capture (CreateCaptureBackend), so
    // making the component never fails, display or not.
    TWinShot();
    explicit TWinShot(std::unique_ptr<TCaptureBackend> backend);
    ~TWinShot();
    TWinShot(const TWinShot&) = delete;
    TWinShot& operator=(const TWinShot&) = delete;

    // Takes the capture the request asks for now (its delay is the caller's
    // to wait) and hands how it ended to `done` as TCaptureBackend::Capture
    // says: at once, or later from another thread. An ActiveWindow request
    // takes the foreground window, or the first one below it that is shown
    // and not minimised; none qualifies when none is, or when its part on
    // the primary screen is empty. Nothing is thrown from here.
    void BeginCapture(const TCaptureRequest& request, TCaptureDone done);
    // The same, waiting for the answer: the picture, or none. EOSError when
    // there is no display to capture, EOutOfResources when the image cannot
    // be allocated.
    std::optional<TCapturedImage> Capture(const TCaptureRequest& request);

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
};

// A capture as an image of its own (device layout, the rows taken over
// without a copy); an empty image when there is none.
std::unique_ptr<TBitmap> CapturedBitmap(std::optional<TCapturedImage> image);
