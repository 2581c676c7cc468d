// pelkoconv on a folder of 40 photos (12 megapixels, JPEG) against
// ImageMagick's mogrify with the same settings, one run each:
//   PNG: zlib level 9, no filter (pelkoconv --to png --level 3 --filter none;
//   mogrify -quality 90)
//   JPEG: quality 100, progressive (pelkoconv --to jpg; mogrify -interlace Plane)
// mogrify takes the level from -quality but filters adaptively whatever it is
// told, so its files are smaller and slower to make; the ratio says so.
// PELKO_BENCH_PHOTOS sets another number of photos.
// Then pelkoconv's default PNG against convert's on a photo, two screens, a
// chart and a scan, and pelkoconv --to bmp of a photo PNG against a floor
// program (see below for each). --png-settings prints the size and time of
// every PNG setting; --deflate-levels what each libdeflate level would make.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "bitmap.h"
#include "jpeg_image.h"
#include "png_image.h"
#include "test_support.h"
#include "whole_deflate.h"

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
// One file at a time, BMP in, each made once with ImageMagick (fixed seeds)
// from the test data:
//   photo   the landscape test photo scaled to 12 megapixels, a little noise
//   screen  a 1920 x 1080 desktop: title bar, side panel, a real text screenshot
//   text    that text screenshot alone, as a browser drew it (greys)
//   chart   a 3840 x 2160 diagram in 255 colours, as charting programs save them
//   scan    the text page grey at 2.5 times its size with a scanner's noise
// pelkoconv runs as it ships (a file takes one thread), convert too (its
// OpenMP threads on all cores). ImageMagick is called by its own path, not
// through any wrapper that may stand first on the PATH.

constexpr const char* kConvert = "/usr/bin/convert";

struct Input {
    const char* name;
    const std::string& (*path)();
    bool formerDefault;  // also timed with the settings pelkoconv had before it measured its own
};

// A BMP of the test data file made by convert with the options, once.
const std::string& ConvertedBmp(const std::string& name, const std::string& source, const std::string& options) {
    static std::map<std::string, std::string> made;
    const auto found = made.find(name);
    if (found != made.end()) return found->second;
    const std::string path = BenchDir() + "/" + name + ".bmp";
    if (RunShell(std::string(kConvert) + " '" PELKO_TESTDATA "/" + source + "' " + options +
                 " -type TrueColor 'BMP3:" + path + "'") != 0)
        std::exit(1);
    return made.emplace(name, path).first->second;
}

const std::string& PhotoBmp() {
    return ConvertedBmp("photo", "jpeg/Landscape_0.jpg", "-resize '4000x3000!' -seed 1 -attenuate 0.4 +noise Gaussian");
}

const std::string& ScreenBmp() {
    static const std::string path = [] {
        const std::string p = BenchDir() + "/screen.bmp";
        MakeScreenshotLikeBitmap()->SaveToFile(p);
        return p;
    }();
    return path;
}

const std::string& TextBmp() {
    return ConvertedBmp("text", "real/lorem_ipsum_screenshot.png", "-background white -flatten");
}

const std::string& ChartBmp() {
    return ConvertedBmp("chart", "real/exoplanet_phase_curve_diagram.png", "+dither -colors 255");
}

const std::string& ScanBmp() {
    return ConvertedBmp("scan", "real/lorem_ipsum_screenshot.png",
                        "-background white -flatten -colorspace Gray -resize 250% -seed 2 -attenuate 0.5 "
                        "+noise Gaussian");
}

const Input kInputs[] = {{"photo", PhotoBmp, true},
                         {"screen", ScreenBmp, true},
                         {"text", TextBmp, false},
                         {"chart", ChartBmp, false},
                         {"scan", ScanBmp, false}};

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

// Times a process from start to end, and counts the processor time it took,
// the most memory it held and the size of the file it wrote. pelkoconv's
// time includes making its file durable (fsync) before it takes the
// output's name, which convert does not do.
void TimeProcess(benchmark::State& state, const std::function<std::pair<std::string, std::string>()>& command) {
    std::string written;
    double peak = 0, cpu = 0;
    for (auto _ : state) {
        const auto [line, file] = command();
        const TProcessRun run = RunMeasured(line);
        if (run.status != 0) state.SkipWithError(("failed: " + line).c_str());
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peakMiB);
        cpu = run.cpuSeconds;
        written = file;
    }
    std::error_code ignored;
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(written, ignored));
    state.counters["cpu_ms"] = cpu * 1000;
    state.counters["peak_MiB"] = peak;
}

void BM_PelkoconvPngDefault(benchmark::State& state, const Input& input) {
    TimeProcess(state, [&] { return PelkoconvPngCommand(input, ""); });
}

