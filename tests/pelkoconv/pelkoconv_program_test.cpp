// pelkoconv run as a process; its outputs read by the reference decoders.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "bitmap.h"
#include "formats.h"
#include "png_chunks.h"
#include "reference_png.h"
#include "test_support.h"

namespace {

// pelkoconv says what the tests here read in English, whatever the language
// they run in (language_test.cpp runs it in others).
[[maybe_unused]] const bool kEnglishRuns = [] {
    ::setenv("LC_ALL", "C", 1);
    return true;
}();

struct ConvRun {
    int exitCode;
    std::string errors;
};

std::vector<std::string> Command(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), PELKOCONV_PROGRAM);
    return arguments;
}

// Runs a command with standard error captured in a file of dir; `environment`
// is put before it ("NAME=value "). A run that hangs is ended after a minute
// (exit status 124).
ConvRun RunWithErrors(const TempDir& dir, const std::vector<std::string>& argv, const std::string& environment = "") {
    std::string command = environment + "exec timeout 60";
    for (const std::string& a : argv)
        command += " '" + a + "'";
    command += " 2>'" + dir.File("stderr.txt") + "'";
    const CommandResult result = RunCommand({"sh", "-c", command});
    const std::vector<uint8_t> err = ReadBytes(dir.File("stderr.txt"));
    return {result.exitCode, std::string(err.begin(), err.end())};
}

// Runs a shell script in dir, with pelkoconv as "$P" and standard error
// in stderr.txt.
ConvRun Script(const TempDir& dir, const std::string& script) {
    const CommandResult result = RunCommand(
        {"sh", "-c", "cd \"$1\" && P=\"$2\" && { " + script + "; } 2>stderr.txt", "sh", dir.Path(), PELKOCONV_PROGRAM});
    const std::vector<uint8_t> err = ReadBytes(dir.File("stderr.txt"));
    return {result.exitCode, std::string(err.begin(), err.end())};
}

void WriteSmallBmp(const std::string& path) { MakeBitmap(2, 1, pf24bit, {clWhite, clBlack})->SaveToFile(path); }

ConvRun Pelkoconv(const TempDir& dir, std::vector<std::string> arguments, const std::string& environment = "") {
    return RunWithErrors(dir, Command(arguments), environment);
}

std::string Photo(const TempDir& dir, const std::string& name) {
    std::filesystem::copy_file(TestData("jpeg/hopper.jpg"), dir.File(name));
    return dir.File(name);
}

