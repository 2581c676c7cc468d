#include "svg_graphic.h"

#include <sys/mman.h>
#include <unistd.h>

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>

#include "app_texts.h"
#include "bitmap.h"
#include "canvas.h"
#include "exceptions.h"
#include "pixel_limit.h"
#include "stream.h"

namespace {

// A band keeps to this much work, a quarter of a second or so, so that a
// stop is heard soon.
constexpr int64_t kBandWork = int64_t{1} << 28;
// Largest band, in pixels: 16 MiB of ARGB, the memory a band takes.
constexpr int64_t kBandPixels = int64_t{1} << 22;
// Largest side of one drawing surface. Bands are cut from one surface by
// clipping, never by shifting the picture onto a surface of the band's
// size: Qt strokes a dashed line only as far as the surface reaches, and
// would start its dashes anew in the next band. Only a picture wider or
// taller than this, beyond Qt's fixed-point coordinates, is shifted onto
// several surfaces.
constexpr int kSurfaceSide = 16384;

// A picture's size is what a few bytes of it say, as with image files: one
// beyond the limits of the read is refused before it is drawn anywhere.
void CheckPicture(const QSvgRenderer& renderer, const TReadLimits& limits) {
    if (!renderer.isValid()) throw EInvalidGraphic(app_text::UnsupportedClipboardData);
    const QSize size = renderer.defaultSize();
    if (!limits.Allows(size.width(), size.height())) throw EOutOfResources(msg::OutOfResources);
}

void CheckWork(int64_t work) {
    if (work > kSvgWorkBudget) throw EOutOfResources(app_text::VectorPictureTooComplex);
}

// An ARGB image of a whole surface whose rows take memory only once drawn
// on: the address space is taken at once, the kernel's zero pages read as
// transparent black, and the rows of a band are given back once blended, so
// a surface of any size takes about one band of memory.
class TSurface {
public:
    TSurface(int width, int height)
        : bytes_(static_cast<size_t>(width) * 4 * static_cast<size_t>(height)),
          memory_(::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)) {
        if (memory_ == MAP_FAILED) throw EOutOfResources(msg::OutOfResources);
        image_ = QImage(static_cast<uchar*>(memory_), width, height, qsizetype{width} * 4,
                        QImage::Format_ARGB32_Premultiplied);
        if (image_.isNull()) {
            ::munmap(memory_, bytes_);
            throw EOutOfResources(msg::OutOfResources);
        }
    }
    ~TSurface() {
        image_ = QImage();
        ::munmap(memory_, bytes_);
    }
    TSurface(const TSurface&) = delete;
    TSurface& operator=(const TSurface&) = delete;

    // Drawn on in place: a copy of the image would detach from the memory.
    QImage& Image() { return image_; }
    // Rows no longer needed become zero pages again. The pages they share
    // with the next band hold only rows not yet drawn, which are zero.
    void GiveBack(int top, int rows) {
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        const size_t stride = static_cast<size_t>(image_.bytesPerLine());
        const size_t begin = static_cast<size_t>(top) * stride / page * page;
        const size_t end = std::min(bytes_, (static_cast<size_t>(top + rows) * stride + page - 1) / page * page);
        ::madvise(static_cast<char*>(memory_) + begin, end - begin, MADV_DONTNEED);
    }

private:
    size_t bytes_;
    void* memory_;
    QImage image_;
};

// Rows of `surface` blended over the store, the surface's top-left corner
// at (left, top) of the store.
void BlendRows(const QImage& surface, int firstRow, int rows, TPixelStore& store, int left, int top) {
    const int width = surface.width();
    TNearestColour nearest(store.Palette());
    std::vector<TColor> row(static_cast<size_t>(width));
    for (int y = firstRow; y < firstRow + rows; ++y) {
        const int storeY = top + y;
        ReadRowColours(store, storeY, left, width, row.data());
        const auto* source = reinterpret_cast<const QRgb*>(surface.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            const QRgb s = source[x];
            const int keep = 255 - qAlpha(s);
            const TColor d = row[x];
            // Premultiplied source over the destination.
            row[x] = RGB(static_cast<uint8_t>(qRed(s) + (GetRValue(d) * keep + 127) / 255),
                         static_cast<uint8_t>(qGreen(s) + (GetGValue(d) * keep + 127) / 255),
                         static_cast<uint8_t>(qBlue(s) + (GetBValue(d) * keep + 127) / 255));
        }
        WriteRowColours(store, storeY, left, width, row.data(), &nearest);
    }
}

}  // namespace

