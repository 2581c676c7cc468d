// Capture through the desktop's screenshot portal
// (org.freedesktop.portal.Screenshot on the session bus), the one way a
// program may see the screen of a Wayland desktop. The desktop takes the
// picture and hands back a PNG file, which our own PNG reader turns into a
// device image.
//
// Each request waits on a thread of its own, iterating a GLib main context
// of its own, so the caller's event loop keeps running (and needs not be
// GLib's) while the desktop takes its time.
#pragma once

#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture_backend.h"
#include "exceptions.h"

// How long a request may wait for the desktop's answer.
struct TPortalTimeouts {
    // The whole screen, once the user has let this program take pictures
    // without a dialog: the desktop answers by itself. Before that the
    // desktop may ask the user first, and the request waits as long as one
    // where the user picks.
    std::chrono::milliseconds screen;
    std::chrono::milliseconds picked;  // the user picks a window or an area
};
// 30 s and 120 s; PELKO_PORTAL_TIMEOUT (seconds, above 0 and up to 3600)
// sets both.
TPortalTimeouts DefaultPortalTimeouts();

class TPortalBackend : public TCaptureBackend {
public:
    explicit TPortalBackend(TPortalTimeouts timeouts = DefaultPortalTimeouts());
    // Withdraws the requests still waiting and waits for their threads; their
    // `done` is not called.
    ~TPortalBackend() override;

    // The desktop: a picture of the whole layout, taken without asking, cut
    // to the screen asked for by the request's outputs. The active window:
    // the desktop lets the user pick a window or an area; where it cannot (it
    // answers that request with a failure), the whole layout instead. The
    // cursor is left to the desktop.
    void Capture(const TCaptureRequest& request, TCaptureDone done) override;
    // No program may see which window is in front.
    bool IsForeground(TWindowId window) override;
    bool DesktopChoosesWindow() const override { return true; }

private:
    class TRequest;
    TPortalTimeouts timeouts_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<TRequest>> requests_;
};

// The user told the desktop that this program may not take pictures of the
// screen without a dialog (GNOME asks once, at the first such request, and
// refuses every later one at once after a "Deny").
PELKO_EXCEPTION_CLASS(EScreenshotPermissionOff, EOSError);
// Forgets that answer, so that the desktop asks again at the next capture.
// EOSError when the desktop's permission store cannot be reached.
void AskScreenshotPermissionAgain();

// The portal's picture, read under the limits, as a capture. A picture with transparency (a
// window's shadow on KDE, its rounded corners on GNOME) loses the fully
// transparent rows and columns around it, and the rest is laid over white,
// as the image has no alpha of its own; a picture that is transparent all
// over stays whole, white. EOSError naming the file and the reader's
// complaint when it cannot be read.
TCapturedImage ReadPortalPicture(const std::string& path, const TReadLimits& limits);

// The moment a request is sent, on the clock the file systems stamp files
// with.
timespec PortalRequestTime();
// Removes the portal's picture when it was made for the request sent at
// `sent`, wherever it lies: the user asked for a capture, not for a file. It
// must be a regular file (a symbolic link is not followed) of our effective
// user with one link, created (where the file system tells) and last written
// no earlier than the request and no later than now, and the name must still
// stand for that file when it is removed. Anything else stays, such as a
// screenshot that was in the pictures folder before; so does every picture
// while PELKO_KEEP_PORTAL_FILES is set to anything but "" and "0".
void RemovePortalPicture(const std::string& path, const timespec& sent);
