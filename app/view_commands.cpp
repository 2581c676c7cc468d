// The 表示 menu: the zoom of the view, which never changes the image, and
// the option that grows the window to each opened image; and the selection:
// its size in the status bar, the crop to it and the copy of it.
#include <QCoreApplication>
#include <QCursor>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QWheelEvent>
#include <algorithm>
#include <functional>

#include "app_texts.h"
#include "bitmap.h"
#include "crop.h"
#include "image_control.h"
#include "main_window.h"
#include "zoom.h"

namespace {

// Where the option is remembered between runs: the user's settings of the
// application, $XDG_CONFIG_HOME/PELKO/PELKO.conf. Qt would file settings
// without an organisation's name under "Unknown Organization".
constexpr const char* kGrowWindowSetting = "view/growWindowToImage";

QSettings UserSettings() {
    const QString name = QCoreApplication::applicationName();
    return QSettings(name, name);
}

// One notch of an ordinary mouse wheel.
constexpr int kWheelNotch = 120;

// Hands Ctrl+wheel over the view (the image or the grey around it) to
// `zoom` as whole notches, with the pointer's place in the view; other
// wheel turns scroll as usual.
class TZoomWheel : public QObject {
public:
    TZoomWheel(QWidget* view, std::function<void(int notches, QPoint at)> zoom)
        : QObject(view), view_(view), zoom_(std::move(zoom)) {
        view->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != view_ || event->type() != QEvent::Wheel) return false;
        const auto* wheel = static_cast<QWheelEvent*>(event);
        if (!(wheel->modifiers() & Qt::ControlModifier)) return false;
        // A fine-grained wheel or touch pad sends parts of a notch.
        turned_ += wheel->angleDelta().y();
        const int notches = turned_ / kWheelNotch;
        turned_ -= notches * kWheelNotch;
        if (notches != 0) zoom_(notches, wheel->position().toPoint());
        return true;
    }

private:
    QWidget* view_;
    std::function<void(int, QPoint)> zoom_;
    int turned_ = 0;
};

TRect ImageRect(const QRect& area) { return {area.left(), area.top(), area.right() + 1, area.bottom() + 1}; }

}  // namespace

void TMainWindow::BuildViewMenu() {
    QMenu* view = AddSubmenu(nullptr, viewMenuItem, "viewMenu", "表示");
    zoomInItem = AddItem(view, "zoomIn", "拡大", &TMainWindow::ZoomInCommand);
    zoomOutItem = AddItem(view, "zoomOut", "縮小", &TMainWindow::ZoomOutCommand);
    actualSizeItem = AddItem(view, "actualSize", "100%", &TMainWindow::ActualSizeCommand);
    fitToWindowItem = AddItem(view, "fitToWindow", "ウインドウに合わせる", &TMainWindow::FitToWindowCommand);
    AddSeparator(view, viewSeparator, "viewSeparator");
    growWindowItem = AddItem(view, "growWindowToImage", "開いた画像に合わせてウインドウを広げる", nullptr);
    growWindowItem->setCheckable(true);
    growWindowItem->setChecked(UserSettings().value(kGrowWindowSetting, false).toBool());
    connect(growWindowItem, &QAction::toggled, this,
            [](bool checked) { UserSettings().setValue(kGrowWindowSetting, checked); });

    new TZoomWheel(scroller_->viewport(),
                   [this](int notches, QPoint at) { ZoomAround(ZoomBySteps(imageView->Zoom(), notches), at); });
    // Shown only while there is a selection, so the window looks as
    // designed otherwise.
    selectionStatus_ = new QLabel;
    selectionStatus_->setObjectName("selectionStatus");
    statusBar()->setObjectName("statusBar");
    statusBar()->addWidget(selectionStatus_);
    statusBar()->hide();
    connect(imageView, &TImageControl::SelectionChanged, this, [this](const QRect& area) { ShowSelection(area); });
    ShowSelection({});
    UpdateZoomItems();
}

