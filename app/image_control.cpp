#include "image_control.h"

#include <QPaintEvent>
#include <QPainter>
#include <cmath>
#include <vector>

#include "bitmap.h"

namespace {

// The Qt layout the store's rows already have, or Format_Invalid.
QImage::Format SharedLayout(const TPixelStore& s) {
    if (s.bitCount == 24) return QImage::Format_BGR888;
    if (s.IsPlainBGRX32()) return QImage::Format_RGB32;
    if (s.bitCount == 16 && !s.hasMasks) return QImage::Format_RGB555;
    if (s.bitCount == 16 && s.masks == TColorMasks{0xF800, 0x07E0, 0x001F}) return QImage::Format_RGB16;
    if (s.bitCount == 8 && !s.palette.empty()) return QImage::Format_Indexed8;
    if (s.bitCount == 1 && !s.palette.empty()) return QImage::Format_Mono;
    return QImage::Format_Invalid;
}

QImage ViewOf(const TPixelStore& s, const QRect& area, QImage::Format format) {
    const size_t firstBit = static_cast<size_t>(area.left()) * static_cast<size_t>(s.bitCount);
    const uint8_t* first = s.Row(area.top()) + firstBit / 8;
    QImage image(first, area.width(), area.height(), static_cast<qsizetype>(s.stride), format);
    if (s.bitCount <= 8) {
        QList<QRgb> table;
        for (const TPaletteEntry& e : s.palette)
            table << qRgb(e.red, e.green, e.blue);
        table.resize(qsizetype{1} << s.bitCount, qRgb(0, 0, 0));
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

}  // namespace

QImage BitmapArea(const TBitmap& bitmap, const QRect& area) {
    if (bitmap.Empty() || area.isEmpty()) return {};
    const TPixelStore& s = bitmap.Store();
    const QImage::Format format = SharedLayout(s);
    const bool startsOnAByte = static_cast<int64_t>(area.left()) * s.bitCount % 8 == 0;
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
    picture_.OnChange = [this] { PictureChanged(); };
}

void TImageControl::PictureChanged() {
    FitToImage();
    update();
}

void TImageControl::FitToImage() {
    const TGraphic* graphic = picture_.Graphic();
    // Qt caps a widget's sides (at 16777215); the image's first columns and
    // rows up to that are shown.
    if (graphic && graphic->Width() > 0 && graphic->Height() > 0)
        resize(DeviceIndependentSize(graphic->Width(), graphic->Height(), devicePixelRatioF()));
}

bool TImageControl::event(QEvent* event) {
    // Moved to a screen of another scale factor.
    if (event->type() == QEvent::ScreenChangeInternal) FitToImage();
    return QWidget::event(event);
}

void TImageControl::paintEvent(QPaintEvent* event) {
    auto* bitmap = dynamic_cast<TBitmap*>(picture_.Graphic());
    if (!bitmap || bitmap->Empty()) return;
    // Only the exposed part is drawn, one image pixel on one device pixel
    // (the painter works in device-independent pixels, the image in device
    // pixels), in pieces of a fixed grid.
    const qreal ratio = devicePixelRatioF();
    const QRect exposed = event->rect();
    const QRect pixels = QRectF(QPointF(exposed.topLeft()) * ratio, QSizeF(exposed.size()) * ratio)
                             .toAlignedRect()
                             .intersected(QRect(0, 0, bitmap->Width(), bitmap->Height()));
    if (pixels.isEmpty()) return;
    QPainter painter(this);
    constexpr int side = kImagePieceSide;
    for (int top = pixels.top() / side * side; top <= pixels.bottom(); top += side)
        for (int left = pixels.left() / side * side; left <= pixels.right(); left += side) {
            const QRect piece = QRect(left, top, side, side).intersected(pixels);
            const QImage image = BitmapArea(*bitmap, piece);
            if (!image.isNull())
                painter.drawImage(QRectF(QPointF(piece.topLeft()) / ratio, QSizeF(piece.size()) / ratio), image);
        }
    if (!painted_) {
        painted_ = true;
        emit ImagePainted();
    }
}
