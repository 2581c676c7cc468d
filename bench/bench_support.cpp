/*
 * Provides the benchmarks' generated test images, timed child processes, a scratch folder and a
 * main that prints ratio lines after the usual table. The AddRatio functions push onto one static
 * list. RunBenchmarksWithRatios runs the benchmarks through CollectingReporter, which keeps a time
 * per function name, then looks up each ratio's names in that map, so ratios must be added before
 * it runs. BenchDir makes its folder on first use, and the main removes it at the end.
 */
#include "bench_support.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>

#include "bitmap.h"
#include "reference_png.h"
#include "test_support.h"

namespace {

// Ours and each peer are benchmark function names, looked up in the collected times.
struct Ratio {
    std::string label, ours;
    std::vector<std::string> peers;
};

// A function-local static is built on first call, so AddRatio calls from other files' static
// initialisers never meet an unconstructed vector.
std::vector<Ratio>& Ratios() {
    static std::vector<Ratio> ratios;
    return ratios;
}

// Collects the real time per run name while the console reporter prints;
// of repeated runs the median counts, which a loaded machine moves least.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Only plain iteration runs and median aggregates are kept; means and other aggregates are
        // skipped.
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

std::unique_ptr<TBitmap> MakePhotoLikeBitmap(int width, int height) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf24bit);
    bitmap->SetSize(width, height);
    // A fixed seed gives every run the same pixels.
    std::mt19937 random(12345);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap->ScanLine(y);
        for (int x = 0; x < width; ++x) {
            // Noise lies in -4..4. Byte 0 rises with x, byte 1 with y, and byte 2 along the
            // diagonal from 64.
            const int noise = static_cast<int>(random() % 9) - 4;
            row[3 * x] = static_cast<uint8_t>(std::clamp(x * 255 / width + noise, 0, 255));
            row[3 * x + 1] = static_cast<uint8_t>(std::clamp(y * 255 / height + noise, 0, 255));
            row[3 * x + 2] = static_cast<uint8_t>(std::clamp((x + y) * 127 / (width + height) + 64 + noise, 0, 255));
        }
    }
    return bitmap;
}

std::unique_ptr<TBitmap> MakeScreenshotLikeBitmap() {
    const ReferenceImage text = DecodePngReferenceFile(TestData("real/lorem_ipsum_screenshot.png"));
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf24bit);
    bitmap->SetSize(1920, 1080);
    for (int y = 0; y < 1080; ++y) {
        uint8_t* row = bitmap->ScanLine(y);
        for (int x = 0; x < 1920; ++x) {
            uint8_t* p = row + 3 * x;
            // Rows 0..31 are the title bar and columns 0..39 the panel. The remaining 1880 x 1048
            // is tiled in 940 x 540 cells, two across and two down, with the lower pair cut to 508
            // rows.
            if (y < 32) {
                p[0] = 0x70, p[1] = 0x50, p[2] = 0x30;
            } else if (x < 40) {
                p[0] = p[1] = p[2] = 0xE8;
            } else {
                const int tx = (x - 40) % 940, ty = (y - 32) % 540;
                // A screenshot larger than a cell is cut, and the rest of a cell is white.
                if (tx < text.width && ty < text.height) {
                    p[0] = text.B(tx, ty), p[1] = text.G(tx, ty), p[2] = text.R(tx, ty);
                } else {
                    p[0] = p[1] = p[2] = 0xFF;
                }
            }
        }
    }
    return bitmap;
}

void AddRatio(const std::string& label, const std::string& ours, const std::string& peer) {
    Ratios().push_back({label, ours, {peer}});
}

void AddRatioToSlowest(const std::string& label, const std::string& ours, const std::vector<std::string>& peers) {
    Ratios().push_back({label, ours, peers});
}

void AddPeerRatios(const std::string& label, const std::string& ours, const std::string& peer) {
    for (const PeerVariant& variant : kPeerVariants)
        AddRatio(label + " [" + variant.label + "]", ours, peer + variant.suffix);
}

int RunBenchmarksWithRatios(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-64s %12s %12s %8s\n", "ratio (ours / peer, real time)", "ours", "peer", "ratio");
    for (const Ratio& r : Ratios()) {
        const auto ours = reporter.times.find(r.ours);
        double peer = 0;
        for (const std::string& name : r.peers) {
            const auto time = reporter.times.find(name);
            // The peer time is the largest of the peers' times. Any name without a time sets -1
            // and stops the loop.
            peer = time == reporter.times.end() ? -1 : std::max(peer, time->second);
            if (peer < 0) break;
        }
        // A missing or zero time drops the line rather than dividing by it.
        if (ours == reporter.times.end() || peer <= 0) continue;
        std::printf("%-64s %12.3g %12.3g %8.2f\n", r.label.c_str(), ours->second, peer, ours->second / peer);
    }
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(BenchDir(), ignored);
    return 0;
}

int RunShell(const std::string& commandLine) { return std::system(commandLine.c_str()); }

TProcessRun RunMeasured(const std::string& commandLine) {
    TProcessRun run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    // If fork fails, the run keeps status -1 and zero times.
    if (child < 0) return run;
    if (child == 0) {
        execl("/bin/sh", "sh", "-c", commandLine.c_str(), static_cast<char*>(nullptr));
        // Status 127 marks a failed exec, and _exit skips the parent's exit handlers in the child.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // The shell's usage takes in the programs it waited for: ru_maxrss is the
    // largest of them.
    if (wait4(child, &status, 0, &usage) != child) return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A signalled child reads as 128 plus the signal number, as shells report it: SIGKILL gives
    // 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // On Linux, ru_maxrss is in KiB.
    run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return run;
}

const std::string& BenchDir() {
    static const std::string dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "pelko-bench-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, hence the writable string data.
        if (!mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    return dir;
}

void RunMemcpyOfPixels(benchmark::State& state, const TBitmap& image) {
    const TPixelStore& store = image.Store();
    const size_t size = store.ByteSize();
    // The vector is value-initialised, so its pages are touched before timing starts.
    std::vector<uint8_t> target(size);
    for (auto _ : state) {
        std::memcpy(target.data(), store.Data(), size);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
