// Copy and paste through the system clipboard: bitmaps out in the formats
// kept without loss (image/bmp, image/png); in, a bitmap of any format read
// (image/bmp and image/png before image/jpeg) or a vector picture.
#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMimeData>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <exception>

#include "app_texts.h"
#include "bitmap.h"
#include "canvas.h"
#include "clipboard_offer.h"
#include "copied_image.h"
#include "main_window.h"
#include "svg_graphic.h"
#include "user_interface.h"

namespace {

// How often the window looks at a drawing under way, for its progress
// window and its cancel button; the progress counts in hundredths.
constexpr int kProgressIntervalMs = 50;
constexpr int kProgressSteps = 100;

// A vector picture drawn onto white at its natural size, on a thread of its
// own, into a copy of the image that keeps its pixel format; the image
// itself is left alone until the drawing is done.
class TVectorPictureDrawing {
public:
    TVectorPictureDrawing(const QByteArray& data, const TReadLimits& limits, const TBitmap& current)
        : data_(data), limits_(limits) {
        image_.Assign(&current);
    }

    // On the drawing thread.
    void Run() noexcept {
        try {
            TSvgGraphic picture(data_, limits_);
            const int width = picture.Width(), height = picture.Height();
            image_.SetWidth(width);
            image_.SetHeight(height);
            image_.Canvas().Pen.Color = clWhite;
            image_.Canvas().Brush.Color = clWhite;
            image_.Canvas().Rectangle(0, 0, width, height);
            rows_ = height;
            complete_ = picture.Draw(image_.Canvas(), {0, 0, width, height}, [this](int rowsDone) {
                rowsDone_ = rowsDone;
                return !stop_;
            });
        } catch (...) {
            failure_ = std::current_exception();
        }
        ended_ = true;
    }

    // On the window's thread, while the drawing runs: the part drawn, in
    // steps of the progress.
    int StepsDone() const {
        const int rows = rows_;
        return rows > 0 ? static_cast<int>(int64_t{rowsDone_} * kProgressSteps / rows) : 0;
    }
    // Ends the drawing after the band under way.
    void Stop() { stop_ = true; }
    bool Ended() const { return ended_; }

    // Once the drawing thread has ended: the picture drawn, or the failure.
    bool Complete() const { return complete_; }
    const std::exception_ptr& Failure() const { return failure_; }
    const TBitmap& Image() const { return image_; }

private:
    QByteArray data_;
    TReadLimits limits_;
    TBitmap image_;
    std::atomic<int> rows_{0}, rowsDone_{0};
    std::atomic<bool> stop_{false}, ended_{false};
    bool complete_ = false;
    std::exception_ptr failure_;
};

// While a paste draws, the window's menu and drops wait: nothing may change
// the image the drawing will replace.
class TCommandsWait {
public:
    explicit TCommandsWait(QMainWindow& window) : window_(window), acceptedDrops_(window.acceptDrops()) {
        window_.menuBar()->setEnabled(false);
        window_.setAcceptDrops(false);
    }
    ~TCommandsWait() {
        window_.menuBar()->setEnabled(true);
        window_.setAcceptDrops(acceptedDrops_);
    }
    TCommandsWait(const TCommandsWait&) = delete;
    TCommandsWait& operator=(const TCommandsWait&) = delete;

private:
    QMainWindow& window_;
    bool acceptedDrops_;
};

// Runs the drawing on a thread of its own while the window's events go on,
// so it repaints and moves; a progress window with "キャンセル" appears
// when the paste takes long, while the picture is read as well as while it
// is drawn. False when the user cancelled, or the application quit
// meanwhile; a failure of the drawing is thrown here.
bool DrawWhileTheWindowWaits(QMainWindow& window, TUserInterface& ui, TVectorPictureDrawing& drawing) {
    TCommandsWait wait(window);
    const std::unique_ptr<QThread> thread(QThread::create([&drawing] { drawing.Run(); }));
    QEventLoop loop;
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    bool progressShown = false, cancelled = false;
    QTimer progress;
    progress.setInterval(kProgressIntervalMs);
    QObject::connect(&progress, &QTimer::timeout, &progress, [&] {
        if (cancelled) return;
        if (!progressShown) ui.BeginProgress(kProgressSteps);
        progressShown = true;
        if (ui.UpdateProgress(drawing.StepsDone(), app_text::DrawingVectorPicture)) return;
        cancelled = true;
        drawing.Stop();
    });
    thread->start();
    progress.start();
    loop.exec();
    // Left before the drawing ended only when the application quits.
    if (!drawing.Ended()) {
        cancelled = true;
        drawing.Stop();
    }
    thread->wait();
    progress.stop();
    if (progressShown) ui.EndProgress();
    if (drawing.Failure()) std::rethrow_exception(drawing.Failure());
    return drawing.Complete() && !cancelled;
}

}  // namespace

void TMainWindow::CopyImageCommand() {
    Guarded([&] {
        // With a selection, only what it holds.
        TBitmap copied;
        copied.Assign(&CurrentBitmap());
        CropToSelection(copied);
        // Replaces (and so empties) whatever the clipboard held.
        // The image as it is now, even when the desktop takes it a moment later.
        OfferToClipboard(*this, std::make_unique<TCopiedImage>(copied));
    });
}

void TMainWindow::PasteBitmapData(const QByteArray& data, TImageFormat format) {
    ReplaceImage([&](TBitmap& pasted) {
        DecodeImageBytes(pasted, reinterpret_cast<const uint8_t*>(data.constData()), static_cast<size_t>(data.size()),
                         format, ReadLimits);
    });
}

// A failed or cancelled paste leaves the image as it was.
void TMainWindow::PasteVectorPicture(const QByteArray& data) {
    TVectorPictureDrawing drawing(data, ReadLimits, CurrentBitmap());
    if (DrawWhileTheWindowWaits(*this, ui_, drawing)) SetImage(drawing.Image());
}

void TMainWindow::PasteImageCommand() {
    Guarded([&] {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        for (const TImageFormat format : PastedFormats()) {
            const QString type = QString::fromStdString(FormatMimeType(format));
            if (data && data->hasFormat(type)) return PasteBitmapData(data->data(type), format);
        }
        if (data && data->hasFormat("image/svg+xml")) return PasteVectorPicture(data->data("image/svg+xml"));
        ui_.ShowMessage(app_text::UnsupportedClipboardFormat);
    });
}