TSvgGraphic::TSvgGraphic(const QByteArray& data, const TReadLimits& limits) {
    ReadLimits = limits;
    Load(data);
}

TSvgGraphic::~TSvgGraphic() = default;

// The work is checked as soon as it is known: a document too large to read
// is refused before Qt SVG reads it, and one too slow to draw before it is
// drawn.
void TSvgGraphic::Load(const QByteArray& data) {
    const QByteArray document = UnpackedSvg(data);
    const int64_t reading = ReadingWork(CountSvgDocument(document));
    CheckWork(reading);
    auto renderer = std::make_unique<QSvgRenderer>(document);
    CheckPicture(*renderer, ReadLimits);
    const TDrawingWork work = MeasureDrawingWork(*renderer, renderer->defaultSize());
    CheckWork(AddWork(reading, work.total));
    data_ = data;
    renderer_ = std::move(renderer);
    work_ = work;
}

int TSvgGraphic::Width() const { return renderer_->defaultSize().width(); }
int TSvgGraphic::Height() const { return renderer_->defaultSize().height(); }

int TSvgGraphic::BandRows(const TRect& rect) const {
    const int height = std::max(rect.Height(), 1);
    const int width = std::clamp(rect.Width(), 1, kSurfaceSide);
    // The work measured at the natural size, scaled to rect. Each band walks
    // the whole tree again: no more bands than at most double the work.
    const double scale =
        static_cast<double>(rect.Width()) * rect.Height() / std::max(1.0, static_cast<double>(Width()) * Height());
    const double covering = static_cast<double>(work_.total - work_.walk) * scale;
    const double walk = std::max<double>(work_.walk, 1);
    const double bands = std::clamp(std::ceil(covering / kBandWork), 1.0, 1 + std::floor(covering / walk));
    const int byWork = static_cast<int>(std::ceil(height / bands));
    const int byMemory = static_cast<int>(std::max<int64_t>(1, kBandPixels / width));
    return std::max(1, std::min(byWork, byMemory));
}

void TSvgGraphic::Draw(TCanvas& canvas, const TRect& rect) { Draw(canvas, rect, TBandDone()); }

bool TSvgGraphic::Draw(TCanvas& canvas, const TRect& rect, const TBandDone& bandDone) {
    return DrawInBands(canvas, rect, BandRows(rect), bandDone);
}

bool TSvgGraphic::DrawInBands(TCanvas& canvas, const TRect& rect, int bandRows, const TBandDone& bandDone) {
    TBitmap& target = canvas.Bitmap();
    if (Empty() || target.Empty() || rect.Width() <= 0 || rect.Height() <= 0) return true;
    TPixelStore& store = target.MutableStore();
    const int x0 = std::max(rect.Left, 0), x1 = std::min(rect.Right, store.Width());
    const int y0 = std::max(rect.Top, 0), y1 = std::min(rect.Bottom, store.Height());
    if (x0 >= x1 || y0 >= y1) return true;
    bandRows = std::max(bandRows, 1);
    int64_t pixelsDone = 0;
    bool going = true;
    for (int top = y0; going && top < y1; top += kSurfaceSide)
        for (int left = x0; going && left < x1; left += kSurfaceSide) {
            TSurface surface(std::min(kSurfaceSide, x1 - left), std::min(kSurfaceSide, y1 - top));
            QImage& image = surface.Image();
            for (int band = 0; going && band < image.height(); band += bandRows) {
                const int rows = std::min(bandRows, image.height() - band);
                {
                    QPainter painter(&image);
                    // One band is the whole surface, drawn without a clip.
                    if (rows < image.height()) painter.setClipRect(0, band, image.width(), rows);
                    painter.translate(static_cast<qreal>(rect.Left - left), static_cast<qreal>(rect.Top - top));
                    renderer_->render(&painter, QRectF(0, 0, rect.Width(), rect.Height()));
                }
                BlendRows(image, band, rows, store, left, top);
                surface.GiveBack(band, rows);
                pixelsDone += int64_t{rows} * image.width();
                if (bandDone) going = bandDone(static_cast<int>(pixelsDone / (x1 - x0)));
            }
        }
    target.NotifyChanged();
    return going;
}

void TSvgGraphic::LoadFromStream(TStream& stream) {
    TMemoryStream bytes;
    bytes.LoadFromStream(stream);
    Load(QByteArray(reinterpret_cast<const char*>(bytes.Memory()), static_cast<qsizetype>(bytes.Size())));
    Changed();
}

void TSvgGraphic::SaveToStream(TStream& stream) {
    stream.WriteBuffer(data_.constData(), static_cast<size_t>(data_.size()));
}
