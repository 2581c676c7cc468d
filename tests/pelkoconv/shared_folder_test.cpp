// Saves by pelkoconv and darvi as the users who meet them: two users sharing
// a sticky folder such as /tmp, folders with default ACLs, full disks,
// append-only folders, and signals in the middle of a batch.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "bitmap.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Two users without accounts: the one who saves, and another who shares /tmp.
constexpr unsigned kUser = 64001, kOther = 64002;
const std::vector<uint8_t> kPrecious{'m', 'i', 'n', 'e'};

void Give(const std::string& path, unsigned user) {
    if (::lchown(path.c_str(), user, user) != 0) throw std::runtime_error("cannot give " + path + " to a user");
}

// A folder under /tmp with a sticky, world-writable folder in it, as /tmp is,
// and a home folder of the user who saves, holding a photo and a bitmap.
class TSharedMachine {
public:
    TSharedMachine() {
        std::string pattern = "/tmp/pelko-shared-XXXXXX";
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder in /tmp");
        root_ = pattern;
        fs::create_directory(Sticky());
        fs::permissions(root_, fs::perms(0755));
        fs::permissions(Sticky(), fs::perms(01777));
        fs::create_directory(Home());
        fs::copy_file(TestData("jpeg/hopper.jpg"), Home("hopper.jpg"));
        MakeBitmap(2, 1, pf24bit, {clWhite, clBlack})->SaveToFile(Home("hopper.bmp"));
        WriteBytes(Home("precious.png"), kPrecious);
        for (const auto& entry : fs::recursive_directory_iterator(Home()))
            Give(entry.path(), kUser);
        Give(Home(), kUser);
    }
    ~TSharedMachine() {
        RunCommand({"chattr", "-R", "-f", "-a", root_});
        fs::remove_all(root_);
    }
    std::string Sticky(const std::string& name = "") const { return root_ + "/tmp" + (name.empty() ? "" : "/" + name); }
    std::string Home(const std::string& name = "") const { return root_ + "/home" + (name.empty() ? "" : "/" + name); }

private:
    std::string root_;
};

struct TRun {
    int exitCode;
    std::string output;  // standard output and standard error
};

TRun RunAs(unsigned user, const std::vector<std::string>& argv) {
    std::string command = "exec 2>&1";
    for (const std::string& a : AsUser(user, argv))
        command += " '" + a + "'";
    const CommandResult result = RunCommand({"sh", "-c", command});
    return {result.exitCode, result.output};
}

// The two programs that save what they are given, each writing `target`,
// and how each words a target it may not write.
struct TSaver {
    const char* name;
    std::function<std::vector<std::string>(const TSharedMachine&, const std::string& target)> command;
    std::function<std::string(const std::string& target)> refusal;
};

const TSaver kSavers[] = {
    // pelkoconv writes hopper.png into the folder of the target.
    {"pelkoconv",
     [](const TSharedMachine& machine, const std::string& target) {
         return std::vector<std::string>{
             PELKOCONV_PROGRAM,         "--to", "png", "--out-dir", fs::path(target).parent_path().string(),
             machine.Home("hopper.jpg")};
     },
     [](const std::string& target) { return "cannot create file " + target; }},
    {"darvi",
     [](const TSharedMachine& machine, const std::string& target) {
         return std::vector<std::string>{DARVI_PROGRAM, machine.Home("hopper.bmp"), target};
     },
     [](const std::string&) { return std::string("EInOutError: ファイルへのアクセスが拒否されました"); }},
};

std::string TargetName(const TSaver& saver) { return std::string(saver.name) == "darvi" ? "hopper.eps" : "hopper.png"; }

class SharedFolder : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "files of two users need root to set up";
        ASSERT_TRUE(DebianLinkProtectionOn()) << "the kernel's protections for sticky folders are off";
    }
};

