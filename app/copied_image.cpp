#include "copied_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "exceptions.h"
#include "formats.h"
#include "main_window.h"
#include "pixel_buffer.h"
#include "stream.h"

namespace {

// PNG at the fastest level: the program pasting the copy waits for it.
constexpr int kPngLevel = 2;

// A stream that writes straight into the QByteArray the clipboard hands
// over, so that the encoded bytes are not copied once more. Its room grows
// geometrically and asks for huge pages before it is touched, as a memory
// stream's does: fresh memory costs more to touch page by page than to fill.
// The array is sized to its whole room when that grows (Qt leaves the new
// bytes uninitialised) and cut to the bytes written when taken, so a write
// does not resize it.
class TByteArrayStream : public TCustomMemoryStream {
public:
    const uint8_t* Memory() const override { return reinterpret_cast<const uint8_t*>(bytes_.constData()); }
    size_t Write(const void* buffer, size_t count) override {
        if (count == 0) return 0;
        if (position_ > kMaxBytes || count > kMaxBytes - position_) throw std::bad_alloc();
        const size_t end = position_ + count;
        if (end > static_cast<size_t>(bytes_.size()))
            MakeRoom(std::max(static_cast<qsizetype>(end), 2 * bytes_.size()));
        // A write after a seek past the end leaves zeros in the gap.
        if (position_ > written_) std::memset(bytes_.data() + written_, 0, position_ - written_);
        std::memcpy(bytes_.data() + position_, buffer, count);
        position_ = end;
        written_ = std::max(written_, end);
        return count;
    }
    void Reserve(size_t count) override {
        if (position_ <= kMaxBytes && count <= kMaxBytes - position_)
            MakeRoom(static_cast<qsizetype>(position_ + count));
    }
    QByteArray Take() {
        bytes_.resize(static_cast<qsizetype>(written_));
        written_ = position_ = 0;
        return std::move(bytes_);
    }

protected:
    size_t MemorySize() const override { return written_; }

private:
    static constexpr size_t kMaxBytes = std::numeric_limits<qsizetype>::max() / 2;
    void MakeRoom(qsizetype room) {
        if (room <= bytes_.size()) return;
        bytes_.reserve(static_cast<qsizetype>(HugePageRoom(static_cast<size_t>(room))));
        AdviseHugePages(bytes_.data() + bytes_.size(), static_cast<size_t>(bytes_.capacity() - bytes_.size()));
        bytes_.resize(bytes_.capacity());
    }
    QByteArray bytes_;
    size_t written_ = 0;
};

void ReportEncodingFailure(const std::string& message) {
    std::fprintf(stderr, "pelko: %s\n", ErrorReportText(message).c_str());
}

}  // namespace

TCopiedImage::TCopiedImage(const TBitmap& image) {
    snapshot_.Assign(&image);
    // Other programs get the picture alone: a photo's EXIF data (where it
    // was taken) stays with the files the user saves.
    StripMetadata(snapshot_);
}

QStringList TCopiedImage::formats() const {
    QStringList types;
    for (const TImageFormat format : CopiedFormats())
        types << QString::fromStdString(FormatMimeType(format));
    return types;
}

bool TCopiedImage::hasFormat(const QString& type) const {
    const std::vector<TImageFormat> copied = CopiedFormats();
    return std::find(copied.begin(), copied.end(), FormatOfMimeType(type.toStdString())) != copied.end();
}

QVariant TCopiedImage::retrieveData(const QString& type, QMetaType) const {
    if (!hasFormat(type)) return {};
    QByteArray& bytes = encoded_[type];
    if (bytes.isNull()) bytes = Encoded(type);
    return bytes;
}

// A request comes from another program through the toolkit, in the middle
// of its event handling: a failure goes to standard error, and the program
// gets no data, rather than a message box it would wait behind.
QByteArray TCopiedImage::Encoded(const QString& type) const {
    try {
        TByteArrayStream stream;
        EncodeImage(snapshot_, stream, FormatOfMimeType(type.toStdString()), {.pngLevel = kPngLevel});
        return stream.Take();
    } catch (const std::exception& e) {
        ReportEncodingFailure(DescribeError(e).Message);
    }
    return {};
}