TEST(PelkoconvProgram, HelpVersionAndUsageErrors) {
    TempDir dir;
    EXPECT_EQ(Pelkoconv(dir, {"--help"}).exitCode, 0);
    EXPECT_EQ(Pelkoconv(dir, {"--version"}).exitCode, 0);
    const ConvRun bad = Pelkoconv(dir, {"--to", "tiff", "x.bmp"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.errors.find("usage:"), std::string::npos);
}

TEST(PelkoconvProgram, ABrokenFileInTheMiddleIsReportedAndTheOthersConverted) {
    TempDir dir;
    const std::string a = Photo(dir, "a.jpg"), c = Photo(dir, "c.jpg");
    WriteBytes(dir.File("b.jpg"), {'n', 'o', 't'});
    const ConvRun run = Pelkoconv(dir, {"--to", "bmp", a, dir.File("b.jpg"), c, dir.File("d.gif")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.errors.find(dir.File("b.jpg") + ": JPEG error #"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find(dir.File("d.gif") + ": "), std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.find('\r'), std::string::npos);  // no progress line when not a terminal
    for (const char* name : {"a.bmp", "c.bmp"}) {
        TBitmap converted;
        converted.LoadFromFile(dir.File(name));
        EXPECT_EQ(converted.Width(), 128) << name;
    }
    EXPECT_FALSE(FileExists(dir.File("b.bmp")));
}

TEST(PelkoconvProgram, JpegOutputDecodesWithDjpegAndEditsApplyInOrder) {
    TempDir dir;
    auto image = MakeBitmap(4, 2, pf24bit, {clBlack, clWhite, clWhite, clWhite, clWhite, clWhite, clWhite, clWhite});
    image->SaveToFile(dir.File("in.bmp"));
    const ConvRun run = Pelkoconv(dir, {"--to", "jpg", "--quality", "90", "--resize", "8x4", "--margin", "top:2",
                                        "--out-dir", dir.File("out"), dir.File("in.bmp")});  // made when missing
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    const CommandResult djpeg = RunCommand({"djpeg", "-pnm", dir.File("out/in.jpg")});
    ASSERT_EQ(djpeg.exitCode, 0);
    EXPECT_EQ(djpeg.output.rfind("P6\n8 6\n255\n", 0), 0u) << djpeg.output.substr(0, 20);
}

// A PNG as libpng decodes it, in the colours a PPM's samples give.
std::vector<TColor> PngColours(const ReferenceImage& png) {
    std::vector<TColor> colours;
    for (int y = 0; y < png.height; ++y)
        for (int x = 0; x < png.width; ++x)
            colours.push_back(RGB(png.R(x, y), png.G(x, y), png.B(x, y)));
    return colours;
}

// A photo taken upright is converted upright, as ImageMagick turns it; with
// --no-auto-orient its pixels stay as the file stores them.
TEST(PelkoconvProgram, PhotosAreTurnedAsTakenUnlessTold) {
    TempDir dir;
    const std::string photo = OrientedPhoto(dir, 6);
    const Pnm upright = ConvertToPnm({photo, "-auto-orient"}), stored = ConvertToPnm({photo});
    ASSERT_EQ(upright.width, 16);
    const struct {
        std::vector<std::string> options;
        const Pnm& expected;
    } runs[] = {{{}, upright}, {{"--no-auto-orient"}, stored}};
    for (const auto& run : runs) {
        SCOPED_TRACE(run.options.empty() ? "turned" : "as stored");
        std::vector<std::string> arguments = {"--to", "png"};
        arguments.insert(arguments.end(), run.options.begin(), run.options.end());
        arguments.push_back(photo);
        const ConvRun result = Pelkoconv(dir, arguments);
        ASSERT_EQ(result.exitCode, 0) << result.errors;
        const ReferenceImage png = DecodePngReferenceFile(dir.File("orientation6.png"));
        EXPECT_EQ(png.width, run.expected.width);
        EXPECT_EQ(PngColours(png), PnmColours(run.expected));
    }
}

// What exiftool reads of a file's metadata: the camera, the place, the
// orientation, XMP data, the profile and a comment ("-" for each missing).
std::string MetadataOf(const std::string& path) {
    return RunCommand({"exiftool", "-a", "-s3", "-f", "-IFD0:Make", "-GPS:GPSLatitude#", "-IFD0:Orientation#",
                       "-XMP-dc:Title", "-ICC_Profile:ProfileDescription", "-File:Comment", path})
        .output;
}

// A photo's metadata goes into the files made of it, with its orientation 1
// once it was turned upright; --strip writes the picture alone.
TEST(PelkoconvProgram, PhotosKeepWhatTheyCarryUnlessStripped) {
    TempDir dir;
    const std::string photo = OrientedPhoto(dir, 6);
    ASSERT_EQ(
        RunCommand({"exiftool", "-q", "-overwrite_original", "-Make=PelkoCam", "-GPSLatitude=35.6", "-GPSLatitudeRef=N",
                    "-XMP-dc:Title=Kyoto", "-icc_profile<=/usr/share/color/icc/sRGB.icc", "-Comment=A comment", photo})
            .exitCode,
        0);
    const std::string none = "-\n-\n-\n-\n-\n-\n";
    const struct {
        std::vector<std::string> options;
        const char* output;
        std::string metadata;
    } runs[] = {
        {{"--to", "jpg"}, "orientation6.jpg", "PelkoCam\n35.6\n1\nKyoto\nsRGB\nA comment\n"},
        {{"--to", "png"}, "orientation6.png", "PelkoCam\n35.6\n1\n-\nsRGB\n-\n"},
        {{"--to", "jpg", "--strip"}, "orientation6.jpg", none},
        {{"--to", "png", "--strip"}, "orientation6.png", none},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.output + std::string(run.metadata == none ? " stripped" : ""));
        std::vector<std::string> arguments = run.options;
        arguments.insert(arguments.end(), {"--out-dir", dir.File("out"), photo});
        const ConvRun result = Pelkoconv(dir, arguments);
        ASSERT_EQ(result.exitCode, 0) << result.errors;
        EXPECT_EQ(MetadataOf(dir.File(std::string("out/") + run.output)), run.metadata);
    }
}

TEST(PelkoconvProgram, ParallelOutputEqualsOneJob) {
    TempDir one, many;
    std::vector<std::string> inputsOne, inputsMany;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "p" + std::to_string(i) + ".jpg";
        inputsOne.push_back(Photo(one, name));
        inputsMany.push_back(Photo(many, name));
    }
    std::vector<std::string> argsOne{"--to", "bmp", "--invert", "--jobs", "1"},
        argsMany{"--to", "bmp", "--invert", "--jobs", "4"};
    argsOne.insert(argsOne.end(), inputsOne.begin(), inputsOne.end());
    argsMany.insert(argsMany.end(), inputsMany.begin(), inputsMany.end());
    ASSERT_EQ(Pelkoconv(one, argsOne).exitCode, 0);
    ASSERT_EQ(Pelkoconv(many, argsMany).exitCode, 0);
    for (int i = 0; i < 6; ++i) {
        const std::string name = "p" + std::to_string(i) + ".bmp";
        EXPECT_EQ(ReadBytes(one.File(name)), ReadBytes(many.File(name))) << name;
    }
}

TEST(PelkoconvProgram, EpsThroughTheConverter) {
    TempDir dir;
    auto image = MakeBitmap(10, 1, pf24bit, std::vector<TColor>(10, clWhite));
    image->SaveToFile(dir.File("w.bmp"));
    ASSERT_EQ(Pelkoconv(dir, {"--to", "eps", dir.File("w.bmp")}).exitCode, 0);
    const std::vector<uint8_t> eps = ReadBytes(dir.File("w.eps"));
    EXPECT_NE(std::string(eps.begin(), eps.end()).find("<\r\nFFFF\r\n>def"), std::string::npos);
}

// Quarter and half turns of 24-bit images of odd sizes, alone and among
// other edits, give what ImageMagick's -rotate (clockwise degrees) gives.
TEST(PelkoconvProgram, RotateTurnsAsImageMagickDoes) {
    if (!ProgramAvailable("convert")) GTEST_FAIL() << "ImageMagick's convert is needed";
    TempDir dir;
    const struct {
        std::vector<std::string> ours, magick;
    } cases[] = {
        {{"--rotate", "90"}, {"-rotate", "90"}},
        {{"--rotate", "180"}, {"-rotate", "180"}},
        {{"--rotate", "270"}, {"-rotate", "270"}},
        {{"--rotate", "90", "--mirror-h", "--rotate", "90"}, {"-rotate", "90", "-flop", "-rotate", "90"}},
    };
    const std::pair<int, int> sizes[] = {{7, 5}, {1, 9}, {13, 1}, {67, 130}};
    std::mt19937 random(11);
    for (const auto& [width, height] : sizes) {
        std::vector<TColor> colours(static_cast<size_t>(width) * height);
        for (TColor& colour : colours)
            colour = static_cast<TColor>(random() & 0xFFFFFF);
        const std::string input = dir.File("in.bmp");
        MakeBitmap(width, height, pf24bit, colours)->SaveToFile(input);
        for (size_t i = 0; i < std::size(cases); ++i) {
            const std::string label =
                std::to_string(width) + "x" + std::to_string(height) + " case " + std::to_string(i);
            const std::string outDir = dir.File("out" + std::to_string(i));
            std::vector<std::string> arguments{"--to", "bmp", "--out-dir", outDir};
            arguments.insert(arguments.end(), cases[i].ours.begin(), cases[i].ours.end());
            arguments.push_back(input);
            const ConvRun run = Pelkoconv(dir, arguments);
            ASSERT_EQ(run.exitCode, 0) << label << ": " << run.errors;
            std::vector<std::string> magick{"convert", input};
            magick.insert(magick.end(), cases[i].magick.begin(), cases[i].magick.end());
            magick.insert(magick.end(), {"+repage", "PNG24:" + dir.File("magick.png")});
            ASSERT_EQ(RunCommand(magick).exitCode, 0) << label;

            TBitmap ours;
            ours.LoadFromFile(outDir + "/in.bmp");
            const ReferenceImage theirs = DecodePngReferenceFile(dir.File("magick.png"));
            ASSERT_EQ(ours.Width(), theirs.width) << label;
            ASSERT_EQ(ours.Height(), theirs.height) << label;
            EXPECT_EQ(ours.PixelFormat(), pf24bit) << label;
            int wrong = 0;
            for (int y = 0; y < theirs.height; ++y)
                for (int x = 0; x < theirs.width; ++x)
                    wrong += ours.Pixels(x, y) != RGB(theirs.R(x, y), theirs.G(x, y), theirs.B(x, y));
            EXPECT_EQ(wrong, 0) << label;
        }
    }
}

// The zlib level class (FLEVEL: 0 fastest ... 3 best) and the row filter
// types of a non-interlaced 8-bit RGB PNG file.
std::pair<int, std::vector<int>> LevelAndFilters(const std::vector<uint8_t>& png) {
    auto u32 = [&](size_t at) {
        return uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 | uint32_t{png[at + 2]} << 8 | png[at + 3];
    };
    std::vector<uint8_t> compressed;
    for (size_t at = 8; at + 12 <= png.size(); at += 12 + u32(at))
        if (std::equal(png.begin() + at + 4, png.begin() + at + 8, "IDAT"))
            compressed.insert(compressed.end(), png.begin() + at + 8, png.begin() + at + 8 + u32(at));
    const size_t width = u32(16), height = u32(20), rowLength = 3 * width + 1;
    std::vector<uint8_t> rows(rowLength * height);
    uLongf length = rows.size();
    EXPECT_EQ(uncompress(rows.data(), &length, compressed.data(), compressed.size()), Z_OK);
    std::vector<int> types;
    for (size_t y = 0; y < height; ++y)
        types.push_back(rows[y * rowLength]);
    return {compressed.at(1) >> 6, types};
}

TEST(PelkoconvProgram, PngLevelFilterAndStrategyOptions) {
    TempDir dir;
    // Smooth ramps with some noise: each filter does best on some rows.
    std::vector<TColor> colours;
    std::mt19937 random(5);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 40; ++x)
            colours.push_back(RGB(x * 6 + random() % 3, y * 10, (y < 12 ? x : y) * 5 + random() % 9));
    const auto image = MakeBitmap(40, 24, pf24bit, colours);
    image->SaveToFile(dir.File("in.bmp"));
    auto filtersOf = [&](const std::vector<std::string>& options) {
        std::vector<std::string> arguments{"--to", "png"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(dir.File("in.bmp"));
        EXPECT_EQ(Pelkoconv(dir, arguments).exitCode, 0);
        return LevelAndFilters(ReadBytes(dir.File("in.png"))).second;
    };
    const std::vector<int> adaptive = filtersOf({"--filter", "adaptive"});
    const std::vector<int> entropy = filtersOf({"--filter", "entropy"});
    ASSERT_GT(std::set<int>(adaptive.begin(), adaptive.end()).size(), 1u);
    ASSERT_GT(std::set<int>(entropy.begin(), entropy.end()).size(), 1u);
    ASSERT_NE(adaptive, entropy);
    // The level class says which strategy ran: zlib marks Huffman codes alone
    // and run lengths as its fastest kind (0), whatever the level; libdeflate
    // marks its level 6 as zlib's default (2).
    const struct {
        std::vector<std::string> options;
        int level;
        std::vector<int> filters;
    } cases[] = {
        {{}, 2, entropy},  // the default: entropy choice; so small an image compresses best whole
        {{"--strategy", "default"}, 2, entropy},
        {{"--filter", "adaptive", "--level", "2", "--strategy", "default"}, 0, adaptive},
        {{"--filter", "none", "--level", "3", "--strategy", "default"}, 3, std::vector<int>(24, 0)},
        {{"--filter", "sub", "--strategy", "huffman"}, 0, std::vector<int>(24, 1)},
        {{"--filter", "up", "--strategy", "rle"}, 0, std::vector<int>(24, 2)},
        {{"--filter", "average", "--strategy", "filtered"}, 2, std::vector<int>(24, 3)},
        {{"--filter", "paeth", "--level", "3", "--strategy", "auto"}, 0, std::vector<int>(24, 4)},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"--to", "png"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back(dir.File("in.bmp"));
        ASSERT_EQ(Pelkoconv(dir, arguments).exitCode, 0) << ::testing::PrintToString(c.options);
        const std::vector<uint8_t> png = ReadBytes(dir.File("in.png"));
        EXPECT_EQ(LevelAndFilters(png), std::make_pair(c.level, c.filters)) << ::testing::PrintToString(c.options);
        EXPECT_EQ(DecodePngReferenceFile(dir.File("in.png")).width, 40);
    }
    // The window's saves and the drop's side files, to the byte.
    ASSERT_EQ(
        Pelkoconv(dir, {"--to", "png", "--level", "3", "--filter", "none", "--strategy", "default", dir.File("in.bmp")})
            .exitCode,
        0);
    EXPECT_EQ(ReadBytes(dir.File("in.png")), EncodeImage(*image, TImageFormat::Png));
}

// A photo: smooth light with noise in every sample, which leaves deflate's
// matches nothing to find.
std::unique_ptr<TBitmap> NoisyPhoto(int width, int height) {
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 6);
    auto sample = [&](double v) { return static_cast<int>(std::clamp(v + noise(random), 0.0, 255.0)); };
    std::vector<TColor> colours;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            colours.push_back(RGB(sample(60 + 120.0 * x / width), sample(200 - 100.0 * y / height),
                                  sample(128 + 60 * std::sin(x / 40.0 + y / 70.0))));
    return MakeBitmap(width, height, pf24bit, colours);
}

