// Vector pictures the paste and drawing tests build, and what Qt SVG itself
// makes of them.
#pragma once

#include <zlib.h>

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <stdexcept>
#include <vector>

#include "colour.h"

inline QByteArray SvgOf(int width, int height, const QByteArray& content) {
    return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='" +
           QByteArray::number(width) + "' height='" + QByteArray::number(height) + "'>" + content + "</svg>";
}

// `count` rectangles each filling the whole picture, in changing colours:
// every one is drawn over every pixel.
inline QByteArray FullCanvasRectangles(int count, int side) {
    QByteArray rectangles;
    for (int i = 0; i < count; ++i)
        rectangles += "<rect width='" + QByteArray::number(side) + "' height='" + QByteArray::number(side) +
                      "' fill='#" + QByteArray::number(0x1000000 + (i * 0x3F2A17 & 0xFFFFFF), 16).right(6) + "'/>";
    return SvgOf(side, side, rectangles);
}

// The gzip file of `parts` one after another, as gzip packs it at its
// strongest; parts repeats `times` times the part at `repeated`.
inline QByteArray Gzip(const std::vector<QByteArray>& parts, size_t repeated = 0, int times = 1) {
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, MAX_WBITS + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    QByteArray packed;
    std::vector<Bytef> chunk(1 << 16);
    auto feed = [&](const QByteArray& part, int flush) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.constData()));
        stream.avail_in = static_cast<uInt>(part.size());
        do {
            stream.next_out = chunk.data();
            stream.avail_out = static_cast<uInt>(chunk.size());
            deflate(&stream, flush);
            packed.append(reinterpret_cast<const char*>(chunk.data()),
                          static_cast<qsizetype>(chunk.size() - stream.avail_out));
        } while (stream.avail_out == 0);
    };
    for (size_t i = 0; i < parts.size(); ++i)
        for (int n = 0; n < (i == repeated ? times : 1); ++n)
            feed(parts[i], Z_NO_FLUSH);
    feed(QByteArray(), Z_FINISH);
    deflateEnd(&stream);
    return packed;
}

// Qt SVG's drawing of the whole picture at once onto one image, laid over
// white: each colour channel c with opacity a (premultiplied) comes out as
// c + 255 * (255 - a) / 255, rounded.
inline std::vector<TColor> QtDrawingOnWhite(const QByteArray& svg) {
    QSvgRenderer renderer(svg);
    const QSize size = renderer.defaultSize();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    }
    auto onWhite = [](int channel, int alpha) {
        return static_cast<uint8_t>(channel + (255 * (255 - alpha) + 127) / 255);
    };
    std::vector<TColor> colours;
    colours.reserve(static_cast<size_t>(size.width()) * size.height());
    for (int y = 0; y < size.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < size.width(); ++x)
            colours.push_back(RGB(onWhite(qRed(row[x]), qAlpha(row[x])), onWhite(qGreen(row[x]), qAlpha(row[x])),
                                  onWhite(qBlue(row[x]), qAlpha(row[x]))));
    }
    return colours;
}
