#include "image_control.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "bitmap.h"
#include "zoom.h"

namespace {

// The Qt layout the store's rows already have, or Format_Invalid.
QImage::Format SharedLayout(const TPixelStore& s) {
    if (s.BitCount() == 24) return QImage::Format_BGR888;
    if (s.IsPlainBGRX32()) return QImage::Format_RGB32;
    if (s.BitCount() == 16 && !s.HasMasks()) return QImage::Format_RGB555;
    if (s.BitCount() == 16 && s.Masks() == TColorMasks{0xF800, 0x07E0, 0x001F}) return QImage::Format_RGB16;
    if (s.BitCount() == 8 && !s.Palette().empty()) return QImage::Format_Indexed8;
    if (s.BitCount() == 1 && !s.Palette().empty()) return QImage::Format_Mono;
    return QImage::Format_Invalid;
}

QImage ViewOf(const TPixelStore& s, const QRect& area, QImage::Format format) {
    const size_t firstBit = static_cast<size_t>(area.left()) * static_cast<size_t>(s.BitCount());
    const uint8_t* first = s.Row(area.top()) + firstBit / 8;
    QImage image(first, area.width(), area.height(), static_cast<qsizetype>(s.Stride()), format);
    if (s.BitCount() <= 8) {
        QList<QRgb> table;
        for (const TPaletteEntry& e : s.Palette())
            table << qRgb(e.red, e.green, e.blue);
        table.resize(qsizetype{1} << s.BitCount(), qRgb(0, 0, 0));
        image.setColorTable(table);
    }
    return image;
}

// Our 32-bit rows leave the fourth byte unused (0), where Qt's 32-bit RGB
// layout takes it for an opaque alpha; a compositor that blends windows
// (Wayland) would let the desktop show through. Such areas are drawn from a
// copy, as are layouts Qt has no match for.
QImage CopyOf(const TPixelStore& s, const QRect& area) {
    QImage image(area.size(), QImage::Format_RGB32);
    if (image.isNull()) return image;
    std::vector<TColor> row(static_cast<size_t>(area.width()));
    for (int y = 0; y < area.height(); ++y) {
        ReadRowColours(s, area.top() + y, area.left(), area.width(), row.data());
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (const TColor c : row)
            *out++ = qRgb(GetRValue(c), GetGValue(c), GetBValue(c));
    }
    return image;
}

// The selection's handles: squares of this side, taken within this reach
// (in the control's own pixels).
constexpr qreal kHandleSide = 7;
constexpr qreal kHandleReach = 5;

Qt::CursorShape CursorOver(TSelectionHandle handle) {
    switch (handle) {
        case TSelectionHandle::Left:
        case TSelectionHandle::Right:
            return Qt::SizeHorCursor;
        case TSelectionHandle::Top:
        case TSelectionHandle::Bottom:
            return Qt::SizeVerCursor;
        case TSelectionHandle::TopLeft:
        case TSelectionHandle::BottomRight:
            return Qt::SizeFDiagCursor;
        case TSelectionHandle::TopRight:
        case TSelectionHandle::BottomLeft:
            return Qt::SizeBDiagCursor;
        case TSelectionHandle::Move:
            return Qt::SizeAllCursor;
        case TSelectionHandle::None:
            break;
    }
    return Qt::CrossCursor;
}

// The pieces of the fixed grid that `area` touches, each cut to `area`.
template <typename Draw>
void ForEachPiece(const QRect& area, Draw draw) {
    constexpr int side = kImagePieceSide;
    for (int top = area.top() / side * side; top <= area.bottom(); top += side)
        for (int left = area.left() / side * side; left <= area.right(); left += side)
            draw(QRect(left, top, side, side).intersected(area));
}

QImage Opaque32(QImage image) {
    return image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
}

}  // namespace

QImage BitmapArea(const TBitmap& bitmap, const QRect& area) {
    if (bitmap.Empty() || area.isEmpty()) return {};
    const TPixelStore& s = bitmap.Store();
    const QImage::Format format = SharedLayout(s);
    const bool startsOnAByte = static_cast<int64_t>(area.left()) * s.BitCount() % 8 == 0;
    if (format != QImage::Format_Invalid && format != QImage::Format_RGB32 && startsOnAByte)
        return ViewOf(s, area, format);
    return CopyOf(s, area);
}

QSize DeviceIndependentSize(int width, int height, qreal devicePixelRatio) {
    if (devicePixelRatio <= 1) return {width, height};
    return {static_cast<int>(std::ceil(width / devicePixelRatio)),
            static_cast<int>(std::ceil(height / devicePixelRatio))};
}

TImageControl::TImageControl(QWidget* parent) : QWidget(parent) {
    setObjectName("imageView");
    setGeometry(0, 0, 300, 200);
    setMouseTracking(true);
    picture_.OnChange = [this] { PictureChanged(); };
}

