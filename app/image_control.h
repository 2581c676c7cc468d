// `imageView`: shows the current picture at its natural size, one image pixel on
// one pixel of the screen whatever the desktop's scale factor, never
// stretched, and takes the image's size whenever both its sides are above 0.
#pragma once

#include <QImage>
#include <QWidget>

#include "picture.h"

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

signals:
    // After the first paint that showed an image (used to time start-up).
    void ImagePainted();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void PictureChanged();
    // Takes the image's size at the current device pixel ratio.
    void FitToImage();
    TPicture picture_;
    bool painted_ = false;
};
