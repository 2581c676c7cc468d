// darvi as a program, and its pictures rendered by Ghostscript.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "bitmap.h"
#include "test_support.h"

namespace {

// A PBM (P4) file as rows of 0/1, 1 = black.
struct Pbm {
    int width = 0, height = 0;
    std::vector<std::vector<int>> black;
};

Pbm ReadPbm(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    // Header: "P4", then width and height, with "#" comments up to line ends.
    size_t at = 0;
    auto token = [&] {
        std::string t;
        while (at < bytes.size()) {
            const char c = static_cast<char>(bytes[at]);
            if (c == '#') {
                while (at < bytes.size() && bytes[at] != '\n')
                    ++at;
            } else if (isspace(static_cast<unsigned char>(c))) {
                ++at;
                if (!t.empty()) break;
            } else {
                t += c;
                ++at;
            }
        }
        return t;
    };
    Pbm pbm;
    EXPECT_EQ(token(), "P4");
    pbm.width = std::stoi(token());
    pbm.height = std::stoi(token());
    const size_t rowBytes = (static_cast<size_t>(pbm.width) + 7) / 8;
    for (int y = 0; y < pbm.height; ++y) {
        std::vector<int> row;
        for (int x = 0; x < pbm.width; ++x)
            row.push_back((bytes.at(at + y * rowBytes + x / 8) >> (7 - x % 8)) & 1);
        pbm.black.push_back(row);
    }
    return pbm;
}

TEST(DarviProgram, UsageAndExitStatus) {
    const CommandResult usage = RunCommand({DARVI_PROGRAM});
    EXPECT_EQ(usage.exitCode, 0);
    EXPECT_EQ(usage.output.rfind("DARVI(Version1.1)\r\n", 0), 0u);
    TempDir dir;
    const CommandResult missing = RunCommand({DARVI_PROGRAM, dir.File("nothing.bmp")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.output.find("EFOpenError"), std::string::npos);
    EXPECT_FALSE(FileExists(dir.File("nothing.eps")));
}

TEST(DarviProgram, RefusesWhatIsNoRegularFileAndShowsNamesEscaped) {
    TempDir dir;
    const std::string fifo = dir.File("pipe.bmp");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // timeout ends a run that waits on the FIFO (status 124).
    const CommandResult piped = RunCommand({"timeout", "60", DARVI_PROGRAM, fifo});
    EXPECT_EQ(piped.exitCode, 1);
    EXPECT_EQ(piped.output, "EFOpenError: ファイル " + fifo + " は開けません\r\n");
    EXPECT_FALSE(FileExists(dir.File("pipe.eps")));

    const std::string forged = dir.File("x\x1B]0;owned\a\nEFOpenError: none.bmp");
    const CommandResult named = RunCommand({DARVI_PROGRAM, forged});
    EXPECT_EQ(named.exitCode, 1);
    EXPECT_EQ(named.output,
              "EFOpenError: ファイル " + dir.File("x\\x1B]0;owned\\x07\\nEFOpenError: none.bmp") + " は開けません\r\n");
}

// darvi run by the shell with `setting` as PELKO_MAX_PIXELS: its standard
// error in output, its standard output dropped.
CommandResult RunDarviWithPixelLimit(const std::string& setting, const std::string& input) {
    return RunCommand(
        {"env", "PELKO_MAX_PIXELS=" + setting, "sh", "-c", "\"$0\" \"$@\" 2>&1 >/dev/null", DARVI_PROGRAM, input});
}

// A white RLE file of 10 x 10 pixels, as ImageMagick writes it: the pixel
// limit holds compressed files.
void MakeRleBmp(const std::string& path) {
    ASSERT_EQ(
        RunCommand({"convert", "-size", "10x10", "xc:white", "-type", "Palette", "-compress", "RLE", "BMP3:" + path})
            .exitCode,
        0);
}

const std::string kRefusedBeyond99 =
    "EImageTooLarge: 画像が大きすぎます (10×10 画素、上限 99 画素)。PELKO_MAX_PIXELS で上限を変えられます\r\n";

TEST(DarviProgram, ReadsUnderThePixelLimitTheEnvironmentSets) {
    TempDir dir;
    const std::string input = dir.File("in.bmp");
    MakeRleBmp(input);
    const CommandResult refused = RunCommand({"env", "PELKO_MAX_PIXELS=99", DARVI_PROGRAM, input});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.output, kRefusedBeyond99);
    EXPECT_FALSE(FileExists(dir.File("in.eps")));
    // An uncompressed file that holds its rows is read beyond the limit.
    const std::string whole = dir.File("whole.bmp");
    MakeBitmap(10, 10, pf24bit, std::vector<TColor>(100, clWhite))->SaveToFile(whole);
    EXPECT_EQ(RunCommand({"env", "PELKO_MAX_PIXELS=99", DARVI_PROGRAM, whole}).exitCode, 0);
    EXPECT_TRUE(FileExists(dir.File("whole.eps")));
    const CommandResult allowed = RunDarviWithPixelLimit("100", input);
    EXPECT_EQ(allowed.exitCode, 0);
    EXPECT_EQ(allowed.output, "");
    EXPECT_TRUE(FileExists(dir.File("in.eps")));

    // A setting that is no limit is reported, and the default limit holds.
    for (const char* setting : {"", "abc", "0", "-5", "100x", "1073741825", "99999999999999999999"}) {
        SCOPED_TRACE(std::string("PELKO_MAX_PIXELS=") + setting);
        std::filesystem::remove(dir.File("in.eps"));
        const CommandResult warned = RunDarviWithPixelLimit(setting, input);
        EXPECT_EQ(warned.exitCode, 0);
        EXPECT_EQ(warned.output,
                  "darvi: PELKO_MAX_PIXELS は 1 から 1073741824 までの画素数ではありません。"
                  "上限は 104857600 のままです\r\n");
        EXPECT_TRUE(FileExists(dir.File("in.eps")));
    }
}

// pelko names the limit to read under as the first argument, which holds
// whatever the environment says; the environment is then not read at all.
TEST(DarviProgram, ReadsUnderTheLimitItIsGiven) {
    TempDir dir;
    const std::string input = dir.File("in.bmp"), output = dir.File("in.eps");
    MakeRleBmp(input);
    const std::string refused = kRefusedBeyond99;
    const auto noLimit = [](const char* option) {
        return std::string("EConvertError: ") + option + " は 1 から 1073741824 までの画素数ではありません\r\n";
    };
    const struct {
        const char* environment;  // PELKO_MAX_PIXELS; nullptr: not set
        const char* option;
        std::string said;  // on standard output
        bool converted;
    } cases[] = {
        {nullptr, "--max-pixels=99", refused, false},
        {nullptr, "--max-pixels=100", "", true},
        {"99", "--max-pixels=100", "", true},
        {"lots", "--max-pixels=100", "", true},  // no warning either
        {"1000", "--max-pixels=99", refused, false},
        {nullptr, "--max-pixels=0", noLimit("--max-pixels=0"), false},
        {nullptr, "--max-pixels=", noLimit("--max-pixels="), false},
        {"100", "--max-pixels=1073741825", noLimit("--max-pixels=1073741825"), false},
        {nullptr, "--max-pixels=1e3", noLimit("--max-pixels=1e3"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.environment ? c.environment : "unset") + " " + c.option);
        std::filesystem::remove(output);
        std::vector<std::string> command{"env", "-u", "PELKO_MAX_PIXELS"};
        if (c.environment) command.push_back(std::string("PELKO_MAX_PIXELS=") + c.environment);
        // Standard error goes to standard output after it.
        command.insert(command.end(), {"sh", "-c", "\"$0\" \"$@\" 2>&1", DARVI_PROGRAM, c.option, input});
        const CommandResult run = RunCommand(command);
        EXPECT_EQ(run.exitCode, c.converted ? 0 : 1);
        EXPECT_EQ(run.output, c.said);
        EXPECT_EQ(FileExists(output), c.converted);
    }
    // The option names no file: without one, the usage.
    const CommandResult usage = RunCommand({DARVI_PROGRAM, "--max-pixels=100"});
    EXPECT_EQ(usage.exitCode, 0);
    EXPECT_EQ(usage.output.rfind("DARVI(Version1.1)\r\n", 0), 0u);
}

// A folder where the EPS should go is named as such and stays as it was.
TEST(DarviProgram, FolderAsOutputIsReportedAsAFolder) {
    TempDir dir;
    const std::string input = dir.File("in.bmp"), folder = dir.File("in.eps");
    MakeBitmap(3, 3, pf24bit, std::vector<TColor>(9, clBlack))->SaveToFile(input);
    std::filesystem::create_directory(folder);
    WriteBytes(folder + "/kept", {'k'});
    std::filesystem::create_directory_symlink(folder, dir.File("link"));
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string named;
    } cases[] = {
        {"named", {input, folder}, folder},
        {"with a slash", {input, folder + "/"}, folder + "/"},
        {"through a link", {input, dir.File("link")}, dir.File("link")},
        {"by default", {input}, folder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv = {DARVI_PROGRAM};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const CommandResult run = RunCommand(argv);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.output, "EInOutError: 出力先 " + c.named + " はフォルダーです\r\n");
        EXPECT_EQ(FolderNames(folder), std::vector<std::string>{"kept"});
        EXPECT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{"in.bmp", "in.eps", "link"}));
    }
}

