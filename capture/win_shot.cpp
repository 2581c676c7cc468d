/*
 * Wraps a capture backend that is created on first use and hands it the current window, cursor and
 * read-limit settings with each request. BeginCapture is the asynchronous entry point, and a
 * failure to create the backend reaches the callback as the outcome's error. Capture is built on
 * BeginCapture: it blocks until the callback has stored an outcome, then rethrows that outcome's
 * error or returns its image. The free functions turn an outcome into a bitmap or a picture. The
 * desktop variants clear ActiveWindow for one request and set it back to true through a scope
 * guard.
 */
#include "win_shot.h"

#include <condition_variable>
#include <mutex>

#include "bitmap.h"
#include "exceptions.h"
#include "picture.h"
#include "scope_exit.h"

TWinShot::TWinShot() = default;
TWinShot::TWinShot(std::unique_ptr<TCaptureBackend> backend) : backend_(std::move(backend)) {}
TWinShot::~TWinShot() = default;

TCaptureBackend& TWinShot::Backend() {
    // Kept only once made, so a display that appears later is found.
    if (!backend_) backend_ = CreateCaptureBackend();
    return *backend_;
}

// The request is built from activeWindow_, includeMouseCursor_ and readLimits_ during this call,
// so changing a setting after it returns does not alter a capture that is already running.
void TWinShot::BeginCapture(TCaptureDone done) {
    TCaptureBackend* backend = nullptr;
    try {
        backend = &Backend();
    } catch (...) {
        // The backend's construction error becomes the outcome, so the caller learns of it only
        // through done and never through a throw.
        done({std::nullopt, std::current_exception()});
        return;
    }
    backend->Capture({activeWindow_, includeMouseCursor_, readLimits_}, std::move(done));
}

std::optional<TCapturedImage> TWinShot::Capture() {
    // Shared with `done`, which may run on another thread.
    struct Answer {
        std::mutex mutex;
        std::condition_variable given;
        std::optional<TCaptureOutcome> outcome;
    };
    // Held by shared_ptr and captured by value in the callback, so the Answer stays alive until
    // the callback releases it, even if Capture has already returned by then.
    const auto answer = std::make_shared<Answer>();
    BeginCapture([answer](TCaptureOutcome outcome) {
        const std::lock_guard lock(answer->mutex);
        answer->outcome = std::move(outcome);
        answer->given.notify_all();
    });
    std::unique_lock lock(answer->mutex);
    // The predicate covers two cases: a done that ran synchronously inside BeginCapture before the
    // wait began, and spurious wakeups.
    answer->given.wait(lock, [&] { return answer->outcome.has_value(); });
    if (answer->outcome->error) std::rethrow_exception(answer->outcome->error);
    return std::move(answer->outcome->image);
}

bool TWinShot::IsForeground(TWindowId window) {
    try {
        return Backend().IsForeground(window);
    } catch (const Exception&) {
        return false;
    }
}

bool TWinShot::DesktopChoosesWindow() {
    try {
        return Backend().DesktopChoosesWindow();
    } catch (const Exception&) {
        return false;
    }
}

std::unique_ptr<TBitmap> CaptureBitmap(TWinShot& shot) {
    auto bitmap = std::make_unique<TBitmap>();
    if (std::optional<TCapturedImage> image = shot.Capture())
        bitmap->AdoptDeviceImage(image->width, image->height, std::move(image->bgrx));
    return bitmap;
}

void PutCaptureIntoPicture(TCaptureOutcome outcome, TPicture& picture) {
    if (outcome.error) std::rethrow_exception(outcome.error);
    TBitmap bitmap;
    if (outcome.image)
        bitmap.AdoptDeviceImage(outcome.image->width, outcome.image->height, std::move(outcome.image->bgrx));
    picture.SetBitmap(&bitmap);
}

void CaptureIntoPicture(TWinShot& shot, TPicture& picture) { PutCaptureIntoPicture({shot.Capture(), {}}, picture); }

void CaptureDesktopIntoPicture(TWinShot& shot, TPicture& picture) {
    // ActiveWindow is true again afterwards, however the capture ends.
    const TScopeExit restore([&] { shot.SetActiveWindow(true); });
    shot.SetActiveWindow(false);
    CaptureIntoPicture(shot, picture);
}

void BeginDesktopCapture(TWinShot& shot, TCaptureDone done) {
    // The guard runs when this function returns, which may be before an asynchronous capture
    // finishes; that capture still uses false, because BeginCapture read the setting into its
    // request.
    const TScopeExit restore([&] { shot.SetActiveWindow(true); });
    shot.SetActiveWindow(false);
    shot.BeginCapture(std::move(done));
}
