// Arbitrary bytes as a BMP file: refused or read, never a crash or overrun.
#include <cstddef>
#include <cstdint>

#include "bitmap.h"
#include "exceptions.h"
#include "pixel_limit.h"
#include "stream.h"

// A few header bytes may ask for tens of millions of pixels, which read
// correctly but take seconds each; a lower limit keeps runs short.
constexpr TReadLimits kLimits{int64_t{1} << 20};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TPointerStream stream(data, size);
    TBitmap bitmap;
    bitmap.ReadLimits = kLimits;
    try {
        bitmap.LoadFromStream(stream);
    } catch (const Exception&) {
        return 0;
    }
    TMemoryStream out;
    bitmap.SaveToStream(out);
    if (!bitmap.Empty()) bitmap.SetMonochrome(true);
    return 0;
}
