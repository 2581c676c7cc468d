// Shared pieces of the benchmarks: test images, and a main that prints, after
// the usual table, the ratio of each of our benchmarks to its peer's.
#pragma once

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

class TBitmap;

// A photo-like 24-bit image: smooth gradients with some noise.
std::unique_ptr<TBitmap> MakePhotoLikeBitmap(int width, int height);

// A 1920 x 1080 window-like screen: a flat title bar, a side panel and four
// copies of a real text screenshot.
std::unique_ptr<TBitmap> MakeScreenshotLikeBitmap();

// Ratio lines to print: ours / peer on real time.
// The floor an edit of the image's pixels is held against: a memcpy of its
// bytes into memory already there, with the bytes counted.
void RunMemcpyOfPixels(benchmark::State& state, const TBitmap& image);

void AddRatio(const std::string& label, const std::string& ours, const std::string& peer);
// Ours against the slowest of several peers, where the work cannot be faster
// than any of them.
void AddRatioToSlowest(const std::string& label, const std::string& ours, const std::vector<std::string>& peers);

// Peer programs run twice: as they ship, and with the same huge-page
// allowance that our pixel stores take (glibc's malloc then asks for huge
// pages too), so that a ratio tells code apart from allocation. `environment`
// goes in front of the peer's shell command line; `suffix` after the name of
// its benchmark.
struct PeerVariant {
    const char* suffix;
    const char* environment;
    const char* label;
};
inline constexpr PeerVariant kPeerVariants[] = {
    {"", "", "peer as shipped"},
    {"/huge_pages", "GLIBC_TUNABLES=glibc.malloc.hugetlb=1 ", "peer on huge pages"},
};
// Ratio lines of ours to each variant of the peer benchmark `peer`.
void AddPeerRatios(const std::string& label, const std::string& ours, const std::string& peer);

// Runs the registered benchmarks and prints the ratios.
int RunBenchmarksWithRatios(int argc, char** argv);

#define PELKO_BENCHMARK_MAIN() \
    int main(int argc, char** argv) { return RunBenchmarksWithRatios(argc, argv); }

// Runs a shell command line; returns its exit status.
int RunShell(const std::string& commandLine);

// A shell command line run as a process of its own: its exit status, its
// time from start to end, the processor time it and the programs it ran
// took, and the most memory that it (or the largest of those programs) held.
struct TProcessRun {
    int status = -1;
    double seconds = 0;
    double cpuSeconds = 0;
    double peakMiB = 0;
};
TProcessRun RunMeasured(const std::string& commandLine);
// A temporary folder for the benchmark's files, removed at exit.
const std::string& BenchDir();
