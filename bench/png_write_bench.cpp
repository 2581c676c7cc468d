// PNG writing against libpng on the same bitmap rows (blue-green-red, as the
// bitmap stores them), with the same zlib level, filter choice and IDAT size:
// a 12-megapixel photo-like image and a 1920x1080 text screenshot.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "MOKPNG.h"
#include "bench_support.h"
#include "bitmap.h"
#include "reference_png.h"
#include "test_support.h"

namespace {

const TBitmap& Photo() {
    static const std::unique_ptr<TBitmap> photo = MakePhotoLikeBitmap(4000, 3000);
    return *photo;
}

// A window-like screen: a flat title bar, a side panel and four copies of a
// real text screenshot.
const TBitmap& Screenshot() {
    static const std::unique_ptr<TBitmap> screen = [] {
        const ReferenceImage text = DecodePngReferenceFile(TestData("real/lorem_ipsum_screenshot.png"));
        auto bitmap = std::make_unique<TBitmap>();
        bitmap->SetPixelFormat(pf24bit);
        bitmap->SetSize(1920, 1080);
        for (int y = 0; y < 1080; ++y) {
            uint8_t* row = bitmap->ScanLine(y);
            for (int x = 0; x < 1920; ++x) {
                uint8_t* p = row + 3 * x;
                if (y < 32) {
                    p[0] = 0x70, p[1] = 0x50, p[2] = 0x30;
                } else if (x < 40) {
                    p[0] = p[1] = p[2] = 0xE8;
                } else {
                    const int tx = (x - 40) % 940, ty = (y - 32) % 540;
                    if (tx < text.width && ty < text.height) {
                        p[0] = text.B(tx, ty), p[1] = text.G(tx, ty), p[2] = text.R(tx, ty);
                    } else {
                        p[0] = p[1] = p[2] = 0xFF;
                    }
                }
            }
        }
        return bitmap;
    }();
    return *screen;
}

std::vector<uint8_t> WriteOurs(const TBitmap& image, uint8_t compressionLevel, uint8_t filterType) {
    VIVEZEZ png;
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

const bool registered = [] {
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
        const size_t peer = EncodePngWithLibpng(c.image(), {.zlibLevel = c.zlibLevel, .filters = c.libpngFilters}).size();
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
