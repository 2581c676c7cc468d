// TPngImage, the PNG graphic class, and the interlace geometry both directions share.
#include "png_image.h"

#include "canvas.h"
#include "scope_exit.h"

// These are the Adam7 pass column counts. For example, a width of 5 gives 1, 1, 2, 1, 3, 2 and 5
// columns for passes 0 to 6.
int32_t Adam7PassWidth(int pass, int32_t width) {
    switch (pass) {
        case 0:
            return (width + 7) / 8;
        case 1:
            return (width + 3) / 8;
        case 2:
            return (width + 3) / 4;
        case 3:
            return (width + 1) / 4;
        case 4:
            return (width + 1) / 2;
        case 5:
            return width / 2;
        default:
            return width;
    }
}

// For example, a height of 1 gives rows only in passes 0, 1, 3 and 5, one each.
int32_t Adam7PassHeight(int pass, int32_t height) {
    switch (pass) {
        case 0:
        case 1:
            return (height + 7) / 8;
        case 2:
            return (height + 3) / 8;
        case 3:
            return (height + 3) / 4;
        case 4:
            return (height + 1) / 4;
        case 5:
            return (height + 1) / 2;
        default:
            return height / 2;
    }
}

// For example, an interlaced image of height 1 counts 4 rows, one each from passes 0, 1, 3 and 5.
int32_t InterlacedRowCount(bool interlaced, int32_t height) {
    if (!interlaced) return height;
    int32_t rows = 0;
    for (int pass = 0; pass < 7; ++pass)
        rows += Adam7PassHeight(pass, height);
    return rows;
}

int32_t PassDataRows(bool interlaced, int pass, int32_t width, int32_t height) {
    if (!interlaced) return height;
    // A pass that starts right of column 0 and has no columns carries no rows at all, even when
    // its height is above zero. For example, pass 1 at width 1 has (1+3)/8 = 0 columns.
    if (kAdam7Passes[static_cast<size_t>(pass)].firstColumn > 0 && Adam7PassWidth(pass, width) == 0) return 0;
    return Adam7PassHeight(pass, height);
}

TPngImage::TPngImage() : FBitmap(std::make_unique<TBitmap>()), FMaskBitmap(std::make_unique<TBitmap>()) {}

TPngImage::~TPngImage() = default;

// When ExternalBitmap is set, it takes the place of the owned bitmap for size, drawing, palette
// and saving.
TGraphic& TPngImage::CurrentBitmap() const {
    if (ExternalBitmap) return *ExternalBitmap;
    return *FBitmap;
}

int TPngImage::Width() const { return CurrentBitmap().Width(); }
int TPngImage::Height() const { return CurrentBitmap().Height(); }
bool TPngImage::Empty() const { return CurrentBitmap().Empty(); }

namespace {

// Size and palette changes need a bitmap; another graphic can't take them.
TBitmap& CurrentAsBitmap(TGraphic& graphic) {
    auto* bitmap = dynamic_cast<TBitmap*>(&graphic);
    if (!bitmap) throw EInvalidGraphic(msg::InvalidBitmap);
    return *bitmap;
}

}  // namespace

void TPngImage::SetWidth(int width) { CurrentAsBitmap(CurrentBitmap()).SetWidth(width); }
void TPngImage::SetHeight(int height) { CurrentAsBitmap(CurrentBitmap()).SetHeight(height); }

const TColorTable& TPngImage::Palette() const {
    static const TColorTable none;
    const auto* bitmap = dynamic_cast<const TBitmap*>(&CurrentBitmap());
    return bitmap ? bitmap->Palette() : none;
}

void TPngImage::SetPalette(const TColorTable& table) { CurrentAsBitmap(CurrentBitmap()).SetPalette(table); }

void TPngImage::Draw(TCanvas& canvas, const TRect& rect) { canvas.StretchDraw(rect, CurrentBitmap()); }

void TPngImage::Assign(const TGraphic* source) {
    FBitmap->Assign(source);
    // Assign always copies into the owned bitmap, but with an external bitmap in use it sends no
    // change notice.
    if (ExternalBitmap) return;
    PaletteModified = true;
    // When TakeOverTransparency changes the value, SetTransparent has already called Changed, so
    // Changed runs only once.
    if (!TakeOverTransparency()) Changed();
}

bool TPngImage::TakeOverTransparency() {
    // Nothing is taken over when the two values already agree, and the answer false tells Assign
    // to send its own change notice.
    if (Transparent() == FBitmap->Transparent()) return false;
    // The guard keeps the value from being handed straight back to the bitmap.
    FTransparencyGuard = true;
    const TScopeExit release([this] { FTransparencyGuard = false; });
    SetTransparent(FBitmap->Transparent());
    return true;
}

bool TPngImage::AssignTo(TGraphic& dest) const {
    dest.Assign(FBitmap.get());
    return true;
}

void TPngImage::SetTransparent(bool value) {
    // While the guard is set, only this object's own flag changes, and the bitmap it was copied
    // from is left alone.
    if (!FTransparencyGuard && FBitmap->Transparent() != value) FBitmap->SetTransparent(value);
    if (transparent_ != value) {
        transparent_ = value;
        Changed();
    }
}

void TPngImage::SaveToStream(TStream& stream) {
    TPngWriter writer;
    TGraphic* source = &CurrentBitmap();
    // The writer gets a local copy of the sBIT value, so the conversion below can change it
    // without touching SignificantBits.
    int32_t sbit = SignificantBits;

    // The writer takes five pixel formats; the rest go through 24 bits, and
    // 15/16-bit sources say in sBIT how many bits were really there.
    std::unique_ptr<TBitmap> converted;
    if (auto* bitmap = dynamic_cast<TBitmap*>(source)) {
        const TPixelFormat format = bitmap->PixelFormat();
        if (format != pf1bit && format != pf4bit && format != pf8bit && format != pf24bit && format != pf32bit) {
            if (format == pf15bit) sbit = 0x05050505;
            if (format == pf16bit) sbit = 0x05050605;
            converted = std::make_unique<TBitmap>();
            converted->Assign(bitmap);
            converted->SetPixelFormat(pf24bit);
            // The temporary 24-bit copy is held by converted and lives until the save returns.
            source = converted.get();
        }
    }

    writer.CompressionLevel = CompressionLevel;
    writer.FilterType = FilterType;
    writer.EntropyScore = EntropyScore;
    writer.Strategy = Strategy;
    writer.ExactColourType = ExactColourType;
    writer.SetIDATSize(IDATSize);
    writer.Interlaced = Interlaced;
    writer.Grayscale = Grayscale;
    writer.Comment = Comment;
    writer.BackgroundColor = BackgroundColor;
    writer.TransparentColor = TransparentColor;
    writer.Gamma = Gamma;
    writer.SignificantBits = sbit;
    writer.ResolutionUnit = ResolutionUnit;
    writer.ResolutionX = ResolutionX;
    writer.ResolutionY = ResolutionY;
    writer.Icc = Icc;
    writer.Exif = Exif;
    writer.OnEncodeRow = OnEncodeRow;
    writer.RowKey = RowKey;
    // Without HasAlpha no mask is passed, and an empty owned mask is skipped. An external mask is
    // used in place of the owned one.
    if (HasAlpha) {
        if (ExternalMaskBitmap)
            writer.MaskBitmap = ExternalMaskBitmap;
        else if (!FMaskBitmap->Empty())
            writer.MaskBitmap = FMaskBitmap.get();
    }

    // Progress arrives with the bitmap written as sender.
    const TLentProgressHandler lent(*source, OnProgress);
    writer.SaveToStream(*source, stream);
}
