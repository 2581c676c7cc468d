#include "whole_deflate.h"

#include <libdeflate.h>

#include <memory>
#include <new>

#include "exceptions.h"

namespace {

struct TCompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

TByteVector DeflateWhole(const uint8_t* input, size_t size, int level) {
    const std::unique_ptr<libdeflate_compressor, TCompressorFree> compressor(libdeflate_alloc_compressor(level));
    if (!compressor) throw EOutOfResources(msg::OutOfResources);
    TByteVector out;
    try {
        // Fresh memory is only touched as far as the stream reaches.
        out.resize(libdeflate_zlib_compress_bound(compressor.get(), size));
    } catch (const std::bad_alloc&) {
        throw EOutOfResources(msg::OutOfResources);
    }
    // Within the bound compression cannot run out of room.
    out.resize(libdeflate_zlib_compress(compressor.get(), input, size, out.data(), out.size()));
    return out;
}
