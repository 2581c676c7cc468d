#include "eps_writer.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "bitmap.h"
#include "stream.h"

namespace {

void WriteLine(TStream& out, const std::string& line) {
    out.WriteBuffer(line.data(), line.size());
    out.WriteBuffer("\r\n", 2);
}

// Two upper-case hexadecimal digits for each byte value.
const std::array<char[2], 256>& HexDigits() {
    static const std::array<char[2], 256> table = [] {
        std::array<char[2], 256> t{};
        const char* digits = "0123456789ABCDEF";
        for (int v = 0; v < 256; ++v) {
            t[v][0] = digits[v >> 4];
            t[v][1] = digits[v & 15];
        }
        return t;
    }();
    return table;
}

// Builds the hexadecimal text of image row y: for each pixel a 1 bit when
// it is pure white, leftmost pixel in the most significant bit.
void HexRow(const TBitmap& image, int y, int bytesPerRow, uint8_t paddingMask, const bool whiteIndex[2],
            std::string& text) {
    const uint8_t* row = image.ConstScanLine(y);
    const auto& hex = HexDigits();
    for (int j = 0; j < bytesPerRow; ++j) {
        uint8_t bits = row[j];
        if (whiteIndex[0] && whiteIndex[1])
            bits = 0xFF;
        else if (!whiteIndex[0] && !whiteIndex[1])
            bits = 0x00;
        else if (whiteIndex[0])
            bits = static_cast<uint8_t>(~bits);
        if (j == bytesPerRow - 1) bits |= paddingMask;
        text[2 * static_cast<size_t>(j)] = hex[bits][0];
        text[2 * static_cast<size_t>(j) + 1] = hex[bits][1];
    }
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
        const bool whiteIndex[2] = {monochrome.Store().palette.size() > 0 &&
                                        monochrome.Store().palette[0].Color() == clWhite,
                                    monochrome.Store().palette.size() > 1 &&
                                        monochrome.Store().palette[1].Color() == clWhite};
        const uint8_t paddingMask = (w % 8) ? static_cast<uint8_t>(0xFF >> (w % 8)) : 0;
        std::string text(2 * static_cast<size_t>(bytesPerRow), '0');
        for (int k = 1; k <= h; ++k) {
            HexRow(monochrome, h - k, bytesPerRow, paddingMask, whiteIndex, text);
            WriteLine(out, text);
        }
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
