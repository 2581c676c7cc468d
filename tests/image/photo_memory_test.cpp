// What an image remembers of its photo's file through edits: whether its
// pixels changed, and whether turns or mirrors were among the changes; the
// metadata stays through all.
#include "photo_memory.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "bitmap.h"
#include "crop.h"
#include "edit_operations.h"
#include "orientation.h"
#include "rotation.h"
#include "stream.h"
#include "test_support.h"

namespace {

std::unique_ptr<TBitmap> DistinctPixels() {
    // 3 x 2: no turn or mirror of it looks like another.
    return MakeBitmap(3, 2, pf24bit, {0x000001, 0x000002, 0x000003, 0x000004, 0x000005, 0x000006});
}

// Every edit of the Edit menu, from a photo fresh from its file.
TEST(PhotoMemory, EditsAreNotedAsTurnsOrAsChanges) {
    // Rotations, mirrors and orientation changes set turned, and it stays set when a later edit
    // such as inverting follows. Resizing, colour reduction, margins, crops and direct pixel or
    // scan-line writes set only changed.
    const struct {
        const char* name;
        std::function<void(TBitmap&)> edit;
        bool changed, turned;
    } cases[] = {
        {"nothing", [](TBitmap&) {}, false, false},
        {"right", RotateRight90, true, true},
        {"left", RotateLeft90, true, true},
        {"half", Rotate180, true, true},
        {"mirror", MirrorLeftRight, true, true},
        {"flip", MirrorTopBottom, true, true},
        {"orientation 7", [](TBitmap& b) { ShowAsMeant(b, TOrientation::Transversed); }, true, true},
        {"right, invert", [](TBitmap& b) { RotateRight90(b), InvertColours(b); }, true, true},
        {"resize", [](TBitmap& b) { ResizeNumeric(b, 4, 4); }, true, false},
        {"ratio 1", [](TBitmap& b) { ResizeByRatio(b, 1.0); }, true, false},
        {"256 colours", ReduceTo256Colours, true, false},
        {"monochrome", ReduceToMonochrome, true, false},
        {"margin", [](TBitmap& b) { AddMargin(b, TMarginSide::Left, 1); }, true, false},
        {"crop",
         [](TBitmap& b) {
             CropTo(b, {0, 0, 2, 2});
         },
         true, false},
        {"one pixel", [](TBitmap& b) { b.SetPixel(0, 0, clWhite); }, true, false},
        {"scan line", [](TBitmap& b) { b.ScanLine(1)[0] = 9; }, true, false},
    };
    // A single shared metadata object is used. EXPECT_EQ on shared_ptr compares pointers, so every
    // edit must keep this very object and not a copy.
    const auto metadata = std::make_shared<const TPhotoMetadata>(TPhotoMetadata{.comments = {"kept"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<TBitmap> image = DistinctPixels();
        // With only metadata set, both flags start false, as the "nothing" case confirms after its
        // empty edit.
        image->SetPhoto({.metadata = metadata});
        TBitmap copy;  // as the window's history keeps each step
        // The copy is taken before the edit and must keep pixelsChanged false, so the flags an
        // edit sets land only on the edited image.
        copy.Assign(image.get());
        c.edit(*image);
        const TPhotoMemory& photo = image->Photo();
        EXPECT_EQ(photo.metadata, metadata);
        EXPECT_EQ(photo.pixelsChanged, c.changed);
        EXPECT_EQ(photo.pixelsTurned, c.turned);
        EXPECT_FALSE(copy.Photo().pixelsChanged) << "the step before the edit still holds the file's pixels";
    }
}

// Loading from a stream or adopting a device image replaces the pixels, so each must drop the
// metadata set just before.
TEST(PhotoMemory, ALoadOrACaptureStartsAfresh) {
    const std::unique_ptr<TBitmap> image = DistinctPixels();
    TMemoryStream out;
    image->SaveToStream(out);
    // The image's own BMP bytes are reloaded, so the photo memory is dropped even when the pixels
    // come back unchanged.
    const std::vector<uint8_t> bmp = out.TakeBytes();
    const TPhotoMemory photo{.metadata = std::make_shared<const TPhotoMetadata>(TPhotoMetadata{.xmp = {1}})};
    image->SetPhoto(photo);
    TPointerStream stream(bmp.data(), bmp.size());
    image->LoadFromStream(stream);
    EXPECT_EQ(image->Photo().metadata, nullptr);
    image->SetPhoto(photo);
    // A 1 x 1 device image of four zero bytes is adopted; only its effect on the photo memory is
    // checked.
    image->AdoptDeviceImage(1, 1, std::vector<uint8_t>(4, 0));
    EXPECT_EQ(image->Photo().metadata, nullptr);
}

}  // namespace
