#include "eps_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "atomic_file_stream.h"
#include "bitmap.h"
#include "bmp_file.h"
#include "stream.h"

namespace {

void WriteLine(TStream& out, const std::string& line) {
    out.WriteBuffer(line.data(), line.size());
    out.WriteBuffer("\r\n", 2);
}

// Two upper-case hexadecimal digits for each byte value.
const std::array<std::array<char, 2>, 256>& HexDigits() {
    static const auto table = [] {
        std::array<std::array<char, 2>, 256> t{};
        const char* digits = "0123456789ABCDEF";
        for (int v = 0; v < 256; ++v)
            t[v] = {digits[v >> 4], digits[v & 15]};
        return t;
    }();
    return table;
}

// How the stored bits of a 1-bit row become EPS bits (1 = pure white).
struct BitMapping {
    uint8_t flip;   // XOR: 0xFF when entry 0 is the white one
    uint8_t force;  // OR: 0xFF when both entries are white
    uint8_t clear;  // AND: 0x00 when neither entry is white
};

BitMapping MappingOf(const TColorTable& palette) {
    const bool white0 = palette.size() > 0 && palette[0].Color() == clWhite;
    const bool white1 = palette.size() > 1 && palette[1].Color() == clWhite;
    if (white0 && white1) return {0x00, 0xFF, 0xFF};
    if (!white0 && !white1) return {0x00, 0x00, 0x00};
    return {static_cast<uint8_t>(white0 ? 0xFF : 0x00), 0x00, 0xFF};
}

#if defined(__SSE2__)
// The 32 upper-case hexadecimal digits of 16 bytes.
void HexOf16(__m128i bytes, char* out) {
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble);
    const __m128i low = _mm_and_si128(bytes, nibble);
    const auto digits = [](__m128i n) {
        // '0' + n, and 7 more from 10 on: 'A' is '0' + 17.
        const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(n, _mm_set1_epi8(9)), _mm_set1_epi8(7));
        return _mm_add_epi8(_mm_add_epi8(n, _mm_set1_epi8('0')), letters);
    };
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), digits(_mm_unpacklo_epi8(high, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), digits(_mm_unpackhi_epi8(high, low)));
}
#endif

// Appends the hexadecimal line of a row of stored bits, CR LF included;
// padding bits after the last pixel are 1.
void AppendHexRow(const uint8_t* row, int bytesPerRow, uint8_t paddingMask, BitMapping map, char* out) {
    const auto& hex = HexDigits();
    int j = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time up to the last byte, which takes the padding.
    const __m128i flip = _mm_set1_epi8(static_cast<char>(map.flip));
    const __m128i clear = _mm_set1_epi8(static_cast<char>(map.clear));
    const __m128i force = _mm_set1_epi8(static_cast<char>(map.force));
    for (; j + 16 < bytesPerRow; j += 16) {
        const __m128i stored = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j));
        HexOf16(_mm_or_si128(_mm_and_si128(_mm_xor_si128(stored, flip), clear), force),
                out + 2 * static_cast<size_t>(j));
    }
#endif
    for (; j < bytesPerRow; ++j) {
        uint8_t bits = static_cast<uint8_t>(((row[j] ^ map.flip) & map.clear) | map.force);
        if (j == bytesPerRow - 1) bits |= paddingMask;
        std::memcpy(out + 2 * static_cast<size_t>(j), hex[bits].data(), 2);
    }
    out[2 * static_cast<size_t>(bytesPerRow)] = '\r';
    out[2 * static_cast<size_t>(bytesPerRow) + 1] = '\n';
}

// The EPS text of a width x height image, its rows handed in bottom row
// first; the lines before the rows are written on construction.
class EpsText {
public:
    EpsText(TStream& out, int width, int height)
        : out_(out),
          width_(width),
          height_(height),
          bytesPerRow_((width + 7) / 8),
          w8_(std::to_string(8 * bytesPerRow_)),
          hs_(std::to_string(height)) {
        WriteLine(out, "%!PS-Adobe-2.0 EPSF-2.0");
        WriteLine(out, "%%Title:BMP->EPS");
        WriteLine(out, "%%Creator:DARVI");
        WriteLine(out, "%%BoundingBox:10 10 " + std::to_string(width + 10) + " " + std::to_string(height + 10));
        WriteLine(out, "%%EndComments");
        WriteLine(out, "gsave");
        WriteLine(out, "10 10 translate");
        WriteLine(out, w8_ + " " + hs_ + " scale");
        WriteLine(out, "/BMPF");
        WriteLine(out, "<");
        if (bytesPerRow_ > 0 && height > 0) {
            // Lines are gathered into blocks of about 256 KiB before writing.
            const size_t linesPerBlock = std::max<size_t>(1, (size_t{256} << 10) / LineLength());
            block_.resize(LineLength() * std::min<size_t>(linesPerBlock, static_cast<size_t>(height)));
        }
    }

