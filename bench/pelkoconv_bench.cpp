// pelkoconv on a folder of 40 photos (12 megapixels, JPEG) against
// ImageMagick's mogrify with the same settings, one run each:
//   PNG: zlib level 9, no filter (pelkoconv --to png --level 3 --filter none;
//   mogrify -quality 90)
//   JPEG: quality 100, progressive (pelkoconv --to jpg; mogrify -interlace Plane)
// mogrify takes the level from -quality but filters adaptively whatever it is
// told, so its files are smaller and slower to make; the ratio says so.
// PELKO_BENCH_PHOTOS sets another number of photos.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "bitmap.h"
#include "jpeg_image.h"

namespace {

int PhotoCount() {
    const char* count = std::getenv("PELKO_BENCH_PHOTOS");
    return count && std::atoi(count) > 0 ? std::atoi(count) : 40;
}

// The photos, made once: one synthetic 4000 x 3000 photo at quality 90, copied.
const std::string& PhotoList() {
    static const std::string list = [] {
        const std::string dir = BenchDir() + "/photos";
        std::filesystem::create_directories(dir);
        TJPEGImage jpeg;
        jpeg.SetQuality(90);
        jpeg.Assign(MakePhotoLikeBitmap(4000, 3000).get());
        jpeg.SaveToFile(dir + "/photo0.jpg");
        std::string names;
        for (int i = 0; i < PhotoCount(); ++i) {
            const std::string name = dir + "/photo" + std::to_string(i) + ".jpg";
            if (i > 0) std::filesystem::copy_file(dir + "/photo0.jpg", name);
            names += " '" + name + "'";
        }
        return names;
    }();
    return list;
}

std::string FreshDir(const std::string& name) {
    const std::string dir = BenchDir() + "/" + name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

void RunOrFail(benchmark::State& state, const std::string& command) {
    if (RunShell(command) != 0) state.SkipWithError(("failed: " + command).c_str());
}

void Pelkoconv(benchmark::State& state, const std::string& options) {
    const std::string& photos = PhotoList();
    for (auto _ : state) {
        const std::string out = FreshDir("out");
        RunOrFail(state, "'" PELKOCONV_PROGRAM "' " + options + " --out-dir '" + out + "'" + photos);
    }
}

void Mogrify(benchmark::State& state, const std::string& options, const char* environment) {
    const std::string& photos = PhotoList();
    for (auto _ : state) {
        const std::string out = FreshDir("out");
        RunOrFail(state, environment + std::string("mogrify -path '") + out + "' " + options + photos);
    }
}

void BM_PelkoconvPng_Jobs1(benchmark::State& s) { Pelkoconv(s, "--to png --level 3 --filter none --jobs 1"); }
void BM_PelkoconvPng_AllCores(benchmark::State& s) { Pelkoconv(s, "--to png --level 3 --filter none"); }
void BM_MogrifyPng(benchmark::State& s, const char* environment) { Mogrify(s, "-format png -quality 90", environment); }
void BM_PelkoconvJpg_Jobs1(benchmark::State& s) { Pelkoconv(s, "--to jpg --jobs 1"); }
void BM_PelkoconvJpg_AllCores(benchmark::State& s) { Pelkoconv(s, "--to jpg"); }
void BM_MogrifyJpg(benchmark::State& s, const char* environment) {
    Mogrify(s, "-format jpg -quality 100 -interlace Plane", environment);
}

BENCHMARK(BM_PelkoconvPng_Jobs1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PelkoconvPng_AllCores)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PelkoconvJpg_Jobs1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PelkoconvJpg_AllCores)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// ---- pelkoconv's default PNG against convert's default ---------------------
// One file at a time, BMP in: a 12-megapixel photo (the landscape test photo
// scaled up with a little noise, ImageMagick with a fixed seed) and a
// 1920 x 1080 screen. ImageMagick is called by its own path, not through
// any wrapper that may stand first on the PATH.

constexpr const char* kConvert = "/usr/bin/convert";

struct Input {
    const char* name;
    const std::string& (*path)();
};

const std::string& PhotoBmp() {
    static const std::string path = [] {
        const std::string p = BenchDir() + "/photo.bmp";
        if (RunShell(std::string(kConvert) +
                     " '" PELKO_TESTDATA "/jpeg/Landscape_0.jpg' -resize '4000x3000!' -seed 1 " +
                     "-attenuate 0.4 +noise Gaussian -type TrueColor 'BMP3:" + p + "'") != 0)
            std::exit(1);
        return p;
    }();
    return path;
}

const std::string& ScreenBmp() {
    static const std::string path = [] {
        const std::string p = BenchDir() + "/screen.bmp";
        MakeScreenshotLikeBitmap()->SaveToFile(p);
        return p;
    }();
    return path;
}

const Input kInputs[] = {{"photo", PhotoBmp}, {"screen", ScreenBmp}};

// pelkoconv with options, or convert, writing the input's PNG to a fresh
// folder; the command line and the file it writes.
std::pair<std::string, std::string> PelkoconvPngCommand(const Input& input, const std::string& options) {
    const std::string out = FreshDir("png");
    return {"'" PELKOCONV_PROGRAM "' --to png " + options + " --out-dir '" + out + "' '" + input.path() + "'",
            out + "/" + input.name + ".png"};
}

std::pair<std::string, std::string> ConvertPngCommand(const Input& input, const char* environment) {
    const std::string out = FreshDir("png") + "/" + input.name + ".png";
    return {environment + std::string(kConvert) + " '" + input.path() + "' '" + out + "'", out};
}

void TimePng(benchmark::State& state, const std::function<std::pair<std::string, std::string>()>& command) {
    std::string written;
    for (auto _ : state) {
        state.PauseTiming();
        const auto [line, file] = command();
        state.ResumeTiming();
        RunOrFail(state, line);
        written = file;
    }
    std::error_code ignored;
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(written, ignored));
}