// A screen: a title bar, a side panel and lines of the same few glyphs.
std::unique_ptr<TBitmap> TextScreen(int width, int height) {
    std::vector<TColor> colours;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            TColor colour = clWhite;
            if (y < 24)
                colour = RGB(0x30, 0x50, 0x70);
            else if (x < 30)
                colour = RGB(0xE8, 0xE8, 0xE8);
            else if ((y - 24) % 16 < 11 && (x / 9 + (y - 24) / 16) % 7 != 0) {
                const int gx = x % 9, gy = (y - 24) % 16, glyph = (x / 9 * 5 + (y - 24) / 16 * 3) % 4;
                if ((gx * 3 + gy * (glyph + 1)) % 5 < 2) colour = RGB(20 + glyph * 10, 20, 30);
            }
            colours.push_back(colour);
        }
    return MakeBitmap(width, height, pf24bit, colours);
}

// A chart: 200 colours in bars over white, with grid lines.
std::unique_ptr<TBitmap> Chart(int width, int height) {
    std::vector<TColor> colours;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int bar = x / 3;
            TColor colour = clWhite;
            if (y % 50 == 0 || x % 60 == 0) colour = RGB(0xC0, 0xC0, 0xC0);
            if (height - y < (bar * 37) % height) colour = RGB(bar % 200, 255 - bar % 200, 100 + bar % 7);
            colours.push_back(colour);
        }
    return MakeBitmap(width, height, pf24bit, colours);
}

// A scan: grey paper with noise and darker lines of marks.
std::unique_ptr<TBitmap> GreyScan(int width, int height) {
    std::mt19937 random(11);
    std::vector<TColor> colours;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool mark = y % 20 < 9 && (x / 7 + y / 20) % 5 != 0 && (x * 3 + y) % 7 < 3;
            const auto level = static_cast<uint8_t>((mark ? 50 : 225) + random() % 13);
            colours.push_back(RGB(level, level, level));
        }
    return MakeBitmap(width, height, pf24bit, colours);
}

