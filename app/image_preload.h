// The image named on pelko's command line, decoded on a thread of its own
// while the toolkit starts, so that the window's start-up waits for the
// slower of the two instead of both in turn.
//
// The thread only decodes, into a bitmap of its own that nothing else sees.
// The window takes the result on its own thread, at the step of its start-up
// that opens the file, and a failed load is reported there exactly as a load
// made at that step would be: the decoding's exception is rethrown.
#pragma once

#include <future>
#include <memory>
#include <string>

#include "formats.h"

class TBitmap;

class TImagePreload {
public:
    // Nothing preloaded.
    TImagePreload() = default;
    // Starts decoding the file at path in format (Bmp or Jpeg) under the limits.
    TImagePreload(std::string path, TImageFormat format, const TReadLimits& limits);
    // Waits for a decoding nobody took.
    ~TImagePreload();
    TImagePreload(TImagePreload&&) = default;
    TImagePreload& operator=(TImagePreload&&) = delete;

    // Whether this is the decoding of path in format, not yet taken.
    bool Holds(const std::string& path, TImageFormat format) const;
    // Waits for the decoding and makes target the image, or rethrows what
    // the load threw (target then unchanged). Only once, and only when Holds.
    void TakeInto(TBitmap& target);

private:
    std::string path_;
    TImageFormat format_ = TImageFormat::None;
    std::future<std::unique_ptr<TBitmap>> decoded_;
};

// The preload for pelko's argument vector, before the toolkit has taken its
// own options out of it: the first argument, when it names a BMP or JPEG
// file. An argument starting with "-" may be one of the toolkit's options,
// which go before ours, so nothing is preloaded for it; the window then
// loads its file itself.
TImagePreload PreloadCommandLineImage(int argc, const char* const* argv, const TReadLimits& limits);