    int BytesPerRow() const { return bytesPerRow_; }

    // The next row up: BytesPerRow() bytes of stored bits, read through map.
    void AddRow(const uint8_t* bits, BitMapping map) {
        const uint8_t paddingMask = (width_ % 8) ? static_cast<uint8_t>(0xFF >> (width_ % 8)) : 0;
        AppendHexRow(bits, bytesPerRow_, paddingMask, map, block_.data() + filled_);
        filled_ += LineLength();
        ++rows_;
        if (filled_ == block_.size() || rows_ == height_) {
            out_.WriteBuffer(block_.data(), filled_);
            filled_ = 0;
        }
    }

    // Ends the text. An image without pixels still has its rows, each an
    // empty line.
    void Finish() {
        if (rows_ == 0 && height_ > 0) {
            constexpr int64_t kLinesPerBlock = 65536;
            std::string block;
            for (int64_t k = 0; k < std::min<int64_t>(height_, kLinesPerBlock); ++k)
                block += "\r\n";
            for (int64_t done = 0; done < height_; done += kLinesPerBlock)
                out_.WriteBuffer(block.data(), 2 * static_cast<size_t>(std::min(height_ - done, kLinesPerBlock)));
        }
        WriteLine(out_, ">def");
        WriteLine(out_, w8_ + " " + hs_ + " 1 [" + w8_ + " 0 0 " + hs_ + " 0 0] {BMPF} image");
        WriteLine(out_, "grestore");
        WriteLine(out_, "showpage");
    }

private:
    size_t LineLength() const { return 2 * static_cast<size_t>(bytesPerRow_) + 2; }

    TStream& out_;
    const int width_, height_, bytesPerRow_;
    const std::string w8_, hs_;
    std::vector<char> block_;
    size_t filled_ = 0;
    int rows_ = 0;
};

// Stored bits are EPS bits already.
constexpr BitMapping kSameBits = {0x00, 0x00, 0xFF};

}  // namespace

void WriteEps(const TBitmap& monochrome, TStream& out) {
    EpsText eps(out, monochrome.Width(), monochrome.Height());
    if (!monochrome.Empty() && eps.BytesPerRow() > 0) {
        const BitMapping map = MappingOf(monochrome.Store().Palette());
        for (int y = monochrome.Height() - 1; y >= 0; --y)
            eps.AddRow(monochrome.ConstScanLine(y), map);
    }
    eps.Finish();
}

void EncodeEps(const TBitmap& image, TStream& out) {
    TBitmap monochrome;
    monochrome.Assign(&image);
    monochrome.SetMonochrome(true);
    WriteEps(monochrome, out);
}

void SaveAsEps(const TBitmap& image, const std::string& path) {
    TAtomicFileStream file(path);
    EncodeEps(image, file);
    file.Commit();
}

void ConvertBmpFileToEps(const std::string& input, const std::string& output, const TReadLimits& limits) {
    TFileStream in(input);
    std::optional<TAtomicFileStream> file;
    std::optional<EpsText> eps;
    BitMapping map = kSameBits;
    std::vector<uint8_t> bits;
    std::vector<TColor> scratch;
    ReadBmpRowsBottomUp(
        in, limits,
        [&](const TPixelLayout& layout) {
            file.emplace(output);
            eps.emplace(*file, layout.width, layout.height);
            // A 1-bit image is taken as it is; any other goes through the
            // monochrome rule, where only pure white stays white.
            if (layout.bitCount == 1) {
                map = MappingOf(layout.palette);
            } else {
                bits.resize(static_cast<size_t>(eps->BytesPerRow()));
                scratch.resize(static_cast<size_t>(layout.width));
            }
        },
        [&](const TPixelStore& rows, int row) {
            if (rows.BitCount() == 1) return eps->AddRow(rows.Row(row), map);
            std::fill(bits.begin(), bits.end(), 0);
            MarkColourInRow(rows, row, clWhite, scratch.data(), bits.data());
            eps->AddRow(bits.data(), kSameBits);
        });
    eps->Finish();
    file->Commit();
}
