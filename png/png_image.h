// The PNG codec's face to the rest of the system (TPngImage, a graphic
// class like TBitmap), its exception class, and the PNG writer and reader.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bitmap.h"
#include "codec_stream.h"
#include "exact_colours.h"
#include "exceptions.h"
#include "zlib_stream.h"

// The codec's own failures; English messages. Catching EInvalidGraphic
// catches these too.
PELKO_EXCEPTION_CLASS(EMOKPNG, EInvalidGraphic);

// Row transform: changes count bytes at row in place. sender is the writer or
// reader, rowIndex counts rows from 0 across all interlace passes.
using TRowEvent =
    std::function<void(TCodecStream& sender, uint8_t* row, int32_t count, int32_t rowIndex, const std::string& key)>;
// Asked by the reader for the key when a file says its rows were transformed.
using TRowKeyEvent = std::function<void(TCodecStream& sender, std::string& key)>;

inline constexpr TColor kNoColor = -1;
inline constexpr int32_t kMinIDATSize = 256;
inline constexpr int32_t kMaxIDATSize = 100000;
inline constexpr int32_t kDefaultIDATSize = 32768;
// Deflate strategies of the writer: zlib's own values, and one more.
inline constexpr uint8_t kStrategyDefault = Z_DEFAULT_STRATEGY;
inline constexpr uint8_t kStrategyFiltered = Z_FILTERED;
inline constexpr uint8_t kStrategyHuffmanOnly = Z_HUFFMAN_ONLY;
inline constexpr uint8_t kStrategyRle = Z_RLE;
// The writer's own choice, whichever makes a sample of the image's rows
// smaller: zlib's Huffman codes alone, or the whole image data compressed at
// once by libdeflate at the level.
inline constexpr uint8_t kStrategyByContent = 4;

// ---- Interlacing, shared by writer and reader ------------------------------

struct TAdam7Pass {
    int32_t firstRow, rowStep, firstColumn, columnStep;
};
inline constexpr std::array<TAdam7Pass, 7> kAdam7Passes = {{
    {0, 8, 0, 8},
    {0, 8, 4, 8},
    {4, 8, 0, 4},
    {0, 4, 2, 4},
    {2, 4, 0, 2},
    {0, 2, 1, 2},
    {1, 2, 0, 1},
}};
// Pixels per row and rows of Adam7 pass 0..6 of a width x height image.
int32_t Adam7PassWidth(int pass, int32_t width);
int32_t Adam7PassHeight(int pass, int32_t height);
// Rows the progress counts: height, or the sum of the seven pass heights.
int32_t InterlacedRowCount(bool interlaced, int32_t height);
// Rows the image data holds for pass 0..6 (the only pass, 0, without
// interlacing), each of them at least its filter byte. A pass is left out
// when it has no rows; one that starts beyond column 0 also when it has no
// pixels, but a pass that starts in column 0 is not, so an image 0 pixels
// wide still holds one filter byte for each of its rows.
int32_t PassDataRows(bool interlaced, int pass, int32_t width, int32_t height);

// ---- TPngImage ---------------------------------------------------------------

class TPngImage : public TGraphic {
public:
    TPngImage();
    ~TPngImage() override;

    const char* ClassName() const override { return "TPngImage"; }
    int Width() const override;
    int Height() const override;
    bool Empty() const override;
    void SetWidth(int width);
    void SetHeight(int height);
    const TColorTable& Palette() const;
    void SetPalette(const TColorTable& table);

    // Draws the current bitmap stretched into rect.
    void Draw(TCanvas& canvas, const TRect& rect) override;

    // Reads a PNG stream into the bitmap, the mask and the ancillary members.
    void LoadFromStream(TStream& stream) override;
    // Writes the current bitmap (and the mask, when HasAlpha) as PNG with the
    // options below.
    void SaveToStream(TStream& stream) override;

    // Always into the own Bitmap, even when ExternalBitmap is set.
    void Assign(const TGraphic* source) override;
    // Hands the own Bitmap to dest: a bitmap's Assign of a TPngImage ends here.
    bool AssignTo(TGraphic& dest) const override;
    void SetTransparent(bool value) override;

    TBitmap& Bitmap() { return *FBitmap; }
    const TBitmap& Bitmap() const { return *FBitmap; }
    TBitmap& MaskBitmap() { return *FMaskBitmap; }
    const TBitmap& MaskBitmap() const { return *FMaskBitmap; }
    // ExternalBitmap when set, else Bitmap.
    TGraphic& CurrentBitmap() const;

