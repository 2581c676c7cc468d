// Parts of the zlib layer that compression and decompression share.
#include "zlib_stream.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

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

std::vector<uint8_t> ZCompressWhole(const uint8_t* data, size_t size) {
    if (size > std::numeric_limits<uLong>::max()) return {};
    uLongf length = compressBound(static_cast<uLong>(size));
    std::vector<uint8_t> compressed(length);
    if (compress2(compressed.data(), &length, data, static_cast<uLong>(size), Z_BEST_COMPRESSION) != Z_OK) return {};
    compressed.resize(length);
    return compressed;
}

std::optional<std::vector<uint8_t>> ZInflateWhole(const uint8_t* data, size_t size, size_t maxSize) {
    z_stream stream{};
    ZInstallAllocator(stream);
    if (inflateInit(&stream) != Z_OK) return std::nullopt;
    std::vector<uint8_t> out;
    // Fed in pieces that zlib's 32-bit counts can hold; the output grows as
    // it comes, so a small stream that claims much costs only what it gives.
    constexpr size_t kPiece = size_t{1} << 20;
    uint8_t piece[16384];
    int status = Z_OK;
    while (status == Z_OK) {
        if (stream.avail_in == 0) {
            const size_t feed = std::min(size, kPiece);
            stream.next_in = const_cast<Bytef*>(data);  // zlib only reads its input
            stream.avail_in = static_cast<uInt>(feed);
            data += feed;
            size -= feed;
        }
        stream.next_out = piece;
        stream.avail_out = sizeof piece;
        status = inflate(&stream, Z_NO_FLUSH);
        const size_t got = sizeof piece - stream.avail_out;
        if (got > maxSize - out.size())
            status = Z_BUF_ERROR;
        else
            out.insert(out.end(), piece, piece + got);
    }
    // A stream cut short ends with zlib finding no progress to make (Z_BUF_ERROR).
    inflateEnd(&stream);
    if (status != Z_STREAM_END) return std::nullopt;
    return out;
}