// Ghostscript draws darvi's picture at 72 dpi: one device pixel per image
// pixel, and each must be what the monochrome rule made of the image.
TEST(DarviProgram, GhostscriptRendersTheMonochromeImage) {
    ASSERT_TRUE(ProgramAvailable("gs")) << "Ghostscript is needed";
    std::mt19937 random(7);
    struct Case {
        int width, height;
        TPixelFormat format;
    } cases[] = {{10, 2, pf24bit}, {17, 9, pf8bit}, {64, 3, pf4bit}, {33, 20, pf32bit}, {1, 1, pf24bit}};
    for (const Case& c : cases) {
        std::vector<TColor> colours;
        for (int i = 0; i < c.width * c.height; ++i) {
            const int pick = static_cast<int>(random() % 3);
            colours.push_back(pick == 0 ? clWhite : pick == 1 ? clBlack : RGB(254, 255, 255));
        }
        auto image = MakeBitmap(c.width, c.height, c.format, colours);
        TempDir dir;
        image->SaveToFile(dir.File("in.bmp"));
        ASSERT_EQ(RunCommand({DARVI_PROGRAM, dir.File("in.bmp")}).exitCode, 0);
        const CommandResult gs = RunCommand({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pbmraw", "-r72",
                                             "-dEPSCrop", "-sOutputFile=" + dir.File("out.pbm"), dir.File("in.eps")});
        ASSERT_EQ(gs.exitCode, 0) << gs.output;
        const Pbm pbm = ReadPbm(dir.File("out.pbm"));
        ASSERT_EQ(pbm.width, c.width);
        ASSERT_EQ(pbm.height, c.height);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const bool white = image->Pixels(x, y) == clWhite;
                EXPECT_EQ(pbm.black[y][x], white ? 0 : 1) << c.width << "x" << c.height << " at " << x << "," << y;
            }
    }
}