// ---------------------------------------------------------------- zoom

QPoint TMainWindow::ZoomAnchor() const {
    // The pointer when it is over the view, else the view's middle.
    const QWidget* view = scroller_->viewport();
    const QPoint pointer = view->mapFromGlobal(QCursor::pos());
    return view->rect().contains(pointer) ? pointer : view->rect().center();
}

void TMainWindow::ZoomAround(double zoom, QPoint anchor) {
    const double from = imageView->Zoom();
    imageView->SetZoom(zoom);
    const double to = imageView->Zoom();
    UpdateZoomItems();
    if (to == from) return;
    for (auto [bar, at] : {std::pair{scroller_->horizontalScrollBar(), anchor.x()},
                           std::pair{scroller_->verticalScrollBar(), anchor.y()}})
        bar->setValue(AnchoredScroll(bar->value(), at, from, to));
}

void TMainWindow::UpdateZoomItems() {
    zoomInItem->setEnabled(imageView->Zoom() < kMaxZoom);
    zoomOutItem->setEnabled(imageView->Zoom() > kMinZoom);
}

void TMainWindow::ZoomInCommand() { ZoomAround(ZoomIn(imageView->Zoom()), ZoomAnchor()); }
void TMainWindow::ZoomOutCommand() { ZoomAround(ZoomOut(imageView->Zoom()), ZoomAnchor()); }
void TMainWindow::ActualSizeCommand() { ZoomAround(1, ZoomAnchor()); }

void TMainWindow::FitToWindowCommand() {
    const TBitmap& image = CurrentBitmap();
    if (image.Empty()) return;
    // The whole view, as it is without scroll bars.
    const qreal ratio = imageView->devicePixelRatioF();
    const QSize view = scroller_->contentsRect().size() * ratio;
    ZoomAround(FitZoom(QSize(image.Width(), image.Height()), view), QPoint());
}

// ---------------------------------------------------------------- window size

void TMainWindow::GrowToFitImage() {
    if (!growWindowItem->isChecked() || !sized_ || CurrentBitmap().Empty()) return;
    const QScreen* display = screen();
    if (!display) return;
    const QRect available = display->availableGeometry();
    const QSize frame = frameGeometry().size() - geometry().size();
    const QSize largest = available.size() - frame;
    // The window around the view, and the view as large as the image.
    QSize wanted = size() - scroller_->size() + imageView->size();
    // Where the image stays larger than the screen, a scroll bar takes room
    // from the other side.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroller_);
    if (wanted.width() > largest.width()) wanted.rheight() += bar;
    if (wanted.height() > largest.height()) wanted.rwidth() += bar;
    const QSize grown = wanted.boundedTo(largest).expandedTo(size());
    if (grown == size()) return;
    resize(grown);
    // Kept on the screen, frame and all.
    const QRect outer(frameGeometry().topLeft(), grown + frame);
    move(pos() -
         QPoint(std::max(0, outer.right() - available.right()), std::max(0, outer.bottom() - available.bottom())));
}

// ---------------------------------------------------------------- selection

void TMainWindow::ShowSelection(const QRect& area) {
    cropItem->setEnabled(!area.isEmpty());
    if (area.isEmpty()) {
        statusBar()->hide();
        return;
    }
    selectionStatus_->setText(QString::fromUtf8(app_text::SelectionStatus)
                                  .arg(area.width())
                                  .arg(area.height())
                                  .arg(area.left())
                                  .arg(area.top()));
    statusBar()->show();
}

void TMainWindow::CropToSelection(TBitmap& image) {
    const QRect area = imageView->Selection();
    if (!area.isEmpty()) CropTo(image, ImageRect(area));
}

void TMainWindow::CropCommand() {
    Guarded([&] {
        if (imageView->Selection().isEmpty()) return;
        EditImage([&](TBitmap& image) { CropToSelection(image); });
    });
}
