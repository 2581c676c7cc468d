/*
 * Decodes a file on its own std::async thread from construction on. TakeInto hands over the
 * bitmap, and the future's get rethrows whatever the load threw.
 */
#include "image_preload.h"

#include <system_error>
#include <utility>

#include "bitmap.h"

TImagePreload::TImagePreload(std::string path, TImageFormat format, const TReadLimits& limits)
    : path_(std::move(path)), format_(format) {
    // The thread works from copies of path and limits, never from the object, which may be moved
    // while it runs.
    decoded_ = std::async(std::launch::async, [path = path_, format, limits] {
        auto image = std::make_unique<TBitmap>();
        LoadImageAs(*image, path, format, limits);
        return image;
    });
}

TImagePreload::~TImagePreload() {
    // A moved-from or taken preload has no valid future, so only an untaken decoding is waited
    // for.
    if (decoded_.valid()) decoded_.wait();
}

bool TImagePreload::Holds(const std::string& path, TImageFormat format) const {
    return decoded_.valid() && path == path_ && format == format_;
}

void TImagePreload::TakeInto(TBitmap& target) {
    const std::unique_ptr<TBitmap> image = decoded_.get();
    target.Assign(image.get());
}

TImagePreload PreloadCommandLineImage(int argc, const char* const* argv, const TReadLimits& limits) {
    if (argc < 2 || argv[1][0] == '-') return {};
    const std::string path = argv[1];
    const TImageFormat format = FormatOfPath(path);
    if (!CanOpen(TOpenPath::CommandLine, format)) return {};
    try {
        return TImagePreload(path, format, limits);
    } catch (const std::system_error&) {
        return {};  // no thread to be had: the window loads the file itself
    }
}
