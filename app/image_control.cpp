#include "image_control.h"

#include <QPainter>
#include <QPaintEvent>

#include "bitmap.h"

namespace {

QImage Wrap(const TPixelStore& s, QImage::Format format) {
    return QImage(s.bits.data(), s.width, s.height, static_cast<qsizetype>(s.stride), format);
}

}  // namespace

QImage ConvertBitmap(const TBitmap& bitmap) {
    const TPixelStore& s = bitmap.Store();
    QImage image(s.width, s.height, QImage::Format_RGB32);
    std::vector<TColor> row(static_cast<size_t>(s.width));
    for (int y = 0; y < s.height; ++y) {
        ReadRowColours(s, y, row.data());
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < s.width; ++x) out[x] = qRgb(GetRValue(row[x]), GetGValue(row[x]), GetBValue(row[x]));
    }
    return image;
}

QImage WrapBitmap(const TBitmap& bitmap) {
    if (bitmap.Empty()) return {};
    const TPixelStore& s = bitmap.Store();
    if (s.bitCount == 24) return Wrap(s, QImage::Format_BGR888);
    if (s.bitCount == 32 && !s.hasMasks) return Wrap(s, QImage::Format_RGB32);
    if (s.bitCount == 16 && !s.hasMasks) return Wrap(s, QImage::Format_RGB555);
    if (s.bitCount == 16 && s.masks == TColorMasks{0xF800, 0x07E0, 0x001F}) return Wrap(s, QImage::Format_RGB16);
    if ((s.bitCount == 8 || s.bitCount == 1) && !s.palette.empty()) {
        QImage image = Wrap(s, s.bitCount == 8 ? QImage::Format_Indexed8 : QImage::Format_Mono);
        QList<QRgb> table;
        for (const TPaletteEntry& e : s.palette) table << qRgb(e.red, e.green, e.blue);
        while (table.size() < (s.bitCount == 8 ? 256 : 2)) table << qRgb(0, 0, 0);
        image.setColorTable(table);
        return image;
    }
    return {};
}

TImageControl::TImageControl(QWidget* parent) : QWidget(parent) {
    setObjectName("gazou");
    setGeometry(0, 0, 300, 200);
    picture_.OnChange = [this] { PictureChanged(); };
}

void TImageControl::PictureChanged() {
    const TGraphic* graphic = picture_.Graphic();
    if (graphic && graphic->Width() > 0 && graphic->Height() > 0) resize(graphic->Width(), graphic->Height());
    converted_ = QImage();
    update();
}

void TImageControl::paintEvent(QPaintEvent* event) {
    auto* bitmap = dynamic_cast<TBitmap*>(picture_.Graphic());
    if (!bitmap || bitmap->Empty()) return;
    QPainter painter(this);
    const QRect area = event->rect().intersected(QRect(0, 0, bitmap->Width(), bitmap->Height()));
    if (area.isEmpty()) return;
    QImage image = WrapBitmap(*bitmap);
    if (image.isNull()) {
        if (converted_.isNull()) converted_ = ConvertBitmap(*bitmap);
        image = converted_;
    }
    // Only the exposed part is drawn.
    painter.drawImage(area.topLeft(), image, area);
    if (!painted_) {
        painted_ = true;
        emit ImagePainted();
    }
}
