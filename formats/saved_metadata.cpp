/*
 * Copies the picture's stored metadata for a save, rewrites its EXIF data for the pixels' current
 * size, turning and changes, and drops any colour profile LittleCMS can't read as RGB, unreadable
 * ones included.
 */
#include "saved_metadata.h"

#include "bitmap.h"
#include "exif_data.h"
#include "icc_profile.h"

TPhotoMetadata MetadataToWrite(const TBitmap& image) {
    const TPhotoMemory& photo = image.Photo();
    if (!photo.metadata) return {};
    // A copy, so the picture's own record stays as it was loaded.
    TPhotoMetadata written = *photo.metadata;
    written.exif = ExifToWrite(written.exif, {.pixelsChanged = photo.pixelsChanged,
                                              .pixelsTurned = photo.pixelsTurned,
                                              .width = image.Width(),
                                              .height = image.Height()});
    // A profile of other colours (grey, CMYK) would make the file wrong.
    if (IccColours(written.icc) != TIccColours::Rgb) written.icc.clear();
    return written;
}
