// The rectangle of the image the user selects with the mouse, in image
// pixels: its edges lie on the lines between pixels, so a drag selects the
// same pixels whichever way it goes.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// What a press on the selection takes hold of: an edge, a corner, the
// whole selection (inside it), or nothing (outside).
enum class TSelectionHandle { None, Move, Left, TopLeft, Top, TopRight, Right, BottomRight, Bottom, BottomLeft };

// The handle at `point` of a selection shown as `shown` (both in the same
// pixels): a corner or an edge within `reach` of it, corners first.
TSelectionHandle HandleAt(const QRectF& shown, QPointF point, qreal reach);

// The line between pixels nearest to a point `device` device pixels from
// the image's corner at the zoom, kept within the image.
QPoint GridPoint(QPointF device, double zoom, QSize image);

// A drag that makes or changes the selection.
class TSelectionDrag {
public:
    // A new selection, pressed at grid point `start`.
    explicit TSelectionDrag(QPoint start);
    // `selection` changed by `handle`, taken at grid point `grip`: the
    // edges it holds move as far as the pointer does.
    TSelectionDrag(const QRect& selection, TSelectionHandle handle, QPoint grip);

    // The selection with the pointer at grid point `point`, within an image
    // of `image` pixels; empty when it holds no pixel. A moved selection
    // keeps its size and stays in the image.
    QRect At(QPoint point, QSize image) const;

private:
    // Edges as grid lines, right and bottom past the last pixel; those that
    // follow the pointer may pass the others.
    int left_, top_, right_, bottom_;
    bool moveLeft_ = false, moveTop_ = false, moveRight_ = false, moveBottom_ = false;
    QPoint grip_;
};
