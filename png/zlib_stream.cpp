// Parts of the zlib layer that compression and decompression share.
#include "zlib_stream.h"

#include <cstdlib>

namespace {

voidpf ZAlloc(voidpf /*opaque*/, uInt items, uInt size) {
    // Both factors are 32 bits wide, so the product fits a size_t.
    return std::malloc(static_cast<size_t>(items) * size);
}

void ZFree(voidpf /*opaque*/, voidpf address) { std::free(address); }

}  // namespace

void ZInstallAllocator(z_stream& stream) {
    stream.zalloc = ZAlloc;
    stream.zfree = ZFree;
    stream.opaque = Z_NULL;
}
