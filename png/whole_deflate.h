// Compressing a whole buffer into one zlib stream in one call, with
// libdeflate: for the same size, several times faster than zlib's streaming
// deflate, and at its higher levels smaller than zlib's best. Its bytes are
// its own, not zlib's: where a file must be what zlib makes, zlib makes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pixel_buffer.h"

inline constexpr int kWholeDeflateFastest = 1;
inline constexpr int kWholeDeflateSmallest = 12;

// The zlib stream of size bytes at input, at libdeflate's level (0 stores,
// 1 fastest ... 12 smallest). EOutOfResources when memory runs out.
TByteVector DeflateWhole(const uint8_t* input, size_t size, int level);