// The default on a photo, a screen, a chart and a scan: each in the fewest
// bits that keep its colours, which libpng decodes to exactly its pixels.
// The photo's noise goes as zlib's Huffman codes alone, the screen and the
// chart compressed whole by libdeflate, whose level 6 marks itself as zlib's
// default (level class 2).
TEST(PelkoconvProgram, DefaultPngKeepsEveryColourInTheFewestBits) {
    TempDir dir;
    const struct {
        const char* name;
        std::unique_ptr<TBitmap> image;
        uint8_t depth, colourType;
        int levelClass;  // -1: either compression
    } cases[] = {
        {"photo", NoisyPhoto(600, 400), 8, 2, 0},
        {"screen", TextScreen(600, 400), 4, 3, 2},  // seven colours
        {"chart", Chart(600, 400), 8, 3, 2},
        {"scan", GreyScan(600, 400), 8, 0, -1},
    };
    std::vector<std::string> pngcheck = {"pngcheck", "-q"};
    for (const auto& c : cases) {
        const std::string bmp = dir.File(std::string(c.name) + ".bmp"), png = dir.File(std::string(c.name) + ".png");
        c.image->SaveToFile(bmp);
        ASSERT_EQ(Pelkoconv(dir, {"--to", "png", bmp}).exitCode, 0) << c.name;
        const std::vector<uint8_t> written = ReadBytes(png);
        const std::vector<Chunk> chunks = ParseChunks(written);
        const std::vector<uint8_t> header = OnlyChunk(chunks, "IHDR");
        ASSERT_EQ(header.size(), 13u) << c.name;
        EXPECT_EQ(header[8], c.depth) << c.name;
        EXPECT_EQ(header[9], c.colourType) << c.name;
        if (c.levelClass >= 0) {
            EXPECT_EQ(IdatStream(chunks).at(1) >> 6, c.levelClass) << c.name;
        }
        EXPECT_EQ(PngColours(DecodePngReference(written)), PixelColours(*c.image)) << c.name;
        pngcheck.push_back(png);
    }
    const CommandResult checked = RunCommand(pngcheck);
    EXPECT_EQ(checked.exitCode, 0) << checked.output;
}

// The window's saves and the drop's side files, and pelkoconv's settings
// that make the same files, keep the image's own colour type and zlib's own
// stream at the level, to the byte, where the default would write a palette.
TEST(PelkoconvProgram, ExplicitSettingsKeepThePixelFormatAndZlibsBytes) {
    TempDir dir;
    const auto image = TextScreen(120, 80);
    image->SaveToFile(dir.File("in.bmp"));
    ASSERT_EQ(Pelkoconv(dir, {"--to", "png", dir.File("in.bmp")}).exitCode, 0);
    ASSERT_EQ(OnlyChunk(ParseChunks(ReadBytes(dir.File("in.png"))), "IHDR").at(9), 3);  // by default a palette
    const struct {
        const char* level;
        int zlibLevel;
    } cases[] = {{"1", 6}, {"2", 1}, {"3", 9}};
    for (const auto& c : cases) {
        ASSERT_EQ(Pelkoconv(dir, {"--to", "png", "--level", c.level, "--filter", "none", "--strategy", "default",
                                  dir.File("in.bmp")})
                      .exitCode,
                  0);
        const std::vector<uint8_t> written = ReadBytes(dir.File("in.png"));
        EXPECT_EQ(written, EncodeImage(*image, TImageFormat::Png, {.pngLevel = std::stoi(c.level)})) << c.level;
        const std::vector<Chunk> chunks = ParseChunks(written);
        const std::vector<uint8_t> header = OnlyChunk(chunks, "IHDR");
        ASSERT_EQ(header.size(), 13u);
        EXPECT_EQ(header[8], 8) << c.level;
        EXPECT_EQ(header[9], 2) << c.level;  // RGB
        const std::vector<uint8_t> rows = InflatedImageData(chunks);
        std::vector<uint8_t> zlib(compressBound(rows.size()));
        uLongf size = zlib.size();
        ASSERT_EQ(compress2(zlib.data(), &size, rows.data(), rows.size(), c.zlibLevel), Z_OK);
        zlib.resize(size);
        EXPECT_EQ(IdatStream(chunks), zlib) << c.level;
    }
}

TEST(PelkoconvProgram, NulSeparatedListFromFindOnStandardInput) {
    TempDir dir;
    const std::vector<std::string> names{"in/a b.bmp", "in/line\nbreak.bmp", "in/-dash.bmp", "in/sub/c.bmp"};
    std::filesystem::create_directories(dir.File("in/sub"));
    for (const std::string& name : names)
        WriteSmallBmp(dir.File(name));
    const ConvRun run = Script(dir, "find in -name '*.bmp' -print0 | \"$P\" -0 --files-from - --to png");
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    for (const std::string& name : names) {
        const std::string png = name.substr(0, name.size() - 4) + ".png";
        EXPECT_EQ(DecodePngReferenceFile(dir.File(png)).width, 2) << png;
    }
}

TEST(PelkoconvProgram, ListEntriesThatFailAreReportedAndTheRestConverted) {
    TempDir dir;
    for (const char* name : {"arg.bmp", "one.bmp", "two.bmp"})
        WriteSmallBmp(dir.File(name));
    std::ofstream(dir.File("list")) << "one.bmp\n\nmissing.bmp\n" << std::string(5000, 'x') << "\ntwo.bmp";
    const ConvRun run = Script(dir, "\"$P\" --to png --files-from list arg.bmp");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.errors.find("missing.bmp: "), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("pelkoconv: list entry 4 is longer than 4095 bytes"), std::string::npos) << run.errors;
    for (const char* name : {"arg.png", "one.png", "two.png"})
        EXPECT_TRUE(FileExists(dir.File(name))) << name;

    const ConvRun missing = Script(dir, "\"$P\" --to png --files-from nolist");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.errors, "pelkoconv: nolist: No such file or directory\n");
    // A search that finds nothing leaves nothing to do, which is no failure.
    EXPECT_EQ(Script(dir, "\"$P\" --to png --files-from - </dev/null").exitCode, 0);
}

// The list is read as the files are converted, never all at once: the first
// file is done while the pipe still holds back the second.
TEST(PelkoconvProgram, ConvertsWhileTheListIsStillComing) {
    TempDir dir;
    WriteSmallBmp(dir.File("first.bmp"));
    WriteSmallBmp(dir.File("second.bmp"));
    const ConvRun run = Script(dir,
                               "{ echo first.bmp; i=0;"
                               "  while [ ! -e first.png ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done;"
                               "  [ -e first.png ] || echo late >late; echo second.bmp; }"
                               " | \"$P\" --files-from - --to png");
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_FALSE(FileExists(dir.File("late"))) << "the first file waited for the end of the list";
    EXPECT_TRUE(FileExists(dir.File("second.png")));
}

