/*
 * Lets the user pick a rectangle of a frozen capture by showing the capture on one full-screen
 * window per screen. TAreaSelection turns presses, moves, releases and arrow keys, all in picture
 * pixels, into an anchor and a moving corner. Every TOverlayWindow forwards its mouse and key
 * events to the one TAreaOverlay, which owns the selection and repaints all windows after each
 * change. TAreaOverlay::Run opens the windows and blocks in a local event loop until Accept or
 * Cancel quits it, then hides them and returns the rectangle or nothing.
 */
#include "area_overlay.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <memory>

#include "app_texts.h"

// ---------------------------------------------------------------- selection

TAreaSelection::TAreaSelection(std::vector<TMonitor> monitors, const TRect& bounds)
    : monitors_(std::move(monitors)), bounds_(bounds) {}

// Only records the press; nothing counts as chosen until MoveTo sees the pointer leave this point,
// so a plain click leaves the previous rectangle in place.
void TAreaSelection::Press(const TPoint& point) {
    pressing_ = true;
    pressed_ = pointer_ = point;
}

// Every move, pressed or not, updates the point the crosshair follows.
void TAreaSelection::MoveTo(const TPoint& point) {
    pointer_ = point;
    if (!pressing_) return;
    // A move that stays on the pressed pixel is not yet a drag. The first move off it fixes the
    // anchor at the press point, and from then on a rectangle counts as chosen: press at (10,10),
    // then move to (12,15), gives anchor (10,10) and corner (12,15).
    if (!dragging_ && point == pressed_) return;
    if (!dragging_) {
        dragging_ = chosen_ = true;
        anchor_ = pressed_;
    }
    corner_ = point;
}

void TAreaSelection::Release() {
    // A square stays one when Shift is let go after the drag.
    if (dragging_ && square_) {
        // The corner becomes the square's corner opposite the anchor, so later Rect calls give the
        // same square even once square_ is false.
        const TRect square = DragRectangle(anchor_, corner_, true, bounds_);
        corner_ = {anchor_.x == square.Left ? square.Right : square.Left,
                   anchor_.y == square.Top ? square.Bottom : square.Top};
    }
    // chosen_ stays set, so the rectangle outlives the drag until the next drag replaces it.
    pressing_ = dragging_ = false;
}

void TAreaSelection::Nudge(int dx, int dy) {
    // Before any drag there is no corner to move. The corner is kept inside the bounds: with Right
    // 1920, a corner x of 1920 and dx 1, it stays at 1920.
    if (!chosen_) return;
    corner_ = {std::clamp(corner_.x + dx, bounds_.Left, bounds_.Right),
               std::clamp(corner_.y + dy, bounds_.Top, bounds_.Bottom)};
}

TRect TAreaSelection::Rect() const {
    // An empty TRect before the first drag, which Accept and paintEvent detect by its width.
    if (!chosen_) return {};
    return ClipToMonitors(DragRectangle(anchor_, corner_, square_, bounds_), monitors_);
}

// ---------------------------------------------------------------- overlay

namespace {

// Outside the rectangle the frozen screen is dimmed by this much black.
constexpr int kDimAlpha = 110;
// The chosen rectangle's frame, one device pixel wide.
const QColor kFrame(255, 255, 255);
// The lines through the pointer, drawn across every window.
const QColor kCrosshair(255, 64, 64);
constexpr int kLabelOffset = 16;  // logical pixels from the pointer to the size label

// TRect holds far edges (ScreenAreas builds Right as Left plus the width), while QRect takes a
// width and a height.
QRect ToQRect(const TRect& r) { return QRect(r.Left, r.Top, r.Width(), r.Height()); }

class TAreaOverlay;

// One monitor's full-screen window: it shows its part of the frozen picture,
// one picture pixel on one device pixel.
class TOverlayWindow : public QWidget {
public:
    TOverlayWindow(TAreaOverlay& overlay, QScreen* screen, const TRect& area);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    // The picture pixel under a point of this window.
    TPoint PicturePoint(const QPointF& point) const;
    // A rectangle of picture pixels in this window's logical coordinates.
    QRectF WindowRect(const TRect& picture) const;

