/*
 * Implements the shared test helpers: temporary folders, whole-file input and output, and running
 * external programs with posix_spawnp, either collecting their standard output or leaving them
 * running. It also covers scoped environment changes, argument prefixes that change the user or
 * the file size limit, and scratch file systems mounted in a private mount namespace. The rest
 * converts between bitmaps, colour lists and PNM data that ImageMagick writes. RunCommand reports
 * a program that cannot start through its exit code, while TStartedProgram and TScratchMount
 * throw. The PNM helpers record failures with gtest's EXPECT macros and carry on.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

// PELKO_TESTDATA is a macro that the build supplies as the test data folder.
std::string TestData(const std::string& relative) { return std::string(PELKO_TESTDATA) + "/" + relative; }

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pelko-test-XXXXXX").string();
    // mkdtemp replaces the six Xs in place and creates the folder with mode 0700.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ignored);
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The stream state is checked once, after the write, so a failed open also ends up here.
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

CommandResult RunCommand(const std::vector<std::string>& argv) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end, and both original pipe descriptors
    // are then closed in the child; its standard error is inherited.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    CommandResult result;
    if (spawned != 0) {
        ::close(pipeFds[0]);
        // A program that cannot be started gives exitCode -1 and empty output.
        return result;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        result.output.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal also gives -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool ProgramAvailable(const std::string& name) {
    // command -v exits with 0 only when the shell can resolve the name.
    return RunCommand({"sh", "-c", "command -v " + name + " >/dev/null"}).exitCode == 0;
}

void ScopedEnvironment::Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    // The value from before this call is saved, even when the same name was set earlier in this
    // scope.
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

ScopedEnvironment::~ScopedEnvironment() {
    // Restoring in reverse order means a name set twice ends with its value from before the first
    // Set.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second)
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
}

std::vector<std::string> AsUser(unsigned id, std::vector<std::string> argv) {
    const std::string number = std::to_string(id);
    // Example: AsUser(1000, {"ls"}) gives setpriv --reuid=1000 --regid=1000 --clear-groups -- ls.
    argv.insert(argv.begin(), {"setpriv", "--reuid=" + number, "--regid=" + number, "--clear-groups", "--"});
    return argv;
}

std::vector<std::string> AsNobody(std::vector<std::string> argv) { return AsUser(kNobody, std::move(argv)); }

std::vector<std::string> WithFileSizeLimit(size_t bytes, std::vector<std::string> argv) {
    // Example: 4096 bytes give prlimit --fsize=4096 -- followed by the program.
    argv.insert(argv.begin(), {"prlimit", "--fsize=" + std::to_string(bytes), "--"});
    return argv;
}

TStartedProgram::TStartedProgram(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The program meets the usual signals with their usual effect, whatever
    // this process does with them.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ})
        sigaddset(&defaults, s);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without these flags, posix_spawnp ignores both the default set and the mask.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int spawned = ::posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
}

TStartedProgram::~TStartedProgram() {
    // status_ stays -1 until Wait has reaped the child, so a program already waited for is not
    // killed.
    if (status_ != -1) return;
    ::kill(pid_, SIGKILL);
    Wait();
}

int TStartedProgram::Wait() {
    if (status_ != -1) return status_;
    int status = 0;
    // waitpid is retried when a signal interrupts it.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Example: a program killed by SIGKILL (9) gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
}

namespace {

void EnterOwnMountNamespace() {
    // The namespace is entered once per process, and later mounts reuse it.
    static bool entered = false;
    if (entered) return;
    if (::unshare(CLONE_NEWNS) != 0) throw std::runtime_error("unshare(CLONE_NEWNS) failed; the test needs root");
    // Mounts made from here on stay in this namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        throw std::runtime_error("cannot make the mounts private");
    entered = true;
}

}  // namespace

TScratchMount::TScratchMount(const std::string& type, size_t bytes) {
    EnterOwnMountNamespace();
    // Under /tmp rather than TMPDIR, whose folders other users may not enter.
    std::string pattern = "/tmp/pelko-mount-XXXXXX";
    // mkdtemp makes the folder 0700; chmod opens it so other users, such as nobody, can enter.
    if (!::mkdtemp(pattern.data()) || ::chmod(pattern.c_str(), 0755) != 0)
        throw std::runtime_error("cannot make a mount point");
    path_ = pattern;
    std::vector<std::string> mount;
    if (type == "tmpfs") {
        mount = {"mount", "-t", "tmpfs", "-o", "size=" + std::to_string(bytes) + ",mode=0755", "tmpfs", path_};
    } else {
        // The image file lives in image_, the TempDir member that is built before this body runs.
        const std::string file = image_.File("fs.img");
        // mkfs.ext4 is given the size in KiB, so 8388608 bytes become "8192k".
        if (RunCommand({"mkfs.ext4", "-q", file, std::to_string(bytes / 1024) + "k"}).exitCode != 0)
            throw std::runtime_error("mkfs.ext4 failed");
        // Any type other than tmpfs and ext4 gets the image through fuse2fs.
        if (type == "ext4")
            mount = {"mount", "-o", "loop", file, path_};
        else
            mount = {"fuse2fs", file, path_};
    }
    if (RunCommand(mount).exitCode != 0) {
        ::rmdir(path_.c_str());
        throw std::runtime_error("cannot mount " + type + " at " + path_);
    }
}

// MNT_DETACH unmounts lazily, so the mount goes even while a file in it is open, and the emptied
// mount point is then removed.
TScratchMount::~TScratchMount() {
    ::umount2(path_.c_str(), MNT_DETACH);
    ::rmdir(path_.c_str());
}

bool DebianLinkProtectionOn() {
    static const char* const kDebianSettings = "/usr/lib/sysctl.d/99-protect-links.conf";
    const auto on = [] {
        for (const char* name : {"protected_symlinks", "protected_regular"}) {
            const std::vector<uint8_t> value = ReadBytes(std::string("/proc/sys/fs/") + name);
            // Each setting is read as text; an empty file or a leading '0' counts as off.
            if (value.empty() || value[0] == '0') return false;
        }
        return true;
    };
    if (on()) return true;
    // Only root with the settings file present tries to load it; otherwise the second check
    // repeats the first.
    if (::geteuid() == 0 && FileExists(kDebianSettings)) RunCommand({"sysctl", "-q", "-p", kDebianSettings});
    return on();
}

std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    // directory_iterator gives no set order, so the names are sorted to make results repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

std::unique_ptr<TBitmap> MakeBitmap(int width, int height, TPixelFormat format, const std::vector<TColor>& colours) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(format);
    bitmap->SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bitmap->SetPixel(x, y, colours.at(static_cast<size_t>(y) * width + x));
    return bitmap;
}

void SaveBmpOf(const std::string& path, int width, int height, const std::function<uint32_t(int x, int y)>& rgb) {
    std::vector<TColor> colours;
    colours.reserve(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t c = rgb(x, y);
            // Example: 0x123456 is split into red 0x12, green 0x34 and blue 0x56.
            colours.push_back(RGB(c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF));
        }
    MakeBitmap(width, height, pf24bit, colours)->SaveToFile(path);
}

std::vector<TColor> PixelColours(const TBitmap& bitmap) {
    std::vector<TColor> out;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x)
            out.push_back(bitmap.Pixels(x, y));
    return out;
}

Pnm ParsePnm(const std::string& text) {
    std::istringstream in(text);
    std::string magic;
    Pnm pnm;
    int maxval = 0;
    in >> magic >> pnm.width >> pnm.height >> maxval;
    in.get();  // the one whitespace byte before the samples
    // Any magic other than P6 or P5 gives 0 channels, so PnmColours then returns no colours.
    pnm.channels = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
    // Samples are taken only when the header parsed, and tellg is then the offset of the first
    // sample.
    if (in) pnm.samples.assign(text.begin() + in.tellg(), text.end());
    EXPECT_EQ(maxval, 255);
    EXPECT_EQ(pnm.samples.size(), size_t(pnm.width) * pnm.height * pnm.channels) << "PNM samples cut short";
    return pnm;
}

std::vector<TColor> PnmColours(const Pnm& pnm) {
    std::vector<TColor> out;
    // A trailing partial pixel is dropped, because the loop stops when fewer than channels bytes
    // remain.
    for (size_t i = 0; pnm.channels > 0 && i + pnm.channels <= pnm.samples.size(); i += pnm.channels) {
        const uint8_t* s = pnm.samples.data() + i;
        out.push_back(pnm.channels == 3 ? RGB(s[0], s[1], s[2]) : RGB(s[0], s[0], s[0]));
    }
    return out;
}

std::string OrientedPhoto(const TempDir& dir, int orientation) {
    static const char* const kNames[] = {"TopLeft", "TopRight", "BottomRight", "BottomLeft",
                                         "LeftTop", "RightTop", "RightBottom", "LeftBottom"};
    static const char* const kBlocks[] = {"#ff0000", "#00ff00", "#0000ff", "#ffff00",
                                          "#ff00ff", "#00ffff", "#000000", "#808080"};
    const std::string stored = dir.File("stored.jpg");
    // The stored photo is made once per folder and shared by every orientation.
    if (!FileExists(stored)) {
        std::vector<std::string> argv = {"convert", TestData("jpeg/Landscape_0.jpg"), "-resize", "32x16!"};
        // Block i sits in column i % 4 and row i / 4 of the 32 x 16 picture; for example, i = 5
        // fills the rectangle from 8,8 to 15,15.
        for (int i = 0; i < 8; ++i) {
            const int x = 8 * (i % 4), y = 8 * (i / 4);
            argv.insert(argv.end(), {"-fill", kBlocks[i], "-draw",
                                     "rectangle " + std::to_string(x) + "," + std::to_string(y) + " " +
                                         std::to_string(x + 7) + "," + std::to_string(y + 7)});
        }
        argv.insert(argv.end(), {"-sampling-factor", "1x1", "-quality", "95", stored});
        EXPECT_EQ(RunCommand(argv).exitCode, 0) << "convert could not make the photo";
    }
    const std::string path = dir.File("orientation" + std::to_string(orientation) + ".jpg");
    // orientation indexes kNames from 1, so it must lie between 1 and 8.
    EXPECT_EQ(RunCommand({"convert", stored, "-orient", kNames[orientation - 1], path}).exitCode, 0);
    return path;
}

Pnm ConvertToPnm(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "convert");
    // ppm:- makes convert write PPM to its standard output, which RunCommand collects.
    arguments.push_back("ppm:-");
    const CommandResult result = RunCommand(arguments);
    // arguments[1] is the caller's first argument, named in the message when convert fails.
    EXPECT_EQ(result.exitCode, 0) << arguments[1];
    return ParsePnm(result.output);
}

std::vector<std::string> PngFiles(const std::string& folder) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(TestData(folder)))
        if (entry.path().extension() == ".png") files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}
