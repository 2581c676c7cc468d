// How a stored picture is meant to be shown. Cameras store the sensor's rows
// as they come and record which way up the picture was taken; a picture
// shown as it is stored then lies on its side or stands on its head.
#pragma once

#include <cstdint>

class TBitmap;

// The eight ways, numbered as EXIF numbers them: where the stored first row
// and first column belong when the picture is shown.
enum class TOrientation : uint8_t {
    AsStored = 1,           // first row at the top, first column on the left
    MirroredLeftRight = 2,  // first row at the top, first column on the right
    HalfTurn = 3,           // first row at the bottom, first column on the right
    MirroredTopBottom = 4,  // first row at the bottom, first column on the left
    Transposed = 5,         // first row on the left, first column at the top
    QuarterTurnRight = 6,   // first row on the right, first column at the top
    Transversed = 7,        // first row on the right, first column at the bottom
    QuarterTurnLeft = 8,    // first row on the left, first column at the bottom
};

// The orientation of an EXIF number; AsStored for any number but 1 to 8.
TOrientation OrientationOfNumber(uint32_t number);

// Turns and mirrors the image so it shows the way it is meant to; the sides
// swap for 5 to 8. Either completes or leaves the image as it was.
void ShowAsMeant(TBitmap& image, TOrientation orientation);
