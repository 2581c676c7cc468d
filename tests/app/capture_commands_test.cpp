// The two capture commands on the offscreen platform over the made-up screen.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>
#include <QTimer>
#include <thread>

#include "bitmap.h"
#include "exceptions.h"
#include "fake_backend.h"
#include "image_control.h"
#include "main_window.h"
#include "scripted_ui.h"
#include "test_support.h"
#include "win_shot.h"

namespace {

class CaptureCommandTest : public testing::Test {
protected:
    void SetUp() override {
        form = std::make_unique<TMainWindow>(ui, dir.Path() + "/");
        form->FormCreate({});
        auto backend = TFakeCaptureBackend::DefaultScene();
        scene = backend.get();
        form->CaptureComponent = std::make_unique<TWinShot>(std::move(backend));
    }
    std::string Caption() const { return form->windowTitle().toStdString(); }

    TempDir dir;
    TScriptedUI ui;
    std::unique_ptr<TMainWindow> form;
    TFakeCaptureBackend* scene = nullptr;
};

TEST_F(CaptureCommandTest, ActiveWindowWaitsASecondAndIsNotRestartedByASecondClick) {
    form->CaptureActiveWindowCommand();
    EXPECT_TRUE(form->windowCaptureTimer->isActive());
    EXPECT_EQ(form->windowCaptureTimer->interval(), 1000);
    QThread::msleep(300);
    form->CaptureActiveWindowCommand();  // a restart would put the remaining time back to 1000
    // Coarse timers may be off by 5 %; 300 ms gone leaves at most about 750.
    EXPECT_LE(form->windowCaptureTimer->remainingTime(), 900);
}

TEST_F(CaptureCommandTest, TimerCapturesTheForegroundWindowWithItsFrame) {
    form->CaptureActiveWindowCommand();
    form->WindowCaptureTimerFired();
    EXPECT_FALSE(form->windowCaptureTimer->isActive());
    const TBitmap& image = form->CurrentBitmap();
    EXPECT_EQ(image.Width(), 320);
    EXPECT_EQ(image.Height(), 240);
    EXPECT_EQ(image.PixelFormat(), pfDevice);
    EXPECT_EQ(image.Pixels(5, 7), TFakeCaptureBackend::ScreenColour(105, 87));
    EXPECT_EQ(Caption(), "PELKO(Version1.9)");
    EXPECT_EQ(form->imageView->size(), QSize(320, 240));
}

TEST_F(CaptureCommandTest, TimerWaitsWhilePelkoIsTheForegroundWindow) {
    scene->foreground = static_cast<TWindowId>(form->winId());
    scene->windows.push_back({scene->foreground, {0, 0, 50, 50}});
    form->CaptureActiveWindowCommand();
    form->WindowCaptureTimerFired();
    EXPECT_TRUE(form->windowCaptureTimer->isActive());
    EXPECT_TRUE(form->CurrentBitmap().Empty());
    scene->foreground = 2;
    form->WindowCaptureTimerFired();
    EXPECT_FALSE(form->windowCaptureTimer->isActive());
    EXPECT_EQ(form->CurrentBitmap().Width(), 320);
}

TEST_F(CaptureCommandTest, DesktopHidesTheWindowAndShowsItAgain) {
    form->show();
    form->CaptureDesktopCommand();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->desktopCaptureTimer->isActive());
    form->DesktopCaptureTimerFired();
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->desktopCaptureTimer->isActive());
    EXPECT_EQ(form->CurrentBitmap().Width(), 800);
    EXPECT_EQ(form->CurrentBitmap().Height(), 600);
}

TEST_F(CaptureCommandTest, FailedDesktopCaptureShowsTheWindowAndReportsOnce) {
    qputenv("PELKO_CAPTURE_BACKEND", "none");
    form->CaptureComponent = std::make_unique<TWinShot>();
    qunsetenv("PELKO_CAPTURE_BACKEND");
    form->show();
    form->CaptureDesktopCommand();
    form->DesktopCaptureTimerFired();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(ui.errors.size(), 1u);
    EXPECT_TRUE(form->CurrentBitmap().Empty());
}

TEST_F(CaptureCommandTest, AreaIsThePartOfEveryMonitorTheUserDragsOrNothingWhenCancelled) {
    scene->others = {{"RIGHT", {800, 0, 1200, 300}, false}};
    form->show();
    for (const bool cancel : {false, true}) {
        ui.areaAnswers.push_back(cancel ? std::nullopt : std::optional<TRect>(TRect{790, 10, 830, 40}));
        form->CaptureAreaCommand();
        EXPECT_FALSE(form->isVisible());
        EXPECT_TRUE(form->areaCaptureTimer->isActive());
        form->AreaCaptureTimerFired();
        EXPECT_TRUE(form->isVisible()) << cancel;
        ASSERT_EQ(ui.frozenShown.back(), (std::pair{1200, 600})) << "not every monitor";
        // Cancelled, the image chosen before stays.
        const TBitmap& image = form->CurrentBitmap();
        ASSERT_EQ(image.Width(), 40) << cancel;
        ASSERT_EQ(image.Height(), 30) << cancel;
        EXPECT_EQ(image.PixelFormat(), pfDevice);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                ASSERT_EQ(image.Pixels(x, y), TFakeCaptureBackend::ScreenColour(790 + x, 10 + y)) << x << "," << y;
    }
    EXPECT_TRUE(form->History().CanUndo());
    form->UndoCommand();
    EXPECT_TRUE(form->CurrentBitmap().Empty()) << "the cancelled capture made a step";
}

