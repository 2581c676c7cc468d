// The orientation a picture's EXIF data records. Broken or hostile EXIF data
// is no reason to refuse a picture: whatever cannot be read leaves the
// picture as it is stored.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orientation.h"

// The orientation the first image directory of EXIF data states. tiff holds
// the data from its TIFF header on, as a PNG file's eXIf chunk holds it and
// a JPEG file's APP1 segment after its "Exif\0\0" tag. AsStored when it
// states none, a number outside 1 to 8, or cannot be read.
TOrientation ExifOrientation(const uint8_t* tiff, size_t size);
