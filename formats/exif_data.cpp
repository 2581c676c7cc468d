#include "exif_data.h"

#include <libexif/exif-data.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// libexif reads and writes the data as a JPEG file's APP1 segment carries it.
constexpr uint8_t kExifTag[] = {'E', 'x', 'i', 'f', 0, 0};
// EXIF data was made to fit a JPEG file's APP1 segment; the rest of a
// longer block is not read.
constexpr size_t kMaxExifBytes = 0xFFFF;

struct ExifDataRelease {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};
using TExifData = std::unique_ptr<ExifData, ExifDataRelease>;

// The data as libexif reads it, as it stands: no entry added or changed to
// follow the standard, and tags libexif does not know kept.
TExifData LoadExif(const uint8_t* tiff, size_t size) {
    std::vector<uint8_t> segment(kExifTag, kExifTag + sizeof kExifTag);
    segment.insert(segment.end(), tiff, tiff + std::min(size, kMaxExifBytes - sizeof kExifTag));
    TExifData data(exif_data_new());
    if (!data) return data;
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_load_data(data.get(), segment.data(), static_cast<unsigned int>(segment.size()));
    return data;
}

// The first value of an entry of whole numbers, when it holds one.
bool IsNumber(const ExifEntry* entry) {
    return entry && entry->data && entry->components >= 1 &&
           ((entry->format == EXIF_FORMAT_SHORT && entry->size >= 2) ||
            (entry->format == EXIF_FORMAT_LONG && entry->size >= 4));
}

uint32_t NumberOf(const ExifEntry& entry, ExifByteOrder order) {
    return entry.format == EXIF_FORMAT_SHORT ? exif_get_short(entry.data, order) : exif_get_long(entry.data, order);
}

// Sets the entry's number; false when it already was that.
bool SetNumber(ExifEntry* entry, ExifByteOrder order, uint32_t number) {
    if (!IsNumber(entry) || NumberOf(*entry, order) == number) return false;
    if (entry->format == EXIF_FORMAT_SHORT)
        exif_set_short(entry->data, order, static_cast<ExifShort>(number));
    else
        exif_set_long(entry->data, order, number);
    return true;
}

// Drops the thumbnail and the directory that describes it; false when there
// was neither.
bool DropThumbnail(ExifData& data) {
    bool dropped = false;
    if (data.data) {
        // The thumbnail is libexif's memory, taken with its default allocator.
        std::free(data.data);
        data.data = nullptr;
        data.size = 0;
        dropped = true;
    }
    ExifContent* second = data.ifd[EXIF_IFD_1];
    while (second && second->count > 0) {
        exif_content_remove_entry(second, second->entries[second->count - 1]);
        dropped = true;
    }
    return dropped;
}

}  // namespace

TOrientation ExifOrientation(const uint8_t* tiff, size_t size) {
    if (!tiff || size == 0) return TOrientation::AsStored;
    const TExifData data = LoadExif(tiff, size);
    if (!data) return TOrientation::AsStored;
    ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || !entry->data || entry->size < 2)
        return TOrientation::AsStored;
    return OrientationOfNumber(exif_get_short(entry->data, exif_data_get_byte_order(data.get())));
}

std::vector<uint8_t> ExifToWrite(const std::vector<uint8_t>& tiff, const TExifUpdate& update) {
    if (tiff.empty()) return {};
    const TExifData data = LoadExif(tiff.data(), tiff.size());
    if (!data || !data->ifd[EXIF_IFD_0] || data->ifd[EXIF_IFD_0]->count == 0) return {};
    const ExifByteOrder order = exif_data_get_byte_order(data.get());

    bool rewritten = false;
    // An orientation of another type was never applied on opening, nor is
    // it by others: it is left as it is.
    if (update.pixelsTurned) {
        ExifEntry* orientation = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
        if (orientation && orientation->format == EXIF_FORMAT_SHORT)
            rewritten |= SetNumber(orientation, order, static_cast<uint32_t>(TOrientation::AsStored));
    }
    if (update.pixelsChanged) {
        rewritten |= DropThumbnail(*data);
        ExifContent* exif = data->ifd[EXIF_IFD_EXIF];
        rewritten |= SetNumber(exif_content_get_entry(exif, EXIF_TAG_PIXEL_X_DIMENSION), order,
                               static_cast<uint32_t>(update.width));
        rewritten |= SetNumber(exif_content_get_entry(exif, EXIF_TAG_PIXEL_Y_DIMENSION), order,
                               static_cast<uint32_t>(update.height));
    }
    if (!rewritten) return tiff;

    unsigned char* saved = nullptr;
    unsigned int savedSize = 0;
    exif_data_save_data(data.get(), &saved, &savedSize);
    const std::unique_ptr<unsigned char, decltype(&std::free)> owned(saved, &std::free);
    if (!saved || savedSize <= sizeof kExifTag || std::memcmp(saved, kExifTag, sizeof kExifTag) != 0) return {};
    return std::vector<uint8_t>(saved + sizeof kExifTag, saved + savedSize);
}
