/*
 * Tests TJPEGImage and DecodeJpegInto against the libjpeg tools. Decoded pixels are compared
 * sample by sample with djpeg's PNM output, and saved files byte for byte with cjpeg's, both run
 * through RunCommand. Crafted files are built by editing or repeating marker segments found in
 * real ones. Bad, short, oversized and many-scan files must fail with the expected message while a
 * target bitmap keeps its pixels. Further tests cover CMYK and YCCK colour, the object's keeping
 * of its loaded file, threads and per-image limits.
 */
#include <gtest/gtest.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "jpeg_image.h"
#include "reference_png.h"
#include "stream.h"
#include "test_support.h"

namespace {

std::string JpegFile(const std::string& name) { return TestData("jpeg/" + name); }

// djpeg's decoding of a file; it exits with 2 when it only warned (a file cut short).
Pnm Djpeg(const std::string& path, std::vector<std::string> options = {}) {
    // Options go between -pnm and the path, ahead of the file name.
    std::vector<std::string> argv = {"djpeg", "-pnm"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(path);
    const CommandResult result = RunCommand(argv);
    EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 2) << "djpeg " << path << " exited " << result.exitCode;
    return ParsePnm(result.output);
}

// One sample per channel of every pixel, row by row, as djpeg lays them out.
std::vector<uint8_t> Samples(const TBitmap& bitmap, int channels) {
    std::vector<uint8_t> out;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) {
            const TColor c = bitmap.Pixels(x, y);
            out.push_back(GetRValue(c));
            if (channels == 3) {
                out.push_back(GetGValue(c));
                out.push_back(GetBValue(c));
            }
        }
    return out;
}

// The pixel format is set before the load; Assign then decodes the file into the new bitmap.
std::unique_ptr<TBitmap> Decode(const std::string& path, TJPEGPixelFormat format = jf24Bit) {
    TJPEGImage jpeg;
    jpeg.SetPixelFormat(format);
    jpeg.LoadFromFile(path);
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->Assign(&jpeg);
    return bitmap;
}

// Defaults to quality 90 and progressive, while a fresh TJPEGImage is not progressive.
std::vector<uint8_t> Encode(const TBitmap& bitmap, int quality = 90, bool progressive = true) {
    TJPEGImage jpeg;
    jpeg.SetQuality(quality);
    jpeg.SetProgressive(progressive);
    jpeg.Assign(&bitmap);
    TMemoryStream out;
    jpeg.SaveToStream(out);
    return out.TakeBytes();
}

void WritePpm(const std::string& path, const TBitmap& bitmap) {
    // Binary PPM: magic P6, width and height, maximum sample 255, then RGB samples row by row.
    const std::string header =
        "P6\n" + std::to_string(bitmap.Width()) + " " + std::to_string(bitmap.Height()) + "\n255\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    const std::vector<uint8_t> rgb = Samples(bitmap, 3);
    bytes.insert(bytes.end(), rgb.begin(), rgb.end());
    WriteBytes(path, bytes);
}

// Runs action, which must fail with libjpeg's message code.
// The action fails as a JPEG file may: with libjpeg's code, or with the
// pixel limit's message.
void ExpectRefusal(const std::function<void()>& action, const std::string& message, const std::string& what) {
    // Only EInvalidGraphic is caught, so any other exception escapes and fails the test; finishing
    // without a throw is recorded as a failure too.
    try {
        action();
        ADD_FAILURE() << what << ": no error";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message(), message) << what;
    }
}

void ExpectJPEGError(const std::function<void()>& action, int code, const std::string& what) {
    ExpectRefusal(action, "JPEG エラー #" + std::to_string(code), what);
}

// PSNR in decibels is 10 log10(255² / mean squared error): an MSE of 6.5 gives 65025 / 6.5 ≈
// 10004, about 40 dB. Both vectors must be the same length, and identical ones give an infinite
// result.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return 10 * std::log10(255.0 * 255.0 / (sum / double(a.size())));
}

// ---------------------------------------------------------------- loading

