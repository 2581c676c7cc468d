#include "svg_graphic.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>

#include "app_texts.h"
#include "bitmap.h"
#include "canvas.h"
#include "exceptions.h"
#include "pixel_limit.h"
#include "stream.h"

namespace {

// Largest piece rendered at once, in pixels (16 MiB of ARGB).
constexpr int64_t kPiecePixels = int64_t{1} << 22;

// A picture's size is what a few bytes of it say, as with image files: one
// beyond the limits of the read is refused before it is drawn anywhere.
void CheckPicture(const QSvgRenderer& renderer, const TReadLimits& limits) {
    if (!renderer.isValid()) throw EInvalidGraphic(app_text::UnsupportedClipboardData);
    const QSize size = renderer.defaultSize();
    if (!limits.Allows(size.width(), size.height())) throw EOutOfResources(msg::OutOfResources);
}

}  // namespace

TSvgGraphic::TSvgGraphic(const QByteArray& data, const TReadLimits& limits)
    : data_(data), renderer_(std::make_unique<QSvgRenderer>(data)) {
    ReadLimits = limits;
    CheckPicture(*renderer_, limits);
}

TSvgGraphic::~TSvgGraphic() = default;

int TSvgGraphic::Width() const { return renderer_->defaultSize().width(); }
int TSvgGraphic::Height() const { return renderer_->defaultSize().height(); }

void TSvgGraphic::Draw(TCanvas& canvas, const TRect& rect) {
    TBitmap& target = canvas.Bitmap();
    if (Empty() || target.Empty() || rect.Width() <= 0 || rect.Height() <= 0) return;
    TPixelStore& store = target.MutableStore();
    const int64_t x0 = std::max(rect.Left, 0), x1 = std::min(rect.Right, store.width);
    const int64_t y0 = std::max(rect.Top, 0), y1 = std::min(rect.Bottom, store.height);
    if (x0 >= x1 || y0 >= y1) return;
    // Rendered piece by piece: a picture may be far larger than one QImage can be.
    const int64_t pieceWidth = std::min(x1 - x0, kPiecePixels);
    const int64_t pieceHeight = std::max<int64_t>(1, kPiecePixels / pieceWidth);
    TNearestColour nearest(store.palette);
    std::vector<TColor> row(static_cast<size_t>(pieceWidth));
    for (int64_t top = y0; top < y1; top += pieceHeight)
        for (int64_t left = x0; left < x1; left += pieceWidth) {
            const auto w = static_cast<int>(std::min(pieceWidth, x1 - left));
            const auto h = static_cast<int>(std::min(pieceHeight, y1 - top));
            QImage rendered(w, h, QImage::Format_ARGB32_Premultiplied);
            if (rendered.isNull()) throw EOutOfResources(msg::OutOfResources);
            rendered.fill(Qt::transparent);
            {
                QPainter painter(&rendered);
                painter.translate(static_cast<qreal>(rect.Left - left), static_cast<qreal>(rect.Top - top));
                renderer_->render(&painter, QRectF(0, 0, rect.Width(), rect.Height()));
            }
            for (int y = 0; y < h; ++y) {
                const int storeY = static_cast<int>(top) + y;
                ReadRowColours(store, storeY, static_cast<int>(left), w, row.data());
                const auto* source = reinterpret_cast<const QRgb*>(rendered.constScanLine(y));
                for (int x = 0; x < w; ++x) {
                    const QRgb s = source[x];
                    const int keep = 255 - qAlpha(s);
                    const TColor d = row[x];
                    // Premultiplied source over the destination.
                    row[x] = RGB(static_cast<uint8_t>(qRed(s) + (GetRValue(d) * keep + 127) / 255),
                                 static_cast<uint8_t>(qGreen(s) + (GetGValue(d) * keep + 127) / 255),
                                 static_cast<uint8_t>(qBlue(s) + (GetBValue(d) * keep + 127) / 255));
                }
                WriteRowColours(store, storeY, static_cast<int>(left), w, row.data(), &nearest);
            }
        }
    target.NotifyChanged();
}

void TSvgGraphic::LoadFromStream(TStream& stream) {
    TMemoryStream bytes;
    bytes.LoadFromStream(stream);
    const QByteArray data(reinterpret_cast<const char*>(bytes.Memory()), static_cast<qsizetype>(bytes.Size()));
    auto renderer = std::make_unique<QSvgRenderer>(data);
    CheckPicture(*renderer, ReadLimits);
    data_ = data;
    renderer_ = std::move(renderer);
    Changed();
}

void TSvgGraphic::SaveToStream(TStream& stream) {
    stream.WriteBuffer(data_.constData(), static_cast<size_t>(data_.size()));
}
