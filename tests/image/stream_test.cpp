#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "atomic_file_stream.h"
#include "bitmap.h"
#include "exceptions.h"
#include "stream.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

const std::vector<uint8_t> kOld{1, 2, 3}, kNew{'a', 'b', 'c', 'd'};

void Save(const std::string& target, const std::vector<uint8_t>& bytes = kNew) {
    TAtomicFileStream stream(target);
    stream.WriteBuffer(bytes.data(), bytes.size());
    stream.Commit();
}

struct stat Stat(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

TEST(AtomicFile, ReplacesTargetOnlyOnCommit) {
    TempDir dir;
    const std::string target = dir.File("out.bin");
    WriteBytes(target, kOld);
    {
        TAtomicFileStream stream(target);
        stream.WriteBuffer("abcd", 4);
        EXPECT_EQ(ReadBytes(target), kOld);
        // The new file has no name until it is complete.
        EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"out.bin"});
    }  // no commit
    EXPECT_EQ(ReadBytes(target), kOld);
    Save(target);
    EXPECT_EQ(ReadBytes(target), kNew);
    EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"out.bin"});
}

// Targets that cannot be written are refused before anything changes.
TEST(AtomicFile, UnwritableTargetsAreCreateErrors) {
    TempDir dir;
    fs::create_directory(dir.File("folder"));
    ASSERT_EQ(::mkfifo(dir.File("unread.fifo").c_str(), 0644), 0);  // nobody reads it: no waiting for one
    fs::create_symlink("loop2", dir.File("loop1"));
    fs::create_symlink("loop1", dir.File("loop2"));
    for (const std::string& target :
         {dir.File("no-folder/out.bmp"), dir.File("folder"), dir.File("unread.fifo"), dir.File("loop1")}) {
        try {
            TAtomicFileStream stream(target);
            ADD_FAILURE() << target;
        } catch (const EFCreateError& e) {
            EXPECT_EQ(e.Message(), "ファイル " + target + " を作成できません");
        }
    }
    EXPECT_TRUE(fs::is_fifo(dir.File("unread.fifo")));
    EXPECT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{"folder", "loop1", "loop2", "unread.fifo"}));
}

TEST(AtomicFile, LinksKeepTheirShape) {
    TempDir dir;
    // A symbolic link stays a link; the file it names gets the bytes, also
    // when it does not exist yet.
    WriteBytes(dir.File("real.bin"), kOld);
    fs::create_symlink("real.bin", dir.File("relative.bin"));
    fs::create_directory(dir.File("sub"));
    fs::create_symlink(dir.File("sub/new.bin"), dir.File("dangling.bin"));
    Save(dir.File("relative.bin"));
    Save(dir.File("dangling.bin"));
    EXPECT_EQ(fs::read_symlink(dir.File("relative.bin")), "real.bin");
    EXPECT_EQ(ReadBytes(dir.File("real.bin")), kNew);
    EXPECT_EQ(fs::read_symlink(dir.File("dangling.bin")), dir.File("sub/new.bin"));
    EXPECT_EQ(ReadBytes(dir.File("sub/new.bin")), kNew);

    // A file with two names keeps both.
    WriteBytes(dir.File("one.bin"), kOld);
    fs::create_hard_link(dir.File("one.bin"), dir.File("two.bin"));
    Save(dir.File("one.bin"));
    EXPECT_EQ(ReadBytes(dir.File("two.bin")), kNew);
    EXPECT_EQ(Stat(dir.File("one.bin")).st_ino, Stat(dir.File("two.bin")).st_ino);
    EXPECT_EQ(Stat(dir.File("one.bin")).st_nlink, 2u);
}

std::string Acl(const std::string& path) { return RunCommand({"getfacl", "-cp", path}).output; }