TEST(JPEGLoad, FilesDecodeAsDjpegDecodesThem) {
    // mode is the decoding asked for and format the bitmap format it must produce; progressive and
    // grayscale are what the header must report.
    struct Case {
        const char* file;
        int width, height;
        TJPEGPixelFormat mode;
        TPixelFormat format;
        bool progressive, grayscale;
        // The options make djpeg quantise to 236 colours as the decoder here does, so outputs can
        // be compared exactly.
        std::vector<std::string> djpegOptions;
    } cases[] = {
        {"hopper.jpg", 128, 128, jf24Bit, pf24bit, false, false, {}},
        {"peacock.default.jpeg", 100, 75, jf24Bit, pf24bit, false, false, {}},
        {"peacock.s2x1-422.jpeg", 100, 75, jf24Bit, pf24bit, false, false, {}},
        {"peacock.s1x1-444.jpeg", 100, 75, jf24Bit, pf24bit, false, false, {}},
        {"peacock.progressive.jpeg", 100, 75, jf24Bit, pf24bit, true, false, {}},
        {"app13-multiple.jpg", 256, 160, jf24Bit, pf24bit, true, false, {}},
        {"Landscape_0.jpg", 1800, 1200, jf24Bit, pf24bit, false, false, {}},
        // Greyscale always comes out as 236 dithered levels behind a grey palette.
        {"peacock.grayscale.jpeg", 100, 75, jf24Bit, pf8bit, false, true, {"-colors", "236"}},
        {"bricks-gray.jpeg", 160, 120, jf24Bit, pf8bit, false, true, {"-colors", "236"}},
        {"peacock.progressive.jpeg", 100, 75, jf8Bit, pf8bit, true, false, {"-colors", "236"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TJPEGImage jpeg;
        jpeg.SetPixelFormat(c.mode);
        jpeg.LoadFromFile(JpegFile(c.file));
        // Known from the header before any pixel is decoded.
        EXPECT_EQ(jpeg.Width(), c.width);
        EXPECT_EQ(jpeg.Height(), c.height);
        EXPECT_EQ(jpeg.Progressive(), c.progressive);
        EXPECT_EQ(jpeg.Grayscale(), c.grayscale);

        TBitmap bitmap;
        bitmap.Assign(&jpeg);
        ASSERT_EQ(bitmap.Width(), c.width);
        ASSERT_EQ(bitmap.Height(), c.height);
        EXPECT_EQ(bitmap.PixelFormat(), c.format);
        if (c.format == pf8bit) {
            // An 8-bit result holds at most 236 palette entries, and a greyscale file gives only
            // grey ones.
            EXPECT_LE(bitmap.Palette().size(), 236u);
            if (c.grayscale) {
                for (const TPaletteEntry& e : bitmap.Palette())
                    EXPECT_TRUE(e.red == e.green && e.green == e.blue);
            }
        }
        const Pnm reference = Djpeg(JpegFile(c.file), c.djpegOptions);
        EXPECT_TRUE(Samples(bitmap, reference.channels) == reference.samples) << "pixels differ from djpeg's";
    }
}

TEST(JPEGLoad, LessCommonCodingsDecodeAsDjpegDecodesThem) {
    TempDir dir;
    // hopper is decoded and written as PPM, which cjpeg then codes again with each option in turn.
    const std::string ppm = dir.File("hopper.ppm");
    WritePpm(ppm, *Decode(JpegFile("hopper.jpg")));
    const std::vector<std::string> codings[] = {
        {"-rgb"},           // samples stored as red, green, blue
        {"-arithmetic"},    // arithmetic instead of Huffman coding
        {"-restart", "1"},  // a restart marker after every row of blocks
        {"-sample", "1x2"},
    };
    for (const std::vector<std::string>& options : codings) {
        SCOPED_TRACE(options[0]);
        // The same path is overwritten on each pass.
        const std::string path = dir.File("coded.jpg");
        std::vector<std::string> argv = {"cjpeg", "-outfile", path};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(ppm);
        ASSERT_EQ(RunCommand(argv).exitCode, 0);
        const std::unique_ptr<TBitmap> bitmap = Decode(path);
        EXPECT_EQ(bitmap->PixelFormat(), pf24bit);
        EXPECT_TRUE(Samples(*bitmap, 3) == Djpeg(path).samples) << "pixels differ from djpeg's";
    }
}

TEST(JPEGLoad, FilesCutShortOpenAsFarAsTheyGo) {
    TempDir dir;
    for (const char* name : {"peacock.default.jpeg", "peacock.progressive.jpeg", "harvesters.jpeg"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> bytes = ReadBytes(JpegFile(name));
        // Half of each file is dropped. Decoding must not throw and must give djpeg's size and
        // samples; djpeg only warns on such files.
        bytes.resize(bytes.size() / 2);
        const std::string cut = dir.File(std::string("cut-") + name);
        WriteBytes(cut, bytes);
        std::unique_ptr<TBitmap> bitmap;
        ASSERT_NO_THROW(bitmap = Decode(cut));
        const Pnm reference = Djpeg(cut);
        EXPECT_EQ(bitmap->Width(), reference.width);
        EXPECT_EQ(bitmap->Height(), reference.height);
        EXPECT_TRUE(Samples(*bitmap, 3) == reference.samples) << "pixels differ from djpeg's";
    }
}

// What a load gives: the picture's format, size and colours, or the message
// it failed with.
std::string Outcome(const std::function<void(TBitmap&)>& load) {
    // Everything is folded into text, so two loads match only when they fail with the same class
    // and message, or give the same size, format, palette size and colours.
    TBitmap bitmap;
    try {
        load(bitmap);
    } catch (const Exception& e) {
        return std::string("failed: ") + e.ClassName() + " " + e.Message();
    }
    std::ostringstream out;
    out << bitmap.Width() << "x" << bitmap.Height() << " format " << bitmap.PixelFormat() << " palette "
        << bitmap.Palette().size() << " colours";
    for (const TColor c : PixelColours(bitmap))
        out << " " << c;
    return out.str();
}

// An application segment libjpeg skips, of the longest length a segment has.
std::vector<uint8_t> LongApplicationSegment() {
    // An APP1 marker with length 0xFFFF, big-endian. The length counts its own two bytes, so 65533
    // filler bytes follow and the segment is 65537 bytes long.
    std::vector<uint8_t> segment = {0xFF, 0xE1, 0xFF, 0xFF};
    for (int i = 0; i < 0xFFFF - 2; ++i)
        segment.push_back(uint8_t(i * 7));
    return segment;
}

// The window opens files read a block at a time. That must give what the
// whole file in memory gives, whatever lies across the blocks' edges.
TEST(JPEGLoad, FilesReadInBlocksDecodeAsWholeFilesDo) {
    TempDir dir;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    // Every file of the JPEG test folder except its .md notes is tried whole and cut to half its
    // length.
    for (const auto& entry : std::filesystem::directory_iterator(TestData("jpeg"))) {
        if (entry.path().extension() == ".md") continue;
        std::vector<uint8_t> bytes = ReadBytes(entry.path().string());
        files.emplace_back(entry.path().filename().string(), bytes);
        bytes.resize(bytes.size() / 2);
        files.emplace_back("cut " + entry.path().filename().string(), bytes);
    }
    // Segments to skip that are longer than a block, so skipping goes past
    // the bytes in hand; and a file that ends inside such a segment.
    const std::vector<uint8_t> peacock = ReadBytes(JpegFile("peacock.default.jpeg"));
    const std::vector<uint8_t> segment = LongApplicationSegment();
    // The three long segments go straight after SOI, the first two bytes, ahead of the rest of the
    // file.
    std::vector<uint8_t> padded(peacock.begin(), peacock.begin() + 2);
    for (int i = 0; i < 3; ++i)
        padded.insert(padded.end(), segment.begin(), segment.end());
    padded.insert(padded.end(), peacock.begin() + 2, peacock.end());
    files.emplace_back("long segments", padded);
    // As many bytes are dropped from the end as half of the original file holds.
    files.emplace_back("long segments, cut", std::vector<uint8_t>(padded.begin(), padded.end() - peacock.size() / 2));
    std::vector<uint8_t> endsInSegment(peacock.begin(), peacock.begin() + 2);
    // Two bytes short, so the segment's length runs past the end of the file.
    endsInSegment.insert(endsInSegment.end(), segment.begin(), segment.end() - 2);
    files.emplace_back("ends inside a segment", endsInSegment);
    files.emplace_back("empty", std::vector<uint8_t>{});
    files.emplace_back("text", std::vector<uint8_t>{'h', 'i', '\n'});

    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const std::string path = dir.File("file.jpg");
        WriteBytes(path, bytes);
        // Loaded whole with LoadFromFile, then decoded by Assign.
        const std::string whole = Outcome([&](TBitmap& bitmap) {
            TJPEGImage jpeg;
            jpeg.LoadFromFile(path);
            bitmap.Assign(&jpeg);
        });
        // Read straight from a file stream by DecodeJpegInto under the default limits.
        const std::string streamed = Outcome([&](TBitmap& bitmap) {
            TFileStream file(path);
            DecodeJpegInto(bitmap, file, TReadLimits{});
        });
        // A short prefix compared first gives a readable failure; the full strings, which hold
        // every pixel, are then compared without being printed.
        EXPECT_EQ(streamed.substr(0, 100), whole.substr(0, 100));
        EXPECT_TRUE(streamed == whole);
    }

    // The long segments change nothing djpeg sees.
    const std::string path = dir.File("padded.jpg");
    WriteBytes(path, padded);
    TBitmap bitmap;
    TFileStream file(path);
    DecodeJpegInto(bitmap, file, TReadLimits{});
    EXPECT_TRUE(Samples(bitmap, 3) == Djpeg(path).samples);
}

// A stream holding fewer bytes than it says it has left.
class TStreamShorterThanItsSize : public TMemoryStream {
public:
    using TMemoryStream::TMemoryStream;
    // Reports 100000 bytes more than it holds, so a reader that trusts Size waits for data that
    // never comes.
    int64_t Size() override { return TMemoryStream::Size() + 100000; }
};

// Its end comes before the end of the picture: the file is being cut short
// while it is read, or the disk failed.
TEST(JPEGLoad, AStreamEndingBeforeItsSizeIsAReadErrorAndLeavesTheTargetAlone) {
    std::vector<uint8_t> bytes = ReadBytes(JpegFile("Landscape_0.jpg"));
    bytes.resize(bytes.size() / 2);
    const std::vector<TColor> colours = {clWhite, RGB(255, 0, 0), RGB(0, 0, 255), clBlack};
    // A 2 x 2 target of known colours shows afterwards whether the failed decoding touched it.
    const std::unique_ptr<TBitmap> target = MakeBitmap(2, 2, pf24bit, colours);
    TStreamShorterThanItsSize stream(bytes);
    // A file that is merely short decodes as far as it goes, but running out before the stated
    // size must be a read error.
    EXPECT_THROW(DecodeJpegInto(*target, stream, TReadLimits{}), EReadError);
    EXPECT_EQ(PixelColours(*target), colours);
    // As reading the whole file first fails.
    TStreamShorterThanItsSize again(bytes);
    TJPEGImage jpeg;
    // Reading the whole stream into the object first meets the same short read.
    EXPECT_THROW(jpeg.LoadFromStream(again), EReadError);
}

// Four-component files: vertical stripes of 16 pixels, one ink each,
// written by libjpeg as the file's own colour space says.
std::vector<uint8_t> WriteInkStripes(const std::vector<std::array<uint8_t, 4>>& inks, J_COLOR_SPACE space,
                                     bool adobeInverted) {
    // libjpeg allocates the output buffer through jpeg_mem_dest and sets its size when compression
    // finishes; the bytes are copied out and the buffer freed with free.
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(16 * inks.size());
    info.image_height = 16;
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&info);
    // The input is always CMYK; jpeg_set_colorspace picks whether the file stores it as CMYK or
    // YCCK.
    jpeg_set_colorspace(&info, space);
    jpeg_set_quality(&info, 100, TRUE);
    // Files with the Adobe marker hold inverted inks, so each stored value below becomes 255 minus
    // the ink.
    info.write_Adobe_marker = adobeInverted;
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row;
    for (const auto& ink : inks)
        for (int x = 0; x < 16; ++x)
            for (uint8_t v : ink)
                row.push_back(adobeInverted ? uint8_t(255 - v) : v);
    for (int y = 0; y < 16; ++y) {
        // The same row is written for all 16 lines.
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    jpeg_destroy_compress(&info);
    return bytes;
}

TEST(JPEGLoad, CmykAndYcckFilesOpenAsRgb) {
    const std::vector<std::array<uint8_t, 4>> inks = {{0, 0, 0, 0},   {255, 0, 0, 0}, {0, 255, 0, 0},    {0, 0, 255, 0},
                                                      {0, 0, 0, 255}, {0, 0, 0, 128}, {64, 128, 192, 32}};
    struct Case {
        const char* name;
        J_COLOR_SPACE space;
        bool adobe;
    } cases[] = {{"Adobe CMYK", JCS_CMYK, true}, {"Adobe YCCK", JCS_YCCK, true}, {"plain CMYK", JCS_CMYK, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryStream file(WriteInkStripes(inks, c.space, c.adobe));
        TJPEGImage jpeg;
        jpeg.LoadFromStream(file);
        TBitmap bitmap;
        bitmap.Assign(&jpeg);
        ASSERT_EQ(bitmap.PixelFormat(), pf24bit);
        for (size_t i = 0; i < inks.size(); ++i) {
            const auto& ink = inks[i];
            // The expected light of a channel is (255 - ink) * (255 - black) / 255. The ink {64,
            // 128, 192, 32} gives 191 * 223 / 255 = 167 red, 111 green and 55 blue.
            const auto light = [&](int n) { return (255 - ink[n]) * (255 - ink[3]) / 255; };
            // Sampled in the middle of each stripe, away from colour bleeding at its edges.
            const TColor got = bitmap.Pixels(int(16 * i + 8), 8);
            EXPECT_NEAR(GetRValue(got), light(0), 3) << "stripe " << i;
            EXPECT_NEAR(GetGValue(got), light(1), 3) << "stripe " << i;
            EXPECT_NEAR(GetBValue(got), light(2), 3) << "stripe " << i;
        }
    }
}

TEST(JPEGLoad, CmykPhotoFromAnotherToolMatchesDjpeg) {
    TempDir dir;
    const std::string cmyk = dir.File("cmyk.jpg");
    ASSERT_EQ(RunCommand({"convert", JpegFile("peacock.default.jpeg"), "-colorspace", "CMYK", cmyk}).exitCode, 0);
    const std::unique_ptr<TBitmap> bitmap = Decode(cmyk);
    const Pnm reference = Djpeg(cmyk);
    ASSERT_EQ(bitmap->Width(), reference.width);
    ASSERT_EQ(bitmap->Height(), reference.height);
    const std::vector<uint8_t> ours = Samples(*bitmap, 3);
    int worst = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        worst = std::max(worst, std::abs(int(ours[i]) - reference.samples[i]));
    EXPECT_LE(worst, 1);
}

TEST(JPEGLoad, BadFilesFailWithLibjpegsCodeAndLeaveTheTargetAlone) {
    TempDir dir;
    // A progressive file whose second scan asks for coefficients past 63:
    // its header reads, its pixels do not.
    std::vector<uint8_t> badScan = ReadBytes(JpegFile("peacock.progressive.jpeg"));
    size_t scans = 0, at = 0;
    for (size_t i = 0; i + 1 < badScan.size(); ++i)
        if (badScan[i] == 0xFF && badScan[i + 1] == 0xDA && ++scans == 2) at = i;
    ASSERT_NE(at, 0u);
    // The marker's two bytes and two length bytes come first, then the component count Ns. Two
    // bytes per component follow, then Ss and Se, so Se sits at 5 + 2 Ns + 1.
    const size_t components = badScan[at + 4];
    badScan[at + 5 + 2 * components + 1] = 64;  // Se

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int code;
        // failsOnLoad marks files refused when the header is read. The empty file and the bad scan
        // load, and fail only when decoded into a bitmap.
        bool failsOnLoad;
    } cases[] = {
        {"png.jpg", ReadBytes(TestData("real/rgb16_16x16.png")), JERR_NO_SOI, true},
        {"text.jpg", {'h', 'e', 'l', 'l', 'o', '\n'}, JERR_NO_SOI, true},
        {"empty.jpg", {}, JERR_INPUT_EMPTY, false},
        {"bad-scan.jpg", badScan, JERR_BAD_PROGRESSION, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.name);
        WriteBytes(path, c.bytes);
        TJPEGImage jpeg;
        if (c.failsOnLoad) {
            ExpectJPEGError([&] { jpeg.LoadFromFile(path); }, c.code, "load");
            continue;
        }
        ASSERT_NO_THROW(jpeg.LoadFromFile(path));
        const std::vector<TColor> colours = {clWhite, RGB(255, 0, 0), RGB(0, 0, 255), clBlack};
        const std::unique_ptr<TBitmap> target = MakeBitmap(2, 2, pf24bit, colours);
        // The failed decoding must leave the target's size and colours untouched.
        ExpectJPEGError([&] { target->Assign(&jpeg); }, c.code, "copy into a bitmap");
        EXPECT_EQ(target->Width(), 2);
        EXPECT_EQ(PixelColours(*target), colours);
    }
}

TEST(JPEGLoad, AHeaderPromisingTooManyPixelsIsRefusedBeforeDecoding) {
    std::vector<uint8_t> bytes = ReadBytes(JpegFile("peacock.default.jpeg"));
    size_t sof = 0;
    // The first SOF0 marker (0xFF 0xC0) holds the frame size.
    for (size_t i = 0; i + 1 < bytes.size() && !sof; ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) sof = i;
    ASSERT_NE(sof, 0u);
    // Marker, length and precision take five bytes; height and width follow as big-endian 16-bit
    // values.
    for (size_t at : {sof + 5, sof + 7}) {  // height, then width: 10241 each
        bytes[at] = 0x28;
        bytes[at + 1] = 0x01;
    }
    TMemoryStream file(bytes);
    TJPEGImage jpeg;
    // The load reads only the header and succeeds. The refusal comes at decoding, as 10241 x 10241
    // = 104878081 is past the default 104857600.
    jpeg.LoadFromStream(file);
    EXPECT_EQ(jpeg.Width(), 10241);
    TBitmap target;
    ExpectRefusal([&] { target.Assign(&jpeg); },
                  "画像が大きすぎます (10241×10241 画素、上限 104857600 画素)。PELKO_MAX_PIXELS で上限を変えられます",
                  "copy into a bitmap");
    EXPECT_TRUE(target.Empty());
}

// Where each marker segment of a JPEG file starts, and where the file ends;
// a scan's segment runs on through its entropy-coded data.
std::vector<size_t> SegmentStarts(const std::vector<uint8_t>& file) {
    // Each segment's big-endian length counts its own two bytes but not the marker, hence 2 +
    // length: FF DB 00 43 at 2 moves on to 71.
    std::vector<size_t> starts;
    size_t at = 2;  // after SOI
    while (at + 3 < file.size() && file[at] == 0xFF && file[at + 1] != JPEG_EOI) {
        starts.push_back(at);
        const uint8_t marker = file[at + 1];
        at += 2 + (size_t{file[at + 2]} << 8 | file[at + 3]);
        // After SOS the entropy-coded data is skipped up to the next 0xFF that is neither a
        // stuffed 0xFF 0x00 nor a restart marker 0xD0 to 0xD7, which the mask 0xF8 catches.
        if (marker == 0xDA)
            while (at + 1 < file.size() && !(file[at] == 0xFF && file[at + 1] != 0 && (file[at + 1] & 0xF8) != 0xD0))
                ++at;
    }
    // The last entry is where EOI was found, or where the walk stopped.
    starts.push_back(at);
    return starts;
}

// A progressive file made to hold `scans` scans: its second scan, with the
// tables written just before it, repeated before the end of the image.
std::vector<uint8_t> WithScans(const std::vector<uint8_t>& file, int scans) {
    const std::vector<size_t> starts = SegmentStarts(file);
    std::vector<size_t> sos;
    for (size_t i = 0; i + 1 < starts.size(); ++i)
        if (file[starts[i] + 1] == 0xDA) sos.push_back(i);
    EXPECT_GE(sos.size(), 2u);
    size_t first = sos[1];  // or the Huffman tables written just before it
    // Steps back over the DHT segments (0xC4) just before the second scan, so each repeated block
    // carries its own tables.
    while (file[starts[first - 1] + 1] == 0xC4)
        --first;
    const std::vector<uint8_t> repeated(file.begin() + static_cast<ptrdiff_t>(starts[first]),
                                        file.begin() + static_cast<ptrdiff_t>(starts[sos[1] + 1]));
    // Everything up to the final position, then enough copies to bring the count from sos.size()
    // up to scans, then EOI. A file of 10 scans asked for 501 gains 491 copies.
    std::vector<uint8_t> out(file.begin(), file.begin() + static_cast<ptrdiff_t>(starts.back()));
    for (int i = static_cast<int>(sos.size()); i < scans; ++i)
        out.insert(out.end(), repeated.begin(), repeated.end());
    out.insert(out.end(), {0xFF, JPEG_EOI});
    return out;
}

TEST(JPEGLoad, FilesOfMoreThan500ScansAreRefusedAsDjpegRefusesThem) {
    TempDir dir;
    // A 16 x 8 picture of one colour, encoded progressive by default.
    const std::vector<uint8_t> progressive = Encode(*MakeBitmap(16, 8, pf24bit, std::vector<TColor>(128, 0x3060A0)));
    for (const int scans : {500, 501}) {
        SCOPED_TRACE(testing::Message() << scans << " scans");
        const std::string path = dir.File(std::to_string(scans) + ".jpg");
        WriteBytes(path, WithScans(progressive, scans));
        // djpeg's own guard counts the scans the same way (exit 1: refused).
        const bool refused = RunCommand({"djpeg", "-maxscans", "500", "-outfile", "/dev/null", path}).exitCode == 1;
        // djpeg must refuse exactly the 501-scan file, confirming both count scans alike.
        ASSERT_EQ(refused, scans > 500);
        if (refused) {
            TJPEGImage jpeg;
            jpeg.LoadFromFile(path);
            TBitmap target;
            // Loading still succeeds; the scan limit is met while decoding, as
            // JERR_BAD_PROGRESSION.
            ExpectJPEGError([&] { target.Assign(&jpeg); }, JERR_BAD_PROGRESSION, "copy into a bitmap");
        } else {
            EXPECT_EQ(Decode(path)->Width(), 16);
        }
    }
}

// Crafted files that once took tens of seconds and gigabytes to decode.
TEST(JPEGLoad, RecordedRegressionsAreRefusedAtOnce) {
    const std::pair<std::string, std::string> cases[] = {
        {"jpeg_claims_20000x20000.jpg",
         "画像が大きすぎます (20000×20000 画素、上限 104857600 画素)。PELKO_MAX_PIXELS で上限を変えられます"},
        {"jpeg_many_scans.jpg", "JPEG エラー #" + std::to_string(JERR_BAD_PROGRESSION)},
    };
    int recorded = 0;
    // Counts the recorded .jpg files, so one added without an entry in cases makes this fail.
    for (const auto& entry : std::filesystem::directory_iterator(PELKO_REGRESSIONS))
        if (entry.path().extension() == ".jpg") ++recorded;
    EXPECT_EQ(recorded, static_cast<int>(std::size(cases))) << "every recorded JPEG needs its expected message here";
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        TJPEGImage jpeg;
        jpeg.LoadFromFile(std::string(PELKO_REGRESSIONS) + "/" + name);
        TBitmap target;
        ExpectRefusal([&] { target.Assign(&jpeg); }, message, "copy into a bitmap");
    }
}

// ---------------------------------------------------------------- saving

TEST(JPEGSave, QualitiesWriteWhatCjpegWritesAndStayCloseToTheSource) {
    TempDir dir;
    const ReferenceImage photo = DecodePngReferenceFile(TestData("real/kodim23.png"));
    TBitmap source;
    source.SetPixelFormat(pf24bit);
    source.SetSize(photo.width, photo.height);
    std::vector<uint8_t> sourceRgb;
    for (int y = 0; y < photo.height; ++y) {
        uint8_t* row = source.ScanLine(y);
        for (int x = 0; x < photo.width; ++x) {
            // A 24-bit scan line stores blue, green, red; sourceRgb keeps red, green, blue to
            // compare with djpeg's output.
            row[3 * x] = photo.B(x, y);
            row[3 * x + 1] = photo.G(x, y);
            row[3 * x + 2] = photo.R(x, y);
            sourceRgb.insert(sourceRgb.end(), {photo.R(x, y), photo.G(x, y), photo.B(x, y)});
        }
    }
    const std::string ppm = dir.File("source.ppm");
    // cjpeg reads the same pixels from this PPM.
    WritePpm(ppm, source);

    // Smallest PSNR (dB) of djpeg's decoding against the source.
    const struct {
        int quality;
        double minimumPsnr;
    } cases[] = {{100, 40}, {75, 34}, {50, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quality);
        const std::string ours = dir.File("ours-" + std::to_string(c.quality) + ".jpg");
        TJPEGImage jpeg;
        jpeg.SetQuality(c.quality);
        jpeg.SetProgressive(true);
        jpeg.Assign(&source);
        jpeg.SaveToFile(ours);

        const std::string peer = dir.File("cjpeg.jpg");
        ASSERT_EQ(RunCommand({"cjpeg", "-progressive", "-quality", std::to_string(c.quality), "-outfile", peer, ppm})
                      .exitCode,
                  0);
        EXPECT_TRUE(ReadBytes(ours) == ReadBytes(peer)) << "differs from cjpeg -progressive";

        const Pnm decoded = Djpeg(ours);
        ASSERT_EQ(decoded.samples.size(), sourceRgb.size());
        const double psnr = Psnr(decoded.samples, sourceRgb);
        EXPECT_GE(psnr, c.minimumPsnr);
        // RecordProperty puts the value in gtest's XML report, and printf shows it on the console.
        RecordProperty("psnr_q" + std::to_string(c.quality), std::to_string(psnr));
        std::printf("quality %d: %.2f dB\n", c.quality, psnr);
    }
}

TEST(JPEGSave, EveryPixelFormatIsEncodedAsItsColoursIn24Bits) {
    // 16 x 16 blocks of one colour each, so that the decoded colours can be
    // checked too.
    const TColor palette[] = {clWhite,        clBlack,          RGB(255, 0, 0),     RGB(0, 128, 0),
                              RGB(0, 0, 255), RGB(255, 255, 0), RGB(128, 128, 128), RGB(0, 255, 255)};
    const int width = 64, height = 32;
    std::vector<TColor> colours;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            colours.push_back(palette[(y / 16) * 4 + x / 16]);

    const std::unique_ptr<TBitmap> original = MakeBitmap(width, height, pf24bit, colours);
    TempDir dir;
    for (TPixelFormat format : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf32bit, pfDevice}) {
        SCOPED_TRACE(format);
        const auto image = std::make_unique<TBitmap>();
        image->Assign(original.get());
        image->SetPixelFormat(format);
        TBitmap as24;
        // as24 is the same picture converted back to 24 bits; the lower format must encode to
        // exactly its bytes.
        as24.Assign(image.get());
        as24.SetPixelFormat(pf24bit);
        const std::vector<uint8_t> bytes = Encode(*image, 100);
        EXPECT_TRUE(bytes == Encode(as24, 100)) << "not the bytes of the 24-bit conversion";

        const std::string path = dir.File("f.jpg");
        WriteBytes(path, bytes);
        const Pnm decoded = Djpeg(path);
        ASSERT_EQ(decoded.samples.size(), size_t(3 * width * height));
        // The middle of each block, clear of the colour bleeding across edges.
        int worst = 0;
        // x and y start at 4 in each 16-pixel block and dx, dy run to 7, covering its middle 8 x
        // 8. Colours are taken from the converted image, not the original, since lower formats
        // change them.
        for (int y = 4; y < height; y += 16)
            for (int x = 4; x < width; x += 16)
                for (int dy = 0; dy < 8; ++dy)
                    for (int dx = 0; dx < 8; ++dx) {
                        const TColor c = image->Pixels(x + dx, y + dy);
                        const uint8_t* got = &decoded.samples[3 * (size_t(y + dy) * width + x + dx)];
                        worst = std::max({worst, std::abs(GetRValue(c) - got[0]), std::abs(GetGValue(c) - got[1]),
                                          std::abs(GetBValue(c) - got[2])});
                    }
        EXPECT_LE(worst, 4);
    }
}