// A hundred thousand files: far more than one command line can carry.
TEST(PelkoconvProgram, AListFarBeyondTheArgumentLimit) {
    TempDir dir;
    constexpr int kFiles = 100000, kGoodEvery = 1000;
    // Hard links keep it quick: one good and a few broken BMPs under many
    // names (a file system allows only so many links to one file).
    WriteSmallBmp(dir.File("good.bmp"));
    for (int b = 0; b < 4; ++b)
        WriteBytes(dir.File("broken" + std::to_string(b)), {'B', 'M'});
    std::filesystem::create_directory(dir.File("many"));
    std::string list;
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = dir.File("many/" + std::to_string(i) + ".bmp");
        std::filesystem::create_hard_link(dir.File(i % kGoodEvery == 0 ? "good.bmp" : "broken" + std::to_string(i % 4)),
                                          path);
        list += path + '\n';
    }
    ASSERT_GT(list.size(), static_cast<size_t>(::sysconf(_SC_ARG_MAX)));
    WriteBytes(dir.File("list"), std::vector<uint8_t>(list.begin(), list.end()));

    const ConvRun run = Script(dir, "\"$P\" --files-from list --to png --out-dir out");
    EXPECT_EQ(run.exitCode, 1);
    std::istringstream lines(run.errors);
    size_t failures = 0;
    for (std::string line; std::getline(lines, line); ++failures)
        ASSERT_EQ(line.rfind(dir.File("many/"), 0), 0u) << line;
    EXPECT_EQ(failures, static_cast<size_t>(kFiles - kFiles / kGoodEvery));
    size_t converted = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.File("out"))) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(std::stoi(name) % kGoodEvery, 0) << name;
        ++converted;
    }
    EXPECT_EQ(converted, static_cast<size_t>(kFiles / kGoodEvery));
}

}  // namespace

namespace {

std::string Regression(const TempDir& dir, const std::string& name) {
    std::filesystem::copy_file(std::string(PELKO_REGRESSIONS) + "/" + name, dir.File(name));
    return dir.File(name);
}

TEST(PelkoconvProgram, NonRegularFilesAreRefusedWithoutWaiting) {
    TempDir dir;
    const std::string fifo = dir.File("fifo.png"), device = dir.File("zero.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", device.c_str()), 0);
    const ConvRun run = Pelkoconv(dir, {"--to", "bmp", "--jobs", "1", fifo, device, Photo(dir, "a.jpg")});
    EXPECT_EQ(run.exitCode, 1) << run.errors;
    for (const std::string& path : {fifo, device})
        EXPECT_NE(run.errors.find(path + ": cannot open file " + path + "\n"), std::string::npos) << run.errors;
    EXPECT_TRUE(FileExists(dir.File("a.bmp")));
    EXPECT_FALSE(FileExists(dir.File("fifo.bmp")) || FileExists(dir.File("zero.bmp")));
}

// The chunks of a PNG file other than its image data.
std::vector<uint8_t> WithoutImageData(const std::vector<uint8_t>& png) {
    std::vector<uint8_t> out(png.begin(), png.begin() + 8);
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t length =
            size_t{png[at]} << 24 | size_t{png[at + 1]} << 16 | size_t{png[at + 2]} << 8 | png[at + 3];
        if (!std::equal(png.begin() + at + 4, png.begin() + at + 8, "IDAT"))
            out.insert(out.end(), png.begin() + at, png.begin() + at + 12 + length);
        at += 12 + length;
    }
    return out;
}

TEST(PelkoconvProgram, InputsWithoutAPictureAreFailuresAndWriteNothing) {
    TempDir dir;
    TBitmap zeroWide;
    zeroWide.SetPixelFormat(pf24bit);
    zeroWide.SetSize(0, 3);
    const std::pair<const char*, std::vector<uint8_t>> inputs[] = {
        {"empty.png", {}},
        {"blank.bmp", {}},  // another name than empty.png's: the two would have one output
        {"no-image-data.png", WithoutImageData(EncodeImage(*MakeBitmap(2, 1, pf24bit, {clWhite, clBlack}),
                                                           TImageFormat::Png, {.pngLevel = 1}))},
        {"zero-wide.png", EncodeImage(zeroWide, TImageFormat::Png, {.pngLevel = 1})},
    };
    std::vector<std::string> arguments{"--to", "png", "--out-dir", dir.File("out")};
    for (const auto& [name, bytes] : inputs) {
        WriteBytes(dir.File(name), bytes);
        arguments.push_back(dir.File(name));
    }
    const ConvRun run = Pelkoconv(dir, arguments);
    EXPECT_EQ(run.exitCode, 1);
    for (const auto& [name, bytes] : inputs)
        EXPECT_NE(run.errors.find(dir.File(name) + ": no picture\n"), std::string::npos) << run.errors;
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("out")));
}

TEST(PelkoconvProgram, ControlCharactersInNamesAreShownEscaped) {
    TempDir dir;
    // Would clear the screen, ring the bell, and forge a report of its own.
    const std::string name = dir.File("a\x1B[2J\a\n") + dir.File("b.png: converted.bmp");
    const ConvRun run = Pelkoconv(dir, {"--to", "png", name});
    EXPECT_EQ(run.exitCode, 1);
    const std::string shown = dir.File("a\\x1B[2J\\x07\\n") + dir.File("b.png: converted.bmp");
    EXPECT_EQ(run.errors, shown + ": cannot open file " + shown + "\n");
}

TEST(PelkoconvProgram, CraftedJpegsAreRefusedAtOnce) {
    TempDir dir;
    // A header of a few hundred bytes claiming 20000 x 20000, and a thousand
    // scans that each hold almost nothing.
    const std::string huge = Regression(dir, "jpeg_claims_20000x20000.jpg");
    const std::string scans = Regression(dir, "jpeg_many_scans.jpg");
    const ConvRun run = Pelkoconv(dir, {"--to", "bmp", huge, scans});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.errors.find(huge + ": image too large (20000×20000 pixels, limit 104857600 pixels); "
                                     "PELKO_MAX_PIXELS changes the limit\n"),
              std::string::npos)
        << run.errors;
    EXPECT_NE(run.errors.find(scans + ": JPEG error #"), std::string::npos) << run.errors;
    EXPECT_FALSE(FileExists(dir.File("jpeg_claims_20000x20000.bmp")) || FileExists(dir.File("jpeg_many_scans.bmp")));
}

// dwebp's decoding of a WebP file.
std::vector<TColor> DwebpColours(const std::string& path) {
    const CommandResult dwebp = RunCommand({"dwebp", "-quiet", path, "-ppm", "-o", "-"});
    EXPECT_EQ(dwebp.exitCode, 0) << path;
    return PnmColours(ParsePnm(dwebp.output));
}

