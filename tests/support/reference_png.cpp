/*
 * Reads PNG files into 8-bit RGBA ReferenceImages with libpng in two ways, through the simplified
 * png_image API and through the low-level read struct. It also reads the iCCP and eXIf chunks that
 * come before the image data, and encodes 24-bit bitmaps with libpng's writer. The low-level
 * readers pull bytes from memory through ReadPngFromMemory and a PngMemoryReader cursor, and the
 * writer pushes bytes into a vector through AppendToVector. In each low-level routine, libpng
 * reports an error by jumping back to its setjmp point, where the structs are destroyed and a
 * std::runtime_error is thrown.
 */
#include "reference_png.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <stdexcept>

#include "bitmap.h"
#include "test_support.h"

ReferenceImage DecodePngReference(std::span<const uint8_t> file) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
        throw std::runtime_error(std::string("libpng: ") + image.message);
    // Set after begin_read, which fills format with the file's own layout; PNG_IMAGE_SIZE depends
    // on it, so 3 x 2 pixels in RGBA need 24 bytes.
    image.format = PNG_FORMAT_RGBA;
    ReferenceImage out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks for packed top-down rows, and no background is needed because the
    // output keeps its alpha channel.
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        const std::string message = image.message;
        png_image_free(&image);
        throw std::runtime_error("libpng: " + message);
    }
    return out;
}

ReferenceImage DecodePngReferenceFile(const std::string& path) { return DecodePngReference(ReadBytes(path)); }

void ReadPngFromMemory(png_structp png, png_bytep out, png_size_t count) {
    auto* reader = static_cast<PngMemoryReader*>(png_get_io_ptr(png));
    // Example: with 36 bytes in the file, at = 30 and count = 8 would end at 38, so libpng gets an
    // error instead of a read beyond the vector.
    if (reader->at + count > reader->file->size()) png_error(png, "read past the end");
    std::memcpy(out, reader->file->data() + reader->at, count);
    reader->at += count;
}

ReferenceMetadata ReadPngMetadataReference(const std::vector<uint8_t>& file) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        throw std::runtime_error("libpng: no memory");
    }
    // png_error calls, including those from ReadPngFromMemory, jump back here with a nonzero
    // return.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw std::runtime_error("libpng refused the file");
    }
    PngMemoryReader reader{&file};
    png_set_read_fn(png, &reader, ReadPngFromMemory);
    png_read_info(png, info);
    ReferenceMetadata metadata;
    png_charp name = nullptr;
    int method = 0;
    png_bytep data = nullptr;
    png_uint_32 length = 0;
    // Each chunk is copied only when libpng found it, because libpng's pointers point into the
    // info struct destroyed below.
    if (png_get_iCCP(png, info, &name, &method, &data, &length)) metadata.icc.assign(data, data + length);
    if (png_get_eXIf_1(png, info, &length, &data)) metadata.exif.assign(data, data + length);
    png_destroy_read_struct(&png, &info, nullptr);
    return metadata;
}

ReferenceImage DecodePngReferenceExact(const std::vector<uint8_t>& file) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        throw std::runtime_error("libpng: no memory");
    }
    PngMemoryReader reader{&file};
    ReferenceImage out;
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw std::runtime_error("libpng refused the file");
    }
    png_set_read_fn(png, &reader, ReadPngFromMemory);
    png_read_info(png, info);
    const int colourType = png_get_color_type(png, info);
    // These transforms turn every colour type into 8-bit RGBA: palettes and low-depth greys are
    // expanded, greys are widened to three channels, 16-bit samples are cut to 8 bits, and an
    // alpha of 0xFF is added after the colour where the file has none.
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
        if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    }
    if (colourType == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_strip_16(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    // Makes png_read_image run every pass of an Adam7 file, so each row arrives complete.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    out.width = static_cast<int>(png_get_image_width(png, info));
    out.height = static_cast<int>(png_get_image_height(png, info));
    // After the transforms, each pixel must take 4 bytes, for example 40 row bytes for a width of
    // 10; any other layout is raised as a libpng error.
    if (png_get_rowbytes(png, info) != 4 * static_cast<size_t>(out.width)) png_error(png, "unexpected layout");
    out.rgba.resize(4 * static_cast<size_t>(out.width) * static_cast<size_t>(out.height));
    // Row pointers into out.rgba let libpng write straight into the result.
    for (int y = 0; y < out.height; ++y)
        rows.push_back(out.rgba.data() + 4 * static_cast<size_t>(y) * out.width);
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

namespace {

void AppendToVector(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

}  // namespace

std::vector<uint8_t> EncodePngWithLibpng(const TBitmap& bgr24, const LibpngEncodeOptions& options) {
    std::vector<uint8_t> out;
    std::vector<png_bytep> rows;
    for (int y = 0; y < bgr24.Height(); ++y)
        rows.push_back(const_cast<png_bytep>(bgr24.ConstScanLine(y)));
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng could not write");
    }
    png_set_write_fn(png, &out, AppendToVector, nullptr);
    if (options.zlibLevel >= 0) png_set_compression_level(png, options.zlibLevel);
    // Limits the zlib output buffer, and so each IDAT chunk, to 32768 bytes.
    png_set_compression_buffer_size(png, 32768);
    if (options.filters) png_set_filter(png, PNG_FILTER_TYPE_BASE, options.filters);
    png_set_IHDR(png, info, static_cast<png_uint_32>(bgr24.Width()), static_cast<png_uint_32>(bgr24.Height()), 8,
                 PNG_COLOR_TYPE_RGB, options.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The rows hold blue, green, red, so this makes libpng swap them into the RGB order declared
    // in IHDR.
    png_set_bgr(png);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}
