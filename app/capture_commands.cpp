// Capture of the foreground window and of the desktop, each a second after
// the command, so the user can bring the wanted window forward.
#include <QThread>
#include <QTimer>
#include <utility>

#include "bitmap.h"
#include "exceptions.h"
#include "image_control.h"
#include "main_window.h"
#include "scope_exit.h"
#include "user_interface.h"
#include "win_shot.h"

void TMainWindow::CaptureActiveWindowCommand() {
    // Choosing the command again while it waits changes nothing.
    if (windowCaptureTimer->isActive()) return;
    // Where the desktop lets the user pick the window, nothing tells pelko
    // when it is no longer in front: it steps out of the way instead.
    hiddenForWindowCapture_ = CaptureComponent->DesktopChoosesWindow();
    if (hiddenForWindowCapture_) HideForCapture();
    windowCaptureTimer->start(static_cast<int>(WindowCaptureRequest().delay.count()));
}

void TMainWindow::WindowCaptureTimerFired() {
    // Wait while pelko itself is the foreground window.
    if (CaptureComponent->IsForeground(static_cast<TWindowId>(winId()))) return;
    windowCaptureTimer->stop();
    CaptureComponent->BeginCapture(WindowCaptureRequest(),
                                   CaptureDelivery(std::exchange(hiddenForWindowCapture_, false)));
}

void TMainWindow::CaptureDesktopCommand() {
    HideForCapture();
    desktopCaptureTimer->start(static_cast<int>(DesktopCaptureRequest().delay.count()));
}

void TMainWindow::DesktopCaptureTimerFired() {
    desktopCaptureTimer->stop();
    CaptureComponent->BeginCapture(DesktopCaptureRequest(), CaptureDelivery(true));
}

// The window's captures: a second after the command, without the pointer.
TCaptureRequest TMainWindow::WindowCaptureRequest() const {
    return {.target = TCaptureTarget::ActiveWindow, .includePointer = false, .delay = std::chrono::seconds(1)};
}

TCaptureRequest TMainWindow::DesktopCaptureRequest() const {
    return {.target = TCaptureTarget::Desktop, .includePointer = false, .delay = std::chrono::seconds(1)};
}

void TMainWindow::HideForCapture() {
    ++hiddenForCaptures_;
    hide();
}

TCaptureDone TMainWindow::CaptureDelivery(bool hidden) {
    QThread* const home = QThread::currentThread();
    return [this, home, hidden](TCaptureOutcome outcome) {
        if (QThread::currentThread() == home) return CaptureFinished(std::move(outcome), hidden);
        // From the backend's own thread: the window is this thread's to change.
        QMetaObject::invokeMethod(
            this,
            [this, hidden, outcome = std::move(outcome)]() mutable { CaptureFinished(std::move(outcome), hidden); },
            Qt::QueuedConnection);
    };
}

void TMainWindow::CaptureFinished(TCaptureOutcome outcome, bool hidden) {
    // The window comes back before an error is shown; with two captures under
    // way it stays away until the last has ended.
    Guarded([&] {
        const TScopeExit showAgain([&] {
            if (hidden && --hiddenForCaptures_ == 0) show();
        });
        if (outcome.error) std::rethrow_exception(outcome.error);
        SetImage(*CapturedBitmap(std::move(outcome.image)));
    });
}
