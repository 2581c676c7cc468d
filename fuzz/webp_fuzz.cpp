// Arbitrary bytes as a WebP file: refused with a WebP error or decoded,
// never a crash, an overrun or a hang. A small picture decoded is saved
// losslessly and must read back as the same pixels, and saved lossily too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bitmap.h"
#include "exceptions.h"
#include "stream.h"
#include "webp_image.h"

namespace {

// A few header bytes may promise a picture of up to 268 million pixels,
// which decodes correctly but slowly; keep each run short.
constexpr TReadLimits kLimits{int64_t{1} << 20};

bool SamePixels(const TBitmap& a, const TBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            if (a.Pixels(x, y) != b.Pixels(x, y)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TBitmap picture;
    try {
        TPointerStream stream(data, size);
        DecodeWebpInto(picture, stream, kLimits);
    } catch (const Exception&) {
        return 0;
    }
    if (picture.Empty() || int64_t{picture.Width()} * picture.Height() > 64 * 64) return 0;
    TMemoryStream lossless, lossy;
    EncodeWebp(picture, lossless, kWebPLossless);
    EncodeWebp(picture, lossy, 50);
    TBitmap again;
    lossless.SetPosition(0);
    DecodeWebpInto(again, lossless, kLimits);
    if (!SamePixels(picture, again)) std::abort();
    return 0;
}