// Another user's link in /tmp, to a file of ours or to where one could be
// made, is refused as the shell's ">" refuses it; our own link is followed.
TEST_F(SharedFolder, AnotherUsersLinkIsNotFollowed) {
    for (const TSaver& saver : kSavers) {
        for (const bool dangling : {false, true}) {
            TSharedMachine machine;
            const std::string target = machine.Sticky(TargetName(saver));
            const std::string victim = machine.Home(dangling ? "made.png" : "precious.png");
            fs::create_symlink(victim, target);
            Give(target, kOther);
            const TRun run = RunAs(kUser, saver.command(machine, target));
            EXPECT_EQ(run.exitCode, 1) << saver.name << dangling << run.output;
            EXPECT_NE(run.output.find(saver.refusal(target)), std::string::npos) << saver.name << run.output;
            if (dangling)
                EXPECT_FALSE(FileExists(victim)) << saver.name;
            else
                EXPECT_EQ(ReadBytes(victim), kPrecious) << saver.name;
            EXPECT_TRUE(fs::is_symlink(target));
        }
        TSharedMachine machine;
        const std::string target = machine.Sticky(TargetName(saver));
        fs::create_symlink(machine.Home("precious.png"), target);
        Give(target, kUser);
        const TRun run = RunAs(kUser, saver.command(machine, target));
        EXPECT_EQ(run.exitCode, 0) << saver.name << run.output;
        EXPECT_NE(ReadBytes(machine.Home("precious.png")), kPrecious) << saver.name;
        EXPECT_TRUE(fs::is_symlink(target));
    }
}

// A file another user made in /tmp for anyone to write is not written into:
// what we save would be theirs to read.
TEST_F(SharedFolder, AnotherUsersFileIsNotWrittenInto) {
    for (const TSaver& saver : kSavers) {
        TSharedMachine machine;
        const std::string trap = machine.Sticky(TargetName(saver));
        WriteBytes(trap, kPrecious);
        Give(trap, kOther);
        fs::permissions(trap, fs::perms(0666));
        const TRun run = RunAs(kUser, saver.command(machine, trap));
        EXPECT_EQ(run.exitCode, 1) << saver.name << run.output;
        EXPECT_NE(run.output.find(saver.refusal(trap)), std::string::npos) << saver.name << run.output;
        EXPECT_EQ(ReadBytes(trap), kPrecious) << saver.name;
    }
}

std::string Acl(const std::string& path) { return RunCommand({"getfacl", "-cpn", path}).output; }

// A replaced file keeps exactly its rights: the default ACL of its folder,
// which a new file takes, is not added to it.
TEST_F(SharedFolder, AFoldersDefaultAclDoesNotWidenAReplacedFile) {
    for (const TSaver& saver : kSavers) {
        TSharedMachine machine;
        const std::string folder = machine.Home("shared");
        fs::create_directory(folder);
        Give(folder, kUser);
        const std::string target = folder + "/" + TargetName(saver);
        WriteBytes(target, kPrecious);
        Give(target, kUser);
        fs::permissions(target, fs::perms(0660));
        ASSERT_EQ(RunCommand({"setfacl", "-d", "-m", "u:" + std::to_string(kOther) + ":rw", folder}).exitCode, 0);
        const std::string before = Acl(target);
        const TRun run = RunAs(kUser, saver.command(machine, target));
        EXPECT_EQ(run.exitCode, 0) << saver.name << run.output;
        EXPECT_NE(ReadBytes(target), kPrecious) << saver.name;
        EXPECT_EQ(Acl(target), before) << saver.name;
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0660u) << saver.name;
    }
}

