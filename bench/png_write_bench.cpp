// PNG writing against libpng on the same bitmap rows (blue-green-red, as the
// bitmap stores them), with the same zlib level, filter choice and IDAT size:
// a 12-megapixel photo-like image and a 1920x1080 text screenshot.
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "bitmap.h"
#include "png_image.h"
#include "reference_png.h"

namespace {

const TBitmap& Photo() {
    static const std::unique_ptr<TBitmap> photo = MakePhotoLikeBitmap(4000, 3000);
    return *photo;
}

const TBitmap& Screenshot() {
    static const std::unique_ptr<TBitmap> screen = MakeScreenshotLikeBitmap();
    return *screen;
}

std::vector<uint8_t> WriteOurs(const TBitmap& image, uint8_t compressionLevel, uint8_t filterType) {
    TPngImage png;
    png.ExternalBitmap = const_cast<TBitmap*>(&image);  // saving only reads it
    png.CompressionLevel = compressionLevel;
    png.FilterType = filterType;
    TMemoryStream out;
    png.SaveToStream(out);
    return out.TakeBytes();
}

struct Case {
    const char* name;
    const TBitmap& (*image)();
    uint8_t compressionLevel, filterType;  // ours
    int zlibLevel, libpngFilters;          // the same for libpng
};

const Case kCases[] = {
    {"PhotoNoneDefault", Photo, 1, 1, 6, PNG_FILTER_NONE},
    {"PhotoNoneFastest", Photo, 2, 1, 1, PNG_FILTER_NONE},
    {"PhotoAdaptive", Photo, 1, 0, 6, 0},
    {"ScreenNoneDefault", Screenshot, 1, 1, 6, PNG_FILTER_NONE},
    {"ScreenNoneFastest", Screenshot, 2, 1, 1, PNG_FILTER_NONE},
    {"ScreenAdaptive", Screenshot, 1, 0, 6, 0},
};

void BM_Ours(benchmark::State& state, const Case& c) {
    const TBitmap& image = c.image();
    size_t size = 0;
    for (auto _ : state)
        size = WriteOurs(image, c.compressionLevel, c.filterType).size();
    state.counters["bytes"] = static_cast<double>(size);
}

void BM_Libpng(benchmark::State& state, const Case& c) {
    const TBitmap& image = c.image();
    size_t size = 0;
    for (auto _ : state)
        size = EncodePngWithLibpng(image, {.zlibLevel = c.zlibLevel, .filters = c.libpngFilters}).size();
    state.counters["bytes"] = static_cast<double>(size);
}

// The filtered rows our writer compressed, taken back out of its file.
std::vector<uint8_t> FilteredRowsOf(const std::vector<uint8_t>& png) {
    std::vector<uint8_t> compressed;
    auto u32 = [&](size_t at) {
        return uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 | uint32_t{png[at + 2]} << 8 | png[at + 3];
    };
    for (size_t at = 8; at + 12 <= png.size(); at += 12 + u32(at))
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0)
            compressed.insert(compressed.end(), png.begin() + at + 8, png.begin() + at + 8 + u32(at));
    std::vector<uint8_t> rows(size_t{u32(16)} * u32(20) * 3 + u32(20) + 1);  // 8-bit RGB, one type byte a row
    uLongf length = rows.size();
    if (uncompress(rows.data(), &length, compressed.data(), compressed.size()) != Z_OK) std::abort();
    rows.resize(length);
    return rows;
}

// zlib alone at the writer's level on exactly the bytes that the adaptive
// filter chose: what the filter choice costs on top of compression.
void BM_ZlibAlone(benchmark::State& state, const Case& c) {
    const std::vector<uint8_t> rows = FilteredRowsOf(WriteOurs(c.image(), c.compressionLevel, c.filterType));
    std::vector<uint8_t> out(compressBound(rows.size()));
    uLongf size = 0;
    for (auto _ : state) {
        size = out.size();
        if (compress2(out.data(), &size, rows.data(), rows.size(), c.zlibLevel) != Z_OK) std::abort();
    }
    state.counters["bytes"] = static_cast<double>(size);
}

const bool registered = [] {
    for (const Case& c : kCases) {
        if (c.filterType != 0) continue;
        const std::string ours = std::string("BM_Ours_") + c.name, zlib = std::string("BM_ZlibAlone_") + c.name;
        benchmark::RegisterBenchmark(zlib.c_str(), BM_ZlibAlone, c)->Unit(benchmark::kMillisecond);
        AddRatio(std::string(c.name) + " / zlib alone on its rows (goal <= 1.3)", ours, zlib);
    }
    for (const Case& c : kCases) {
        const std::string ours = std::string("BM_Ours_") + c.name, peer = std::string("BM_Libpng_") + c.name;
        benchmark::RegisterBenchmark(ours.c_str(), BM_Ours, c)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(peer.c_str(), BM_Libpng, c)->Unit(benchmark::kMillisecond);
        const bool adaptive = c.filterType == 0;
        const bool goal = adaptive || c.compressionLevel == 1;
        AddRatio(std::string(c.name) + (goal ? (adaptive ? " (goal <= 1.3)" : " (goal <= 1.05)") : ""), ours, peer);
    }
    return true;
}();

}  // namespace

int main(int argc, char** argv) {
    // Sizes first: they don't depend on timing.
    std::printf("%-48s %12s %12s %8s\n", "size (ours / libpng, bytes)", "ours", "libpng", "ratio");
    for (const Case& c : kCases) {
        const size_t ours = WriteOurs(c.image(), c.compressionLevel, c.filterType).size();
        const size_t peer =
            EncodePngWithLibpng(c.image(), {.zlibLevel = c.zlibLevel, .filters = c.libpngFilters}).size();
        const bool adaptive = c.filterType == 0;
        const std::string label = std::string(c.name) + (adaptive ? " (goal <= 1.03)" : " (goal within 1 %)");
        std::printf("%-48s %12zu %12zu %8.4f\n", label.c_str(), ours, peer, double(ours) / double(peer));
    }
    std::printf("\n");
    // Ours and libpng take turns, a few times each: on a shared machine a
    // fixed order favours whichever runs in the quieter moment. Flags given
    // on the command line come later and win.
    std::vector<char*> args = {argv[0]};
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char repetitions[] = "--benchmark_repetitions=3";
    args.push_back(interleave);
    args.push_back(repetitions);
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    return RunBenchmarksWithRatios(count, args.data());
}
