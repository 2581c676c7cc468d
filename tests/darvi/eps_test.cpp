/*
 * Tests of darvi's EPS output. WriteEps is checked byte for byte against fixed texts, and RunDarvi
 * for its usage text, error reports and argument handling. ConvertBmpFileToEps, which converts a
 * BMP file straight to EPS, is checked against loading the whole image and against a
 * pixel-by-pixel rebuild of the expected text. EpsOf makes an image monochrome and writes it to
 * memory. Outcome runs either conversion and yields the EPS, or the exception's class and message,
 * so that both paths' failures also compare as text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>

#include "bitmap.h"
#include "darvi_main.h"
#include "eps_writer.h"
#include "exceptions.h"
#include "stream.h"
#include "test_support.h"

namespace {

std::string EpsOf(const TBitmap& image) {
    // Works on a copy, so SetMonochrome leaves the caller's image unchanged for later pixel
    // queries.
    TBitmap monochrome;
    monochrome.Assign(&image);
    monochrome.SetMonochrome(true);
    TMemoryStream out;
    WriteEps(monochrome, out);
    return std::string(out.Bytes().begin(), out.Bytes().end());
}

// Every line ends in CRLF, including the last, as every EPS text in these tests does.
std::string Lines(std::initializer_list<const char*> lines) {
    std::string text;
    for (const char* line : lines)
        text += std::string(line) + "\r\n";
    return text;
}

// Row 0 alternates white and black from x = 0, and row 1 is all black. White is bit 1, and rows
// are padded with 1 bits to 16. So row 0 gives 1010101010 then 111111, which is AABF, and row 1
// gives 003F. Rows are written bottom first, so 003F comes before AABF. The bounding box adds 10
// to the true size, while scale and matrix use the padded 16.
TEST(Eps, WorkedExampleByteForByte) {
    std::vector<TColor> colours;
    for (int x = 0; x < 10; ++x)
        colours.push_back(x % 2 == 0 ? clWhite : clBlack);
    for (int x = 0; x < 10; ++x)
        colours.push_back(clBlack);
    auto image = MakeBitmap(10, 2, pf24bit, colours);
    EXPECT_EQ(EpsOf(*image),
              Lines({"%!PS-Adobe-2.0 EPSF-2.0", "%%Title:BMP->EPS", "%%Creator:DARVI", "%%BoundingBox:10 10 20 12",
                     "%%EndComments", "gsave", "10 10 translate", "16 2 scale", "/BMPF", "<", "003F", "AABF", ">def",
                     "16 2 1 [16 0 0 2 0 0] {BMPF} image", "grestore", "showpage"}));
}

TEST(Eps, RowsOfTheEdgeCases) {
    struct Case {
        const char* name;
        int width;
        std::vector<TColor> row;
        TPixelFormat format;
        std::string hex;
    } cases[] = {
        {"multiple of 8", 16, std::vector<TColor>(16, clWhite), pf24bit, "FFFF"},
        {"one black", 1, {clBlack}, pf24bit, "7F"},
        {"near white", 2, {RGB(254, 255, 255), RGB(128, 128, 128)}, pf24bit, "3F"},
        {"palette white", 3, {clWhite, clBlack, clWhite}, pf8bit, "BF"},
        {"sixteen bit white", 1, {clWhite}, pf16bit, "FF"},
    };
    // Traced: "one black" is bit 0 plus seven padding ones, giving 7F. "near white" makes both
    // pixels 0, giving 3F. "palette white" gives 1,0,1 plus five ones, which is BF.
    for (const Case& c : cases) {
        auto image = MakeBitmap(c.width, 1, c.format, c.row);
        const std::string eps = EpsOf(*image);
        EXPECT_NE(eps.find("<\r\n" + c.hex + "\r\n>def"), std::string::npos) << c.name << "\n" << eps;
    }
}

TEST(Eps, OneBitImageWithOtherColoursIsAllBlack) {
    TBitmap image;
    image.SetPixelFormat(pf1bit);
    image.SetSize(8, 1);
    // Neither palette entry is white, so all eight pixels are 0 bits, giving the single byte 00.
    image.SetPalette({{255, 0, 0}, {0, 0, 255}});
    EXPECT_NE(EpsOf(image).find("<\r\n00\r\n>"), std::string::npos);
    // White as entry 0 is read through the table.
    TBitmap swapped;
    swapped.SetPixelFormat(pf1bit);
    swapped.SetSize(4, 1);
    swapped.SetPalette({{255, 255, 255}, {0, 0, 0}});
    // 0x50 is 0101 in the top four bits, which read white, black, white, black through the table;
    // four padding ones follow, giving AF.
    swapped.ScanLine(0)[0] = 0x50;  // pixels 1 and 3 use entry 1 (black)
    EXPECT_NE(EpsOf(swapped).find("<\r\nAF\r\n>"), std::string::npos);
}

TEST(Eps, EmptyImageHasOnlyTheFixedLines) {
    // A default bitmap has width and height 0, so the box collapses to its 10 10 origin and no hex
    // rows appear between "<" and ">def".
    TBitmap empty;
    EXPECT_EQ(EpsOf(empty),
              Lines({"%!PS-Adobe-2.0 EPSF-2.0", "%%Title:BMP->EPS", "%%Creator:DARVI", "%%BoundingBox:10 10 10 10",
                     "%%EndComments", "gsave", "10 10 translate", "0 0 scale", "/BMPF", "<", ">def",
                     "0 0 1 [0 0 0 0 0 0] {BMPF} image", "grestore", "showpage"}));
}

TEST(Eps, DefaultOutputPath) {
    // The extension is replaced, or appended when absent. A dot before the last "/" or "\" is not
    // taken for an extension.
    EXPECT_EQ(DefaultEpsPath("picture.bmp"), "picture.eps");
    EXPECT_EQ(DefaultEpsPath("picture"), "picture.eps");
    EXPECT_EQ(DefaultEpsPath("a.b\\picture"), "a.b\\picture.eps");
    EXPECT_EQ(DefaultEpsPath("dir.x/picture"), "dir.x/picture.eps");
}

TEST(Darvi, UsageWithoutArguments) {
    std::ostringstream out;
    // With no arguments the usage is printed and the status is 0. Both streams are the same
    // ostringstream, so its text is checked whichever stream it goes to.
    EXPECT_EQ(RunDarvi({}, out, out), 0);
    EXPECT_EQ(out.str(),
              "DARVI(Version1.1)\r\n\r\ndarvi.exe BMP EPS\r\nBMPファイルをEPSファイルに変換します。\r\n"
              "ただし、白黒画像になります。\r\n");
}

TEST(Darvi, ErrorsNameClassAndMessageAndWriteNothing) {
    TempDir dir;
    // 18 bytes beginning "BA" instead of "BM" give EInvalidGraphic, while the 4-byte "BM" file
    // ends mid-header and gives EReadError.
    WriteBytes(dir.File("bad.bmp"), {'B', 'A', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    WriteBytes(dir.File("short.bmp"), {'B', 'M', 0, 0});
    struct Case {
        std::string input;
        std::string report;
    } cases[] = {
        {dir.File("missing.bmp"), "EFOpenError: ファイル " + dir.File("missing.bmp") + " は開けません\r\n"},
        {dir.File("bad.bmp"), "EInvalidGraphic: ビットマップイメージが不正です\r\n"},
        {dir.File("short.bmp"), "EReadError: ストリームからの読み込みエラー\r\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        EXPECT_EQ(RunDarvi({c.input}, out, out), 1);
        EXPECT_EQ(out.str(), c.report);
        // A failed input never leaves an EPS at the default output path.
        EXPECT_FALSE(FileExists(DefaultEpsPath(c.input)));
    }
    auto image = MakeBitmap(1, 1, pf24bit, {clWhite});
    image->SaveToFile(dir.File("ok.bmp"));
    std::ostringstream out;
    // A missing output folder fails only at writing, after the input has been read.
    EXPECT_EQ(RunDarvi({dir.File("ok.bmp"), dir.File("no-such-dir/x.eps")}, out, out), 1);
    EXPECT_EQ(out.str(), "EInOutError: 指定されたパスが見つかりません\r\n");  // the system's reason kept
}

TEST(Darvi, SecondArgumentIsUsedUnchangedAndFurtherOnesIgnored) {
    TempDir dir;
    auto image = MakeBitmap(1, 1, pf24bit, {clBlack});
    image->SaveToFile(dir.File("in.bmp"));
    std::ostringstream out;
    // The second argument is taken as the output path as given, with no extension added; the third
    // is not touched.
    EXPECT_EQ(RunDarvi({dir.File("in.bmp"), dir.File("out"), dir.File("ignored")}, out, out), 0);
    EXPECT_TRUE(out.str().empty());
    EXPECT_TRUE(FileExists(dir.File("out")));
    EXPECT_FALSE(FileExists(dir.File("ignored")));
    EXPECT_FALSE(FileExists(dir.File("in.eps")));
}

TEST(Darvi, ZeroByteInputGivesTheEmptyPicture) {
    TempDir dir;
    // An empty input file gives status 0 and the empty picture, not an error.
    WriteBytes(dir.File("zero.bmp"), {});
    std::ostringstream out;
    EXPECT_EQ(RunDarvi({dir.File("zero.bmp")}, out, out), 0);
    const std::vector<uint8_t> eps = ReadBytes(dir.File("zero.eps"));
    EXPECT_NE(std::string(eps.begin(), eps.end()).find("%%BoundingBox:10 10 10 10\r\n"), std::string::npos);
}

TEST(Darvi, WidthZeroKeepsItsRowsAsEmptyLines) {
    TempDir dir;
    // A 24-bit BMP of width 0 and height 3: headers only.
    std::vector<uint8_t> file{'B', 'M', 54, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0};
    // Width 0 and height 3, each as a 4-byte little-endian field after the 40-byte header size.
    for (int v : {0, 3})
        file.insert(file.end(), {static_cast<uint8_t>(v), 0, 0, 0});
    // Planes 1 and 24 bits per pixel as two 16-bit fields; resize then zeroes the rest of the
    // 54-byte headers.
    file.insert(file.end(), {1, 0, 24, 0});
    file.resize(54, 0);
    WriteBytes(dir.File("narrow.bmp"), file);
    std::ostringstream out;
    ASSERT_EQ(RunDarvi({dir.File("narrow.bmp")}, out, out), 0) << out.str();
    const std::vector<uint8_t> eps = ReadBytes(dir.File("narrow.eps"));
    // Each of the three zero-width rows still yields an empty line, and the box height becomes 10
    // + 3 = 13.
    EXPECT_EQ(std::string(eps.begin(), eps.end()),
              Lines({"%!PS-Adobe-2.0 EPSF-2.0", "%%Title:BMP->EPS", "%%Creator:DARVI", "%%BoundingBox:10 10 10 13",
                     "%%EndComments", "gsave", "10 10 translate", "0 3 scale", "/BMPF", "<", "", "", "", ">def",
                     "0 3 1 [0 0 0 3 0 0] {BMPF} image", "grestore", "showpage"}));
}

// ---- Streamed conversion against the whole image ---------------------------

// The EPS a conversion wrote, or the error it reported.
std::string Outcome(const std::function<void()>& convert, const std::string& output) {
    try {
        convert();
    } catch (const Exception& e) {
        // Yields the text "ClassName: Message", so that an error on one path and EPS text on the
        // other can never compare equal.
        return std::string(e.ClassName()) + ": " + e.Message();
    }
    // Read only when no exception was thrown; the caller removes any old file first.
    const std::vector<uint8_t> bytes = ReadBytes(output);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> BmpBytesOf(const TBitmap& image) {
    TMemoryStream out;
    // Serialises the image in memory as a BMP, so generated files go through the same reader as
    // suite files.
    const_cast<TBitmap&>(image).SaveToStream(out);
    return out.TakeBytes();
}

// The same picture stored top row first: negative height, rows reversed.
std::vector<uint8_t> TopDown(std::vector<uint8_t> bmp, const TBitmap& image) {
    // The pixel data offset is read little-endian from header bytes 10 to 13, and the height field
    // at byte 22 is overwritten with the negated height.
    const size_t offset = bmp[10] | (bmp[11] << 8) | (bmp[12] << 16) | (size_t(bmp[13]) << 24);
    const int32_t height = -image.Height();
    std::memcpy(&bmp[22], &height, 4);
    const size_t stride = image.Stride();
    for (int y = 0; y < image.Height(); ++y)
        std::memcpy(&bmp[offset + y * stride], image.ConstScanLine(y), stride);
    return bmp;
}

// A photo-like image of the size in the given format, with pure white
// patches so that both bit values come up.
std::unique_ptr<TBitmap> Patchy(int width, int height, TPixelFormat format) {
    std::vector<TColor> colours;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            colours.push_back((x / 3 + y / 5) % 4 == 0 ? clWhite : RGB(x * 7 % 256, y * 3 % 256, 255));
    // Made in 24 bits and converted in one go: setting palette pixels one by
    // one looks up the nearest colour afresh for each.
    auto bitmap = MakeBitmap(width, height, pf24bit, colours);
    bitmap->SetPixelFormat(format);
    return bitmap;
}

TEST(Darvi, StreamedConversionWritesWhatTheWholeImageGives) {
    TempDir dir;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    // Every kind of file the BMP test suite holds, the broken ones included.
    for (const char* folder : {"g", "q", "b"})
        for (const auto& entry : std::filesystem::directory_iterator(TestData("bmpsuite/") + folder))
            if (entry.path().extension() == ".bmp")
                files.push_back(
                    {std::string(folder) + "/" + entry.path().filename().string(), ReadBytes(entry.path().string())});
    // Widths around a byte, and files of several 1 MiB blocks of rows, both
    // ways up and cut short.
    for (const TPixelFormat format : {pf1bit, pf4bit, pf8bit, pf16bit, pf24bit, pf32bit})
        for (const int width : {1, 7, 8, 9, 17})
            files.push_back({"width " + std::to_string(width) + " format " + std::to_string(format),
                             BmpBytesOf(*Patchy(width, 3, format))});
    // 701 × 3 = 2103 bytes a row, padded to 2104, so 1100 rows take about 2.3 MB of pixel data.
    const auto large = Patchy(701, 1100, pf24bit);
    const std::vector<uint8_t> largeBmp = BmpBytesOf(*large);
    files.push_back({"large bottom-up", largeBmp});
    files.push_back({"large top-down", TopDown(largeBmp, *large)});
    files.push_back({"large cut in a row", {largeBmp.begin(), largeBmp.begin() + 1234567}});
    files.push_back({"large top-down cut", [&] {
                         std::vector<uint8_t> cut = TopDown(largeBmp, *large);
                         cut.resize(1600000);
                         return cut;
                     }()});
    const auto oneBit = Patchy(300, 3000, pf1bit);
    files.push_back({"1-bit top-down", TopDown(BmpBytesOf(*oneBit), *oneBit)});
    // An empty file goes through both paths too and must come out the same.
    files.push_back({"empty", {}});
    for (const auto& [name, bytes] : files) {
        const std::string input = dir.File("in.bmp"), output = dir.File("out.eps");
        WriteBytes(input, bytes);
        // Removed before each run, so a stale EPS from the other path or the last file cannot pass
        // as this run's output.
        std::remove(output.c_str());
        const std::string whole = Outcome(
            [&] {
                TBitmap image;
                image.LoadFromFile(input);
                SaveAsEps(image, output);
            },
            output);
        std::remove(output.c_str());
        const std::string streamed = Outcome([&] { ConvertBmpFileToEps(input, output, TReadLimits{}); }, output);
        // Lengths are compared first and the text only with == so that a failure prints sizes and
        // 300 characters, not megabytes.
        EXPECT_EQ(streamed.size(), whole.size()) << name;
        EXPECT_TRUE(streamed == whole) << name << "\n" << streamed.substr(0, 300);
    }
}

// ---- Every pixel layout against the pixel query -----------------------------

// The EPS text as the pixel query gives it, one pixel at a time: a bit is 1
// where the pixel reads as pure white, and for the padding.
std::string EpsByPixelQuery(const TBitmap& image) {
    // bytesPerRow rounds the width up to whole bytes, and w8 is that width in bits. The box uses
    // the true width, but scale and the image matrix use w8.
    const int w = image.Width(), h = image.Height(), bytesPerRow = (w + 7) / 8;
    const std::string w8 = std::to_string(8 * bytesPerRow), hs = std::to_string(h);
    std::string text = Lines({"%!PS-Adobe-2.0 EPSF-2.0", "%%Title:BMP->EPS", "%%Creator:DARVI"}) +
                       "%%BoundingBox:10 10 " + std::to_string(w + 10) + " " + std::to_string(h + 10) + "\r\n" +
                       Lines({"%%EndComments", "gsave", "10 10 translate"}) + w8 + " " + hs + " scale\r\n" +
                       Lines({"/BMPF", "<"});
    // Bottom row first, most significant bit first. Bits past the width are 1, and hex digits are
    // uppercase.
    for (int y = h - 1; y >= 0; --y) {
        for (int j = 0; j < bytesPerRow; ++j) {
            unsigned byte = 0;
            for (int x = 8 * j; x < 8 * j + 8; ++x)
                byte = (byte << 1) | (x >= w || image.Pixels(x, y) == clWhite ? 1 : 0);
            text += "0123456789ABCDEF"[byte >> 4];
            text += "0123456789ABCDEF"[byte & 15];
        }
        text += "\r\n";
    }
    return text + ">def\r\n" + w8 + " " + hs + " 1 [" + w8 + " 0 0 " + hs + " 0 0] {BMPF} image\r\n" +
           Lines({"grestore", "showpage"});
}

// Rows made of runs: all white, all one other colour, or a mix of white and
// colours one step from it, so that whole blocks of pixels both match and
// differ, and blocks mix the two at every position.
std::unique_ptr<TBitmap> RunsOfWhite(int width, int height, TPixelFormat format, std::mt19937& random) {
    // Three colours one step from white, plus black and yellow.
    const TColor nearWhite[] = {RGB(254, 255, 255), RGB(255, 254, 255), RGB(255, 255, 254), clBlack, RGB(255, 255, 0)};
    std::vector<TColor> colours;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width;) {
            // A run is 1 to 80 pixels, clipped at the row's end.
            const int run = std::min<int>(width - x, 1 + static_cast<int>(random() % 80));
            // Kind 0 is all white, kind 1 is a single other colour, and kind 2 picks white or a
            // random other colour for each pixel.
            const unsigned kind = random() % 3;
            const TColor other = nearWhite[random() % 5];
            for (int k = 0; k < run; ++k, ++x)
                colours.push_back(kind == 0      ? clWhite
                                  : kind == 1    ? other
                                  : random() % 2 ? clWhite
                                                 : nearWhite[random() % 5]);
        }
    auto bitmap = MakeBitmap(width, height, pf24bit, colours);
    bitmap->SetPixelFormat(format);
    // The byte after blue, green and red is not part of the colour.
    if (format == pf32bit)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                bitmap->ScanLine(y)[4 * x + 3] = static_cast<uint8_t>(random());
    return bitmap;
}

TEST(Darvi, EveryPixelLayoutGivesWhatThePixelQueryReads) {
    TempDir dir;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    // Every readable layout of the BMP test suite: RLE, bit fields, core headers.
    for (const char* folder : {"g", "q"})
        for (const auto& entry : std::filesystem::directory_iterator(TestData("bmpsuite/") + folder))
            if (entry.path().extension() == ".bmp")
                files.push_back(
                    {std::string(folder) + "/" + entry.path().filename().string(), ReadBytes(entry.path().string())});
    std::mt19937 random(2024);
    for (const TPixelFormat format : {pf1bit, pf4bit, pf8bit, pf16bit, pf24bit, pf32bit}) {
        // Every width up to 17, then around the blocks of 16 and 32 pixels
        // that rows are read in.
        std::vector<int> widths;
        for (int width = 1; width <= 17; ++width)
            widths.push_back(width);
        widths.insert(widths.end(), {31, 32, 33, 47, 48, 49, 63, 64, 65, 95, 96, 97, 129, 1001, 4003});
        for (const int width : widths)
            files.push_back({"width " + std::to_string(width) + " format " + std::to_string(format),
                             BmpBytesOf(*RunsOfWhite(width, width > 1000 ? 9 : 3, format, random))});
    }
    int compared = 0;
    for (const auto& [name, bytes] : files) {
        const std::string input = dir.File("in.bmp"), output = dir.File("out.eps");
        WriteBytes(input, bytes);
        TBitmap image;
        try {
            image.LoadFromFile(input);
        } catch (const Exception&) {
            continue;  // files the reader refuses are the error tests' part
        }
        const std::string expected = EpsByPixelQuery(image);
        ConvertBmpFileToEps(input, output, TReadLimits{});
        const std::vector<uint8_t> streamed = ReadBytes(output);
        // The streamed conversion and WriteEps on the loaded image must both equal the
        // pixel-by-pixel text.
        EXPECT_TRUE(std::string(streamed.begin(), streamed.end()) == expected) << name;
        EXPECT_TRUE(EpsOf(image) == expected) << name;
        ++compared;
    }
    // The generated files give 6 formats × 32 widths = 192 images, so passing needs more than 40
    // suite files read as well.
    EXPECT_GT(compared, 6 * 32 + 40);  // the suite's readable files were read
}

}  // namespace