    TAreaOverlay& overlay_;
    TRect area_;  // what this window shows, in picture pixels
};

// Owns the selection, the picture and one window per screen. The windows call back into it, and
// Run's local loop ends only through Accept or Cancel.
class TAreaOverlay {
public:
    explicit TAreaOverlay(const TCapturedImage& frozen);
    std::optional<TRect> Run();

    TAreaSelection& Selection() { return selection_; }
    const QImage& Picture() const { return picture_; }
    // Every window is repainted, since each one draws the rectangle and the crosshair wherever
    // they fall on its part of the picture.
    void Changed() {
        for (const auto& window : windows_)
            window->update();
    }
    void Accept() {
        // A rectangle with no width is ignored, so Enter or a double-click before any drag leaves
        // the overlay open.
        if (selection_.Rect().Width() <= 0) return;
        result_ = selection_.Rect();
        loop_.quit();
    }
    void Cancel() {
        // Ends with no result, even when a rectangle was chosen.
        result_.reset();
        loop_.quit();
    }

private:
    // Where each screen lies in the picture: the monitor of the same name,
    // else the screen's device pixels, placed as the screens lie.
    std::vector<TRect> ScreenAreas(const QList<QScreen*>& screens) const;
    void GrabKeyboard();

    // picture_ is built on this capture's buffer, so the capture has to outlive the overlay.
    const TCapturedImage& frozen_;
    QImage picture_;
    TAreaSelection selection_;
    std::vector<std::unique_ptr<TOverlayWindow>> windows_;
    // Run blocks in this loop; Accept and Cancel quit it.
    QEventLoop loop_;
    std::optional<TRect> result_;
};

TOverlayWindow::TOverlayWindow(TAreaOverlay& overlay, QScreen* screen, const TRect& area)
    : overlay_(overlay), area_(area) {
    setObjectName("areaOverlay");
    // On X11 the windows are placed exactly, past the window manager, and
    // take the keyboard by a grab; a Wayland compositor shows them full
    // screen on their outputs.
    Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    if (QGuiApplication::platformName() == "xcb") flags |= Qt::X11BypassWindowManagerHint;
    setWindowFlags(flags);
    // Each paint covers the whole window with the picture, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Moves without a button still reach mouseMoveEvent, so the crosshair follows the pointer
    // before any press.
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    // Needed for the arrow, Shift, Enter and Esc keys to reach keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
    setScreen(screen);
    setGeometry(screen->geometry());
}

TPoint TOverlayWindow::PicturePoint(const QPointF& point) const {
    // The window's scale and this area's top-left corner are passed, because the event's point is
    // in this window's logical coordinates alone.
    return DevicePixel(point.x(), point.y(), {0, 0}, devicePixelRatioF(), {area_.Left, area_.Top});
}

QRectF TOverlayWindow::WindowRect(const TRect& picture) const {
    const qreal ratio = devicePixelRatioF();
    // The inverse of PicturePoint. With ratio 2 and area left 1920, picture x 2000 lies at (2000 −
    // 1920) / 2 = 40 logical pixels.
    return QRectF((picture.Left - area_.Left) / ratio, (picture.Top - area_.Top) / ratio, picture.Width() / ratio,
                  picture.Height() / ratio);
}

void TOverlayWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // WindowRect(area_) is this window's full logical size, so each picture pixel of the area
    // lands on one device pixel.
    painter.drawImage(WindowRect(area_), overlay_.Picture(), ToQRect(area_));
    const TAreaSelection& selection = overlay_.Selection();
    const TRect chosen = selection.Rect();
    const QRectF inside = WindowRect(chosen);
    // Dimmed around the rectangle, clear inside it.
    QPainterPath dimmed;
    // The window's rectangle plus the chosen one, filled under QPainterPath's default odd-even
    // rule, leaves the inside clear. With nothing chosen, the whole window is dimmed.
    dimmed.addRect(rect());
    if (chosen.Width() > 0) dimmed.addRect(inside);
    painter.fillPath(dimmed, QColor(0, 0, 0, kDimAlpha));

