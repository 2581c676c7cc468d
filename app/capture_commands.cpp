// Capture of the foreground window, of the desktop and of an area the user
// drags, each after the delay of the capture settings (a second unless
// changed), so the user can bring the wanted window forward.
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <utility>

#include "app_texts.h"
#include "bitmap.h"
#include "exceptions.h"
#include "image_control.h"
#include "main_window.h"
#include "portal_backend.h"
#include "scope_exit.h"
#include "screen_layout.h"
#include "user_interface.h"
#include "win_shot.h"

namespace {

using std::chrono::milliseconds;

// How often the window capture looks whether pelko is still in front when
// the delay is 0.
constexpr milliseconds kShortestWindowPoll{50};
// The least wait after pelko hid itself: the windows it covered need that
// long to draw themselves again.
constexpr milliseconds kRedrawAfterHiding{250};

}  // namespace

void TMainWindow::CaptureActiveWindowCommand() {
    // Choosing the command again while it waits changes nothing.
    if (windowCaptureTimer->isActive()) return;
    // Where the desktop lets the user pick the window, nothing tells pelko
    // when it is no longer in front: it steps out of the way instead.
    hiddenForWindowCapture_ = CaptureComponent->DesktopChoosesWindow();
    if (hiddenForWindowCapture_) HideForCapture();
    windowCaptureTimer->start(static_cast<int>(std::max(WindowCaptureRequest().delay, kShortestWindowPoll).count()));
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
    desktopCaptureTimer->start(static_cast<int>(HiddenCaptureDelay().count()));
}

void TMainWindow::DesktopCaptureTimerFired() {
    desktopCaptureTimer->stop();
    CaptureComponent->BeginCapture(DesktopCaptureRequest(), CaptureDelivery(true));
}

void TMainWindow::CaptureAreaCommand() {
    if (areaCaptureTimer->isActive()) return;
    HideForCapture();
    areaCaptureTimer->start(static_cast<int>(HiddenCaptureDelay().count()));
}

void TMainWindow::AreaCaptureTimerFired() {
    areaCaptureTimer->stop();
    CaptureComponent->BeginCapture(AreaCaptureRequest(), CaptureDelivery(true, true));
}

void TMainWindow::CaptureSettingsCommand() {
    Guarded([&] {
        TCaptureSettings edited = captureSettings;
        if (!ui_.EditCaptureSettings(edited, CaptureComponent->DesktopChoosesWindow())) return;
        captureSettings = edited;
        SaveCaptureSettings(captureSettings);
    });
}

TCaptureRequest TMainWindow::WindowCaptureRequest() const {
    TCaptureRequest request{.target = TCaptureTarget::ActiveWindow,
                            .includePointer = captureSettings.includePointer,
                            .delay = captureSettings.Delay()};
    request.readLimits = ReadLimits;
    request.keepDesktopPicture = captureSettings.keepDesktopPictures;
    return request;
}

TCaptureRequest TMainWindow::DesktopCaptureRequest() const {
    TCaptureRequest request{.target = TCaptureTarget::Desktop,
                            .includePointer = captureSettings.includePointer,
                            .delay = captureSettings.Delay(),
                            .screen = captureSettings.desktopScreen};
    request.readLimits = ReadLimits;
    request.keepDesktopPicture = captureSettings.keepDesktopPictures;
    AddScreenLayout(request);
    return request;
}

// Every monitor, for the user to drag the area over.
TCaptureRequest TMainWindow::AreaCaptureRequest() const {
    TCaptureRequest request = DesktopCaptureRequest();
    request.screen = TScreenChoice::All;
    return request;
}

milliseconds TMainWindow::HiddenCaptureDelay() const {
    return std::max<milliseconds>(captureSettings.Delay(), kRedrawAfterHiding);
}

void TMainWindow::HideForCapture() {
    ++hiddenForCaptures_;
    hide();
}

TCaptureDone TMainWindow::CaptureDelivery(bool hidden, bool chooseArea) {
    QThread* const home = QThread::currentThread();
    return [this, home, hidden, chooseArea](TCaptureOutcome outcome) {
        if (QThread::currentThread() == home) return CaptureFinished(std::move(outcome), hidden, chooseArea);
        // From the backend's own thread: the window is this thread's to change.
        QMetaObject::invokeMethod(
            this,
            [this, hidden, chooseArea, outcome = std::move(outcome)]() mutable {
                CaptureFinished(std::move(outcome), hidden, chooseArea);
            },
            Qt::QueuedConnection);
    };
}

void TMainWindow::CaptureFinished(TCaptureOutcome outcome, bool hidden, bool chooseArea) {
    // The window comes back before an error is shown; with two captures under
    // way it stays away until the last has ended.
    Guarded([&] {
        const TScopeExit showAgain([&] {
            if (hidden && --hiddenForCaptures_ == 0) show();
        });
        if (outcome.error) {
            try {
                std::rethrow_exception(outcome.error);
            } catch (const EScreenshotPermissionOff& e) {
                return OfferToAskForScreenshotPermission(e.Message());
            }
        }
        std::optional<TCapturedImage> image = std::move(outcome.image);
        if (chooseArea && image) {
            const std::optional<TRect> area = ui_.SelectArea(*image);
            if (!area) return;  // cancelled: the image stays as it was
            image = CropCapture(*image, *area);
        }
        SetImage(*CapturedBitmap(std::move(image)));
        if (captureSettings.copyAfterCapture && !CurrentBitmap().Empty()) CopyImageCommand();
    });
}

// The desktop refuses for good what the user once denied; the user may have
// it ask again at the next capture.
void TMainWindow::OfferToAskForScreenshotPermission(const std::string& refusal) {
    const std::string question = ErrorReportText(refusal) + "\n" + app_text::AskScreenshotPermissionAgainQuestion;
    std::fprintf(stderr, "pelko: %s\n", question.c_str());
    if (ui_.AskChoice(question, {app_text::YesChoice, app_text::NoChoice}) == 0) Guarded(AskScreenshotPermissionAgain);
}
