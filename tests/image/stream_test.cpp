#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>

#include "bitmap.h"
#include "exceptions.h"
#include "stream.h"
#include "test_support.h"

namespace {

TEST(AtomicFile, ReplacesTargetOnlyOnCommit) {
    TempDir dir;
    const std::string target = dir.File("out.bin");
    WriteBytes(target, {1, 2, 3});
    {
        TAtomicFileStream stream(target);
        stream.WriteBuffer("abcd", 4);
        EXPECT_EQ(ReadBytes(target), (std::vector<uint8_t>{1, 2, 3}));
    }  // no commit: target untouched, temporary gone
    EXPECT_EQ(ReadBytes(target), (std::vector<uint8_t>{1, 2, 3}));
    {
        TAtomicFileStream stream(target);
        stream.WriteBuffer("abcd", 4);
        stream.Commit();
    }
    EXPECT_EQ(ReadBytes(target), (std::vector<uint8_t>{'a', 'b', 'c', 'd'}));
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) ++files;
    EXPECT_EQ(files, 1);
}

TEST(AtomicFile, UnwritableFolderIsACreateError) {
    try {
        TAtomicFileStream stream("/nonexistent-folder/out.bmp");
        FAIL();
    } catch (const EFCreateError& e) {
        EXPECT_STREQ(e.what(), "ファイル /nonexistent-folder/out.bmp を作成できません");
    }
}

// A save cut short by the file size limit raises an error and leaves the
// file that was there.
TEST(AtomicFile, FailedSaveKeepsTheOldFile) {
    TempDir dir;
    const std::string target = dir.File("big.bmp");
    WriteBytes(target, {9, 9, 9});
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(1000, 1000);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 100000;
    setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_THROW(b.SaveToFile(target), EInOutError);
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(ReadBytes(target), (std::vector<uint8_t>{9, 9, 9}));
}

TEST(AtomicFile, NewFileGetsUsualPermissionsAndOldFileKeepsItsOwn) {
    TempDir dir;
    const std::string target = dir.File("x.bmp");
    TBitmap b;
    b.SetSize(1, 1);
    b.SaveToFile(target);
    struct stat info {};
    stat(target.c_str(), &info);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
    chmod(target.c_str(), 0600);
    b.SaveToFile(target);
    stat(target.c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(MemoryStream, ReadBufferPastEndIsAReadError) {
    TMemoryStream stream(std::vector<uint8_t>{1, 2});
    uint8_t buffer[4];
    EXPECT_THROW(stream.ReadBuffer(buffer, 4), EReadError);
}

}  // namespace
