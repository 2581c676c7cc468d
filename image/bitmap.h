// TBitmap: the system's one raster image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "colour.h"
#include "graphic.h"
#include "photo_memory.h"
#include "pixel_store.h"

class TCanvas;
struct TBmpFileMemory;

// The monochrome rule for one row of a store: sets bit x of bits (leftmost
// pixel in the top bit of each byte) where pixel x of row y has exactly the
// colour. bits holds (width + 7) / 8 bytes, all zero on entry; scratch room
// for width colours.
void MarkColourInRow(const TPixelStore& store, int y, TColor colour, TColor* scratch, uint8_t* bits);

class TBitmap : public TGraphic {
public:
    // An empty image: 0 x 0, pfDevice, no palette.
    TBitmap();
    ~TBitmap() override;

    const char* ClassName() const override { return "TBitmap"; }
    int Width() const override { return store_->Width(); }
    int Height() const override { return store_->Height(); }
    bool Empty() const override { return !store_->HasPixels(); }

    // Size change: same format, new area white, old pixels kept in place.
    void SetWidth(int width);
    void SetHeight(int height);
    void SetSize(int width, int height);

    TPixelFormat PixelFormat() const { return store_->Format(); }
    // Format conversion by colour (nearest palette entry, no dithering).
    void SetPixelFormat(TPixelFormat format);

    bool Monochrome() const { return store_->BitCount() == 1; }
    // true: the monochrome rule (exactly white stays white, all else black).
    void SetMonochrome(bool value);

    const TColorTable& Palette() const { return store_->Palette(); }
    void SetPalette(const TColorTable& table);

    // Row `row` counted from the top. The mutable form makes the store the
    // image's own first and counts as a change.
    uint8_t* ScanLine(int row);
    const uint8_t* ConstScanLine(int row) const;
    size_t Stride() const { return store_->Stride(); }

    // Colour of one pixel; -1 outside the image.
    TColor Pixels(int x, int y) const;
    void SetPixel(int x, int y, TColor colour);

    TCanvas& Canvas();
    // Background (brush) colour the monochrome rule compares with.
    TColor BackgroundColour() const;

    // Takes over a device image (32-bit blue-green-red-unused rows) handed
    // over by screen capture or the clipboard.
    void AdoptDeviceImage(int width, int height, std::vector<uint8_t> bgrxRows);
    // The same without a copy: the rows become the image's own.
    void AdoptDeviceImage(int width, int height, TPixelBuffer bgrxRows);

    void Assign(const TGraphic* source) override;
    bool AssignTo(TGraphic& dest) const override;

    // The colour drawing leaves out when Transparent. Unset (the default)
    // reads as the bottom-left pixel, or white for a 1-bit image; a value
    // read carries 0x02 in its top byte.
    TColor TransparentColor() const;
    void SetTransparentColor(TColor colour) { transparentColor_ = colour; }
    static constexpr TColor kTransparentColorUnset = 0x20000000;

    // BMP files.
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;

    void Draw(TCanvas& canvas, const TRect& rect) override;

    // Direct access for codecs and edit operations.
    const TPixelStore& Store() const { return *store_; }
    // The store, made the image's own; drops a kept RLE file and counts as a change.
    TPixelStore& MutableStore();
    // Replaces the whole image by store (a load, a conversion), forgetting
    // what a BMP file said of the old one.
    void ReplaceStore(TPixelStore store);
    // Replaces the pixels by store, the same picture turned or cut in the
    // same layout: what a BMP file said stays but for a kept RLE file; after
    // a quarter turn its horizontal and vertical resolution trade places.
    void ReplacePixels(TPixelStore store, bool quarterTurn);
    // Tells the image's holders that its pixels changed.
    void NotifyChanged() { Changed(); }

    // What the photo's file said beyond its pixels and what became of them
    // since (photo_memory.h): copies share it, every change of the pixels
    // is noted in it, and what a load or a capture makes starts it afresh.
    const TPhotoMemory& Photo() const { return photo_; }
    void SetPhoto(TPhotoMemory photo) { photo_ = std::move(photo); }
    // Runs turnPixels, which turns or mirrors the pixels and either
    // completes or leaves them as they were, and notes it as a turn rather
    // than as a change of another kind.
    void TurnPixels(const std::function<void()>& turnPixels);

private:
    void ResizeTo(int width, int height);
    void ReplaceImage(TPixelStore store, TBmpFileMemory bmpFile);

    std::shared_ptr<TPixelStore> store_;
    // What the BMP file the pixels came from said beyond them; never null.
    std::unique_ptr<TBmpFileMemory> bmpFile_;
    std::unique_ptr<TCanvas> canvas_;
    TPhotoMemory photo_;
    TColor transparentColor_ = kTransparentColorUnset;
};
