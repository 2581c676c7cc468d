// TPngReader: decodes a PNG stream into a bitmap of the system's
// pixel formats plus an optional 8-bit mask for alpha, and collects the
// file's ancillary values for TPngImage. Chunk CRCs are not verified; unknown
// chunks are skipped.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec_read_stream.h"
#include "pixel_buffer.h"
#include "pixel_limit.h"
#include "png_image.h"
#include "zlib_stream.h"

// Colour values of the reader: -1 none, 0x01000000 + index the palette-index form.
inline constexpr TColor kPaletteIndexForm = 0x01000000;

class TPngReader : public TCodecReadStream {
public:
    TPngReader();
    ~TPngReader() override;

    // Set before LoadFromStream: the mask to fill (ignored when it is the
    // destination itself), the limits of the image, the key and events of
    // the row transform.
    void SetMask(TBitmap* mask) { FMask = mask; }
    TReadLimits Limits;
    std::string PresetKey;
    TRowKeyEvent OnGetRowKey;
    TRowEvent OnDecodeRow;
    // Inflates the image data in one go where it can (see whole_inflate.h),
    // else row by row with zlib; false keeps to zlib throughout.
    bool WholeInflate = true;

    // What the read found.
    bool HasAlpha() const { return FHasAlpha; }
    bool Grayscale() const { return FGrayscale; }
    bool Interlaced() const { return FInterlace != 0; }
    TColor BackgroundColor() const { return FBackground; }
    TColor TransparentColor() const { return FTransparent; }
    double Gamma() const { return FGamma; }
    int32_t SignificantBits() const { return FSignificantBits; }
    int32_t BitsPerPixel() const { return FSampleBits; }
    // Whether the image data was inflated in one go.
    bool InflatedWhole() const { return FInflatedWhole; }
    const std::vector<uint8_t>& Exif() const { return FExif; }
    const std::vector<uint8_t>& Icc() const { return FIcc; }

protected:
    void ReadImage() override;
    // Also settles the grey ramp, the palette transparency, a palette-index
    // background and the mask.
    void PrepareBitmap() override;

private:
    // Unpacks width pixels of an unfiltered row into out in the destination's
    // layout (alpha, if any, as 255 - alpha into alpha) and answers where the
    // destination-ready bytes are: out, or the row itself when it needs no change.
    using TUnpack = const uint8_t* (*)(const uint8_t* row, uint8_t* out, uint8_t* alpha, int32_t width);
    // Scatters width unpacked pixels over a scan line from column start on,
    // every step columns (in bytes for 24-bit output).
    using TStore = void (*)(const uint8_t* pixels, uint8_t* line, int32_t width, int32_t start, int32_t step);

    void ReadChunks();
    // Reads a chunk's length into FChunkLeft and its type into FChunkType.
    void ReadChunkStart();
    void ReadHeader();
    void ReadPalette();
    void ReadImageData();
    // The image data of the IDAT chunk at hand and those right after it,
    // inflated in one go into FWholeRows, with FWholeNext at its first row.
    // False, with the input back where it was, when it takes zlib's path.
    bool InflateInOneGo(int64_t inflated, TPixelStore& image);
    // The compressed bytes of the chunks in one piece: where they lie when
    // one chunk in memory holds them, else copied into room. False when the
    // chunks or their CRCs run past the data.
    bool GatherImageData(const uint8_t*& data, size_t& size, TByteVector& room);
    // Brings the next filtered row of the pass into FInflate.Row and undoes
    // its filter: 0, or negative when the data fails.
    int32_t NextRow(bool firstOfPass);
    void DecodePasses(TPixelStore& image, TPixelStore* mask, int32_t& rowsDone);
    void ReadBackground();
    void ReadTransparency();
    void ReadText();
    void ReadExif();
    void ReadColourProfile();
    void ReadPrivateChunk();
    TColor ReadSampleColour();
    TColor PaletteColour(int index) const;
    // The row buffers of the image data, which the record's and the
    // conversion's row pointers then point into.
    std::unique_ptr<uint8_t[]> AllocRows();
    void BuildPaletteMask();
    static int32_t RefillInput(TZlibStream& z);

    TZlibStream FInflate;
    // Rows inflated in one go: the bitmap's own memory when the image is not
    // interlaced (rows are converted into the rows before them), else a
    // buffer of their own (FWholeRows).
    TPixelBuffer FWholeRows;
    uint8_t* FWholeNext = nullptr;
    uint8_t* FZeroRow = nullptr;
    bool FInflatedWhole = false;
    // The bitmap's memory has held inflated data, also when inflating then
    // failed: rows left undecoded need clearing in full, padding included.
    bool FRowsInBitmap = false;
    uint8_t* FConvRow = nullptr;
    uint8_t* FAlphaRow = nullptr;
    int32_t FChunkLeft = 0;
    uint32_t FChunkType = 0;
    uint8_t FChunkFlags = 0;
    int32_t FPassLast = 0;
    int32_t FPassWidth = 0;
    int32_t FOutRowBytes = 0;
    int32_t FStoreStart = 0;
    int32_t FStoreStep = 1;
    int32_t FMaskStart = 0;
    int32_t FMaskStep = 1;
    std::string FRowKey;
    bool FHasAlpha = false;
    bool FGrayscale = false;
    bool FBuildMask = false;
    uint8_t FInterlace = 0;
    int32_t FColorType = -1;
    int32_t FBitDepth = 0;
    TBitmap* FMask = nullptr;
    int32_t FMaskMode = -1;
    double FGamma = 0.0;
    int32_t FSignificantBits = 0;
    TColor FBackground = -1;
    TColor FTransparent = -1;
    std::vector<uint8_t> FExif;
    std::vector<uint8_t> FIcc;
    std::array<uint8_t, 256> FAlphaTable{};
    TUnpack FUnpack = nullptr;
    TStore FStore = nullptr;
};
