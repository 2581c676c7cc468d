// Arbitrary bytes as a BMP file: refused or read, never a crash or overrun.
#include <cstddef>
#include <cstdint>

#include "bitmap.h"
#include "exceptions.h"
#include "stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TPointerStream stream(data, size);
    TBitmap bitmap;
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
