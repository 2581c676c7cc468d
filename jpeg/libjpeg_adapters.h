// What libjpeg needs from us to decode and encode in memory: an error
// manager that never prints or exits, a source that hands it a file's bytes,
// a destination that collects the encoded file, block arrays for progressive
// files, and the owners of libjpeg's compress and decompress objects.
#pragma once

// clang-format off
#include <csetjmp>
#include <cstdio>  // jpeglib.h uses FILE and size_t without including them
#include <jpeglib.h>
// clang-format on

#include <cstddef>
#include <exception>
#include <memory>
#include <vector>

#include "jpeg_image.h"
#include "pixel_buffer.h"

class TStream;

// libjpeg reports fatal errors through error_exit, which must not return.
// Ours longjmps back to the Protected() call that started the libjpeg work.
// The jump leaves only libjpeg's C frames, our callbacks, and the bodies
// handed to Protected() with what they call: none of these hold anything
// with a destructor, and the callbacks that read a stream catch what it
// throws before they hand control back to libjpeg. Every C++ object lives
// outside, and the libjpeg objects are destroyed by their owners on every
// path. Each image carries its own error manager, so several images may be
// decoded or encoded on different threads at once.

namespace libjpeg_adapters {

// The size an encoded file starts at, and the least step it grows by.
inline constexpr size_t kFirstOutputSize = size_t{64} << 10;

struct ErrorManager {
    jpeg_error_mgr pub;  // first, so libjpeg's pointer leads back here
    std::jmp_buf jump;
};

EJPEG JPEGError(int code);
EJPEG JPEGError(const ErrorManager& error);

// Runs body, which calls libjpeg; false when libjpeg gave up with an error.
// body must not create objects with destructors (see above).
template <typename Body>
bool Protected(ErrorManager& error, Body&& body) {
    if (setjmp(error.jump)) return false;
    body();
    return true;
}

// Hands libjpeg the file's bytes: all at once when they lie in memory, or a
// block at a time from a stream. Past the end libjpeg gets an end-of-image
// marker, so a file cut short decodes as far as it goes and the rest is
// filled as libjpeg fills a missing scan; a file with no bytes at all is an
// error. A stream that gives fewer bytes than it said it had left fails as
// reading it whole would (EReadError); what the stream threw waits in
// `failure` while libjpeg unwinds, and the decoder rethrows it.
struct Source {
    jpeg_source_mgr pub{};      // first, so libjpeg's pointer leads back here
    size_t size = 0;            // of the whole file
    TStream* stream = nullptr;  // none when the whole file is in memory
    size_t unread = 0;          // bytes the stream has yet to give
    std::unique_ptr<JOCTET[]> block;
    std::exception_ptr failure;
};

// Collects the encoded file in a vector. The encoder reserves room for it
// first (room never written costs no memory) and the vector grows within
// that room a step at a time; only past it does it double, which touches
// fresh pages twice (the copy and the new part).
struct MemoryDestination {
    jpeg_destination_mgr pub;
    TByteVector* bytes;
};

// Progressive files need every coefficient of the image at once, 128 bytes
// an 8 x 8 block: some 36 MB for 12 megapixels, in libjpeg's block arrays.
// libjpeg takes them from malloc, where each fresh 4 KiB page costs a fault
// that takes longer than the transform that fills it. Ours come from pixel
// buffers instead (huge pages when large) and live as long as the
// compressor or decompressor that asked for them, always in memory, as
// libjpeg keeps its own whenever memory allows.
struct BlockArray {
    TPixelBuffer blocks;
    std::vector<JBLOCKROW> rows;
    JDIMENSION maxAccess = 0;
};

class BlockArrays {
public:
    // Takes over libjpeg's block arrays for info; call after creating it.
    void Install(j_common_ptr info);

private:
    BlockArray* Add(JDIMENSION blocksPerRow, JDIMENSION rowCount, bool zeroed, JDIMENSION maxAccess) noexcept;
    static jvirt_barray_ptr Request(j_common_ptr info, int, boolean preZero, JDIMENSION blocksPerRow,
                                    JDIMENSION rowCount, JDIMENSION maxAccess);
    static JBLOCKARRAY Access(j_common_ptr info, jvirt_barray_ptr handle, JDIMENSION first, JDIMENSION count, boolean);

    std::vector<std::unique_ptr<BlockArray>> arrays_;
};

// A libjpeg decompressor with our error manager, source and block arrays;
// destroyed with its owner.
class Decompressor {
public:
    // Decodes the file held in bytes.
    explicit Decompressor(const TByteVector& bytes);
    // Decodes the file that the rest of stream holds, reading it as it goes.
    explicit Decompressor(TStream& stream);
    ~Decompressor();
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    // Creates the decompressor and reads the file's header.
    void ReadHeader();

    // Set before ReadHeader: the header's APP1, APP2 and COM segments (where
    // EXIF and XMP data, the colour profile and comments lie) are kept in
    // info.marker_list, in libjpeg's memory.
    bool keepMetadataSegments = false;

    // After libjpeg gave up: what reading the stream threw, or libjpeg's error.
    [[noreturn]] void Fail() const;

    ErrorManager error;
    BlockArrays arrays;
    Source source;
    jpeg_progress_mgr progress;
    jpeg_decompress_struct info;

private:
    void Init();
};

// A libjpeg compressor with our error manager and a destination that
// collects the file in output; destroyed with its owner.
class Compressor {
public:
    explicit Compressor(TByteVector& output);
    ~Compressor();
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    ErrorManager error;
    BlockArrays arrays;
    MemoryDestination destination;
    jpeg_compress_struct info;
};

}  // namespace libjpeg_adapters