// --to webp writes lossless files unless --quality asks for less; WebP
// files cwebp made convert to others; the failures of WebP are named.
TEST(PelkoconvProgram, WebPBothWays) {
    TempDir dir;
    const std::string photo = Photo(dir, "photo.jpg");
    const ConvRun run = Pelkoconv(dir, {"--to", "webp", "--out-dir", dir.File("lossless"), photo});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    const ConvRun lossy = Pelkoconv(dir, {"--to", "webp", "--quality", "60", "--out-dir", dir.File("lossy"), photo});
    ASSERT_EQ(lossy.exitCode, 0) << lossy.errors;
    TBitmap source;
    LoadImageAs(source, photo, TImageFormat::Jpeg, TReadLimits{});
    EXPECT_EQ(DwebpColours(dir.File("lossless/photo.webp")), PixelColours(source));
    const std::vector<uint8_t> lossyFile = ReadBytes(dir.File("lossy/photo.webp"));
    ASSERT_GT(lossyFile.size(), 16u);
    EXPECT_EQ(std::string(lossyFile.begin() + 12, lossyFile.begin() + 16), "VP8 ");
    EXPECT_EQ(DwebpColours(dir.File("lossy/photo.webp")).size(), PixelColours(source).size());

    const std::string made = dir.File("made.webp"), cut = dir.File("cut.webp"), moving = dir.File("moving.webp");
    ASSERT_EQ(RunCommand({"cwebp", "-quiet", "-q", "70", TestData("pngsuite/basn2c08.png"), "-o", made}).exitCode, 0);
    std::vector<uint8_t> bytes = ReadBytes(made);
    bytes.resize(bytes.size() / 2);
    WriteBytes(cut, bytes);
    ASSERT_EQ(
        RunCommand({"img2webp", TestData("pngsuite/basn2c08.png"), TestData("pngsuite/basn0g08.png"), "-o", moving})
            .exitCode,
        0);
    const std::string huge = Regression(dir, "webp_claims_16383x16383.webp");
    const ConvRun back = Pelkoconv(dir, {"--to", "png", made, cut, moving, huge});
    EXPECT_EQ(back.exitCode, 1);
    EXPECT_EQ(PngColours(DecodePngReferenceFile(dir.File("made.png"))), DwebpColours(made));
    for (const std::string& failure :
         {cut + ": WebP file cut short\n", moving + ": animated WebP images are not opened\n",
          huge + ": image too large (16383×16383 pixels, limit " + std::to_string(kDefaultMaxReadPixels) +
              " pixels); PELKO_MAX_PIXELS changes the limit\n"})
        EXPECT_NE(back.errors.find(failure), std::string::npos) << back.errors;
}

TEST(PelkoconvProgram, ThePixelLimitCanBeSetAndRaised) {
    TempDir dir;
    const std::string photo = Photo(dir, "p.jpg");  // 128 x 128 = 16384 pixels
    struct Case {
        const char* environment;
        std::vector<std::string> options;
        bool converted;
    } cases[] = {
        {"", {"--max-pixels", "16383"}, false},
        {"", {"--max-pixels", "16384"}, true},
        {"PELKO_MAX_PIXELS=16383 ", {}, false},
        {"PELKO_MAX_PIXELS=16383 ", {"--max-pixels", "16384"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.environment << (c.options.empty() ? "" : c.options[1]));
        std::filesystem::remove(dir.File("p.bmp"));
        std::vector<std::string> arguments{"--to", "bmp"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back(photo);
        const ConvRun run = Pelkoconv(dir, arguments, c.environment);
        EXPECT_EQ(run.exitCode, c.converted ? 0 : 1) << run.errors;
        EXPECT_EQ(FileExists(dir.File("p.bmp")), c.converted);
        if (!c.converted) {
            EXPECT_NE(run.errors.find(photo + ": image too large (128×128 pixels, limit 16383 pixels)"),
                      std::string::npos)
                << run.errors;
        }
    }
    // A setting that is no limit is said, and the default stays.
    const ConvRun bad = Pelkoconv(dir, {"--to", "bmp", photo}, "PELKO_MAX_PIXELS=lots ");
    EXPECT_EQ(bad.exitCode, 0);
    EXPECT_NE(bad.errors.find("PELKO_MAX_PIXELS"), std::string::npos) << bad.errors;
    EXPECT_EQ(Pelkoconv(dir, {"--to", "bmp", "--max-pixels", "0", photo}).exitCode, 2);
}

// ---------------------------------------------------------------- saving

const std::vector<uint8_t> kOld{'o', 'l', 'd'};

void Give(const std::string& path, uid_t owner, mode_t mode) {
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

uid_t OwnerOf(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_uid;
}

// Run as an ordinary user, pelkoconv writes what that user may write, and
// nothing else.
TEST(PelkoconvSaving, WritesWhatTheUserMayWriteAndNothingElse) {
    TScratchMount mount("tmpfs", 1 << 20);
    TempDir source;
    const std::string input = Photo(source, "photo.jpg");
    struct Case {
        const char* what;
        uid_t folderOwner, fileOwner;
        mode_t fileMode;
        bool saved;
    } cases[] = {
        {"a read-only file of one's own", kNobody, kNobody, 0444, false},
        {"someone else's file", kNobody, 0, 0644, false},
        {"a writable file in a folder one may not write", 0, kNobody, 0644, true},
        {"someone else's file that anyone may write", kNobody, 0, 0666, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string folder = mount.File("case" + std::to_string(n++));
        std::filesystem::create_directory(folder);
        std::filesystem::copy_file(input, folder + "/photo.jpg");
        const std::string target = folder + "/photo.bmp";
        WriteBytes(target, kOld);
        Give(folder, c.folderOwner, 0755);
        Give(target, c.fileOwner, c.fileMode);
        TempDir logs;
        const ConvRun run = RunWithErrors(logs, AsNobody(Command({"--to", "bmp", folder + "/photo.jpg"})));
        EXPECT_EQ(FolderNames(folder), (std::vector<std::string>{"photo.bmp", "photo.jpg"})) << c.what;
        EXPECT_EQ(OwnerOf(target), c.fileOwner) << c.what;
        if (c.saved) {
            EXPECT_EQ(run.exitCode, 0) << c.what << ": " << run.errors;
            TBitmap converted;
            converted.LoadFromFile(target);
            EXPECT_EQ(converted.Width(), 128) << c.what;
        } else {
            EXPECT_EQ(run.exitCode, 1) << c.what;
            EXPECT_EQ(run.errors, folder + "/photo.jpg: cannot create file " + target + "\n") << c.what;
            EXPECT_EQ(ReadBytes(target), kOld) << c.what;
        }
    }
}

// A write that fails for want of room or under the file size limit is
// reported, and the old file stays whole, whether it was to be replaced or,
// having a second name, overwritten in place; for every output format.
TEST(PelkoconvSaving, AFailedWriteIsReportedAndLeavesTheOldFile) {
    TempDir source;
    const std::string input = Photo(source, "photo.jpg");
    struct Case {
        const char* what;
        size_t fileSystemBytes, fileSizeLimit;
        bool hardLinked;
        const char* message;
    } cases[] = {
        {"full file system", 40 << 10, 0, false, "No space left on device"},
        {"full file system, in place", 40 << 10, 0, true, "No space left on device"},
        {"file size limit", 8 << 20, 30000, false, "File too large"},
        {"file size limit, in place", 8 << 20, 30000, true, "File too large"},
    };
    for (const Case& c : cases)
        for (const std::string format : {"bmp", "jpg", "png", "eps"}) {
            // At 1024 x 1024 pixels every format needs more than 60 KB.
            TScratchMount mount("tmpfs", c.fileSystemBytes);
            const std::string target = mount.File("photo." + format);
            WriteBytes(target, kOld);
            if (c.hardLinked) std::filesystem::create_hard_link(target, mount.File("second name"));
            std::vector<std::string> command =
                Command({"--to", format, "--resize", "1024x1024", "--out-dir", mount.Path(), input});
            if (c.fileSizeLimit) command = WithFileSizeLimit(c.fileSizeLimit, command);
            TempDir logs;
            const ConvRun run = RunWithErrors(logs, command);
            EXPECT_EQ(run.exitCode, 1) << c.what << ", " << format;
            EXPECT_EQ(run.errors, input + ": " + c.message + "\n") << c.what << ", " << format;
            EXPECT_EQ(ReadBytes(target), kOld) << c.what << ", " << format;
            std::vector<std::string> expected{"photo." + format};
            if (c.hardLinked) expected.push_back("second name");
            EXPECT_EQ(FolderNames(mount.Path()), expected) << c.what << ", " << format;
        }
}

// Up to the file system's limit of 255 bytes.
TEST(PelkoconvSaving, TheLongestNamesAreSaved) {
    TempDir dir;
    const std::string stem(251, 'p');
    const ConvRun run = Pelkoconv(dir, {"--to", "bmp", Photo(dir, stem + ".jpg")});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_TRUE(FileExists(dir.File(stem + ".bmp")));
}

// A file of the folder that the program has open for writing, with some bytes
// in it already: the save under way.
bool WritingIn(pid_t pid, const std::string& folder, const std::string& input) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code gone;
    for (const auto& fd : std::filesystem::directory_iterator(fds, gone)) {
        const std::string file = std::filesystem::read_symlink(fd.path(), gone).string();
        struct stat info {};
        if (file.rfind(folder + "/", 0) == 0 && file != input && ::stat(fd.path().c_str(), &info) == 0 &&
            info.st_size > 0)
            return true;
    }
    return false;
}

// Ended by a signal in the middle of a save, pelkoconv leaves the folder as
// it was.
TEST(PelkoconvSaving, EndedMidSaveItLeavesNothingBehind) {
    TempDir dir;
    // 12 megapixels of noise take a while to compress.
    TBitmap noise;
    noise.SetPixelFormat(pf24bit);
    noise.SetSize(4000, 3000);
    std::mt19937 random(5);
    for (int y = 0; y < noise.Height(); ++y) {
        uint8_t* row = noise.ScanLine(y);
        for (int x = 0; x < 3 * noise.Width(); ++x)
            row[x] = static_cast<uint8_t>(random());
    }
    const std::string input = dir.File("noise.bmp"), target = dir.File("noise.png");
    noise.SaveToFile(input);
    WriteBytes(target, kOld);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        TStartedProgram conv(Command({"--to", "png", input}));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!WritingIn(conv.Pid(), dir.Path(), input) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(WritingIn(conv.Pid(), dir.Path(), input)) << "the save never got under way";
        ::kill(conv.Pid(), signal);
        EXPECT_EQ(conv.Wait(), 128 + signal);
        EXPECT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{"noise.bmp", "noise.png"})) << signal;
        EXPECT_EQ(ReadBytes(target), kOld) << signal;
    }
}

}  // namespace

