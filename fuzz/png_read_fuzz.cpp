// Feeds arbitrary bytes to the PNG reader: it may refuse them, never crash,
// hang or touch memory outside its buffers. Each input is read twice, in
// place from memory and through the buffered path of other streams, and both
// reads must agree; so must the reader's two ways of inflating the image
// data, in one go and row by row with zlib.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "png_image.h"
#include "png_reader.h"
#include "stream.h"

namespace {

// A stream over bytes that is not a memory stream, so the reader buffers it.
class PlainStream : public TStream {
public:
    PlainStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    size_t Read(void* buffer, size_t count) override {
        const size_t n = std::min(count, size_ - std::min(position_, size_));
        if (n) std::memcpy(buffer, data_ + position_, n);
        position_ += n;
        return n;
    }
    size_t Write(const void*, size_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        const int64_t base = origin == TSeekOrigin::soBeginning ? 0
                             : origin == TSeekOrigin::soCurrent ? static_cast<int64_t>(position_)
                                                                : static_cast<int64_t>(size_);
        position_ = static_cast<size_t>(std::max<int64_t>(0, base + offset));
        return static_cast<int64_t>(position_);
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

struct Outcome {
    std::string error;
    int64_t position = 0;
};

Outcome Load(TPngImage& png, TStream& stream) {
    Outcome outcome;
    try {
        png.LoadFromStream(stream);
    } catch (const Exception& e) {
        outcome.error = e.what();
    }
    outcome.position = stream.Position();
    return outcome;
}

Outcome Read(bool whole, const uint8_t* data, size_t size, TBitmap& bitmap, TBitmap& mask) {
    TPointerStream stream(data, size);
    TPngReader reader;
    reader.WholeInflate = whole;
    reader.SetMask(&mask);
    Outcome outcome;
    try {
        reader.LoadFromStream(&bitmap, stream, 0);
    } catch (const Exception& e) {
        outcome.error = e.what();
    }
    outcome.position = stream.Position();
    return outcome;
}

bool SamePixels(const TBitmap& a, const TBitmap& b) {
    const TPixelStore& x = a.Store();
    const TPixelStore& y = b.Store();
    return x.Width() == y.Width() && x.Height() == y.Height() && x.BitCount() == y.BitCount() &&
           x.Palette() == y.Palette() && x.ByteSize() == y.ByteSize() &&
           (!x.HasPixels() || std::memcmp(x.Data(), y.Data(), x.ByteSize()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TPointerStream memory(data, size);
    PlainStream plain(data, size);
    TPngImage inPlace, buffered;
    const Outcome a = Load(inPlace, memory);
    const Outcome b = Load(buffered, plain);
    if (a.error != b.error || a.position != b.position) __builtin_trap();
    if (!SamePixels(inPlace.Bitmap(), buffered.Bitmap()) || !SamePixels(inPlace.MaskBitmap(), buffered.MaskBitmap()))
        __builtin_trap();
    TBitmap wholeImage, wholeMask, rowsImage, rowsMask;
    const Outcome whole = Read(true, data, size, wholeImage, wholeMask);
    const Outcome rows = Read(false, data, size, rowsImage, rowsMask);
    if (whole.error != rows.error || whole.position != rows.position || !SamePixels(wholeImage, rowsImage) ||
        !SamePixels(wholeMask, rowsMask))
        __builtin_trap();
    return 0;
}
