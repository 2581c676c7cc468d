// Inflating a whole zlib stream in one call, into a buffer of the size the
// caller expects, with libdeflate: faster than zlib's streaming inflate, but
// all or nothing. A stream it refuses is best read again by the streaming
// path, which gives what the data holds up to its fault.
#pragma once

#include <cstddef>
#include <cstdint>

// True when input begins with one complete zlib stream (trailing bytes are
// ignored) whose checksum holds and which inflates to exactly outputSize
// bytes; output then holds them. False for anything else, output undefined.
// Like zlib's inflate, it reads distances up to 32 KiB whatever window the
// stream's header declares.
bool InflateWhole(const uint8_t* input, size_t inputSize, uint8_t* output, size_t outputSize);
