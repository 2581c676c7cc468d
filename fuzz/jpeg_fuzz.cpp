// Arbitrary bytes as a JPEG file: refused with a JPEG error or decoded,
// never a crash, an overrun or a hang. Small pictures are encoded again.
// Read a block at a time, as the window opens files, the same bytes give the
// same picture or fail with the same message as the whole file in memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bitmap.h"
#include "exceptions.h"
#include "jpeg_image.h"
#include "stream.h"

namespace {

// Decodes the bytes read a block at a time into picture; the message it
// failed with, if it did.
std::optional<std::string> DecodeStreamed(const uint8_t* data, size_t size, TBitmap& picture) {
    TPointerStream stream(data, size);
    try {
        // With the APP1 segments kept, as a file is opened.
        std::vector<uint8_t> exif;
        DecodeJpegInto(picture, stream, TReadLimits{}, &exif);
    } catch (const Exception& e) {
        return e.Message();
    }
    return std::nullopt;
}

bool SamePixels(const TBitmap& a, const TBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            if (a.Pixels(x, y) != b.Pixels(x, y)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TPointerStream stream(data, size);
    TJPEGImage jpeg;
    try {
        jpeg.LoadFromStream(stream);
        // A few header bytes may promise a picture of up to a billion pixels,
        // which decodes correctly but slowly; keep each run short.
        if (int64_t{jpeg.Width()} * jpeg.Height() > (int64_t{1} << 20)) return 0;
        TBitmap bitmap, streamed;
        try {
            bitmap.Assign(&jpeg);
        } catch (const Exception& e) {
            if (DecodeStreamed(data, size, streamed) != e.Message()) std::abort();
            throw;
        }
        if (DecodeStreamed(data, size, streamed) || !SamePixels(streamed, bitmap)) std::abort();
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