    // One device pixel in logical units (0.5 at a ratio of 2), so the lines stay one physical
    // pixel wide.
    const qreal pixel = 1 / devicePixelRatioF();
    painter.setPen(QPen(kCrosshair, pixel));
    // Only the top-left of a zero-size rectangle is used: the pointer's pixel in this window's
    // coordinates, which lies outside the window when the pointer is on another monitor.
    const QPointF pointer = WindowRect({selection.Pointer().x, selection.Pointer().y, 0, 0}).topLeft();
    painter.drawLine(QPointF(0, pointer.y()), QPointF(width(), pointer.y()));
    painter.drawLine(QPointF(pointer.x(), 0), QPointF(pointer.x(), height()));
    // There is no frame or size label before a drag.
    if (chosen.Width() <= 0) return;
    painter.setPen(QPen(kFrame, pixel));
    painter.drawRect(inside.adjusted(-pixel, -pixel, 0, 0));

    const QString size =
        QString::number(chosen.Width()) + QString::fromUtf8(app_text::SizeSeparator) + QString::number(chosen.Height());
    // The text's bounds, padded by 4 and 2 logical pixels.
    QRectF label = painter.fontMetrics().boundingRect(size).adjusted(-4, -2, 4, 2);
    // On a window 1920 wide, with pointer x 1900 and a label 80 wide, the label starts at 1916 and
    // ends at 1996, past the edge. It is then moved to end at 1884, left of the pointer.
    label.moveTopLeft(pointer + QPointF(kLabelOffset, kLabelOffset));
    // Kept on the window at its right and bottom edges.
    if (label.right() > width()) label.moveRight(pointer.x() - kLabelOffset);
    if (label.bottom() > height()) label.moveBottom(pointer.y() - kLabelOffset);
    painter.fillRect(label, QColor(0, 0, 0, 200));
    painter.setPen(Qt::white);
    painter.drawText(label, Qt::AlignCenter, size);
}

void TOverlayWindow::mousePressEvent(QMouseEvent* event) {
    // A right click cancels at once, even in the middle of a drag.
    if (event->button() == Qt::RightButton) return overlay_.Cancel();
    if (event->button() != Qt::LeftButton) return;
    // Shift is read from the modifiers of every press and move, as well as from the key events.
    overlay_.Selection().SetSquare(event->modifiers() & Qt::ShiftModifier);
    overlay_.Selection().Press(PicturePoint(event->position()));
    overlay_.Changed();
}

void TOverlayWindow::mouseMoveEvent(QMouseEvent* event) {
    // Runs for every move, with or without a button, so the crosshair moves; MoveTo decides
    // whether the drag moves too.
    overlay_.Selection().SetSquare(event->modifiers() & Qt::ShiftModifier);
    overlay_.Selection().MoveTo(PicturePoint(event->position()));
    overlay_.Changed();
}

void TOverlayWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The release point counts as the last move before the drag ends.
    overlay_.Selection().MoveTo(PicturePoint(event->position()));
    overlay_.Selection().Release();
    overlay_.Changed();
}

void TOverlayWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double-click's clicks do not move the pointer, so they keep the rectangle of the earlier
    // drag, which this accepts.
    if (event->button() == Qt::LeftButton) overlay_.Accept();
}

void TOverlayWindow::keyPressEvent(QKeyEvent* event) {
    TAreaSelection& selection = overlay_.Selection();
    switch (event->key()) {
        case Qt::Key_Escape:
            return overlay_.Cancel();
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return overlay_.Accept();
        case Qt::Key_Left:
            selection.Nudge(-1, 0);
            break;
        case Qt::Key_Right:
            selection.Nudge(1, 0);
            break;
        case Qt::Key_Up:
            selection.Nudge(0, -1);
            break;
        case Qt::Key_Down:
            selection.Nudge(0, 1);
            break;
        // Square until Shift is released; Release keeps a square made this way.
        case Qt::Key_Shift:
            selection.SetSquare(true);
            break;
        default:
            // Any other key goes to QWidget and skips the repaint.
            return QWidget::keyPressEvent(event);
    }
    overlay_.Changed();
}

void TOverlayWindow::keyReleaseEvent(QKeyEvent* event) {
    // Only Shift's release matters here.
    if (event->key() != Qt::Key_Shift) return QWidget::keyReleaseEvent(event);
    overlay_.Selection().SetSquare(false);
    overlay_.Changed();
}