namespace {

// ---------------------------------------------------------------- outputs

// A picture w pixels wide, in the format its name says.
void WritePicture(const std::string& path, int width) {
    const auto image = MakeBitmap(width, 1, pf24bit, std::vector<TColor>(static_cast<size_t>(width), clBlack));
    WriteBytes(path, EncodeImage(*image, FormatOfPath(path)));
}

// The width of a picture file, as djpeg, libpng or the BMP reader sees it.
int WidthOf(const std::string& path) {
    const std::string extension = path.substr(path.rfind('.'));
    if (extension == ".png") return DecodePngReferenceFile(path).width;
    if (extension == ".jpg") {
        const CommandResult djpeg = RunCommand({"djpeg", "-pnm", path});
        int width = 0;
        std::istringstream(djpeg.output.substr(2)) >> width;
        return width;
    }
    TBitmap bitmap;
    bitmap.LoadFromFile(path);
    return bitmap.Width();
}

// An output that would be the input itself is refused and the input left as
// it was, however the two paths are spelled; --in-place allows it.
TEST(PelkoconvOutputs, AnOutputThatIsItsOwnInputIsRefusedUnlessInPlace) {
    const struct {
        const char* what;
        const char* setup;  // a command run in the folder first
        const char* options;
        const char* input;
        int widthInPlace;  // of the input converted in place
    } cases[] = {
        {"a photo halved, to JPEG", ":", "--to jpg --scale 0.5", "photo.jpg", 64},
        {"a PNG with alpha, to PNG", ":", "--to png", "rgba.png", 32},
        {"a PNG resized", ":", "--to png --resize 10x10", "rgba.png", 10},
        {"the output folder is the input's own", ":", "--to png --out-dir .", "rgba.png", 32},
        {"the output folder through a link", "ln -s . here", "--to png --out-dir here", "rgba.png", 32},
        {"the output is a second name of the input", "mkdir out && ln rgba.png out/rgba.png", "--to png --out-dir out",
         "rgba.png", 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Photo(dir, "photo.jpg");
        std::filesystem::copy_file(TestData("pngsuite/basn6a08.png"), dir.File("rgba.png"));
        ASSERT_EQ(Script(dir, c.setup).exitCode, 0);
        const std::vector<uint8_t> original = ReadBytes(dir.File(c.input));
        const std::vector<std::string> namesBefore = FolderNames(dir.Path());

        const ConvRun refused = Script(dir, std::string("\"$P\" ") + c.options + " " + c.input);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(refused.errors, std::string(c.input) + ": would replace the input; use --in-place\n");
        EXPECT_EQ(ReadBytes(dir.File(c.input)), original);
        EXPECT_EQ(FolderNames(dir.Path()), namesBefore);

        const ConvRun inPlace = Script(dir, std::string("\"$P\" --in-place ") + c.options + " " + c.input);
        EXPECT_EQ(inPlace.exitCode, 0) << inPlace.errors;
        EXPECT_NE(ReadBytes(dir.File(c.input)), original);
        EXPECT_EQ(WidthOf(dir.File(c.input)), c.widthInPlace);
    }
}

// Of inputs that would make one output, the first in the order given makes
// it and the later ones fail, whatever the number of threads.
TEST(PelkoconvOutputs, InputsThatShareAnOutputFailAfterTheFirst) {
    const struct {
        const char* what;
        const char* setup;  // a command run in the folder first
        const char* options;
        const char* earlier;  // 3 pixels wide
        const char* later;    // 5 pixels wide
        const char* output;
        const char* message;  // of the later input
    } cases[] = {
        {"one name in two folders, one output folder", "mkdir a b", "--to png --out-dir out", "a/x.bmp", "b/x.bmp",
         "out/x.png", "b/x.bmp: same output as a/x.bmp\n"},
        {"one name, two extensions", ":", "--to jpg", "a.bmp", "a.png", "a.jpg", "a.png: same output as a.bmp\n"},
        {"extensions differing in case", ":", "--to bmp", "b.PNG", "b.png", "b.bmp", "b.png: same output as b.PNG\n"},
        {"a folder and a link to it", "mkdir a && ln -s a l", "--to png", "a/x.bmp", "l/x.bmp", "a/x.png",
         "l/x.bmp: same output as a/x.bmp\n"},
        {"an output that has a second name", "mkdir p q && echo old >p/x.png && ln p/x.png q/y.png", "--to png",
         "p/x.bmp", "q/y.bmp", "p/x.png", "q/y.bmp: same output as p/x.bmp\n"},
        {"two entries of a list", "printf 'c.bmp\\n\\nc.png\\n' >list", "--to jpg --files-from list", "c.bmp", "c.png",
         "c.jpg", "c.png: same output as list entry 1\n"},
    };
    for (const auto& c : cases)
        for (const char* jobs : {"1", "4"}) {
            SCOPED_TRACE(testing::Message() << c.what << ", --jobs " << jobs);
            TempDir dir;
            ASSERT_EQ(Script(dir, c.setup).exitCode, 0);
            // The later first: where both name one file, it is the earlier's.
            WritePicture(dir.File(c.later), 5);
            WritePicture(dir.File(c.earlier), 3);
            const bool listed = std::string(c.options).find("--files-from") != std::string::npos;
            const std::string inputs = listed ? "" : std::string(c.earlier) + " " + c.later;
            const ConvRun run = Script(dir, std::string("\"$P\" --jobs ") + jobs + " " + c.options + " " + inputs);
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.errors, c.message);
            EXPECT_EQ(WidthOf(dir.File(c.output)), 3);
        }
}

TEST(PelkoconvOutputs, ListLinesHoldingANulAreReportedAndSkipped) {
    TempDir dir;
    const std::string photo = Photo(dir, "a.jpg");
    WriteSmallBmp(dir.File("b.bmp"));
    const std::string list = std::string("a.jpg\0x.jpg\nb.bmp\n", 18);
    WriteBytes(dir.File("list"), std::vector<uint8_t>(list.begin(), list.end()));
    const std::vector<uint8_t> original = ReadBytes(photo);
    const ConvRun run = Script(dir, "\"$P\" --to png --files-from list");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.errors, "pelkoconv: list entry 1 holds a NUL byte\n");
    EXPECT_EQ(ReadBytes(photo), original);
    EXPECT_FALSE(FileExists(dir.File("a.png")) || FileExists(dir.File("x.png")));
    EXPECT_EQ(DecodePngReferenceFile(dir.File("b.png")).width, 2);
}

