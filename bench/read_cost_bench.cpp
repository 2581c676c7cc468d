// What reading a 100-megapixel picture costs: the time and the peak memory
// of a process that reads one file with our readers and does nothing else,
// against a peer decoder of the same file (djpeg, libpng, dwebp), for a
// photo in each format and for the crafted files that ask the most of a
// reader for their size. The default pixel limit (pixel_limit.h) comes from
// these figures: at the limit no reader may pass a peak of 1 GiB.
//
//   read_cost_bench [SIDE]   pictures of SIDE x SIDE pixels (default 10000)
//
// Each row prints seconds and peak resident memory (MiB) of ours and of the
// peer, and our peak per pixel above an empty read's, which says how many
// pixels fit in 1 GiB.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "bitmap.h"
#include "formats.h"
#include "jpeg_image.h"
#include "png_image.h"
#include "reference_png.h"
#include "stream.h"
#include "test_support.h"

extern char** environ;

namespace {

struct TCost {
    double seconds = 0;
    double peakMiB = 0;
    bool ok = false;
};

// Runs argv as a child with its output thrown away; its wall time and peak
// resident memory as the kernel counted them. A child started by vfork, as
// posix_spawn starts it, counts the peak of its parent's memory as its own,
// so only a small process may run this: the bench's own --measure.
TCost MeasureChild(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    TCost cost;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) return cost;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return cost;
    cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cost.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
    cost.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return cost;
}

std::string Self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// The child's work in a fresh process of our own, which says what it measured.
int MeasureAndSay(const std::vector<std::string>& argv) {
    const TCost cost = MeasureChild(argv);
    std::printf("%.6f %.3f %d\n", cost.seconds, cost.peakMiB, cost.ok ? 1 : 0);
    return 0;
}

TCost Measure(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {Self(), "--measure"});
    const CommandResult said = RunCommand(argv);
    TCost cost;
    int ok = 0;
    if (std::sscanf(said.output.c_str(), "%lf %lf %d", &cost.seconds, &cost.peakMiB, &ok) == 3) cost.ok = ok == 1;
    return cost;
}

// The child's work: one read under the largest limit there is.
int ReadOnce(const std::string& path) {
    try {
        TBitmap image;
        LoadImageAs(image, path, FormatOfPath(path), TReadLimits{kMaxPixels});
        return image.Empty() ? 1 : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), e.what());
        return 1;
    }
}

int ReadWithLibpng(const std::string& path) { return DecodePngReferenceFile(path).width > 0 ? 0 : 1; }

struct TFile {
    std::string label, path;
    std::vector<std::string> peer;
};

