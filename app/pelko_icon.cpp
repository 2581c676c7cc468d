#include "pelko_icon.h"

#include <QImage>
#include <QPixmap>

#include "colour.h"

namespace {

// Indices into the 16-colour table.
enum : uint8_t { Black = 0, DarkGreen = 2, Grey = 7, Silver = 8, Green = 10, Yellow = 11, Blue = 12, White = 15 };

}  // namespace

QImage PelkoIconImage(int size) {
    QImage image(size, size, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (const TPaletteEntry& e : StandardPalette16())
        table << qRgb(e.red, e.green, e.blue);
    image.setColorTable(table);
    const int frame = size / 8;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            uint8_t c;
            const bool border = x == 0 || y == 0 || x == size - 1 || y == size - 1;
            const bool mat = x < frame || y < frame || x >= size - frame || y >= size - frame;
            const int hill = size - frame - 1 - (size / 3) + ((x - size / 2) * (x - size / 2)) / (size / 2);
            const int sx = x - size * 2 / 3, sy = y - size / 3, r = size / 8;
            if (border)
                c = Black;
            else if (mat)
                c = (x + y) % 2 ? Silver : Grey;
            else if (sx * sx + sy * sy <= r * r)
                c = Yellow;
            else if (y > hill)
                c = (y - hill) > size / 6 ? DarkGreen : Green;
            else
                c = y < size / 2 ? Blue : White;
            image.setPixel(x, y, c);
        }
    return image;
}

QIcon PelkoIcon() {
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(PelkoIconImage(32)));
    icon.addPixmap(QPixmap::fromImage(PelkoIconImage(16)));
    return icon;
}
