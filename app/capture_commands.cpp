// Capture of the foreground window and of the desktop, each a second after
// the command, so the user can bring the wanted window forward.
#include <QThread>
#include <QTimer>
#include <utility>

#include "exceptions.h"
#include "image_control.h"
#include "pelko0.h"
#include "scope_exit.h"
#include "user_interface.h"
#include "win_shot.h"

void TForm1::N1Click() {
    // Choosing the command again while it waits changes nothing.
    if (time->isActive()) return;
    // Where the desktop lets the user pick the window, nothing tells pelko
    // when it is no longer in front: it steps out of the way instead.
    hiddenForWindowCapture_ = CaptureComponent->DesktopChoosesWindow();
    if (hiddenForWindowCapture_) HideForCapture();
    time->start(1000);
}

void TForm1::timeTimer() {
    // Wait while pelko itself is the foreground window.
    if (CaptureComponent->IsForeground(static_cast<TWindowId>(winId()))) return;
    time->stop();
    CaptureComponent->BeginCapture(CaptureDelivery(std::exchange(hiddenForWindowCapture_, false)));
}

void TForm1::N8Click() {
    HideForCapture();
    time2->start(1000);
}

void TForm1::time2Timer() {
    time2->stop();
    BeginDesktopCapture(*CaptureComponent, CaptureDelivery(true));
}

void TForm1::HideForCapture() {
    ++hiddenForCaptures_;
    hide();
}

TCaptureDone TForm1::CaptureDelivery(bool hidden) {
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

void TForm1::CaptureFinished(TCaptureOutcome outcome, bool hidden) {
    // The window comes back before an error is shown; with two captures under
    // way it stays away until the last has ended.
    Guarded([&] {
        const TScopeExit showAgain([&] {
            if (hidden && --hiddenForCaptures_ == 0) show();
        });
        PutCaptureIntoPicture(std::move(outcome), gazou->Picture());
    });
}
