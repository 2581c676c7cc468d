// JPEG decode and encode of a 12-megapixel photo against libjpeg's own
// djpeg and cjpeg on the same files, and the peak memory of a decode
// against the size of the bitmap it produces.
//
// The photo is the landscape test photo scaled up to 4000 x 3000 with a
// little noise added (ImageMagick), saved as PPM for cjpeg and as BMP for
// us, and encoded by cjpeg at quality 90, baseline and progressive.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "bench_support.h"
#include "bitmap.h"
#include "jpeg_image.h"

namespace {

constexpr const char* kPeakOption = "--decode-peak";

struct Files {
    std::string ppm, bmp, baseline, progressive;
};

void Run(const std::string& commandLine) {
    if (RunShell(commandLine) != 0) {
        std::fprintf(stderr, "failed: %s\n", commandLine.c_str());
        std::exit(1);
    }
}

const Files& Photo() {
    static const Files files = [] {
        Files f;
        const std::string dir = BenchDir();
        f.ppm = dir + "/photo.ppm";
        f.bmp = dir + "/photo.bmp";
        f.baseline = dir + "/photo.jpg";
        f.progressive = dir + "/photo-progressive.jpg";
        Run("convert '" PELKO_TESTDATA "/jpeg/Landscape_0.jpg' -resize '4000x3000!' -attenuate 0.4 +noise Gaussian '" +
            f.ppm + "'");
        Run("convert '" + f.ppm + "' -type TrueColor 'BMP3:" + f.bmp + "'");
        Run("cjpeg -quality 90 -outfile '" + f.baseline + "' '" + f.ppm + "'");
        Run("cjpeg -quality 90 -progressive -outfile '" + f.progressive + "' '" + f.ppm + "'");
        return f;
    }();
    return files;
}

void Decode(const std::string& path, TBitmap& bitmap) {
    TJPEGImage jpeg;
    jpeg.LoadFromFile(path);
    bitmap.Assign(&jpeg);
}

void BM_DecodeOurs(benchmark::State& state, std::string Files::*file) {
    const std::string& path = Photo().*file;
    for (auto _ : state) {
        TBitmap bitmap;
        Decode(path, bitmap);
        benchmark::DoNotOptimize(bitmap.ConstScanLine(0));
    }
}

void BM_DecodeDjpeg(benchmark::State& state, std::string Files::*file, const char* environment) {
    const std::string command = environment + std::string("djpeg -outfile /dev/null '") + Photo().*file + "'";
    for (auto _ : state)
        Run(command);
}

// What a process, or its waited-for children, has used so far.
struct Usage {
    long minorFaults;
    double cpuSeconds;
};
Usage UsageOf(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * t.tv_usec; };
    return {usage.ru_minflt, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

// Fresh pages touched per file (the share of an encode that goes to the
// kernel), and processor time per file: the figure to compare when other
// work shares the machine, since the peer's own time is not in the CPU column.
void CountUsage(benchmark::State& state, int who, const Usage& before) {
    const Usage after = UsageOf(who);
    const double files = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["page_faults"] = static_cast<double>(after.minorFaults - before.minorFaults) / files;
    state.counters["cpu_ms"] = 1e3 * (after.cpuSeconds - before.cpuSeconds) / files;
}

// Quality 75, progressive: what the menu's middle JPEG command writes. The
// file is written as cjpeg writes its own, without the save's flush to disk.
void BM_EncodeOurs(benchmark::State& state) {
    TBitmap photo;
    photo.LoadFromFile(Photo().bmp);
    const std::string out = BenchDir() + "/ours.jpg";
    const Usage before = UsageOf(RUSAGE_SELF);
    for (auto _ : state) {
        TJPEGImage jpeg;
        jpeg.SetQuality(75);
        jpeg.SetProgressive(true);
        jpeg.Assign(&photo);
        jpeg.Compress();
        std::ofstream(out, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.Data().data()), static_cast<std::streamsize>(jpeg.Data().size()));
    }
    CountUsage(state, RUSAGE_SELF, before);
}

void BM_EncodeCjpeg(benchmark::State& state, const char* environment) {
    const std::string command = environment + std::string("cjpeg -progressive -quality 75 -outfile '") + BenchDir() +
                                "/cjpeg.jpg' '" + Photo().ppm + "'";
    const Usage before = UsageOf(RUSAGE_CHILDREN);
    for (auto _ : state)
        Run(command);
    CountUsage(state, RUSAGE_CHILDREN, before);
}

// ---------------------------------------------------------------- peak memory

long StatusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0) return std::strtol(line.c_str() + length, nullptr, 10);
    return -1;
}

// Runs in a fresh process, so no memory freed earlier is reused: prints the
// growth of the resident set's high-water mark over one decode, and the
// bitmap's size, in bytes.
int DecodePeakChild(const std::string& path) {
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";  // the high-water mark starts again from here
    }
    const long before = StatusKilobytes("VmRSS:");
    TBitmap bitmap;
    Decode(path, bitmap);
    const long peak = StatusKilobytes("VmHWM:");
    const size_t bitmapBytes = bitmap.Stride() * static_cast<size_t>(bitmap.Height());
    std::printf("%ld %zu\n", (peak - before) * 1024, bitmapBytes);
    return 0;
}

void BM_DecodePeakMemory(benchmark::State& state, std::string Files::*file) {
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) std::exit(1);
    const std::string command = std::string("'") + self + "' " + kPeakOption + " '" + Photo().*file + "'";
    double peak = 0, bitmap = 0;
    for (auto _ : state) {
        FILE* child = ::popen(command.c_str(), "r");
        if (!child || std::fscanf(child, "%lf %lf", &peak, &bitmap) != 2) std::exit(1);
        ::pclose(child);
    }
    state.counters["peak_MiB"] = peak / (1 << 20);
    state.counters["bitmap_MiB"] = bitmap / (1 << 20);
    state.counters["peak_per_bitmap"] = peak / bitmap;
}

BENCHMARK_CAPTURE(BM_DecodeOurs, baseline, &Files::baseline)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeOurs, progressive, &Files::progressive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeOurs)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodePeakMemory, baseline, &Files::baseline)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodePeakMemory, progressive, &Files::progressive)->Iterations(1)->Unit(benchmark::kMillisecond);

const bool registered = [] {
    for (const PeerVariant& v : kPeerVariants) {
        for (const auto& [kind, file] : {std::pair{"baseline", &Files::baseline}, {"progressive", &Files::progressive}})
            benchmark::RegisterBenchmark(("BM_DecodeDjpeg/" + std::string(kind) + v.suffix).c_str(), BM_DecodeDjpeg,
                                         file, v.environment)
                ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_EncodeCjpeg" + std::string(v.suffix)).c_str(), BM_EncodeCjpeg, v.environment)
            ->Unit(benchmark::kMillisecond);
    }
    AddPeerRatios("decode baseline / djpeg (goal <= 1.1)", "BM_DecodeOurs/baseline", "BM_DecodeDjpeg/baseline");
    AddPeerRatios("decode progressive / djpeg", "BM_DecodeOurs/progressive", "BM_DecodeDjpeg/progressive");
    AddPeerRatios("encode progressive q75 / cjpeg (goal <= 1.05)", "BM_EncodeOurs", "BM_EncodeCjpeg");
    return true;
}();

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], kPeakOption) == 0) return DecodePeakChild(argv[2]);
    return RunBenchmarksWithRatios(argc, argv);
}
