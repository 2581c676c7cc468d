// Halved copies of an image, for showing it below 100 %: level 1 is half
// its size, level 2 a quarter, level 3 an eighth, each pixel the average of
// the pixels it covers. They are made a piece at a time, when a piece is
// first drawn, and kept until the image changes; no QImage is larger than
// one piece of kImagePieceSide square.
#pragma once

#include <QImage>
#include <vector>

class TBitmap;

inline constexpr int kReductionLevels = 3;

class TImageReductions {
public:
    // Forgets every piece: the image changed.
    void Clear();
    // The size of the image at a level (0: the image itself).
    static QSize LevelSize(QSize image, int level);
    // Piece (column, row) of the level (1 to kReductionLevels) of bitmap, as
    // an opaque 32-bit image; null when no memory was left for it.
    const QImage& Piece(const TBitmap& bitmap, int level, int column, int row);

private:
    QImage MakePiece(const TBitmap& bitmap, int level, int column, int row);
    // The piece of the level below that this level's pixels come from.
    QImage SourcePiece(const TBitmap& bitmap, int level, int column, int row);

    struct TLevel {
        int columns = 0;
        std::vector<QImage> pieces;  // by row, then column; null until made
    };
    TLevel levels_[kReductionLevels];
};
