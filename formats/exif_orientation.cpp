#include "exif_orientation.h"

#include <libexif/exif-data.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// libexif reads the data as a JPEG file's APP1 segment carries it.
constexpr uint8_t kExifTag[] = {'E', 'x', 'i', 'f', 0, 0};
// EXIF data was made to fit a JPEG file's APP1 segment; the rest of a
// longer block is not read.
constexpr size_t kMaxExifBytes = 0xFFFF;

struct ExifDataRelease {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};

}  // namespace

TOrientation ExifOrientation(const uint8_t* tiff, size_t size) {
    if (!tiff || size == 0) return TOrientation::AsStored;
    std::vector<uint8_t> segment(kExifTag, kExifTag + sizeof kExifTag);
    segment.insert(segment.end(), tiff, tiff + std::min(size, kMaxExifBytes - sizeof kExifTag));

    const std::unique_ptr<ExifData, ExifDataRelease> data(exif_data_new());
    if (!data) return TOrientation::AsStored;
    // Read the data as it stands: no entries added or changed to follow the
    // standard.
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(data.get(), segment.data(), static_cast<unsigned int>(segment.size()));

    ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || !entry->data || entry->size < 2)
        return TOrientation::AsStored;
    return OrientationOfNumber(exif_get_short(entry->data, exif_data_get_byte_order(data.get())));
}
