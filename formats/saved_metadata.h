// The metadata a save writes with a picture: what its file carried, made
// true to the pixels as they are now.
#pragma once

#include "photo_memory.h"

class TBitmap;

// The image's metadata with its EXIF data rewritten for the pixels as they
// are (ExifToWrite), and its colour profile only where it describes red,
// green and blue, as the encoders store any picture; empty when the image
// carries none.
TPhotoMetadata MetadataToWrite(const TBitmap& image);
