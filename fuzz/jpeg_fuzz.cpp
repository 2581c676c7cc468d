// Arbitrary bytes as a JPEG file: refused with a JPEG error or decoded,
// never a crash, an overrun or a hang. Small pictures are encoded again.
#include <cstddef>
#include <cstdint>

#include "bitmap.h"
#include "exceptions.h"
#include "jpeg_image.h"
#include "stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TPointerStream stream(data, size);
    TJPEGImage jpeg;
    try {
        jpeg.LoadFromStream(stream);
        // A few header bytes may promise a picture of up to a billion pixels,
        // which decodes correctly but slowly; keep each run short.
        if (int64_t{jpeg.Width()} * jpeg.Height() > (int64_t{1} << 20)) return 0;
        TBitmap bitmap;
        bitmap.Assign(&jpeg);
        if (int64_t{bitmap.Width()} * bitmap.Height() <= 64 * 64) {
            TJPEGImage again;
            again.SetQuality(50);
            again.SetProgressive(true);
            again.Assign(&bitmap);
            TMemoryStream out;
            again.SaveToStream(out);
        }
    } catch (const Exception&) {
    }
    return 0;
}