void Save(const TBitmap& image, const std::string& path, const TSaveSettings& settings) {
    const auto start = std::chrono::steady_clock::now();
    SaveImage(image, path, FormatOfPath(path), settings);
    std::printf("  made %s in %.1f s (%.1f MiB)\n", std::filesystem::path(path).filename().c_str(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                static_cast<double>(std::filesystem::file_size(path)) / (1 << 20));
    std::fflush(stdout);
}

// A PPM file of the image's colours, as cjpeg reads it.
void WritePpm(const TBitmap& image, const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return;
    std::fprintf(file, "P6\n%d %d\n255\n", image.Width(), image.Height());
    std::vector<uint8_t> row(size_t{3} * static_cast<size_t>(image.Width()));
    for (int y = 0; y < image.Height(); ++y) {
        const uint8_t* bgr = image.ConstScanLine(y);
        for (size_t x = 0; x < row.size(); x += 3) {
            row[x] = bgr[x + 2];
            row[x + 1] = bgr[x + 1];
            row[x + 2] = bgr[x];
        }
        std::fwrite(row.data(), 1, row.size(), file);
    }
    std::fclose(file);
}

// A lossless WebP file of one colour whose header claims side x side: a few
// dozen bytes that libwebp decodes to a picture of that size.
std::string SolidWebPClaiming(const std::string& dir, int side) {
    TBitmap small;
    small.SetPixelFormat(pf24bit);
    small.SetSize(16, 16);
    std::vector<uint8_t> bytes = EncodeImage(small, TImageFormat::Webp);
    uint32_t bits = bytes[21] | bytes[22] << 8 | bytes[23] << 16 | uint32_t{bytes[24]} << 24;
    bits = (bits & ~((uint32_t{1} << 28) - 1)) | uint32_t(side - 1) | uint32_t(side - 1) << 14;
    for (int i = 0; i < 4; ++i)
        bytes[21 + i] = static_cast<uint8_t>(bits >> (8 * i));
    const std::string path = dir + "/solid-crafted.webp";
    WriteBytes(path, bytes);
    return path;
}

std::vector<TFile> MakeFiles(const std::string& dir, int side) {
    std::printf("making %d x %d pictures in %s\n", side, side, dir.c_str());
    const std::unique_ptr<TBitmap> photo = MakePhotoLikeBitmap(side, side);
    // The saves write progressive JPEG, which is decoded into coefficients
    // of the whole picture before any pixel; a baseline file is not. Ours
    // halve the colour's resolution; a file with colour at full resolution
    // (cjpeg -sample 1x1) holds twice the coefficients, the most a JPEG
    // file can make a reader hold for its size.
    Save(*photo, dir + "/photo.jpg", {.jpegQuality = 90});
    WritePpm(*photo, dir + "/photo.ppm");
    RunShell("cjpeg -progressive -sample 1x1 -quality 90 -outfile '" + dir + "/full-colour.jpg' '" + dir +
             "/photo.ppm' && rm '" + dir + "/photo.ppm'");
    TJPEGImage baseline;
    baseline.SetQuality(90);
    baseline.Assign(photo.get());
    baseline.SaveToFile(dir + "/baseline.jpg");
    Save(*photo, dir + "/photo.png",
         {.pngLevel = 1, .pngFilter = 0, .pngEntropyScore = true, .pngStrategy = kStrategyByContent});
    Save(*photo, dir + "/photo.webp", {.webpQuality = 80});
    Save(*photo, dir + "/lossless.webp", {.webpQuality = 100});
    const std::string djpeg = "djpeg", dwebp = "dwebp";
    return {
        {"JPEG baseline, quality 90", dir + "/baseline.jpg", {djpeg, "-outfile", "/dev/null", dir + "/baseline.jpg"}},
        {"JPEG progressive, quality 90", dir + "/photo.jpg", {djpeg, "-outfile", "/dev/null", dir + "/photo.jpg"}},
        {"JPEG progressive, full colour (cjpeg)",
         dir + "/full-colour.jpg",
         {djpeg, "-outfile", "/dev/null", dir + "/full-colour.jpg"}},
        {"PNG, pelkoconv's defaults", dir + "/photo.png", {Self(), "--libpng", dir + "/photo.png"}},
        {"WebP lossy, quality 80",
         dir + "/photo.webp",
         {dwebp, "-quiet", dir + "/photo.webp", "-ppm", "-o", "/dev/null"}},
        {"WebP lossless", dir + "/lossless.webp", {dwebp, "-quiet", dir + "/lossless.webp", "-ppm", "-o", "/dev/null"}},
        {"WebP lossless, crafted: one colour",
         SolidWebPClaiming(dir, side),
         {dwebp, "-quiet", dir + "/solid-crafted.webp", "-ppm", "-o", "/dev/null"}},
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--read") == 0) return ReadOnce(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--libpng") == 0) return ReadWithLibpng(argv[2]);
    if (argc > 2 && std::strcmp(argv[1], "--measure") == 0)
        return MeasureAndSay(std::vector<std::string>(argv + 2, argv + argc));
    // scripts/bench hands every benchmark its options; a side is all this takes.
    int side = 10000;
    if (argc > 1 && argv[1][0] != '-') side = std::atoi(argv[1]);
    if (side < 16 || side > 16383) {
        std::fprintf(stderr, "usage: read_cost_bench [SIDE from 16 to 16383]\n");
        return 2;
    }
    const std::string& dir = BenchDir();
    const std::vector<TFile> files = MakeFiles(dir, side);

    // What a read of a tiny picture holds: the program and its libraries.
    TBitmap tiny;
    tiny.SetPixelFormat(pf24bit);
    tiny.SetSize(1, 1);
    SaveImage(tiny, dir + "/tiny.bmp", TImageFormat::Bmp);
    const TCost empty = Measure({Self(), "--read", dir + "/tiny.bmp"});
    const double pixels = double(side) * side;
    std::printf("\n%-36s %9s %9s %9s %9s %8s %14s\n", "", "ours s", "ours MiB", "peer s", "peer MiB", "B/pixel",
                "pixels/1 GiB");
    double worst = 0;
    for (const TFile& file : files) {
        const TCost ours = Measure({Self(), "--read", file.path});
        const TCost peer = Measure(file.peer);
        const double perPixel = (ours.peakMiB - empty.peakMiB) * (1 << 20) / pixels;
        worst = std::max(worst, perPixel);
        std::printf("%-36s %9.2f %9.0f %9.2f %9.0f %8.2f %14.0f%s%s\n", file.label.c_str(), ours.seconds, ours.peakMiB,
                    peer.seconds, peer.peakMiB, perPixel, (1024.0 * (1 << 20) - empty.peakMiB * (1 << 20)) / perPixel,
                    ours.ok ? "" : "  (our read failed)", peer.ok ? "" : "  (peer failed)");
        std::fflush(stdout);
    }
    std::printf("\nan empty read: %.0f MiB; the most a pixel costs: %.2f bytes, so 1 GiB holds %.0f pixels\n",
                empty.peakMiB, worst, (1024.0 * (1 << 20) - empty.peakMiB * (1 << 20)) / worst);
    return 0;
}