TEST_F(CaptureCommandTest, SettingsChangeTheCapturesAndAreKeptForTheNextStart) {
    ASSERT_EQ(form->captureSettings, TCaptureSettings{}) << "not the designed defaults";
    scene->others = {{"RIGHT", {800, 0, 1200, 300}, false}};
    scene->pointer = TPoint{900, 100};
    scene->cursor = TCursorImage{900, 100, 0, 0, 1, 1, {0xFF0000FF}};  // one blue pixel
    TCaptureSettings changed{.delaySeconds = 3,
                             .includePointer = true,
                             .desktopScreen = TScreenChoice::UnderPointer,
                             .copyAfterCapture = true,
                             .keepDesktopPictures = true};
    ui.settingsAnswers = {std::nullopt, changed};
    form->CaptureSettingsCommand();
    EXPECT_EQ(form->captureSettings, TCaptureSettings{}) << "changed by a cancelled dialog";
    form->CaptureSettingsCommand();
    EXPECT_EQ(form->captureSettings, changed);

    QGuiApplication::clipboard()->setText("replaced by the copy");
    form->CaptureDesktopCommand();
    EXPECT_EQ(form->desktopCaptureTimer->interval(), 3000);
    form->DesktopCaptureTimerFired();
    const TBitmap& image = form->CurrentBitmap();
    ASSERT_EQ(image.Width(), 400) << "not the monitor under the pointer";
    EXPECT_EQ(image.Pixels(100, 100), RGB(0, 0, 255)) << "no pointer";
    EXPECT_EQ(image.Pixels(101, 100), TFakeCaptureBackend::ScreenColour(901, 100));
    EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->hasFormat("image/bmp")) << "not copied";
    form->CaptureActiveWindowCommand();
    EXPECT_EQ(form->windowCaptureTimer->interval(), 3000);
    form->windowCaptureTimer->stop();

    // Read again at the next start.
    TScriptedUI otherUi;
    TMainWindow next(otherUi, dir.Path() + "/");
    next.FormCreate({});
    EXPECT_EQ(next.captureSettings, changed);
    ui.settingsAnswers = {TCaptureSettings{}};
    form->CaptureSettingsCommand();
    TMainWindow third(otherUi, dir.Path() + "/");
    third.FormCreate({});
    EXPECT_EQ(third.captureSettings, TCaptureSettings{});
}

// A desktop that lets the user pick the window, and answers when the test
// says so.
class TPickingDesktop : public TCaptureBackend {
public:
    void Capture(const TCaptureRequest& request, TCaptureDone done) override {
        requests.push_back(request);
        answers.push_back(std::move(done));
    }
    bool IsForeground(TWindowId) override { return false; }
    bool DesktopChoosesWindow() const override { return true; }

    std::vector<TCaptureRequest> requests;
    std::vector<TCaptureDone> answers;
};

// Answers a request from another thread, as the portal does, and lets the
// window take the answer.
void AnswerFromAnotherThread(TCaptureDone& done, TCaptureOutcome outcome) {
    std::thread([&] { done(std::move(outcome)); }).join();
    QCoreApplication::processEvents();
}

TEST_F(CaptureCommandTest, WhereTheDesktopPicksPelkoHidesUntilTheLastCaptureHasEnded) {
    auto backend = std::make_unique<TPickingDesktop>();
    TPickingDesktop& desktop = *backend;
    form->CaptureComponent = std::make_unique<TWinShot>(std::move(backend));
    form->captureSettings.keepDesktopPictures = true;
    form->show();
    form->CaptureActiveWindowCommand();
    EXPECT_FALSE(form->isVisible()) << "nothing would tell when pelko is no longer in front";
    form->WindowCaptureTimerFired();
    EXPECT_FALSE(form->windowCaptureTimer->isActive());
    form->CaptureDesktopCommand();
    form->DesktopCaptureTimerFired();
    ASSERT_EQ(desktop.requests.size(), 2u);
    EXPECT_EQ(desktop.requests[0].target, TCaptureTarget::ActiveWindow);
    EXPECT_EQ(desktop.requests[1].target, TCaptureTarget::Desktop);
    EXPECT_FALSE(desktop.requests[0].includePointer || desktop.requests[1].includePointer);
    EXPECT_TRUE(desktop.requests[0].keepDesktopPicture && desktop.requests[1].keepDesktopPicture);

    TCapturedImage picked{3, 2, TPixelBuffer(std::vector<uint8_t>(24, 0x40))};
    AnswerFromAnotherThread(desktop.answers[0], {std::move(picked), {}});
    EXPECT_EQ(form->CurrentBitmap().Width(), 3);
    EXPECT_FALSE(form->isVisible()) << "shown while the desktop capture still waits";
    AnswerFromAnotherThread(desktop.answers[1], {std::nullopt, std::make_exception_ptr(EOSError("refused"))});
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(ui.errors, std::vector<std::string>{"refused."});
    EXPECT_EQ(form->CurrentBitmap().Width(), 3);
}

}  // namespace
