// Arbitrary bytes as a JPEG file: refused with a JPEG error or decoded,
// never a crash, an overrun or a hang. Small pictures are encoded again with
// the file's metadata, which the encoded file gives back. Read a block at a time, as the window opens files,
// the same bytes give the same picture or fail with the same message as the
// whole file in memory.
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
std::optional<std::string> DecodeStreamed(const uint8_t* data, size_t size, TBitmap& picture,
                                          TPhotoMetadata& metadata) {
    TPointerStream stream(data, size);
    try {
        // With the metadata segments kept and read, as a file is opened.
        DecodeJpegInto(picture, stream, TReadLimits{}, &metadata);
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
        TPhotoMetadata metadata;
        try {
            bitmap.Assign(&jpeg);
        } catch (const Exception& e) {
            if (DecodeStreamed(data, size, streamed, metadata) != e.Message()) std::abort();
            throw;
        }
        if (DecodeStreamed(data, size, streamed, metadata) || !SamePixels(streamed, bitmap)) std::abort();
        if (int64_t{bitmap.Width()} * bitmap.Height() <= 64 * 64) {
            TJPEGImage again;
            again.SetQuality(50);
            again.SetProgressive(true);
            again.Metadata = metadata;
            again.Assign(&bitmap);
            TMemoryStream out;
            again.SaveToStream(out);
            TPhotoMetadata written;
            TBitmap encoded;
            if (DecodeStreamed(out.Bytes().data(), out.Bytes().size(), encoded, written) || !(written == metadata))
                std::abort();
        }
    } catch (const Exception&) {
    }
    return 0;
}