// What pelkoconv made before its PNG defaults were measured.
void BM_PelkoconvPngFormerDefault(benchmark::State& state, const Input& input) {
    TimeProcess(state, [&] { return PelkoconvPngCommand(input, "--level 3 --filter none"); });
}

void BM_ConvertPngDefault(benchmark::State& state, const Input& input, const char* environment) {
    TimeProcess(state, [&] { return ConvertPngCommand(input, environment); });
}

std::uintmax_t SizeOfOutput(const std::pair<std::string, std::string>& command) {
    if (RunShell(command.first) != 0) std::exit(1);
    return std::filesystem::file_size(command.second);
}

// What optipng makes of the input at -o2 (eight trials of its filters,
// levels and strategies), beside the two: how much smaller a file can be.
std::uintmax_t OptipngSize(const Input& input) {
    const std::string out = FreshDir("optipng") + "/" + input.name + ".png";
    if (RunShell("optipng -quiet -o2 -out '" + out + "' '" + input.path() + "'") != 0) std::exit(1);
    return std::filesystem::file_size(out);
}

// Sizes of one run each: ours by the default and by every setting, convert's,
// optipng's. With --png-settings, each setting is timed once too: what the
// default was chosen by.
void PrintPngSizes(bool everySetting) {
    std::printf("%-64s %10s %10s %7s %10s %7s %8s\n", "PNG size (pelkoconv / convert default)", "ours", "convert",
                "ratio", "optipng", "ratio", everySetting ? "seconds" : "");
    for (const Input& input : kInputs) {
        const std::uintmax_t convert = SizeOfOutput(ConvertPngCommand(input, ""));
        const std::uintmax_t optipng = OptipngSize(input);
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
            std::printf("%-64s %10ju %10ju %7.4f %10ju %7.4f", label.c_str(), ours, convert,
                        double(ours) / double(convert), optipng, double(ours) / double(optipng));
            if (everySetting) std::printf(" %8.3f", seconds);
            std::printf("\n");
        }
    }
    std::printf("\n");
}

// ---- Choosing libdeflate's level --------------------------------------------
// With --deflate-levels: the rows pelkoconv's default filters for each input
// (taken back out of its file), compressed whole by libdeflate at each level
// and by zlib's Huffman codes alone, each the fastest of three runs: the
// seconds, and the file it would make as a share of convert's.

struct TFileParts {
    std::vector<uint8_t> rows;  // the filtered rows, inflated
    size_t otherBytes = 0;      // the file without its IDAT chunks
};

TFileParts PartsOf(const std::vector<uint8_t>& png) {
    auto u32 = [&](size_t at) {
        return uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 | uint32_t{png[at + 2]} << 8 | png[at + 3];
    };
    std::vector<uint8_t> compressed;
    TFileParts parts{{}, 8};
    for (size_t at = 8; at + 12 <= png.size(); at += 12 + u32(at)) {
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0)
            compressed.insert(compressed.end(), png.begin() + at + 8, png.begin() + at + 8 + u32(at));
        else
            parts.otherBytes += 12 + u32(at);
    }
    z_stream z{};
    inflateInit(&z);
    z.next_in = compressed.data();
    z.avail_in = static_cast<uInt>(compressed.size());
    uint8_t buffer[65536];
    int result = Z_OK;
    while (result == Z_OK) {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        result = inflate(&z, Z_NO_FLUSH);
        parts.rows.insert(parts.rows.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    }
    inflateEnd(&z);
    if (result != Z_STREAM_END) std::exit(1);
    return parts;
}

// The size of a file whose image data is a stream of that many bytes, in
// IDAT chunks of 32 KiB as the writer makes them.
size_t FileSizeWith(const TFileParts& parts, size_t stream) {
    return parts.otherBytes + stream + 12 * ((stream + kDefaultIDATSize - 1) / kDefaultIDATSize);
}

size_t HuffmanOnlySize(const std::vector<uint8_t>& rows) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, MAX_WBITS, 9, Z_HUFFMAN_ONLY);
    std::vector<uint8_t> out(deflateBound(&z, rows.size()));
    z.next_in = const_cast<Bytef*>(rows.data());
    z.avail_in = static_cast<uInt>(rows.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::exit(1);
    const size_t size = z.total_out;
    deflateEnd(&z);
    return size;
}