// A hard-linked file is written in place; when the disk is too full for the
// new content, the save is refused and the room it tried to reserve is free
// again.
TEST_F(SharedFolder, ARefusedSaveOnAFullDiskGivesItsRoomBack) {
    TScratchMount disk("ext4", 8 << 20);
    const std::string folder = disk.File("photos");
    fs::create_directory(folder);
    Give(folder, kUser);
    TSharedMachine machine;
    // 12 MB of bitmap for a disk of 8 MB.
    const std::string input = machine.Home("big.bmp");
    MakeBitmap(2000, 2000, pf24bit, std::vector<TColor>(2000 * 2000, clBlack))->SaveToFile(input);
    Give(input, kUser);
    const std::string target = folder + "/big.bmp", second = folder + "/second name";
    const std::vector<uint8_t> old(31000, 7);
    WriteBytes(target, old);
    fs::create_hard_link(target, second);
    Give(target, kUser);
    struct statvfs before {};
    ASSERT_EQ(::statvfs(folder.c_str(), &before), 0);

    const TRun run = RunAs(kUser, {PELKOCONV_PROGRAM, "--to", "bmp", "--out-dir", folder, input});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(ReadBytes(target), old);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_LE(info.st_blocks * 512, 64 << 10) << "the reservation stayed";
    struct statvfs after {};
    ASSERT_EQ(::statvfs(folder.c_str(), &after), 0);
    EXPECT_LE(before.f_bfree - after.f_bfree, 16u) << "blocks of 4 KiB taken";
}

// A folder where names can be made but never removed or renamed (chattr +a)
// gets the file written in place, with no hidden file left there for good.
TEST_F(SharedFolder, AnAppendOnlyFolderKeepsNoHiddenFile) {
    for (const TSaver& saver : kSavers) {
        TSharedMachine machine;
        const std::string folder = machine.Home("journal");
        fs::create_directory(folder);
        Give(folder, kUser);
        const std::string target = folder + "/" + TargetName(saver);
        WriteBytes(target, kPrecious);
        Give(target, kUser);
        ASSERT_EQ(RunCommand({"chattr", "+a", folder}).exitCode, 0);
        const TRun run = RunAs(kUser, saver.command(machine, target));
        EXPECT_EQ(run.exitCode, 0) << saver.name << run.output;
        EXPECT_NE(ReadBytes(target), kPrecious) << saver.name;
        EXPECT_EQ(FolderNames(folder), std::vector<std::string>{TargetName(saver)}) << saver.name;
    }
}

bool HasHiddenFile(const std::string& folder) {
    for (const std::string& name : FolderNames(folder))
        if (name.rfind(".pelko-", 0) == 0) return true;
    return false;
}

// On a file system without unnamed files each new file has a hidden name
// while it is written. Ctrl-C or SIGTERM, whichever thread of a batch the
// kernel hands it to, ends pelkoconv only once no such name is left.
TEST(PelkoconvSignals, ABatchEndedBySignalLeavesNoHiddenFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
    ASSERT_TRUE(ProgramAvailable("fuse2fs")) << "fuse2fs is needed";
    TempDir inputs;
    std::vector<std::string> files;
    std::mt19937 random(11);
    for (int i = 0; i < 8; ++i) {
        TBitmap noise;
        noise.SetPixelFormat(pf24bit);
        noise.SetSize(700, 500);
        for (int y = 0; y < noise.Height(); ++y) {
            uint8_t* row = noise.ScanLine(y);
            for (int x = 0; x < 3 * noise.Width(); ++x)
                row[x] = static_cast<uint8_t>(random());
        }
        files.push_back(inputs.File("noise" + std::to_string(i) + ".bmp"));
        noise.SaveToFile(files.back());
    }
    for (const int signal : {SIGINT, SIGTERM, SIGINT, SIGTERM}) {
        TScratchMount fuse("fuse", 32 << 20);
        std::vector<std::string> command{PELKOCONV_PROGRAM, "--jobs", "4", "--to", "png", "--out-dir", fuse.Path()};
        command.insert(command.end(), files.begin(), files.end());
        TStartedProgram conv(command);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!HasHiddenFile(fuse.Path()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(HasHiddenFile(fuse.Path())) << "no save got under way";
        ::kill(conv.Pid(), signal);
        EXPECT_EQ(conv.Wait(), 128 + signal);
        EXPECT_FALSE(HasHiddenFile(fuse.Path())) << signal;
    }
}

}  // namespace