TEST(JPEGSave, EmptyPicturesWriteZeroByteFiles) {
    TempDir dir;
    TBitmap noWidth, noHeight, nothing;
    noWidth.SetPixelFormat(pf24bit);
    noWidth.SetSize(0, 5);
    noHeight.SetSize(7, 0);
    // The null entry saves an image that was never assigned anything.
    for (const TBitmap* bitmap : std::initializer_list<const TBitmap*>{&nothing, &noWidth, &noHeight, nullptr}) {
        TJPEGImage jpeg;
        if (bitmap) jpeg.Assign(bitmap);
        const std::string path = dir.File("empty.jpg");
        jpeg.SaveToFile(path);
        ASSERT_TRUE(FileExists(path));
        EXPECT_EQ(ReadBytes(path).size(), 0u);
    }
}

// ---------------------------------------------------------------- the object

TEST(JPEGImage, KeepsItsFileUntilHandedABitmap) {
    const std::vector<uint8_t> file = ReadBytes(JpegFile("peacock.default.jpeg"));
    TJPEGImage jpeg;
    TMemoryStream in(file);
    jpeg.LoadFromStream(in);
    // Bitmap() gives the decoding in the default 24-bit format.
    EXPECT_EQ(jpeg.Bitmap().PixelFormat(), pf24bit);
    jpeg.SetPixelFormat(jf8Bit);
    EXPECT_EQ(jpeg.Bitmap().PixelFormat(), pf8bit) << "decoded again in the new format";
    jpeg.SetPixelFormat(jf24Bit);
    // Neither pixel format nor quality affects saving a loaded file; its bytes go out unchanged.
    jpeg.SetQuality(20);
    TMemoryStream unchanged;
    jpeg.SaveToStream(unchanged);
    EXPECT_TRUE(unchanged.TakeBytes() == file) << "a loaded file is written back as it was";

    TJPEGImage copy;
    copy.Assign(&jpeg);
    EXPECT_EQ(copy.Width(), 100);
    EXPECT_TRUE(std::ranges::equal(copy.Data(), file));

    TBitmap decoded;
    decoded.Assign(&jpeg);
    // Once a bitmap is assigned the file bytes are gone. Saving then encodes the bitmap at the
    // current quality, 20, not progressive.
    jpeg.Assign(&decoded);
    EXPECT_TRUE(jpeg.Data().empty()) << "handing a bitmap drops the file";
    TMemoryStream reencoded;
    jpeg.SaveToStream(reencoded);
    EXPECT_TRUE(reencoded.TakeBytes() == Encode(decoded, 20, false));

    EXPECT_THROW(jpeg.SetWidth(10), EInvalidGraphicOperation);
    try {
        jpeg.SetHeight(10);
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "JPEG イメージのサイズは変更できません");
    }
    // The refused size changes leave the height at 75.
    EXPECT_EQ(jpeg.Height(), 75);

    // Quality is clamped to 1 through 100; a new image has 90 and is not progressive.
    jpeg.SetQuality(0);
    EXPECT_EQ(jpeg.Quality(), 1);
    jpeg.SetQuality(101);
    EXPECT_EQ(jpeg.Quality(), 100);
    EXPECT_EQ(TJPEGImage().Quality(), 90);
    EXPECT_FALSE(TJPEGImage().Progressive());
}