// darvi's output side: a file the user may not write, the file size limit,
// and a FIFO with and without a reader.
TEST(DarviProgram, OutputsItMayNotOrCannotWriteAreReportedAndLeftAlone) {
    TScratchMount mount("tmpfs", 8 << 20);
    // The output's folder is the user's own: only the file itself is in the way.
    const std::string input = mount.File("in.bmp"), folder = mount.File("out"), output = folder + "/out.eps";
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
    MakeBitmap(200, 200, pf24bit, std::vector<TColor>(40000, clBlack))->SaveToFile(input);  // 10 KB of EPS
    const std::vector<uint8_t> old{'o', 'l', 'd'};
    struct Case {
        const char* what;
        mode_t mode;
        size_t fileSizeLimit;
        const char* report;
    } cases[] = {
        {"read-only", 0444, 0, "EInOutError: ファイルへのアクセスが拒否されました\r\n"},
        {"file size limit", 0644, 5000, "EInOutError: ファイルが大きすぎます\r\n"},
    };
    for (const Case& c : cases) {
        WriteBytes(output, old);
        ASSERT_EQ(::chown(output.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chmod(output.c_str(), c.mode), 0);
        std::vector<std::string> command = AsNobody({DARVI_PROGRAM, input, output});
        if (c.fileSizeLimit) command = WithFileSizeLimit(c.fileSizeLimit, command);
        const CommandResult run = RunCommand(command);
        EXPECT_EQ(run.exitCode, 1) << c.what;
        EXPECT_EQ(run.output, c.report) << c.what;
        EXPECT_EQ(ReadBytes(output), old) << c.what;
        EXPECT_EQ(FolderNames(folder), std::vector<std::string>{"out.eps"}) << c.what;
    }

    // A FIFO that nobody reads is refused at once; one that is read gets the EPS.
    const std::string fifo = mount.File("out.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    const CommandResult unread = RunCommand({DARVI_PROGRAM, input, fifo});
    EXPECT_EQ(unread.exitCode, 1);
    EXPECT_EQ(unread.output, "EInOutError: I/O エラー (6)\r\n");     // ENXIO: no reader
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // the pipe holds all of it
    ASSERT_GE(reader, 0);
    const CommandResult read = RunCommand({DARVI_PROGRAM, input, fifo});
    EXPECT_EQ(read.exitCode, 0) << read.output;
    std::string eps(65536, '\0');
    const ssize_t n = ::read(reader, eps.data(), eps.size());
    ::close(reader);
    ASSERT_GT(n, 0);
    eps.resize(static_cast<size_t>(n));
    EXPECT_EQ(eps.rfind("%!PS-Adobe-2.0 EPSF-2.0\r\n", 0), 0u);
    EXPECT_EQ(eps.substr(eps.size() - 10), "showpage\r\n");
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

}  // namespace
