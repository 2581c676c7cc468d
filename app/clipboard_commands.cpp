// Copy and paste through the system clipboard: bitmaps out in the formats
// kept without loss (image/bmp, image/png); in, a bitmap of any format read
// (image/bmp and image/png before image/jpeg) or a vector picture.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "app_texts.h"
#include "bitmap.h"
#include "canvas.h"
#include "copied_image.h"
#include "exceptions.h"
#include "image_control.h"
#include "main_window.h"
#include "svg_graphic.h"
#include "user_interface.h"

void TMainWindow::CopyImageCommand() {
    Guarded([&] {
        // Replaces (and so empties) whatever the clipboard held.
        QGuiApplication::clipboard()->setMimeData(new TCopiedImage(CurrentBitmap()));
    });
}

void TMainWindow::PasteBitmapData(const QByteArray& data, TImageFormat format) {
    TBitmap pasted;
    DecodeImageBytes(pasted, reinterpret_cast<const uint8_t*>(data.constData()), static_cast<size_t>(data.size()),
                     format, ReadLimits);
    CurrentBitmap().Assign(&pasted);
}

void TMainWindow::PasteVectorPicture(const QByteArray& data) {
    TSvgGraphic picture(data, ReadLimits);
    // Worked on a copy, so a failure leaves the image as it was.
    TBitmap image;
    image.Assign(&CurrentBitmap());
    image.SetWidth(picture.Width());
    image.SetHeight(picture.Height());
    image.Canvas().Pen.Color = clWhite;
    image.Canvas().Brush.Color = clWhite;
    image.Canvas().Rectangle(0, 0, picture.Width(), picture.Height());
    image.Canvas().Draw(0, 0, picture);
    CurrentBitmap().Assign(&image);
}

void TMainWindow::PasteImageCommand() {
    Guarded([&] {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        for (const TImageFormat format : PastedFormats()) {
            const QString type = QString::fromStdString(FormatMimeType(format));
            if (data && data->hasFormat(type)) return PasteBitmapData(data->data(type), format);
        }
        if (data && data->hasFormat("image/svg+xml")) return PasteVectorPicture(data->data("image/svg+xml"));
        ui_.ShowMessage(app_text::UnsupportedClipboardFormat);
    });
}
