// What a photo's file says beyond its pixels, and what became of the pixels
// since the file was read: the image carries both from the file it was
// opened from to the files it is saved as, so that a save can keep the
// camera's data and colour profile and write them true to the pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A photo's metadata as its file holds it: plain bytes here; formats/ reads
// and rewrites them.
struct TPhotoMetadata {
    // EXIF data (camera, date, place, orientation, thumbnail), from its TIFF
    // header on.
    std::vector<uint8_t> exif{};
    // The colour profile, a whole ICC profile.
    std::vector<uint8_t> icc{};
    // An XMP packet.
    std::vector<uint8_t> xmp{};
    // A JPEG file's comments, in their order.
    std::vector<std::string> comments{};

    bool Empty() const { return exif.empty() && icc.empty() && xmp.empty() && comments.empty(); }
    friend bool operator==(const TPhotoMetadata&, const TPhotoMetadata&) = default;
};

struct TPhotoMemory {
    // The file's metadata; none when it had none or it was stripped.
    std::shared_ptr<const TPhotoMetadata> metadata{};
    // Since the file was read, the pixels were changed in some way (a
    // thumbnail no longer shows them), and among the changes turned or
    // mirrored (a recorded orientation no longer applies to them).
    bool pixelsChanged = false;
    bool pixelsTurned = false;

    // Any change of the pixels but a turn or mirror.
    void NoteChange() { pixelsChanged = true; }
    // The pixels were turned or mirrored.
    void NoteTurn() { pixelsChanged = pixelsTurned = true; }
};