TEST(JPEGImage, ImagesOnSeveralThreadsDoNotDisturbOneAnother) {
    TempDir dir;
    const std::string text = dir.File("text.jpg");
    WriteBytes(text, {'n', 'o', 't', ' ', 'j', 'p', 'e', 'g'});
    const std::vector<std::string> files = {JpegFile("peacock.default.jpeg"), JpegFile("peacock.grayscale.jpeg"),
                                            JpegFile("peacock.progressive.jpeg"), text};
    // What each file gives on its own: its pixels, or the error's message.
    const auto outcome = [](const std::string& path) {
        try {
            const std::unique_ptr<TBitmap> bitmap = Decode(path);
            const std::vector<uint8_t> bytes = Encode(*bitmap, 75);
            return std::string(bytes.begin(), bytes.end());
        } catch (const EJPEG& e) {
            return e.Message();
        }
    };
    std::vector<std::string> expected;
    for (const std::string& f : files)
        expected.push_back(outcome(f));

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 12; ++i) {
                // With k = (t + i) mod 4, the four threads start on different files, and each
                // visits every file three times in its 12 rounds.
                const size_t k = size_t(t + i) % files.size();
                if (outcome(files[k]) != expected[k]) ++mismatches;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// A picture decodes under its own limits, a setting it keeps from its load
// to its first decoding; its header reads whatever they are.
TEST(JPEGLoad, DecodesUnderItsOwnLimits) {
    // hopper is 128 x 128 = 16384 pixels; one limit is one pixel short, the other exact.
    TJPEGImage refusing, taking;  // 128 x 128 = 16384 pixels
    refusing.ReadLimits = {16383};
    taking.ReadLimits = {16384};
    for (TJPEGImage* jpeg : {&refusing, &taking}) {
        // The header reads whatever the limit, so both report width 128.
        jpeg->LoadFromFile(TestData("jpeg/hopper.jpg"));
        EXPECT_EQ(jpeg->Width(), 128);
    }
    try {
        // The limit is met when Bitmap() decodes, as an EImageTooLarge carrying the width and the
        // limit.
        refusing.Bitmap();
        ADD_FAILURE() << "decoded beyond its limit";
    } catch (const EImageTooLarge& e) {
        EXPECT_EQ(e.Width(), 128);
        EXPECT_EQ(e.Limit(), 16383);
    }
    EXPECT_EQ(taking.Bitmap().Height(), 128);
}

}  // namespace