QSize TImageControl::ImageSize() const {
    const TGraphic* graphic = picture_.Graphic();
    return graphic ? QSize(graphic->Width(), graphic->Height()) : QSize();
}

void TImageControl::PictureChanged() {
    reductions_.Clear();
    if (ImageSize() != imageSize_) {
        imageSize_ = ImageSize();
        drag_.reset();
        ClearSelection();
    }
    FitToImage();
    update();
}

void TImageControl::SetZoom(double zoom) {
    zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    if (zoom == zoom_) return;
    zoom_ = zoom;
    FitToImage();
    update();
}

void TImageControl::FitToImage() {
    const QSize image = ImageSize();
    // Qt caps a widget's sides (at 16777215); the image's first columns and
    // rows up to that are shown.
    if (image.width() > 0 && image.height() > 0)
        resize(DeviceIndependentSize(ZoomedSide(image.width(), zoom_), ZoomedSide(image.height(), zoom_),
                                     devicePixelRatioF()));
}

bool TImageControl::event(QEvent* event) {
    // Moved to a screen of another scale factor.
    if (event->type() == QEvent::ScreenChangeInternal) FitToImage();
    return QWidget::event(event);
}

// ---------------------------------------------------------------- drawing

void TImageControl::paintEvent(QPaintEvent* event) {
    auto* bitmap = dynamic_cast<TBitmap*>(picture_.Graphic());
    if (!bitmap || bitmap->Empty()) return;
    // Only the exposed part is drawn, in device pixels (the painter works in
    // device-independent pixels), in pieces of a fixed grid.
    const qreal ratio = devicePixelRatioF();
    const QRect exposed = event->rect();
    const QRect shown(0, 0, ZoomedSide(bitmap->Width(), zoom_), ZoomedSide(bitmap->Height(), zoom_));
    const QRect pixels =
        QRectF(QPointF(exposed.topLeft()) * ratio, QSizeF(exposed.size()) * ratio).toAlignedRect().intersected(shown);
    if (pixels.isEmpty()) return;
    QPainter painter(this);
    if (zoom_ == 1) {
        DrawActualSize(painter, *bitmap, pixels);
    } else {
        painter.save();
        painter.scale(1 / ratio, 1 / ratio);
        if (zoom_ > 1)
            DrawEnlarged(painter, *bitmap, pixels);
        else
            DrawReduced(painter, *bitmap, pixels);
        painter.restore();
    }
    DrawSelection(painter);
    if (!painted_) {
        painted_ = true;
        emit ImagePainted();
    }
}

// One image pixel on one device pixel.
void TImageControl::DrawActualSize(QPainter& painter, const TBitmap& bitmap, const QRect& pixels) {
    const qreal ratio = devicePixelRatioF();
    ForEachPiece(pixels, [&](const QRect& piece) {
        const QImage image = BitmapArea(bitmap, piece);
        if (!image.isNull())
            painter.drawImage(QRectF(QPointF(piece.topLeft()) / ratio, QSizeF(piece.size()) / ratio), image);
    });
}

// Each device pixel shows the image pixel its centre lies on, so every
// image pixel is a block and whole-number zooms give blocks of one size.
// The blocks are made here rather than by the painter, whose scaling rounds
// its own way at the pieces' edges.
void TImageControl::DrawEnlarged(QPainter& painter, const TBitmap& bitmap, const QRect& pixels) {
    const double zoom = zoom_;
    const auto imagePixel = [zoom](int device) { return static_cast<int>(std::floor((device + 0.5) / zoom)); };
    const auto firstDevicePixel = [zoom](int image) { return static_cast<int>(std::ceil(image * zoom - 0.5)); };
    const QRect area = QRect(QPoint(imagePixel(pixels.left()), imagePixel(pixels.top())),
                             QPoint(imagePixel(pixels.right()), imagePixel(pixels.bottom())))
                           .intersected(QRect(0, 0, bitmap.Width(), bitmap.Height()));
    ForEachPiece(area, [&](const QRect& piece) {
        const QRect target =
            QRect(QPoint(firstDevicePixel(piece.left()), firstDevicePixel(piece.top())),
                  QPoint(firstDevicePixel(piece.right() + 1) - 1, firstDevicePixel(piece.bottom() + 1) - 1))
                .intersected(pixels);
        if (target.isEmpty()) return;
        const QImage from = Opaque32(BitmapArea(bitmap, piece));
        QImage blocks(target.size(), QImage::Format_RGB32);
        if (from.isNull() || blocks.isNull()) return;
        std::vector<int> columns(static_cast<size_t>(target.width()));
        for (int i = 0; i < target.width(); ++i)
            columns[static_cast<size_t>(i)] =
                std::clamp(imagePixel(target.left() + i) - piece.left(), 0, piece.width() - 1);
        int previous = -1;
        for (int y = 0; y < target.height(); ++y) {
            auto* out = reinterpret_cast<QRgb*>(blocks.scanLine(y));
            const int row = std::clamp(imagePixel(target.top() + y) - piece.top(), 0, piece.height() - 1);
            if (row == previous) {
                std::memcpy(out, blocks.constScanLine(y - 1), static_cast<size_t>(target.width()) * sizeof(QRgb));
                continue;
            }
            const auto* in = reinterpret_cast<const QRgb*>(from.constScanLine(row));
            for (int i = 0; i < target.width(); ++i)
                out[i] = in[columns[static_cast<size_t>(i)]];
            previous = row;
        }
        painter.drawImage(target.topLeft(), blocks);
    });
}

