// The zoomed view's repaint of a full 1920 x 1080 window from a 4000 x 3000
// 24-bit image (12 megapixels), against Qt drawing the same pixels: at 25 %
// (where the whole image is in view; goal: ours <= 16 ms) against
// QImage::scaled of the whole image, smoothly, to the view; at 33 % likewise;
// at 400 % against the painter scaling the image, unsmoothed, into the
// view. The first repaint after the image changed, which makes the halved
// copies, is measured on its own.
#include <QApplication>
#include <QImage>
#include <QPainter>

#include "bench_support.h"
#include "bitmap.h"
#include "image_control.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;
const QSize kView(1920, 1080);

const TBitmap& Photo() {
    static const std::unique_ptr<TBitmap> photo = MakePhotoLikeBitmap(kWidth, kHeight);
    return *photo;
}

// The photo as one 32-bit QImage, for the peers.
const QImage& PhotoImage() {
    static const QImage image = [] {
        QImage whole(kWidth, kHeight, QImage::Format_RGB32);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const TColor c = Photo().Pixels(x, y);
                whole.setPixel(x, y, qRgb(GetRValue(c), GetGValue(c), GetBValue(c)));
            }
        return whole;
    }();
    return image;
}

// The control showing the photo at a zoom, its top-left corner in view.
struct TView {
    explicit TView(double zoom) : target(kView, QImage::Format_RGB32) {
        control.Picture().SetBitmap(&Photo());
        control.SetZoom(zoom);
    }
    void Repaint() { control.render(&target, QPoint(), QRegion(QRect(QPoint(), kView))); }
    TImageControl control;
    QImage target;
};

void RunRepaint(benchmark::State& state, double zoom) {
    TView view(zoom);
    view.Repaint();  // the halved copies are made once per image
    for (auto _ : state) {
        view.Repaint();
        benchmark::DoNotOptimize(view.target.constBits());
    }
}

void BM_RepaintQuarter(benchmark::State& state) { RunRepaint(state, 0.25); }
void BM_RepaintThird(benchmark::State& state) { RunRepaint(state, 1.0 / 3); }
void BM_RepaintFourTimes(benchmark::State& state) { RunRepaint(state, 4); }

void BM_FirstRepaintQuarter(benchmark::State& state) {
    TView view(0.25);
    for (auto _ : state) {
        view.control.Picture().Bitmap().NotifyChanged();  // as an edit does
        view.Repaint();
        benchmark::DoNotOptimize(view.target.constBits());
    }
}

void RunQtScaled(benchmark::State& state, double zoom) {
    const QImage& whole = PhotoImage();
    QImage target(kView, QImage::Format_RGB32);
    for (auto _ : state) {
        const QImage reduced =
            whole.scaled(QSize(kWidth, kHeight) * zoom, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QPainter painter(&target);
        painter.drawImage(0, 0, reduced);
        benchmark::DoNotOptimize(target.constBits());
    }
}

void BM_QtScaledQuarter(benchmark::State& state) { RunQtScaled(state, 0.25); }
void BM_QtScaledThird(benchmark::State& state) { RunQtScaled(state, 1.0 / 3); }

void BM_QtPainterFourTimes(benchmark::State& state) {
    const QImage& whole = PhotoImage();
    QImage target(kView, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter painter(&target);
        painter.scale(4, 4);
        painter.drawImage(0, 0, whole);
        benchmark::DoNotOptimize(target.constBits());
    }
}

BENCHMARK(BM_RepaintQuarter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QtScaledQuarter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstRepaintQuarter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RepaintThird)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QtScaledThird)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RepaintFourTimes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QtPainterFourTimes)->Unit(benchmark::kMillisecond)->UseRealTime();

const bool registered = [] {
    AddRatio("repaint at 25% / QImage::scaled (goal: ours <= 16 ms)", "BM_RepaintQuarter", "BM_QtScaledQuarter");
    AddRatio("first repaint at 25% after a change / QImage::scaled", "BM_FirstRepaintQuarter", "BM_QtScaledQuarter");
    AddRatio("repaint at 33% / QImage::scaled", "BM_RepaintThird", "BM_QtScaledThird");
    AddRatio("repaint at 400% / QPainter scaling", "BM_RepaintFourTimes", "BM_QtPainterFourTimes");
    return true;
}();

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return RunBenchmarksWithRatios(argc, argv);
}
