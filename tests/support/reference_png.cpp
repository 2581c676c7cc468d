#include "reference_png.h"

#include <png.h>

#include <cstring>
#include <stdexcept>

#include "test_support.h"

ReferenceImage DecodePngReference(const std::vector<uint8_t>& file) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
        throw std::runtime_error(std::string("libpng: ") + image.message);
    image.format = PNG_FORMAT_RGBA;
    ReferenceImage out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        const std::string message = image.message;
        png_image_free(&image);
        throw std::runtime_error("libpng: " + message);
    }
    return out;
}

ReferenceImage DecodePngReferenceFile(const std::string& path) { return DecodePngReference(ReadBytes(path)); }