// With no monitors reported, the selection gets one unnamed monitor the size of the picture. Each
// row of the capture is width × 4 bytes, so a width of 1920 gives 7680 bytes.
TAreaOverlay::TAreaOverlay(const TCapturedImage& frozen)
    : frozen_(frozen),
      // The capture's rows as they are: blue, green, red and an unused byte
      // are RGB32 on a little-endian machine.
      picture_(frozen.bgrx.data(), frozen.width, frozen.height, static_cast<qsizetype>(frozen.width) * 4,
               QImage::Format_RGB32),
      selection_(frozen.monitors.empty() ? std::vector<TMonitor>{{"", {0, 0, frozen.width, frozen.height}, true}}
                                         : frozen.monitors,
                 {0, 0, frozen.width, frozen.height}) {}

std::vector<TRect> TAreaOverlay::ScreenAreas(const QList<QScreen*>& screens) const {
    std::vector<TRect> areas;
    // A single screen shows the whole picture, whatever the monitors are.
    if (screens.size() == 1) return {{0, 0, frozen_.width, frozen_.height}};
    // Qt keeps a screen's top-left corner in device pixels and scales its size.
    QPoint origin = screens.front()->geometry().topLeft();
    for (QScreen* screen : screens)
        origin =
            QPoint(std::min(origin.x(), screen->geometry().left()), std::min(origin.y(), screen->geometry().top()));
    for (QScreen* screen : screens) {
        // A capture monitor with the screen's name supplies the area as it is.
        const auto named = std::find_if(frozen_.monitors.begin(), frozen_.monitors.end(),
                                        [&](const TMonitor& m) { return m.name == screen->name().toStdString(); });
        if (named != frozen_.monitors.end()) {
            areas.push_back(named->area);
            continue;
        }
        // Otherwise the area is the offset from the origin plus the logical size times the
        // screen's ratio, rounded. A screen at (1920,0), 1280×720 logical at ratio 1.5, gets
        // {1920, 0, 3840, 1080}.
        const QRect g = screen->geometry();
        const qreal ratio = screen->devicePixelRatio();
        const int left = g.left() - origin.x(), top = g.top() - origin.y();
        areas.push_back({left, top, left + static_cast<int>(std::lround(g.width() * ratio)),
                         top + static_cast<int>(std::lround(g.height() * ratio))});
    }
    return areas;
}

void TAreaOverlay::GrabKeyboard() {
    if (QGuiApplication::platformName() != "xcb" || windows_.empty()) return;
    // Past the window manager nothing gives the windows the keyboard; the
    // grab succeeds once the window is on the screen.
    QWindow* window = windows_.front()->windowHandle();
    if (window && window->isExposed() && window->setKeyboardGrabEnabled(true)) return;
    // Retried every 20 ms until the window is exposed and the grab succeeds. The timer is tied to
    // the first window, so no retry runs once that window is destroyed.
    QTimer::singleShot(20, windows_.front().get(), [this] { GrabKeyboard(); });
}

std::optional<TRect> TAreaOverlay::Run() {
    const QList<QScreen*> screens = QGuiApplication::screens();
    const std::vector<TRect> areas = ScreenAreas(screens);
    // ScreenAreas gives one area per screen, so areas[i] belongs to screens[i].
    for (int i = 0; i < screens.size(); ++i)
        windows_.push_back(std::make_unique<TOverlayWindow>(*this, screens[i], areas[static_cast<size_t>(i)]));
    for (const auto& window : windows_) {
        // On X11, show keeps the exact geometry set in the window's constructor; elsewhere
        // showFullScreen leaves the placement on its output to the compositor.
        if (QGuiApplication::platformName() == "xcb")
            window->show();
        else
            window->showFullScreen();
    }
    // The first screen's window takes the keyboard focus; SelectAreaOnScreens makes sure there is
    // at least one screen.
    windows_.front()->activateWindow();
    windows_.front()->setFocus();
    GrabKeyboard();
    // Returns once Accept or Cancel quits the loop; until then, events keep reaching the windows.
    loop_.exec();
    for (const auto& window : windows_)
        window->hide();
    // Empty unless Accept stored a rectangle.
    return result_;
}

}  // namespace

std::optional<TRect> SelectAreaOnScreens(const TCapturedImage& frozen) {
    // Nothing is shown for an empty capture or when there are no screens, since Run needs at least
    // one window.
    if (frozen.width <= 0 || frozen.height <= 0 || QGuiApplication::screens().isEmpty()) return std::nullopt;
    TAreaOverlay overlay(frozen);
    return overlay.Run();
}
