// Helpers shared by the test folders: test data, temporary folders, files,
// running reference programs, and small bitmaps.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bitmap.h"

// Absolute path of a file under testdata/.
std::string TestData(const std::string& relative);
// The .png files of a folder of the test data, sorted.
std::vector<std::string> PngFiles(const std::string& folder);

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
bool FileExists(const std::string& path);

struct CommandResult {
    int exitCode = -1;
    std::string output;  // standard output
};
// Runs a program (no shell) and collects its standard output.
CommandResult RunCommand(const std::vector<std::string>& argv);
bool ProgramAvailable(const std::string& name);

// Sets environment variables for one scope (a null value unsets one) and
// puts them back after.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const char* name, const char* value) { Set(name, value); }
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    void Set(const char* name, const char* value);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Argument lists that run a program as the unprivileged user nobody (user and
// group 65534, no other groups), as another user and group `id` (no account
// needed), or under a file size limit of `bytes`.
inline constexpr unsigned kNobody = 65534;
std::vector<std::string> AsNobody(std::vector<std::string> argv);
std::vector<std::string> AsUser(unsigned id, std::vector<std::string> argv);
std::vector<std::string> WithFileSizeLimit(size_t bytes, std::vector<std::string> argv);

// A program started without waiting for it; killed and reaped at the end if
// it still runs. Its output goes nowhere.
class TStartedProgram {
public:
    explicit TStartedProgram(const std::vector<std::string>& argv);
    ~TStartedProgram();
    TStartedProgram(const TStartedProgram&) = delete;
    TStartedProgram& operator=(const TStartedProgram&) = delete;
    pid_t Pid() const { return pid_; }
    // Waits for the end: the exit status, or 128 + the signal that ended it.
    int Wait();

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// A fresh file system that only this process and the programs it starts see:
// the process moves into a mount namespace of its own, which goes with it.
// The mount point is reachable by every user. `type` is "tmpfs" of `bytes`,
// "ext4": an ext4 image of `bytes` on a loop device, or "fuse": the same
// image served by fuse2fs, a file system that has no unnamed files.
class TScratchMount {
public:
    TScratchMount(const std::string& type, size_t bytes);
    ~TScratchMount();
    TScratchMount(const TScratchMount&) = delete;
    TScratchMount& operator=(const TScratchMount&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    TempDir image_;
    std::string path_;
};

// Turns on the kernel's protections for sticky folders as a Debian system
// boots with them (fs.protected_symlinks, fs.protected_regular, ...), from
// Debian's own settings file; false when they are off and cannot be set.
bool DebianLinkProtectionOn();

// The names in a folder, sorted.
std::vector<std::string> FolderNames(const std::string& folder);

// A PNM file as djpeg and ImageMagick write it: P6 (red, green, blue) or P5
// (grey), maxval 255.
struct Pnm {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> samples;
};
Pnm ParsePnm(const std::string& text);
// The colours of its pixels, row by row, as PixelColours gives a bitmap's.
std::vector<TColor> PnmColours(const Pnm& pnm);

// A JPEG photo of 32 x 16 pixels in dir, written by ImageMagick with EXIF
// orientation 1 to 8 (-orient). Its EXIF data is a real file's
// (testdata/jpeg/Landscape_0.jpg); its picture is eight blocks of 8 x 8 in
// eight colours, so no turn or mirror of it looks like another. It is stored
// without chroma subsampling, where djpeg and ImageMagick decode it alike.
std::string OrientedPhoto(const TempDir& dir, int orientation);
// Runs ImageMagick's convert on the arguments and reads the PPM it writes to
// its standard output.
Pnm ConvertToPnm(std::vector<std::string> arguments);

// An image of the given format whose pixels are colours[y * width + x].
std::unique_ptr<TBitmap> MakeBitmap(int width, int height, TPixelFormat format, const std::vector<TColor>& colours);
// Writes a 24-bit BMP whose pixel (x, y) has the colour rgb(x, y) (0xRRGGBB).
void SaveBmpOf(const std::string& path, int width, int height, const std::function<uint32_t(int x, int y)>& rgb);
// All pixel colours of an image, row by row.
std::vector<TColor> PixelColours(const TBitmap& bitmap);