TEST(PelkoconvThreads, JobsAboveTheMaximumAreAUsageError) {
    TempDir dir;
    WriteSmallBmp(dir.File("a.bmp"));
    WriteSmallBmp(dir.File("b.bmp"));
    for (const char* jobs : {"0", "1025", "2147483647", "99999999999"}) {
        const ConvRun run = Pelkoconv(dir, {"--to", "png", "--jobs", jobs, dir.File("a.bmp")});
        EXPECT_EQ(run.exitCode, 2) << jobs;
        EXPECT_EQ(run.errors.rfind(std::string("pelkoconv: bad value for --jobs: '") + jobs + "'\n", 0), 0u)
            << run.errors;
    }
    const ConvRun most = Pelkoconv(dir, {"--to", "png", "--jobs", "1024", dir.File("a.bmp"), dir.File("b.bmp")});
    EXPECT_EQ(most.exitCode, 0) << most.errors;
    EXPECT_TRUE(FileExists(dir.File("a.png")) && FileExists(dir.File("b.png")));
}

// Many jobs asked for a list of unknown length: threads are started only as
// many as the cores can use, four to a core, besides the one that waits for
// termination signals.
TEST(PelkoconvThreads, NoMoreThreadsThanTheCoresCanUse) {
    TempDir dir;
    WriteSmallBmp(dir.File("first.bmp"));
    WriteSmallBmp(dir.File("second.bmp"));
    const ConvRun run = Script(dir,
                               "mkfifo list && { \"$P\" --jobs 1024 --to png --files-from list & pid=$!; } &&"
                               " exec 3>list && echo first.bmp >&3 && i=0 &&"
                               " while [ ! -e first.png ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done &&"
                               " ls /proc/$pid/task | wc -l >threads && echo second.bmp >&3 && exec 3>&- &&"
                               " wait $pid");
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_TRUE(FileExists(dir.File("second.png")));
    const std::vector<uint8_t> counted = ReadBytes(dir.File("threads"));
    const unsigned threads = static_cast<unsigned>(std::stoi(std::string(counted.begin(), counted.end())));
    EXPECT_GE(threads, 1u);
    EXPECT_LE(threads, 4 * std::max(1u, std::thread::hardware_concurrency()) + 1);
}

// Where the system gives no thread, the files are converted on the one there
// is. Here each thread's stack would be 64 TiB, the size of the stack limit,
// which no free stretch of the address space holds.
TEST(PelkoconvThreads, GoesOnWhenNoThreadCanBeStarted) {
    TempDir dir;
    std::vector<std::string> command{
        "prlimit", "--stack=" + std::to_string(uint64_t{64} << 40), "--", PELKOCONV_PROGRAM, "--jobs", "3", "--to",
        "png"};
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) {
        WriteSmallBmp(dir.File(name));
        command.push_back(dir.File(name));
    }
    const ConvRun run = RunWithErrors(dir, command);
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    for (const char* name : {"a.png", "b.png", "c.png"})
        EXPECT_EQ(DecodePngReferenceFile(dir.File(name)).width, 2) << name;
}

}  // namespace