    // Writing options, and after a load the values the file held.
    int32_t IDATSize = kDefaultIDATSize;  // 256..100000, checked when saving
    uint8_t CompressionLevel = 1;         // 0 none, 1 default, 2 fastest, 3 best
    uint8_t FilterType = 1;               // 0 adaptive, 1 None, 2 Sub, 3 Up, 4 Average, 5 Paeth
    bool EntropyScore = false;            // FilterType 0 chooses by entropy instead of the pattern score
    uint8_t Strategy = kStrategyDefault;  // kStrategy...; others as the default
    bool ExactColourType = false;         // see TPngWriter
    bool Interlaced = false;
    bool Grayscale = false;
    TGraphic* ExternalBitmap = nullptr;     // not owned; replaces Bitmap when set
    TBitmap* ExternalMaskBitmap = nullptr;  // not owned; replaces MaskBitmap when set
    bool HasAlpha = false;                  // the mask carries alpha; saving passes it only then
    int32_t BitsPerPixel = 0;               // after a load: bit depth x colour channels
    TColor BackgroundColor = kNoColor;
    TColor TransparentColor = kNoColor;
    std::string Comment;
    double Gamma = 0.0;
    std::string RowKey;
    int32_t SignificantBits = 0;  // up to four sBIT bytes, lowest byte first
    uint8_t ResolutionUnit = 0;   // 0 aspect only, 1 per metre, 2 per inch
    int32_t ResolutionX = 0;
    int32_t ResolutionY = 0;
    bool SkipMacBinaryHeader = true;
    // After a load: the EXIF data of the file's eXIf chunk, from its TIFF
    // header on, and the colour profile of its iCCP chunk; empty when it has
    // none. Written as those chunks when not empty.
    std::vector<uint8_t> Exif;
    std::vector<uint8_t> Icc;
    bool PaletteModified = false;
    TRowKeyEvent OnGetRowKey;
    TRowEvent OnEncodeRow;
    TRowEvent OnDecodeRow;

private:
    // Takes over Bitmap's Transparent when it differs (signalling Changed)
    // without handing it back to Bitmap; false when they were equal. Assign
    // and a load into the own Bitmap end with it.
    bool TakeOverTransparency();

    std::unique_ptr<TBitmap> FBitmap;
    std::unique_ptr<TBitmap> FMaskBitmap;
    bool FTransparencyGuard = false;
};

// ---- Writer ----------------------------------------------------------------

class TPngWriter : public TCodecWriteStream {
public:
    TPngWriter();
    ~TPngWriter() override;

    // EMOKPNG outside 256..100000.
    void SetIDATSize(int32_t value);
    int32_t IDATSize() const { return FIDATSize; }

    uint8_t CompressionLevel = 1;         // 0 none, 1 default, 2 fastest, 3 best, others default
    uint8_t FilterType = 1;               // handed to the row filter
    bool EntropyScore = false;            // handed to the row filter
    uint8_t Strategy = kStrategyDefault;  // kStrategy...; others as the default
    // An opaque image (no mask, no transparent colour) is written in the
    // fewest bits that keep its colours exactly: a palette or greys of 1, 2,
    // 4 or 8 bits when it has at most 256 colours, else its own type.
    // Grayscale keeps the source's indices as they are.
    bool ExactColourType = false;
    bool Interlaced = false;
    bool Grayscale = false;  // 1/4/8-bit sources as grey instead of palette
    TColor BackgroundColor = kNoColor;
    TColor TransparentColor = kNoColor;  // used when the bitmap itself is not transparent
    std::string Comment;
    double Gamma = 0.0;
    uint8_t ResolutionUnit = 0;
    int32_t ResolutionX = 0;
    int32_t ResolutionY = 0;
    int32_t SignificantBits = 0;
    std::vector<uint8_t> Icc;   // an iCCP chunk's profile; none when empty
    std::vector<uint8_t> Exif;  // an eXIf chunk's data; none when empty
    std::string RowKey;
    TRowEvent OnEncodeRow;
    TBitmap* MaskBitmap = nullptr;  // alpha as 255 - value; used only when it qualifies

protected:
    void WriteImage() override;

private:
    static int32_t WriteIDATBuffer(TZlibStream& z);

    void WriteChunk(const char* type, const void* data, int32_t length);
    void WriteHeader();
    void WriteComment();
    void WriteColourProfile();
    void WriteExif();
    void WritePrivateChunk();
    void WriteGamma();
    void WriteSignificantBits();
    void WritePalette();
    void WriteBackground();
    void WriteTransparency();
    void WritePhysicalSize();
    void WriteImageData();
    // The zlib strategy, or kWholeImage for libdeflate on the whole data.
    int ChooseStrategy(int level);
    int StrategyByContent(int level);
    void WriteWholeImageData();
    void WritePasses();
    // Filters FZ.Row and compresses it, or keeps it for WriteWholeImageData.
    void CompressRow();
    // Sets the row length and the source columns for a pass (the whole
    // image: {0, 1, 0, 1}) that is passWidth pixels wide.
    void BeginPass(const TAdam7Pass& geometry, int32_t passWidth);
    // Packs the pass's pixels of image row y into FZ.Row.
    void PackImageRow(int32_t y);
    bool TransformsRows() const { return !RowKey.empty() && static_cast<bool>(OnEncodeRow); }
    // Whether the image is written in its exact colours instead of its own type.
    bool WantsExactColours() const;
    void PackRow(const uint8_t* source, const uint8_t* mask);
    uint8_t NearestPaletteIndex(TColor colour) const;

    int32_t FIDATSize = kDefaultIDATSize;

    // State of one write. The rows written are those of FSource: the
    // bitmap's own, or its exact colours.
    std::optional<TExactColours> FExact;
    const TPixelStore* FSource = nullptr;
    int32_t FSourceBits = 0;
    int32_t FBitDepth = 8;
    int32_t FColorType = 0;
    const TBitmap* FMask = nullptr;
    bool FAlphaOutput = false;
    bool FGrayOutput = false;
    bool FGreyValues = false;  // values of 8 bits or fewer are grey levels, not palette indices
    // Filtered rows kept for one compression of the whole image data.
    TByteVector* FWholeData = nullptr;
    // Current pass: width in pixels, first pixel and step in the source row
    // (bytes for 24/32-bit sources, pixels otherwise), and in the mask row.
    int32_t FPassWidth = 0;
    int32_t FSourceStart = 0;
    int32_t FSourceStep = 1;
    int32_t FMaskStart = 0;
    int32_t FMaskStep = 1;
    TZlibStream FZ;
};

// ---- Reader ----------------------------------------------------------------
// (declared with the PNG reader)
