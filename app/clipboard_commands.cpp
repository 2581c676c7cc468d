// Copy and paste through the system clipboard: bitmaps as image/bmp and
// image/png out; image/bmp, image/png, image/jpeg or a vector picture in.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "app_texts.h"
#include "bitmap.h"
#include "canvas.h"
#include "clipboard_offer.h"
#include "copied_image.h"
#include "exceptions.h"
#include "image_control.h"
#include "main_window.h"
#include "svg_graphic.h"
#include "user_interface.h"

void TMainWindow::CopyImageCommand() {
    Guarded([&] {
        // Replaces (and so empties) whatever the clipboard held; the image
        // as it is now, even when the desktop takes it a moment later.
        OfferToClipboard(*this, std::make_unique<TCopiedImage>(CurrentBitmap()));
    });
}

void TMainWindow::PasteBitmapData(const QByteArray& data, TImageFormat format) {
    ReplaceImage([&](TBitmap& pasted) {
        DecodeImageBytes(pasted, reinterpret_cast<const uint8_t*>(data.constData()), static_cast<size_t>(data.size()),
                         format);
    });
}

void TMainWindow::PasteVectorPicture(const QByteArray& data) {
    TSvgGraphic picture(data);
    EditImage([&](TBitmap& image) {
        image.SetWidth(picture.Width());
        image.SetHeight(picture.Height());
        image.Canvas().Pen.Color = clWhite;
        image.Canvas().Brush.Color = clWhite;
        image.Canvas().Rectangle(0, 0, picture.Width(), picture.Height());
        image.Canvas().Draw(0, 0, picture);
    });
}

void TMainWindow::PasteImageCommand() {
    Guarded([&] {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        const std::pair<const char*, TImageFormat> bitmaps[] = {
            {"image/bmp", TImageFormat::Bmp}, {"image/png", TImageFormat::Png}, {"image/jpeg", TImageFormat::Jpeg}};
        for (const auto& [type, format] : bitmaps)
            if (data && data->hasFormat(type)) return PasteBitmapData(data->data(type), format);
        if (data && data->hasFormat("image/svg+xml")) return PasteVectorPicture(data->data("image/svg+xml"));
        ui_.ShowMessage(app_text::UnsupportedClipboardFormat);
    });
}
