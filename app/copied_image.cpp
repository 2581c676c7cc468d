#include "copied_image.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "exceptions.h"
#include "formats.h"
#include "pixel_buffer.h"
#include "stream.h"
#include "user_interface.h"

namespace {

constexpr const char* kBmpType = "image/bmp";
constexpr const char* kPngType = "image/png";
// The fastest level: the program pasting the copy waits for it.
constexpr int kPngLevel = 2;

// The stream's bytes as a QByteArray. Fresh memory costs more to touch page
// by page than to fill, so a large copy asks for huge pages first, as the
// stream's own memory does.
QByteArray ByteArrayOf(const TMemoryStream& stream) {
    const std::span<const uint8_t> bytes = stream.Bytes();
    QByteArray copy(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    AdviseHugePages(copy.data(), bytes.size());
    if (!bytes.empty()) std::memcpy(copy.data(), bytes.data(), bytes.size());
    return copy;
}

void ReportEncodingFailure(const std::string& message) {
    std::fprintf(stderr, "pelko: %s\n", ErrorReportText(message).c_str());
}

}  // namespace

TCopiedImage::TCopiedImage(const TBitmap& image) { snapshot_.Assign(&image); }

QStringList TCopiedImage::formats() const { return {kBmpType, kPngType}; }

bool TCopiedImage::hasFormat(const QString& type) const { return type == kBmpType || type == kPngType; }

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
        TMemoryStream stream;
        if (type == kPngType) {
            WritePng(snapshot_, stream, kPngLevel);
        } else {
            TBitmap image;  // writing takes a bitmap of its own
            image.Assign(&snapshot_);
            image.SaveToStream(stream);
        }
        return ByteArrayOf(stream);
    } catch (const Exception& e) {
        ReportEncodingFailure(e.Message());
    } catch (const std::bad_alloc&) {
        ReportEncodingFailure(msg::OutOfResources);
    }
    return {};
}
