// A photo's metadata in a JPEG file: where each kind lies (EXIF and XMP
// data in APP1 segments, the colour profile in APP2 segments, comments in
// COM segments), read through libjpeg's saved markers and written as
// libjpeg writes markers.
#pragma once

#include <cstdint>
#include <vector>

#include "photo_memory.h"

struct jpeg_decompress_struct;
struct jpeg_compress_struct;

// One marker segment: its marker (JPEG_APP0 + n, JPEG_COM) and its data,
// without the length.
struct TJpegSegment {
    int marker = 0;
    std::vector<uint8_t> data;
};

// The metadata among the segments libjpeg kept of a file's header (see
// Decompressor::keepMetadataSegments): the first EXIF and XMP data, the
// colour profile when its pieces are all there, and every comment.
TPhotoMetadata ReadJpegMetadata(jpeg_decompress_struct& info);

// The segments that hold the metadata, in the order written: EXIF, XMP, the
// colour profile (in as many pieces as it needs), comments. A kind that
// does not fit the format's segments is left out.
std::vector<TJpegSegment> JpegMetadataSegments(const TPhotoMetadata& metadata);

// Writes the segments through libjpeg, after jpeg_start_compress.
void WriteJpegSegments(jpeg_compress_struct& info, const std::vector<TJpegSegment>& segments);