void BM_PelkoconvPngDefault(benchmark::State& state, const Input& input) {
    TimePng(state, [&] { return PelkoconvPngCommand(input, ""); });
}

// What pelkoconv made before its PNG defaults were measured.
void BM_PelkoconvPngFormerDefault(benchmark::State& state, const Input& input) {
    TimePng(state, [&] { return PelkoconvPngCommand(input, "--level 3 --filter none"); });
}

void BM_ConvertPngDefault(benchmark::State& state, const Input& input, const char* environment) {
    TimePng(state, [&] { return ConvertPngCommand(input, environment); });
}

std::uintmax_t SizeOfOutput(const std::pair<std::string, std::string>& command) {
    if (RunShell(command.first) != 0) std::exit(1);
    return std::filesystem::file_size(command.second);
}

// Sizes of one run each: ours by the default and by every setting, convert's.
// With --png-settings, each setting is timed once too: what the default was
// chosen by.
void PrintPngSizes(bool everySetting) {
    std::printf("%-64s %12s %12s %8s %8s\n", "PNG size (pelkoconv / convert default)", "ours", "convert", "ratio",
                everySetting ? "seconds" : "");
    for (const Input& input : kInputs) {
        const std::uintmax_t convert = SizeOfOutput(ConvertPngCommand(input, ""));
        std::vector<std::string> settings = {""};
        if (everySetting)
            for (const char* level : {"1", "2", "3"})
                for (const char* filter : {"none", "sub", "up", "average", "paeth", "adaptive", "entropy"})
                    for (const char* strategy : {"default", "filtered", "huffman", "rle", "auto"})
                        settings.push_back(std::string("--level ") + level + " --filter " + filter + " --strategy " +
                                           strategy);
        for (const std::string& options : settings) {
            const auto start = std::chrono::steady_clock::now();
            const std::uintmax_t ours = SizeOfOutput(PelkoconvPngCommand(input, options));
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const std::string label = std::string(input.name) + " " + (options.empty() ? "(default)" : options);
            // Sizes are exact: four places show where a file is a hair smaller.
            std::printf("%-64s %12ju %12ju %8.4f", label.c_str(), ours, convert, double(ours) / double(convert));
            if (everySetting) std::printf(" %8.3f", seconds);
            std::printf("\n");
        }
    }
    std::printf("\n");
}

const bool registered = [] {
    for (const PeerVariant& v : kPeerVariants) {
        using Run = void (*)(benchmark::State&, const char*);
        for (const auto& [name, run] : {std::pair<const char*, Run>{"BM_MogrifyPng", BM_MogrifyPng},
                                        std::pair<const char*, Run>{"BM_MogrifyJpg", BM_MogrifyJpg}})
            benchmark::RegisterBenchmark((name + std::string(v.suffix)).c_str(), run, v.environment)
                ->Unit(benchmark::kSecond)
                ->Iterations(1)
                ->UseRealTime();
    }
    AddPeerRatios("PNG, --jobs 1 / mogrify (goal <= 1)", "BM_PelkoconvPng_Jobs1", "BM_MogrifyPng");
    AddPeerRatios("PNG, all cores / mogrify (goal <= 0.56)", "BM_PelkoconvPng_AllCores", "BM_MogrifyPng");
    AddPeerRatios("JPEG, --jobs 1 / mogrify (goal <= 1)", "BM_PelkoconvJpg_Jobs1", "BM_MogrifyJpg");
    AddPeerRatios("JPEG, all cores / mogrify (goal <= 0.56)", "BM_PelkoconvJpg_AllCores", "BM_MogrifyJpg");
    for (const Input& input : kInputs) {
        const std::string name = input.name;
        auto configure = [](benchmark::internal::Benchmark* b) {
            b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();
        };
        configure(
            benchmark::RegisterBenchmark(("BM_PelkoconvPngDefault/" + name).c_str(), BM_PelkoconvPngDefault, input));
        configure(benchmark::RegisterBenchmark(("BM_PelkoconvPngFormerDefault/" + name).c_str(),
                                               BM_PelkoconvPngFormerDefault, input));
        for (const PeerVariant& v : kPeerVariants)
            configure(benchmark::RegisterBenchmark(("BM_ConvertPngDefault/" + name + v.suffix).c_str(),
                                                   BM_ConvertPngDefault, input, v.environment));
        AddPeerRatios("PNG default, " + name + " / convert default (goal <= 0.5)", "BM_PelkoconvPngDefault/" + name,
                      "BM_ConvertPngDefault/" + name);
        AddPeerRatios("PNG former default, " + name + " / convert default", "BM_PelkoconvPngFormerDefault/" + name,
                      "BM_ConvertPngDefault/" + name);
    }
    return true;
}();

}  // namespace

int main(int argc, char** argv) {
    const bool everySetting = argc > 1 && std::strcmp(argv[1], "--png-settings") == 0;
    PrintPngSizes(everySetting);
    if (everySetting) return 0;
    return RunBenchmarksWithRatios(argc, argv);
}