// From the halved copy at or just above the zoom, which the painter then
// scales smoothly by at most half again (or not at all at 1/2, 1/4, 1/8).
void TImageControl::DrawReduced(QPainter& painter, const TBitmap& bitmap, const QRect& pixels) {
    int level = 0;
    while (level < kReductionLevels && zoom_ * (2 << level) <= 1 + 1e-9)
        ++level;
    const double scale = zoom_ * (1 << level);
    const bool exact = std::abs(scale - 1) < 1e-9;
    const QSize size = TImageReductions::LevelSize(QSize(bitmap.Width(), bitmap.Height()), level);
    const QRect area = QRect(QPoint(static_cast<int>(std::floor(pixels.left() / scale)),
                                    static_cast<int>(std::floor(pixels.top() / scale))),
                             QPoint(static_cast<int>(std::ceil((pixels.right() + 1) / scale)),
                                    static_cast<int>(std::ceil((pixels.bottom() + 1) / scale))))
                           .intersected(QRect(QPoint(), size));
    if (!exact) {
        painter.scale(scale, scale);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
    }
    ForEachPiece(area, [&](const QRect& part) {
        if (level == 0) {
            const QImage piece = Opaque32(BitmapArea(bitmap, part));
            if (!piece.isNull()) painter.drawImage(part.topLeft(), piece);
            return;
        }
        const int column = part.left() / kImagePieceSide, row = part.top() / kImagePieceSide;
        const QImage& piece = reductions_.Piece(bitmap, level, column, row);
        if (!piece.isNull())
            painter.drawImage(part.topLeft(), piece,
                              part.translated(-column * kImagePieceSide, -row * kImagePieceSide));
    });
}

QRectF TImageControl::ShownSelection() const {
    const qreal scale = zoom_ / devicePixelRatioF();
    return QRectF(QPointF(selection_.topLeft()) * scale, QSizeF(selection_.size()) * scale);
}

void TImageControl::DrawSelection(QPainter& painter) {
    if (selection_.isEmpty()) return;
    const QRectF shown = ShownSelection();
    const QRectF outline = shown.adjusted(0, 0, -1, -1);
    painter.setPen(QPen(Qt::white, 0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(outline);
    painter.setPen(QPen(Qt::black, 0, Qt::DashLine));
    painter.drawRect(outline);
    painter.setPen(QPen(Qt::black, 0));
    painter.setBrush(Qt::white);
    const qreal xs[] = {shown.left(), shown.center().x(), shown.right()};
    const qreal ys[] = {shown.top(), shown.center().y(), shown.bottom()};
    for (const qreal y : ys)
        for (const qreal x : xs)
            if (x != xs[1] || y != ys[1])
                painter.drawRect(QRectF(x - kHandleSide / 2, y - kHandleSide / 2, kHandleSide - 1, kHandleSide - 1));
}

// ---------------------------------------------------------------- selection

void TImageControl::SetSelection(const QRect& selection) {
    QRect kept = selection.intersected(QRect(QPoint(), ImageSize()));
    if (kept.isEmpty()) kept = QRect();
    if (kept == selection_) return;
    selection_ = kept;
    update();
    emit SelectionChanged(selection_);
}

QPoint TImageControl::GridPointAt(QPointF position) const {
    return GridPoint(position * devicePixelRatioF(), zoom_, ImageSize());
}

void TImageControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || ImageSize().isEmpty()) return QWidget::mousePressEvent(event);
    const QPoint grid = GridPointAt(event->position());
    const TSelectionHandle handle = HandleAt(ShownSelection(), event->position(), kHandleReach);
    drag_ = handle == TSelectionHandle::None ? TSelectionDrag(grid) : TSelectionDrag(selection_, handle, grid);
    // A press outside the selection drops it.
    SetSelection(drag_->At(grid, ImageSize()));
}

void TImageControl::mouseMoveEvent(QMouseEvent* event) {
    if (drag_ && event->buttons() & Qt::LeftButton) {
        SetSelection(drag_->At(GridPointAt(event->position()), ImageSize()));
        return;
    }
    setCursor(CursorOver(HandleAt(ShownSelection(), event->position(), kHandleReach)));
}

void TImageControl::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) drag_.reset();
    QWidget::mouseReleaseEvent(event);
}
