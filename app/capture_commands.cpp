// Capture of the foreground window and of the desktop, each a second after
// the command, so the user can bring the wanted window forward.
#include <QThread>
#include <QTimer>
#include <utility>

#include "image_control.h"
#include "main_window.h"
#include "scope_exit.h"
#include "win_shot.h"

void TMainWindow::CaptureActiveWindowCommand() {
    // Choosing the command again while it waits changes nothing.
    if (windowCaptureTimer->isActive()) return;
    // Where the desktop lets the user pick the window, nothing tells pelko
    // when it is no longer in front: it steps out of the way instead.
    hiddenForWindowCapture_ = CaptureComponent->DesktopChoosesWindow();
    if (hiddenForWindowCapture_) HideForCapture();
    windowCaptureTimer->start(1000);
}

void TMainWindow::WindowCaptureTimerFired() {
    // Wait while pelko itself is the foreground window.
    if (CaptureComponent->IsForeground(static_cast<TWindowId>(winId()))) return;
    windowCaptureTimer->stop();
    CaptureComponent->BeginCapture(CaptureDelivery(std::exchange(hiddenForWindowCapture_, false)));
}

void TMainWindow::CaptureDesktopCommand() {
    HideForCapture();
    desktopCaptureTimer->start(1000);
}

void TMainWindow::DesktopCaptureTimerFired() {
    desktopCaptureTimer->stop();
    BeginDesktopCapture(*CaptureComponent, CaptureDelivery(true));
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
        PutCaptureIntoPicture(std::move(outcome), imageView->Picture());
    });
}
