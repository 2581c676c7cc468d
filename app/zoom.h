// The view's zoom: how many device pixels one image pixel covers. The image
// itself never changes with it.
#pragma once

#include <QSize>
#include <iterator>

// The steps the zoom keys go through, smallest first. Above 1 they are whole
// numbers, so that every image pixel is a square block of equal size.
inline constexpr double kZoomSteps[] = {1.0 / 8, 1.0 / 6, 1.0 / 4, 1.0 / 3, 1.0 / 2, 2.0 / 3, 1,  2,
                                        3,       4,       6,       8,       12,      16,      24, 32};
inline constexpr double kMinZoom = kZoomSteps[0];
inline constexpr double kMaxZoom = kZoomSteps[std::size(kZoomSteps) - 1];

// The step above zoom, or the largest one; the step below, or the smallest.
// From a zoom between two steps (one that fits a window), the nearer of the
// two in that direction.
double ZoomIn(double zoom);
double ZoomOut(double zoom);
// `steps` steps in or (when negative) out.
double ZoomBySteps(double zoom, int steps);

// The largest zoom at which an image of `image` device pixels lies wholly in
// a view of `view` device pixels: a whole number when it is above 1, and
// within kMinZoom and kMaxZoom.
double FitZoom(QSize image, QSize view);

// The image's side in device pixels at a zoom: the pixels whose middle lies
// on the image, and at least one.
int ZoomedSide(int side, double zoom);

// The scroll position that keeps the point `anchor` pixels into the view
// over the same place of the image when the zoom changes from `from` to
// `to`.
int AnchoredScroll(int scroll, int anchor, double from, double to);
