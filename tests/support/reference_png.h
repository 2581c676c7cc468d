// libpng as the reference decoder: what a PNG file holds, as 8-bit RGBA.
#pragma once

#include <png.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct ReferenceImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // 4 bytes a pixel, rows top-down
    uint8_t R(int x, int y) const { return rgba[4 * (static_cast<size_t>(y) * width + x)]; }
    uint8_t G(int x, int y) const { return rgba[4 * (static_cast<size_t>(y) * width + x) + 1]; }
    uint8_t B(int x, int y) const { return rgba[4 * (static_cast<size_t>(y) * width + x) + 2]; }
    uint8_t A(int x, int y) const { return rgba[4 * (static_cast<size_t>(y) * width + x) + 3]; }
};

// Decodes with libpng's simplified API (16-bit samples reduced to 8 bits,
// greys and palettes expanded). Throws std::runtime_error when libpng refuses.
ReferenceImage DecodePngReference(std::span<const uint8_t> file);
ReferenceImage DecodePngReferenceFile(const std::string& path);

// A libpng read function over bytes in memory: png_set_read_fn(png, &reader,
// ReadPngFromMemory). Reading past the end is a libpng error.
struct PngMemoryReader {
    const std::vector<uint8_t>* file;
    size_t at = 0;
};
void ReadPngFromMemory(png_structp png, png_bytep out, png_size_t count);

// Decodes with libpng's low-level API and no gamma or colour handling:
// palettes and low-depth greys expanded by libpng, 16-bit samples cut to
// their high byte, alpha from the alpha channel or a palette's tRNS (grey
// and RGB colour keys stay plain colours, alpha 255). Interlaced files are
// combined by libpng.
ReferenceImage DecodePngReferenceExact(const std::vector<uint8_t>& file);

// The colour profile (iCCP) and EXIF data (eXIf) before the image data, as
// libpng reads them; empty where libpng finds none or refuses one. Throws
// std::runtime_error when libpng refuses the file.
struct ReferenceMetadata {
    std::vector<uint8_t> icc, exif;
};
ReferenceMetadata ReadPngMetadataReference(const std::vector<uint8_t>& file);

class TBitmap;

struct LibpngEncodeOptions {
    int zlibLevel = -1;  // zlib's level; -1 for libpng's default
    int filters = 0;     // PNG_FILTER_* flags; 0 for libpng's own choice
    bool interlaced = false;
};

// Encodes a 24-bit bitmap as RGB with libpng: the peer of our writer in the
// benchmarks and the maker of their inputs. IDAT data comes in 32 KiB pieces,
// as ours does.
std::vector<uint8_t> EncodePngWithLibpng(const TBitmap& bgr24, const LibpngEncodeOptions& options = {});
