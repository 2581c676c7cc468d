#include "eps_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "atomic_file_stream.h"
#include "bitmap.h"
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
        for (int v = 0; v < 256; ++v) t[v] = {digits[v >> 4], digits[v & 15]};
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

BitMapping MappingOf(const TBitmap& image) {
    const TColorTable& palette = image.Store().palette;
    const bool white0 = palette.size() > 0 && palette[0].Color() == clWhite;
    const bool white1 = palette.size() > 1 && palette[1].Color() == clWhite;
    if (white0 && white1) return {0x00, 0xFF, 0xFF};
    if (!white0 && !white1) return {0x00, 0x00, 0x00};
    return {static_cast<uint8_t>(white0 ? 0xFF : 0x00), 0x00, 0xFF};
}

// Appends the hexadecimal line of image row y, CR LF included; padding bits
// after the last pixel are 1.
void AppendHexRow(const TBitmap& image, int y, int bytesPerRow, uint8_t paddingMask, BitMapping map, char* out) {
    const uint8_t* row = image.ConstScanLine(y);
    const auto& hex = HexDigits();
    for (int j = 0; j < bytesPerRow; ++j) {
        uint8_t bits = static_cast<uint8_t>(((row[j] ^ map.flip) & map.clear) | map.force);
        if (j == bytesPerRow - 1) bits |= paddingMask;
        std::memcpy(out + 2 * static_cast<size_t>(j), hex[bits].data(), 2);
    }
    out[2 * static_cast<size_t>(bytesPerRow)] = '\r';
    out[2 * static_cast<size_t>(bytesPerRow) + 1] = '\n';
}

}  // namespace

void WriteEps(const TBitmap& monochrome, TStream& out) {
    const int w = monochrome.Width(), h = monochrome.Height();
    const int bytesPerRow = (w + 7) / 8;
    const std::string w8 = std::to_string(8 * bytesPerRow), hs = std::to_string(h);
    WriteLine(out, "%!PS-Adobe-2.0 EPSF-2.0");
    WriteLine(out, "%%Title:BMP->EPS");
    WriteLine(out, "%%Creator:DARVI");
    WriteLine(out, "%%BoundingBox:10 10 " + std::to_string(w + 10) + " " + std::to_string(h + 10));
    WriteLine(out, "%%EndComments");
    WriteLine(out, "gsave");
    WriteLine(out, "10 10 translate");
    WriteLine(out, w8 + " " + hs + " scale");
    WriteLine(out, "/BMPF");
    WriteLine(out, "<");
    if (!monochrome.Empty() && bytesPerRow > 0) {
        const BitMapping map = MappingOf(monochrome);
        const uint8_t paddingMask = (w % 8) ? static_cast<uint8_t>(0xFF >> (w % 8)) : 0;
        // Lines are gathered into blocks of about 256 KiB before writing.
        const size_t lineLength = 2 * static_cast<size_t>(bytesPerRow) + 2;
        const size_t linesPerBlock = std::max<size_t>(1, (size_t{256} << 10) / lineLength);
        std::vector<char> block(lineLength * std::min<size_t>(linesPerBlock, static_cast<size_t>(h)));
        size_t filled = 0;
        for (int k = 1; k <= h; ++k) {
            AppendHexRow(monochrome, h - k, bytesPerRow, paddingMask, map, block.data() + filled);
            filled += lineLength;
            if (filled == block.size() || k == h) {
                out.WriteBuffer(block.data(), filled);
                filled = 0;
            }
        }
    } else if (h > 0) {
        // A width of 0 still has its rows: each is an empty line.
        constexpr int64_t kLinesPerBlock = 65536;
        std::string block;
        for (int64_t k = 0; k < std::min<int64_t>(h, kLinesPerBlock); ++k)
            block += "\r\n";
        for (int64_t done = 0; done < h; done += kLinesPerBlock)
            out.WriteBuffer(block.data(), 2 * static_cast<size_t>(std::min(h - done, kLinesPerBlock)));
    }
    WriteLine(out, ">def");
    WriteLine(out, w8 + " " + hs + " 1 [" + w8 + " 0 0 " + hs + " 0 0] {BMPF} image");
    WriteLine(out, "grestore");
    WriteLine(out, "showpage");
}

void SaveAsEps(const TBitmap& image, const std::string& path) {
    TBitmap monochrome;
    monochrome.Assign(&image);
    monochrome.SetMonochrome(true);
    TAtomicFileStream file(path);
    WriteEps(monochrome, file);
    file.Commit();
}
