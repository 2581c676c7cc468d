// What the copy command puts on the clipboard: a snapshot of the image,
// offered in the formats that keep it without loss (image/bmp with its
// palette, image/png).
//
// The snapshot shares the image's pixels until either side changes them, so
// taking it costs no time on any image, and later edits of the image never
// reach what was copied. Each format is encoded only when a program asks the
// clipboard for it (Qt asks the mime data on the user-interface thread), and
// kept for the next request.
#pragma once

#include <QHash>
#include <QMimeData>

#include "bitmap.h"

class TCopiedImage : public QMimeData {
public:
    explicit TCopiedImage(const TBitmap& image);

    QStringList formats() const override;
    bool hasFormat(const QString& type) const override;

protected:
    QVariant retrieveData(const QString& type, QMetaType preferredType) const override;

private:
    // The snapshot in the format; nothing when it cannot be encoded.
    QByteArray Encoded(const QString& type) const;

    TBitmap snapshot_;
    mutable QHash<QString, QByteArray> encoded_;
};
