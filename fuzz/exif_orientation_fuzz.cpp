// Arbitrary bytes as EXIF data: one of the eight orientations, never a
// crash, an overrun or a hang. Data that says nothing valid leaves the
// picture as stored.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "exif_orientation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto number = static_cast<unsigned>(ExifOrientation(data, size));
    if (number < 1 || number > 8) std::abort();
    return 0;
}
