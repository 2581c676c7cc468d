/*
 * Steps the view's zoom along kZoomSteps and sizes and scrolls the zoomed image. ZoomIn and
 * ZoomOut scan the steps with a small relative tolerance and ZoomBySteps repeats them. The other
 * functions are standalone arithmetic.
 */
#include "zoom.h"

#include <QWidget>
#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// Zooms this close count as equal, so that a step reached by arithmetic
// (1/3 by way of a fit) is still that step.
constexpr double kSameZoom = 1e-9;

}  // namespace

double ZoomIn(double zoom) {
    for (const double step : kZoomSteps)
        if (step > zoom * (1 + kSameZoom)) return step;
    return kMaxZoom;
}

double ZoomOut(double zoom) {
    for (auto step = std::rbegin(kZoomSteps); step != std::rend(kZoomSteps); ++step)
        if (*step < zoom * (1 - kSameZoom)) return *step;
    return kMinZoom;
}

double ZoomBySteps(double zoom, int steps) {
    for (; steps > 0; --steps)
        zoom = ZoomIn(zoom);
    for (; steps < 0; ++steps)
        zoom = ZoomOut(zoom);
    return zoom;
}

double FitZoom(QSize image, QSize view) {
    if (image.isEmpty() || view.isEmpty()) return 1;
    const double fit = std::min(static_cast<double>(view.width()) / image.width(),
                                static_cast<double>(view.height()) / image.height());
    // Image 300 x 200 in a 1000 x 800 view gives min(3.33, 4), which floors to 3. A fit below 1
    // stays fractional.
    return std::clamp(fit >= 1 ? std::floor(fit) : fit, kMinZoom, kMaxZoom);
}

int ZoomedSide(int side, double zoom) {
    if (side <= 0) return 0;
    // Subtracting kSameZoom rounds exact halves down: side 5 at 0.5 gives 2.
    const double nearest = std::round(side * zoom - kSameZoom);
    return static_cast<int>(std::clamp(nearest, 1.0, double{QWIDGETSIZE_MAX}));
}

int AnchoredScroll(int scroll, int anchor, double from, double to) {
    // Scroll 100, anchor 50, zoom 1 to 2 gives 150 × 2 − 50 = 250.
    return static_cast<int>(std::lround((scroll + anchor) * (to / from) - anchor));
}
