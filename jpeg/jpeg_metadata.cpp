/*
 * Metadata is read from the segments libjpeg saved while reading a file's header and written back
 * as segments that libjpeg emits while encoding. ReadJpegMetadata walks the saved marker list,
 * telling EXIF from XMP in APP1 segments by their leading tag, collecting every COM segment, and
 * letting libjpeg join the APP2 colour-profile pieces. JpegMetadataSegments builds the payload for
 * each kind: it puts each kind's tag in front, splits the profile into numbered pieces and drops
 * anything a segment cannot hold. WriteJpegSegments then passes those payloads to libjpeg in
 * order. Reading works only if the segments were kept before the header was read, and writing must
 * follow jpeg_start_compress.
 */
#include "jpeg_metadata.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "libjpeg_adapters.h"

namespace {

// The tags that open each kind's segment.
constexpr uint8_t kExifTag[] = {'E', 'x', 'i', 'f', 0, 0};
constexpr char kXmpTag[] = "http://ns.adobe.com/xap/1.0/";  // with its NUL
constexpr char kIccTag[] = "ICC_PROFILE";                   // with its NUL, then piece number and count
// A segment's length counts itself: two bytes of the 65535 it can say.
constexpr size_t kMaxSegmentData = 0xFFFF - 2;
// The profile tag is 12 bytes with its NUL, plus one byte for the piece number and one for the
// count, so each piece carries 14 header bytes and at most 65519 bytes of profile.
constexpr size_t kIccHeader = sizeof kIccTag + 2;
constexpr size_t kMaxIccPiece = kMaxSegmentData - kIccHeader;
constexpr size_t kMaxIccPieces = 255;

template <size_t N>
bool StartsWith(const jpeg_marker_struct& marker, const uint8_t (&tag)[N]) {
    // N counts every byte of the array, so the EXIF check also matches the two zero bytes after
    // the name.
    return marker.data_length >= N && std::memcmp(marker.data, tag, N) == 0;
}

bool StartsWith(const jpeg_marker_struct& marker, const char* tag, size_t size) {
    return marker.data_length >= size && std::memcmp(marker.data, tag, size) == 0;
}

// tag is a byte count to skip, and callers check first that the segment holds at least that many
// bytes.
std::vector<uint8_t> After(const jpeg_marker_struct& marker, size_t tag) {
    return std::vector<uint8_t>(marker.data + tag, marker.data + marker.data_length);
}

std::vector<uint8_t> Tagged(const void* tag, size_t tagSize, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> segment(static_cast<const uint8_t*>(tag), static_cast<const uint8_t*>(tag) + tagSize);
    segment.insert(segment.end(), data.begin(), data.end());
    return segment;
}

struct FreeIcc {
    void operator()(JOCTET* data) const { std::free(data); }
};

// The colour profile, put together by libjpeg from its pieces; none when a
// piece is missing, doubled or numbered wrong. libjpeg answers through its
// error manager only for memory it cannot have.
std::vector<uint8_t> ReadIccProfile(jpeg_decompress_struct& info) {
    JOCTET* data = nullptr;
    unsigned int length = 0;
    libjpeg_adapters::ErrorManager& error = *reinterpret_cast<libjpeg_adapters::ErrorManager*>(info.err);
    bool read = false;
    // A memory failure inside libjpeg jumps back here and gives no profile, so the rest of the
    // metadata is still returned.
    if (!libjpeg_adapters::Protected(error, [&] { read = jpeg_read_icc_profile(&info, &data, &length); })) return {};
    // Frees libjpeg's buffer on every return below, including when it returned a buffer but
    // reported failure.
    const std::unique_ptr<JOCTET, FreeIcc> owned(data);
    if (!read || !data) return {};
    return std::vector<uint8_t>(data, data + length);
}

}  // namespace

TPhotoMetadata ReadJpegMetadata(jpeg_decompress_struct& info) {
    TPhotoMetadata metadata;
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next) {
        if (marker->marker == JPEG_APP0 + 1) {
            // The strict greater-than skips segments that hold only the tag. A kind that is
            // already filled ignores later segments of that kind.
            if (metadata.exif.empty() && marker->data_length > sizeof kExifTag && StartsWith(*marker, kExifTag))
                metadata.exif = After(*marker, sizeof kExifTag);
            else if (metadata.xmp.empty() && marker->data_length > sizeof kXmpTag &&
                     StartsWith(*marker, kXmpTag, sizeof kXmpTag))
                metadata.xmp = After(*marker, sizeof kXmpTag);
        } else if (marker->marker == JPEG_COM) {
            // A comment keeps its bytes as stored, including any NULs, and takes its length from
            // the segment.
            metadata.comments.emplace_back(reinterpret_cast<const char*>(marker->data), marker->data_length);
        }
    }
    metadata.icc = ReadIccProfile(info);
    return metadata;
}

std::vector<TJpegSegment> JpegMetadataSegments(const TPhotoMetadata& metadata) {
    std::vector<TJpegSegment> segments;
    if (!metadata.exif.empty() && sizeof kExifTag + metadata.exif.size() <= kMaxSegmentData)
        segments.push_back({JPEG_APP0 + 1, Tagged(kExifTag, sizeof kExifTag, metadata.exif)});
    if (!metadata.xmp.empty() && sizeof kXmpTag + metadata.xmp.size() <= kMaxSegmentData)
        segments.push_back({JPEG_APP0 + 1, Tagged(kXmpTag, sizeof kXmpTag, metadata.xmp)});
    // A profile too large for 255 pieces has no place in the file.
    const size_t pieces = (metadata.icc.size() + kMaxIccPiece - 1) / kMaxIccPiece;
    // For a 100000-byte profile, pieces is (100000 + 65518) / 65519 = 2: one piece of 65519 bytes
    // and one of 34481. An empty profile gives 0 pieces and no APP2 segment.
    if (pieces <= kMaxIccPieces) {
        for (size_t i = 0; i < pieces; ++i) {
            const auto first = metadata.icc.begin() + static_cast<ptrdiff_t>(i * kMaxIccPiece);
            const auto last =
                metadata.icc.begin() + static_cast<ptrdiff_t>(std::min((i + 1) * kMaxIccPiece, metadata.icc.size()));
            std::vector<uint8_t> data(kIccTag, kIccTag + sizeof kIccTag);
            // Pieces are numbered from 1, and the count fits in a byte because it is at most 255.
            data.push_back(static_cast<uint8_t>(i + 1));
            data.push_back(static_cast<uint8_t>(pieces));
            data.insert(data.end(), first, last);
            segments.push_back({JPEG_APP0 + 2, std::move(data)});
        }
    }
    for (const std::string& comment : metadata.comments)
        if (comment.size() <= kMaxSegmentData)
            segments.push_back({JPEG_COM, std::vector<uint8_t>(comment.begin(), comment.end())});
    return segments;
}

// Segments from JpegMetadataSegments never exceed 65533 bytes, so the size cast keeps them whole.
void WriteJpegSegments(jpeg_compress_struct& info, const std::vector<TJpegSegment>& segments) {
    for (const TJpegSegment& segment : segments)
        jpeg_write_marker(&info, segment.marker, segment.data.data(), static_cast<unsigned int>(segment.data.size()));
}
