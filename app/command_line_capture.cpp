#include "command_line_capture.h"

#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QProcess>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "application_setup.h"
#include "area_overlay.h"
#include "bitmap.h"
#include "copied_image.h"
#include "exceptions.h"
#include "formats.h"
#include "main_window.h"
#include "qt_user_interface.h"
#include "screen_layout.h"
#include "win_shot.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kNothingToCapture = "取り込むウインドウがありません";
constexpr const char* kAreaCancelled = "範囲指定はキャンセルされました";
constexpr const char* kClipboardHandOverFailed = "クリップボードに置けません。wl-copy が失敗しました";
constexpr const char* kNoClipboardFocus = "クリップボードに置けません。デスクトップがウインドウに入力を渡しません";
// Once a program has taken the picture, pelko stays this long for more
// requests (and for a large picture still being handed over) before ending.
constexpr auto kClipboardQuiet = 1000ms;
// How long a Wayland desktop may take to give the small window the keyboard,
// which a program must have to set the clipboard there.
constexpr auto kFocusPatience = 5000ms;

// What the window's saves write: JPEG as "画質優先" (quality 100), PNG as
// "表示速度優先" (the fastest level), which a shortcut's capture wants.
constexpr TSaveSettings kWindowSaveSettings{.jpegQuality = 100, .pngLevel = 2};

int Failed(const std::string& message) {
    std::fprintf(stderr, "pelko: %s\n", message.c_str());
    return 1;
}

// Qt is needed to drag an area, for the clipboard and the window, and on
// Wayland to learn how the outputs lie, for any one monitor.
bool NeedsToolkit(const TCommandLine& line) {
    if (line.what == TCaptureWhat::Area) return true;
    if (line.output == TCaptureOutput::Clipboard || line.output == TCaptureOutput::Window) return true;
    return WaylandSession() && line.what != TCaptureWhat::Window && line.what != TCaptureWhat::All;
}

void WriteToStandardOutput(const std::vector<uint8_t>& bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw EOSError(std::string("standard output: ") + std::strerror(errno));
        written += static_cast<size_t>(n);
    }
}

// The picture on the clipboard, telling each time a program takes it.
class TClipboardOffer : public TCopiedImage {
public:
    TClipboardOffer(const TBitmap& image, std::function<void()> taken)
        : TCopiedImage(image), taken_(std::move(taken)) {}

protected:
    QVariant retrieveData(const QString& type, QMetaType preferredType) const override {
        QVariant data = TCopiedImage::retrieveData(type, preferredType);
        taken_();
        return data;
    }

private:
    std::function<void()> taken_;
};

// Where a program sets the clipboard only while it has the keyboard
// (Wayland), a small window of pelko's takes it first.
bool TakeKeyboardForClipboard(std::unique_ptr<QWidget>& window) {
    if (QGuiApplication::platformName().startsWith("xcb")) return true;
    window = std::make_unique<QWidget>();
    window->setWindowTitle("PELKO");
    window->resize(1, 1);
    window->show();
    QEventLoop wait;
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &wait, &QEventLoop::quit);
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, &wait, [&](QWindow* focused) {
        if (focused) wait.quit();
    });
    giveUp.start(kFocusPatience);
    if (!QGuiApplication::focusWindow()) wait.exec();
    return QGuiApplication::focusWindow() != nullptr;
}

// A Wayland desktop gives the clipboard only to a program that has just had
// input: wlroots takes the serial of a key press or a click, which a capture
// from a shortcut never has (Qt sends 0 and the desktop ignores it). wl-copy
// sets it through the data-control protocol where the desktop has one
// (wlroots, KWin) and through a surface of its own elsewhere, so pelko hands
// it the PNG and ends when it ends: once a paster has taken the picture, or
// something else was copied. Nothing when there is no wl-copy to start.
std::optional<int> OfferThroughWlCopy(const TBitmap& image) {
    if (QGuiApplication::platformName().startsWith("xcb")) return std::nullopt;
    QProcess copy;
    copy.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    copy.start("wl-copy", {"--foreground", "--paste-once", "--type", "image/png"});
    if (!copy.waitForStarted()) return std::nullopt;
    const std::vector<uint8_t> png = EncodeImage(image, TImageFormat::Png, kWindowSaveSettings);
    copy.write(reinterpret_cast<const char*>(png.data()), static_cast<qint64>(png.size()));
    copy.closeWriteChannel();
    copy.waitForFinished(-1);
    if (copy.exitStatus() != QProcess::NormalExit || copy.exitCode() != 0) return Failed(kClipboardHandOverFailed);
    return 0;
}

int OfferOnClipboard(QApplication& application, const TBitmap& image) {
    if (const std::optional<int> status = OfferThroughWlCopy(image)) return *status;
    std::unique_ptr<QWidget> focusWindow;
    if (!TakeKeyboardForClipboard(focusWindow)) return Failed(kNoClipboardFocus);
    QTimer quiet;
    quiet.setSingleShot(true);
    QObject::connect(&quiet, &QTimer::timeout, &application, &QCoreApplication::quit);
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setMimeData(new TClipboardOffer(image, [&quiet] { quiet.start(kClipboardQuiet); }));
    if (focusWindow) focusWindow->hide();
    // Another program owns it now: a clipboard manager that took the
    // picture, or whatever was copied after it.
    QObject::connect(clipboard, &QClipboard::changed, &application, [&](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard && !clipboard->ownsClipboard()) application.quit();
    });
    application.exec();
    return 0;
}

int ShowInWindow(QApplication& application, const TBitmap& image, const TReadLimits& limits) {
    TQtUserInterface ui;
    TMainWindow form(ui);
    form.ReadLimits = limits;
    ui.SetOwner(&form);
    form.PrepareToShow();
    form.FormCreate({});
    form.SetImage(image);
    form.show();
    return application.exec();
}

// Takes the capture; throws with the reason when there is none.
TCapturedImage Capture(const TCommandLine& line, const TReadLimits& limits, bool toolkit) {
    TCaptureRequest request = CaptureRequestFor(line);
    request.readLimits = limits;
    if (toolkit) AddScreenLayout(request);
    std::this_thread::sleep_for(request.delay);
    TWinShot shot;
    std::optional<TCapturedImage> image = shot.Capture(request);
    if (!image) throw EOSError(kNothingToCapture);
    if (line.what == TCaptureWhat::Area) {
        const std::optional<TRect> area = SelectAreaOnScreens(*image);
        if (!area) throw EOSError(kAreaCancelled);
        return CropCapture(*image, *area);
    }
    return std::move(*image);
}

}  // namespace

int RunCommandLineCapture(const TCommandLine& line, const TReadLimits& limits, int& argc, char** argv) {
    std::unique_ptr<QApplication> application;
    const bool toolkit = NeedsToolkit(line);
    try {
        if (toolkit) {
            application = StartApplication(argc, argv);
            SetUpApplication(*application);
        }
        const std::unique_ptr<TBitmap> image = CapturedBitmap(Capture(line, limits, toolkit));
        switch (line.output) {
            case TCaptureOutput::File:
                SaveImage(*image, line.file, FormatOfPath(line.file), kWindowSaveSettings);
                return 0;
            case TCaptureOutput::StandardOutput:
                WriteToStandardOutput(EncodeImage(*image, TImageFormat::Png, kWindowSaveSettings));
                return 0;
            case TCaptureOutput::Clipboard:
                return OfferOnClipboard(*application, *image);
            case TCaptureOutput::Window:
                return ShowInWindow(*application, *image, limits);
        }
    } catch (const std::exception& e) {
        return Failed(DescribeError(e).Message);
    }
    return 1;
}
