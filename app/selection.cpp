#include "selection.h"

#include <algorithm>
#include <cmath>

TSelectionHandle HandleAt(const QRectF& shown, QPointF point, qreal reach) {
    if (shown.isEmpty()) return TSelectionHandle::None;
    const auto near = [reach](qreal a, qreal b) { return std::abs(a - b) <= reach; };
    const bool left = near(point.x(), shown.left()), right = near(point.x(), shown.right());
    const bool top = near(point.y(), shown.top()), bottom = near(point.y(), shown.bottom());
    const bool acrossX = point.x() >= shown.left() - reach && point.x() <= shown.right() + reach;
    const bool acrossY = point.y() >= shown.top() - reach && point.y() <= shown.bottom() + reach;
    if (top && left) return TSelectionHandle::TopLeft;
    if (top && right) return TSelectionHandle::TopRight;
    if (bottom && right) return TSelectionHandle::BottomRight;
    if (bottom && left) return TSelectionHandle::BottomLeft;
    if (left && acrossY) return TSelectionHandle::Left;
    if (right && acrossY) return TSelectionHandle::Right;
    if (top && acrossX) return TSelectionHandle::Top;
    if (bottom && acrossX) return TSelectionHandle::Bottom;
    return shown.contains(point) ? TSelectionHandle::Move : TSelectionHandle::None;
}

QPoint GridPoint(QPointF device, double zoom, QSize image) {
    const auto line = [zoom](qreal at, int side) {
        return static_cast<int>(std::clamp<double>(std::round(at / zoom), 0, side));
    };
    return {line(device.x(), image.width()), line(device.y(), image.height())};
}

TSelectionDrag::TSelectionDrag(QPoint start)
    : left_(start.x()),
      top_(start.y()),
      right_(start.x()),
      bottom_(start.y()),
      moveRight_(true),
      moveBottom_(true),
      grip_(start) {}

TSelectionDrag::TSelectionDrag(const QRect& selection, TSelectionHandle handle, QPoint grip)
    : left_(selection.left()),
      top_(selection.top()),
      right_(selection.left() + selection.width()),
      bottom_(selection.top() + selection.height()),
      grip_(grip) {
    using H = TSelectionHandle;
    moveLeft_ = handle == H::Move || handle == H::Left || handle == H::TopLeft || handle == H::BottomLeft;
    moveRight_ = handle == H::Move || handle == H::Right || handle == H::TopRight || handle == H::BottomRight;
    moveTop_ = handle == H::Move || handle == H::Top || handle == H::TopLeft || handle == H::TopRight;
    moveBottom_ = handle == H::Move || handle == H::Bottom || handle == H::BottomLeft || handle == H::BottomRight;
}

QRect TSelectionDrag::At(QPoint point, QSize image) const {
    // The edges taken move as far as the pointer did since the press.
    const QPoint moved = point - grip_;
    if (moveLeft_ && moveRight_ && moveTop_ && moveBottom_) {
        // Within the image, or where it was if it never fitted.
        const int dx = std::max(std::min(moved.x(), image.width() - right_), -left_);
        const int dy = std::max(std::min(moved.y(), image.height() - bottom_), -top_);
        return QRect(left_ + dx, top_ + dy, right_ - left_, bottom_ - top_).intersected(QRect(QPoint(), image));
    }
    const int l = left_ + (moveLeft_ ? moved.x() : 0), r = right_ + (moveRight_ ? moved.x() : 0);
    const int t = top_ + (moveTop_ ? moved.y() : 0), b = bottom_ + (moveBottom_ ? moved.y() : 0);
    const int x0 = std::clamp(std::min(l, r), 0, image.width()), x1 = std::clamp(std::max(l, r), 0, image.width());
    const int y0 = std::clamp(std::min(t, b), 0, image.height()), y1 = std::clamp(std::max(t, b), 0, image.height());
    if (x0 == x1 || y0 == y1) return {};
    return QRect(x0, y0, x1 - x0, y1 - y0);
}
