#include "whole_inflate.h"

#include <libdeflate.h>

#include <memory>

namespace {

struct TDecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

bool InflateWhole(const uint8_t* input, size_t inputSize, uint8_t* output, size_t outputSize) {
    const std::unique_ptr<libdeflate_decompressor, TDecompressorFree> decompressor(libdeflate_alloc_decompressor());
    if (!decompressor) return false;
    // Asking for the input used lets bytes follow the stream; leaving out the
    // output size makes a stream that ends early a failure.
    size_t used = 0;
    return libdeflate_zlib_decompress_ex(decompressor.get(), input, inputSize, output, outputSize, &used, nullptr) ==
           LIBDEFLATE_SUCCESS;
}
