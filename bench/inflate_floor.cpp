// The floor that turning a PNG file into a BMP file is held against: the
// file read, its image data inflated by zlib alone into a buffer the size of
// its rows (each IDAT chunk's data inflated where it lies), and as many bytes
// written to a new file as the BMP holds. No unfiltering, no pixel layout,
// no checks beyond what the inflate needs.
//
//   inflate_floor INPUT.png OUTPUT BYTES
//
// Non-interlaced files only. Exit status 0 when the stream was complete.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

struct TFree {
    void operator()(void* p) const { std::free(p); }
};
using TBlock = std::unique_ptr<uint8_t, TFree>;

TBlock Allocate(size_t size) { return TBlock(static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1))); }

int Fail(const char* what) {
    std::fprintf(stderr, "inflate_floor: %s\n", what);
    return 1;
}

// Bytes of one row with its filter byte, from IHDR.
size_t RowBytes(const uint8_t* header) {
    const uint32_t width = BigEndian32(header);
    const int depth = header[8];
    const int channels[] = {1, 0, 3, 1, 2, 0, 4};
    const int colourType = header[9] <= 6 ? header[9] : 1;
    return (uint64_t{width} * channels[colourType] * depth + 7) / 8 + 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return Fail("usage: inflate_floor INPUT.png OUTPUT BYTES");
    const size_t outputBytes = std::strtoull(argv[3], nullptr, 10);

    const int in = open(argv[1], O_RDONLY);
    struct stat info {};
    if (in < 0 || fstat(in, &info) != 0) return Fail("cannot open the input");
    const size_t fileSize = static_cast<size_t>(info.st_size);
    const TBlock file = Allocate(fileSize);
    for (size_t done = 0; done < fileSize;) {
        const ssize_t got = read(in, file.get() + done, fileSize - done);
        if (got <= 0) return Fail("cannot read the input");
        done += static_cast<size_t>(got);
    }
    close(in);

    const uint8_t* bytes = file.get();
    if (fileSize < 33 || bytes[28] != 0) return Fail("not a non-interlaced PNG file");
    const size_t rowsSize = RowBytes(bytes + 16) * BigEndian32(bytes + 20);
    const TBlock rows = Allocate(rowsSize);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return Fail("inflateInit");
    z.next_out = rows.get();
    z.avail_out = static_cast<uInt>(rowsSize);
    int result = Z_OK;
    for (size_t at = 8; at + 12 <= fileSize && result == Z_OK;) {
        const uint32_t length = BigEndian32(bytes + at);
        if (length > fileSize - at - 12) break;
        if (BigEndian32(bytes + at + 4) == 0x49444154) {  // IDAT
            z.next_in = const_cast<Bytef*>(bytes + at + 8);
            z.avail_in = length;
            result = inflate(&z, Z_NO_FLUSH);
        }
        at += 12 + size_t{length};
    }
    inflateEnd(&z);
    if (result != Z_STREAM_END) return Fail("the image data ends early");

    const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) return Fail("cannot create the output");
    for (size_t done = 0; done < outputBytes;) {
        const size_t at = done % rowsSize;
        const ssize_t put = write(out, rows.get() + at, std::min(outputBytes - done, rowsSize - at));
        if (put <= 0) return Fail("cannot write the output");
        done += static_cast<size_t>(put);
    }
    if (close(out) != 0) return Fail("cannot write the output");
    return 0;
}