void PrintDeflateLevels() {
    std::printf("%-28s %10s %8s %8s\n", "whole-image compression", "file", "/convert", "seconds");
    for (const Input& input : kInputs) {
        const std::uintmax_t convert = SizeOfOutput(ConvertPngCommand(input, ""));
        const auto [line, file] = PelkoconvPngCommand(input, "");
        if (RunShell(line) != 0) std::exit(1);
        const TFileParts parts = PartsOf(ReadBytes(file));
        auto print = [&](const std::string& label, const std::function<size_t()>& compress) {
            double best = 1e9;
            size_t size = 0;
            for (int run = 0; run < 3; ++run) {
                const auto start = std::chrono::steady_clock::now();
                size = compress();
                best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            }
            const size_t total = FileSizeWith(parts, size);
            std::printf("%-28s %10zu %8.4f %8.3f\n", (std::string(input.name) + " " + label).c_str(), total,
                        double(total) / double(convert), best);
        };
        for (int level = kWholeDeflateFastest; level <= kWholeDeflateSmallest; ++level)
            print("libdeflate " + std::to_string(level),
                  [&] { return DeflateWhole(parts.rows.data(), parts.rows.size(), level).size(); });
        print("zlib Huffman only", [&] { return HuffmanOnlySize(parts.rows); });
    }
}

// ---- pelkoconv --to bmp of a 12-megapixel photo PNG against its floor ------
// The photo as convert writes it by default, read by pelkoconv into a BMP,
// against inflate_floor: zlib's inflate of the same image data alone, then
// as many bytes written as pelkoconv's BMP holds.

const std::string& PhotoPng() {
    static const std::string path = [] {
        const std::string p = BenchDir() + "/photo-png/photo.png";
        std::filesystem::create_directories(BenchDir() + "/photo-png");
        if (RunShell(std::string(kConvert) + " '" + PhotoBmp() + "' '" + p + "'") != 0) std::exit(1);
        return p;
    }();
    return path;
}

std::pair<std::string, std::string> PelkoconvBmpCommand() {
    const std::string out = FreshDir("bmp");
    return {"'" PELKOCONV_PROGRAM "' --to bmp --out-dir '" + out + "' '" + PhotoPng() + "'", out + "/photo.bmp"};
}

// The size of pelkoconv's BMP of the photo, which the floor writes as many bytes as.
std::uintmax_t PhotoBmpBytes() {
    static const std::uintmax_t bytes = SizeOfOutput(PelkoconvBmpCommand());
    return bytes;
}

void BM_PelkoconvPngToBmp(benchmark::State& state) { TimeProcess(state, PelkoconvBmpCommand); }

void BM_InflateFloor(benchmark::State& state, const char* environment) {
    TimeProcess(state, [environment] {
        const std::string out = FreshDir("bmp") + "/photo.bmp";
        return std::pair(environment + std::string("'" INFLATE_FLOOR_PROGRAM "' '") + PhotoPng() + "' '" + out + "' " +
                             std::to_string(PhotoBmpBytes()),
                         out);
    });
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
    auto repeated = [](benchmark::internal::Benchmark* b) {
        b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseManualTime();
    };
    for (const Input& input : kInputs) {
        const std::string name = input.name;
        repeated(
            benchmark::RegisterBenchmark(("BM_PelkoconvPngDefault/" + name).c_str(), BM_PelkoconvPngDefault, input));
        if (input.formerDefault) {
            repeated(benchmark::RegisterBenchmark(("BM_PelkoconvPngFormerDefault/" + name).c_str(),
                                                  BM_PelkoconvPngFormerDefault, input));
            AddPeerRatios("PNG former default, " + name + " / convert default", "BM_PelkoconvPngFormerDefault/" + name,
                          "BM_ConvertPngDefault/" + name);
        }
        for (const PeerVariant& v : kPeerVariants)
            repeated(benchmark::RegisterBenchmark(("BM_ConvertPngDefault/" + name + v.suffix).c_str(),
                                                  BM_ConvertPngDefault, input, v.environment));
        AddPeerRatios("PNG default, " + name + " / convert default (goal <= 0.3)", "BM_PelkoconvPngDefault/" + name,
                      "BM_ConvertPngDefault/" + name);
    }
    repeated(benchmark::RegisterBenchmark("BM_PelkoconvPngToBmp/photo", BM_PelkoconvPngToBmp));
    for (const PeerVariant& v : kPeerVariants)
        repeated(benchmark::RegisterBenchmark(("BM_InflateFloor/photo" + std::string(v.suffix)).c_str(),
                                              BM_InflateFloor, v.environment));
    AddPeerRatios("--to bmp, 12 MP photo PNG / zlib inflate floor (goal < 1)", "BM_PelkoconvPngToBmp/photo",
                  "BM_InflateFloor/photo");
    return true;
}();

}  // namespace

int main(int argc, char** argv) {
    const bool everySetting = argc > 1 && std::strcmp(argv[1], "--png-settings") == 0;
    if (argc > 1 && std::strcmp(argv[1], "--deflate-levels") == 0) {
        PrintDeflateLevels();
        return 0;
    }
    PrintPngSizes(everySetting);
    if (everySetting) return 0;
    return RunBenchmarksWithRatios(argc, argv);
}
