// `imageView`: shows the current picture, one image pixel on one pixel of
// the screen whatever the desktop's scale factor at 100 % (the start), or
// zoomed: in square blocks above 100 %, smoothly below it, and always a
// piece at a time. It takes the image's zoomed size whenever both its sides
// are above 0. A drag on the image selects a rectangle of it, which handles
// on its corners and edges adjust and a drag inside it moves.
#pragma once

#include <QImage>
#include <QWidget>
#include <optional>

#include "image_reductions.h"
#include "picture.h"
#include "selection.h"

class TBitmap;

// Side of the square pieces the control draws an image in. However large the
// image, no QImage the control makes is larger than one piece, so Qt's
// limits on an image's size never come near.
inline constexpr int kImagePieceSide = 512;

// The pixels of `area` (inside the bitmap, at most one piece) as a QImage:
// a view of the bitmap's own rows where Qt has a matching layout and the
// area starts on a byte, else an opaque 32-bit copy. Valid until the bitmap
// changes; null when the bitmap is empty or no memory is left for the copy.
QImage BitmapArea(const TBitmap& bitmap, const QRect& area);
// The size, in Qt's device-independent pixels, that covers an image of
// width x height device pixels at the given device pixel ratio.
QSize DeviceIndependentSize(int width, int height, qreal devicePixelRatio);

class TImageControl : public QWidget {
    Q_OBJECT
public:
    explicit TImageControl(QWidget* parent = nullptr);
    TPicture& Picture() { return picture_; }

    // Device pixels per image pixel; 1 at the start.
    double Zoom() const { return zoom_; }
    // Takes the image's size at the zoom (kept within kMinZoom and kMaxZoom).
    void SetZoom(double zoom);

    // The selection in image pixels; empty when there is none. It is kept
    // within the image, and dropped when the image changes its size.
    QRect Selection() const { return selection_; }
    void SetSelection(const QRect& selection);
    void ClearSelection() { SetSelection({}); }

signals:
    // After the first paint that showed an image (used to time start-up).
    void ImagePainted();
    void SelectionChanged(const QRect& selection);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void PictureChanged();
    // Takes the image's size at the zoom and the current device pixel ratio.
    void FitToImage();
    QSize ImageSize() const;
    // The device pixels of the image at the zoom that `area` covers.
    void DrawActualSize(QPainter& painter, const TBitmap& bitmap, const QRect& pixels);
    void DrawEnlarged(QPainter& painter, const TBitmap& bitmap, const QRect& pixels);
    void DrawReduced(QPainter& painter, const TBitmap& bitmap, const QRect& pixels);
    void DrawSelection(QPainter& painter);
    // The selection where it is shown, in the control's own pixels.
    QRectF ShownSelection() const;
    QPoint GridPointAt(QPointF position) const;

    TPicture picture_;
    double zoom_ = 1;
    QRect selection_;
    QSize imageSize_;  // of the image the selection belongs to
    std::optional<TSelectionDrag> drag_;
    TImageReductions reductions_;
    bool painted_ = false;
};
