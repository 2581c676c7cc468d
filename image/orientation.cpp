#include "orientation.h"

#include "bitmap.h"
#include "edit_operations.h"
#include "rotation.h"

TOrientation OrientationOfNumber(uint32_t number) {
    if (number < 1 || number > 8) return TOrientation::AsStored;
    return static_cast<TOrientation>(number);
}

void ShowAsMeant(TBitmap& image, TOrientation orientation) {
    // The turns and mirrors work on a copy that shares the pixels until it
    // changes them, so a failure in the second step leaves the image as it was.
    TBitmap shown;
    shown.Assign(&image);
    switch (orientation) {
        case TOrientation::AsStored:
            return;
        case TOrientation::MirroredLeftRight:
            MirrorLeftRight(shown);
            break;
        case TOrientation::HalfTurn:
            Rotate180(shown);
            break;
        case TOrientation::MirroredTopBottom:
            MirrorTopBottom(shown);
            break;
        case TOrientation::Transposed:
            RotateRight90(shown);
            MirrorLeftRight(shown);
            break;
        case TOrientation::QuarterTurnRight:
            RotateRight90(shown);
            break;
        case TOrientation::Transversed:
            RotateRight90(shown);
            MirrorTopBottom(shown);
            break;
        case TOrientation::QuarterTurnLeft:
            RotateLeft90(shown);
            break;
    }
    image.Assign(&shown);
}
