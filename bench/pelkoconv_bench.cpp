// pelkoconv on a folder of 40 photos (12 megapixels, JPEG) against
// ImageMagick's mogrify with the same settings, one run each:
//   PNG: zlib level 9, no filter (pelkoconv --to png; mogrify -quality 90)
//   JPEG: quality 100, progressive (pelkoconv --to jpg; mogrify -interlace Plane)
// mogrify takes the level from -quality but filters adaptively whatever it is
// told, so its files are smaller and slower to make; the ratio says so.
// PELKO_BENCH_PHOTOS sets another number of photos.
#include <filesystem>
#include <string>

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

void Mogrify(benchmark::State& state, const std::string& options) {
    const std::string& photos = PhotoList();
    for (auto _ : state) {
        const std::string out = FreshDir("out");
        RunOrFail(state, "mogrify -path '" + out + "' " + options + photos);
    }
}

void BM_PelkoconvPng_Jobs1(benchmark::State& s) { Pelkoconv(s, "--to png --jobs 1"); }
void BM_PelkoconvPng_AllCores(benchmark::State& s) { Pelkoconv(s, "--to png"); }
void BM_MogrifyPng(benchmark::State& s) { Mogrify(s, "-format png -quality 90"); }
void BM_PelkoconvJpg_Jobs1(benchmark::State& s) { Pelkoconv(s, "--to jpg --jobs 1"); }
void BM_PelkoconvJpg_AllCores(benchmark::State& s) { Pelkoconv(s, "--to jpg"); }
void BM_MogrifyJpg(benchmark::State& s) { Mogrify(s, "-format jpg -quality 100 -interlace Plane"); }

BENCHMARK(BM_PelkoconvPng_Jobs1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PelkoconvPng_AllCores)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_MogrifyPng)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PelkoconvJpg_Jobs1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PelkoconvJpg_AllCores)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_MogrifyJpg)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

const bool registered = [] {
    AddRatio("PNG, --jobs 1 / mogrify (goal <= 1)", "BM_PelkoconvPng_Jobs1", "BM_MogrifyPng");
    AddRatio("PNG, all cores / mogrify (goal <= 0.56)", "BM_PelkoconvPng_AllCores", "BM_MogrifyPng");
    AddRatio("JPEG, --jobs 1 / mogrify (goal <= 1)", "BM_PelkoconvJpg_Jobs1", "BM_MogrifyJpg");
    AddRatio("JPEG, all cores / mogrify (goal <= 0.56)", "BM_PelkoconvJpg_AllCores", "BM_MogrifyJpg");
    return true;
}();

}  // namespace

PELKO_BENCHMARK_MAIN()