// Owner, group, mode and ACL stay what they were, whoever saves.
TEST(AtomicFile, OwnerGroupModeAndAclAreKept) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving files to other users needs root";
    }
    ASSERT_TRUE(ProgramAvailable("setfacl"));
    struct Case {
        uid_t owner;
        gid_t group;
        mode_t mode;
        const char* acl;
    } cases[] = {{kNobody, kNobody, 0640, nullptr},
                 {0, kNobody, 02664, nullptr},
                 {0, 0, 0600, "u:65534:r"},
                 {0, 0, 0444, nullptr}};  // root may write it, and it stays read-only
    for (const Case& c : cases) {
        TempDir dir;
        const std::string target = dir.File("kept.bin");
        WriteBytes(target, kOld);
        ASSERT_EQ(::chown(target.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        if (c.acl) {
            ASSERT_EQ(RunCommand({"setfacl", "-m", c.acl, target}).exitCode, 0);
        }
        const struct stat before = Stat(target);
        const std::string acl = Acl(target);
        Save(target);
        const struct stat after = Stat(target);
        EXPECT_EQ(ReadBytes(target), kNew);
        EXPECT_EQ(after.st_uid, c.owner) << std::oct << c.mode;
        EXPECT_EQ(after.st_gid, c.group) << std::oct << c.mode;
        EXPECT_EQ(after.st_mode, before.st_mode) << std::oct << c.mode;
        EXPECT_EQ(Acl(target), acl);
    }
}

TEST(AtomicFile, NewFileGetsUsualPermissions) {
    TempDir dir;
    const std::string target = dir.File("x.bmp");
    TBitmap b;
    b.SetSize(1, 1);
    b.SaveToFile(target);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(Stat(target).st_mode & 0777, 0666 & ~mask);
}

// Names up to the file system's limit of 255 bytes, new and replaced.
TEST(AtomicFile, LongNamesAreSaved) {
    for (size_t length : {243, 255}) {
        TempDir dir;
        const std::string target = dir.File(std::string(length - 4, 'n') + ".bmp");
        Save(target, kOld);
        Save(target);
        EXPECT_EQ(ReadBytes(target), kNew) << length;
        EXPECT_EQ(FolderNames(dir.Path()).size(), 1u) << length;
    }
}

// A FIFO somebody reads receives the complete bytes; one whose reader went
// away is an error, not a signal that ends the program.
TEST(AtomicFile, FifoGetsTheBytesWhenSomebodyReads) {
    TempDir dir;
    const std::string fifo = dir.File("out.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::vector<uint8_t> bytes(5000, 0x5A);
    Save(fifo, bytes);
    std::vector<uint8_t> received(bytes.size() + 1);
    EXPECT_EQ(::read(reader, received.data(), received.size()), static_cast<ssize_t>(bytes.size()));
    received.resize(bytes.size());
    EXPECT_EQ(received, bytes);
    EXPECT_TRUE(fs::is_fifo(fifo));

    TAtomicFileStream stream(fifo);
    ::close(reader);
    stream.WriteBuffer(bytes.data(), bytes.size());
    EXPECT_THROW(stream.Commit(), EInOutError);
}

// Network, FUSE and FAT file systems have no unnamed files: the new file has
// a short hidden name while it is written, and none is left afterwards.
TEST(AtomicFile, WithoutUnnamedFilesAShortHiddenNameIsUsed) {
    ASSERT_TRUE(ProgramAvailable("fuse2fs")) << "fuse2fs is needed";
    TScratchMount fuse("fuse", 4 << 20);
    const std::string name = std::string(251, 'f') + ".bmp";
    const std::string target = fuse.File(name);
    const auto names = [&] {
        std::vector<std::string> found = FolderNames(fuse.Path());
        std::erase(found, "lost+found");
        return found;
    };
    for (bool existing : {false, true}) {
        {
            TAtomicFileStream stream(target);
            stream.WriteBuffer(kNew.data(), kNew.size());
            const std::vector<std::string> during = names();
            ASSERT_EQ(during.size(), existing ? 2u : 1u);
            EXPECT_EQ(during[0].size(), 13u);
            EXPECT_EQ(during[0].rfind(".pelko-", 0), 0u) << during[0];
        }  // abandoned
        EXPECT_EQ(names().size(), existing ? 1u : 0u);
        Save(target, existing ? kNew : kOld);
        EXPECT_EQ(names(), std::vector<std::string>{name});
        EXPECT_EQ(ReadBytes(target), existing ? kNew : kOld);
    }
}

TEST(MemoryStream, KeepsEveryByteAsItGrowsAndZerosAGapLeftBySeeking) {
    // Pieces of many sizes, past the size where the room takes huge pages.
    TMemoryStream stream;
    std::vector<uint8_t> expected;
    for (size_t piece = 1; expected.size() < (size_t{5} << 20); piece = piece * 3 + 1) {
        std::vector<uint8_t> bytes(piece);
        for (size_t i = 0; i < piece; ++i)
            bytes[i] = static_cast<uint8_t>(expected.size() + i * 7);
        stream.WriteBuffer(bytes.data(), bytes.size());
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    // A reservation changes nothing that can be seen.
    stream.Reserve(size_t{3} << 20);
    EXPECT_EQ(stream.Size(), static_cast<int64_t>(expected.size()));
    // An overwrite in the middle, then a write past the end.
    stream.Seek(10, TSeekOrigin::soBeginning);
    const uint8_t middle[] = {0xAA, 0xBB};
    stream.WriteBuffer(middle, 2);
    expected[10] = 0xAA;
    expected[11] = 0xBB;
    stream.Seek(5, TSeekOrigin::soEnd);
    stream.WriteBuffer(middle, 1);
    expected.insert(expected.end(), {0, 0, 0, 0, 0, 0xAA});
    EXPECT_EQ(stream.Position(), static_cast<int64_t>(expected.size()));
    EXPECT_TRUE(std::equal(stream.Bytes().begin(), stream.Bytes().end(), expected.begin(), expected.end()));
    EXPECT_EQ(stream.TakeBytes(), expected);
    EXPECT_EQ(stream.Size(), 0);
}

TEST(MemoryStream, ReadBufferPastEndIsAReadError) {
    TMemoryStream stream(std::vector<uint8_t>{1, 2});
    uint8_t buffer[4];
    EXPECT_THROW(stream.ReadBuffer(buffer, 4), EReadError);
}

}  // namespace
