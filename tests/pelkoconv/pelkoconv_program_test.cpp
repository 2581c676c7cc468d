// pelkoconv run as a process; its outputs read by the reference decoders.
#include <gtest/gtest.h>

#include <filesystem>

#include "bitmap.h"
#include "test_support.h"

namespace {

struct ConvRun {
    int exitCode;
    std::string errors;
};

// Runs pelkoconv with standard error captured in a file.
ConvRun Pelkoconv(const TempDir& dir, std::vector<std::string> arguments) {
    std::string command = "exec '" PELKOCONV_PROGRAM "'";
    for (const std::string& a : arguments) command += " '" + a + "'";
    command += " 2>'" + dir.File("stderr.txt") + "'";
    const CommandResult result = RunCommand({"sh", "-c", command});
    const std::vector<uint8_t> err = ReadBytes(dir.File("stderr.txt"));
    return {result.exitCode, std::string(err.begin(), err.end())};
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
    EXPECT_NE(run.errors.find(dir.File("b.jpg") + ": JPEG エラー #"), std::string::npos) << run.errors;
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

TEST(PelkoconvProgram, ParallelOutputEqualsOneJob) {
    TempDir one, many;
    std::vector<std::string> inputsOne, inputsMany;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "p" + std::to_string(i) + ".jpg";
        inputsOne.push_back(Photo(one, name));
        inputsMany.push_back(Photo(many, name));
    }
    std::vector<std::string> argsOne{"--to", "bmp", "--invert", "--jobs", "1"}, argsMany{"--to", "bmp", "--invert", "--jobs", "4"};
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

}  // namespace
