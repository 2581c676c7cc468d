// A photo's EXIF data, through libexif: the orientation it records, and the
// data to write with the picture once its pixels changed. Broken or hostile
// EXIF data is no reason to refuse a picture or a save: whatever cannot be
// read leaves the picture as it is stored, and is not written again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "orientation.h"

// The orientation the first image directory of EXIF data states. tiff holds
// the data from its TIFF header on, as a PNG file's eXIf chunk holds it and
// a JPEG file's APP1 segment after its "Exif\0\0" tag. AsStored when it
// states none, a number outside 1 to 8, or cannot be read.
TOrientation ExifOrientation(const uint8_t* tiff, size_t size);

// What became of the pixels the data describes since it was read, and their
// size now.
struct TExifUpdate {
    bool pixelsChanged = false;
    bool pixelsTurned = false;
    int width = 0;
    int height = 0;
};

// The EXIF data to write with the picture. The data as it came while all it
// says still holds; else libexif's rewriting of what it read of it: the
// orientation 1 once the pixels were turned, no thumbnail (nor the directory
// that describes it) once they changed, and the picture's size where the
// data states one. Nothing when libexif finds no first image directory in
// the data: better no EXIF data than bytes no reader understands.
std::vector<uint8_t> ExifToWrite(const std::vector<uint8_t>& tiff, const TExifUpdate& update);
