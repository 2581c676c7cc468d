// Arbitrary bytes as EXIF data: one of the eight orientations, never a
// crash, an overrun or a hang; data that says nothing valid leaves the
// picture as stored. Rewritten for turned or changed pixels (the first byte
// says which), the data written states no orientation left to apply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "exif_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto number = static_cast<unsigned>(ExifOrientation(data, size));
    if (number < 1 || number > 8) std::abort();
    if (size < 1) return 0;
    const TExifUpdate update{
        .pixelsChanged = (data[0] & 1) != 0, .pixelsTurned = (data[0] & 2) != 0, .width = data[0] >> 2, .height = 17};
    const std::vector<uint8_t> written = ExifToWrite(std::vector<uint8_t>(data + 1, data + size), update);
    if (update.pixelsTurned && ExifOrientation(written.data(), written.size()) != TOrientation::AsStored) std::abort();
    return 0;
}
