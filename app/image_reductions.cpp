/*
 * Builds each reduced level by halving pieces of the level below, down to the bitmap itself at
 * level 0. Asking for a level-3 piece therefore makes, and caches, any missing level-2 and level-1
 * pieces it rests on. Each result pixel averages a 2 by 2 block, with rounding.
 */
#include "image_reductions.h"

#include <algorithm>

#include "bitmap.h"
#include "image_control.h"

namespace {

// The four pixels of a 32-bit RGB image at (x, y), (x + 1, y), (x, y + 1)
// and (x + 1, y + 1) averaged per channel, rounded; a last odd column or
// row stands in for its missing neighbour.
QRgb Average(const QImage& from, int x, int y) {
    const int x1 = std::min(x + 1, from.width() - 1), y1 = std::min(y + 1, from.height() - 1);
    const auto* top = reinterpret_cast<const QRgb*>(from.constScanLine(y));
    const auto* bottom = reinterpret_cast<const QRgb*>(from.constScanLine(y1));
    const QRgb a = top[x], b = top[x1], c = bottom[x], d = bottom[x1];
    // Red and blue side by side and green alone: four sums fit each field.
    const uint32_t redBlue = (a & 0xFF00FF) + (b & 0xFF00FF) + (c & 0xFF00FF) + (d & 0xFF00FF) + 0x020002;
    const uint32_t green = (a & 0xFF00) + (b & 0xFF00) + (c & 0xFF00) + (d & 0xFF00) + 0x200;
    // Adding 2 to each field before the shift by 2 rounds halves up: blue values 1, 2, 2 and 2 sum
    // to 7, plus 2 is 9, and 9 >> 2 gives 2. The masks drop what one field shifts into its
    // neighbour, and alpha is set opaque.
    return 0xFF000000u | (redBlue >> 2 & 0xFF00FF) | (green >> 2 & 0xFF00);
}

// Halves `from` into `to` at `at`.
void HalveInto(const QImage& from, QImage& to, QPoint at) {
    // The rectangle is clamped to what is left of to from at, so a 255-wide source gives 128
    // columns without passing the piece's edge.
    const int width = std::min((from.width() + 1) / 2, to.width() - at.x());
    const int height = std::min((from.height() + 1) / 2, to.height() - at.y());
    for (int y = 0; y < height; ++y) {
        auto* out = reinterpret_cast<QRgb*>(to.scanLine(at.y() + y)) + at.x();
        for (int x = 0; x < width; ++x)
            out[x] = Average(from, 2 * x, 2 * y);
    }
}

}  // namespace

void TImageReductions::Clear() {
    for (TLevel& level : levels_)
        level = {};
}

// Each halving rounds up: 5 by 3 becomes 3 by 2 at level 1 and 2 by 1 at level 2.
QSize TImageReductions::LevelSize(QSize image, int level) {
    for (int i = 0; i < level; ++i)
        image = QSize((image.width() + 1) / 2, (image.height() + 1) / 2);
    return image;
}

const QImage& TImageReductions::Piece(const TBitmap& bitmap, int level, int column, int row) {
    // level must be 1 to kReductionLevels. A level's grid is sized on its first use, and at throws
    // for a column or row outside it.
    TLevel& stored = levels_[level - 1];
    if (stored.pieces.empty()) {
        const QSize size = LevelSize(QSize(bitmap.Width(), bitmap.Height()), level);
        stored.columns = (size.width() + kImagePieceSide - 1) / kImagePieceSide;
        const int rows = (size.height() + kImagePieceSide - 1) / kImagePieceSide;
        stored.pieces.resize(static_cast<size_t>(stored.columns) * static_cast<size_t>(rows));
    }
    QImage& piece =
        stored.pieces.at(static_cast<size_t>(row) * static_cast<size_t>(stored.columns) + static_cast<size_t>(column));
    // A null slot is made now; if MakePiece runs out of memory, the slot stays null and is tried
    // again next time. Making it touches only lower levels' vectors, so piece still refers to its
    // slot.
    if (piece.isNull()) piece = MakePiece(bitmap, level, column, row);
    return piece;
}

QImage TImageReductions::SourcePiece(const TBitmap& bitmap, int level, int column, int row) {
    if (level > 0) return Piece(bitmap, level, column, row);
    // Level 0 is read straight from the bitmap, clipped at its edges and converted to the 32-bit
    // layout Average reads.
    const QRect area = QRect(column * kImagePieceSide, row * kImagePieceSide, kImagePieceSide, kImagePieceSide)
                           .intersected(QRect(0, 0, bitmap.Width(), bitmap.Height()));
    return BitmapArea(bitmap, area).convertToFormat(QImage::Format_RGB32);
}

QImage TImageReductions::MakePiece(const TBitmap& bitmap, int level, int column, int row) {
    const QSize size = LevelSize(QSize(bitmap.Width(), bitmap.Height()), level);
    const QSize below = LevelSize(QSize(bitmap.Width(), bitmap.Height()), level - 1);
    QImage piece(std::min(kImagePieceSide, size.width() - column * kImagePieceSide),
                 std::min(kImagePieceSide, size.height() - row * kImagePieceSide), QImage::Format_RGB32);
    if (piece.isNull()) return piece;
    // Four pieces of the level below make one of this level.
    constexpr int half = kImagePieceSide / 2;
    // Each source piece fills one quadrant. With a side of 256, for example, a level below that is
    // 300 wide makes a piece 150 wide: source column 0 gives 128 columns at x 0, and source column
    // 1, 44 wide, gives 22 columns at x 128. Sources past the lower level's edge are skipped, and
    // a null source makes this piece null.
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            const int sourceColumn = 2 * column + i, sourceRow = 2 * row + j;
            if (sourceColumn * kImagePieceSide >= below.width() || sourceRow * kImagePieceSide >= below.height())
                continue;
            const QImage source = SourcePiece(bitmap, level - 1, sourceColumn, sourceRow);
            if (source.isNull()) return {};
            HalveInto(source, piece, QPoint(i * half, j * half));
        }
    return piece;
}
