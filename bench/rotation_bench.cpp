// Quarter and half turns of 12-megapixel images (4000 x 3000) at 1, 4, 8,
// 24 and 32 bits, against a plain memcpy of the same bytes into memory
// already in use, and against a copy into a new image (allocation and the
// first touch of its pages included), which every turn also makes.
#include <cstring>
#include <random>

#include "bench_support.h"
#include "bitmap.h"
#include "rotation.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

// An image of the format whose bytes are random: a turn does not look at
// what it moves.
const TBitmap& Image(TPixelFormat format) {
    static std::unique_ptr<TBitmap> images[pfCustom];
    std::unique_ptr<TBitmap>& image = images[format];
    if (!image) {
        TPixelStore store(FormatLayout(format, kWidth, kHeight));
        std::mt19937 random(5);
        const size_t used = static_cast<size_t>(kWidth) * store.BitCount() / 8;
        for (int y = 0; y < kHeight; ++y)
            for (size_t i = 0; i < used; ++i)
                store.Row(y)[i] = static_cast<uint8_t>(random());
        image = std::make_unique<TBitmap>();
        image->ReplaceStore(std::move(store));
    }
    return *image;
}

void RunMemcpy(benchmark::State& state, TPixelFormat format) { RunMemcpyOfPixels(state, Image(format)); }

void RunNewCopy(benchmark::State& state, TPixelFormat format) {
    const TPixelStore& store = Image(format).Store();
    for (auto _ : state) {
        TPixelStore copy(store);
        benchmark::DoNotOptimize(copy.Data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * store.ByteSize()));
}

// Each turn makes the image's new store and lets the old one go, as the
// window's command does.
void RunTurn(benchmark::State& state, TPixelFormat format, void (*turn)(TBitmap&)) {
    TBitmap image;
    image.Assign(&Image(format));
    turn(image);  // the image's own store from here on
    for (auto _ : state) {
        turn(image);
        benchmark::DoNotOptimize(image.ConstScanLine(0));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.Store().ByteSize()));
}

const bool registered = [] {
    const struct {
        const char* bits;
        TPixelFormat format;
    } kinds[] = {{"24", pf24bit}, {"32", pf32bit}, {"8", pf8bit}, {"4", pf4bit}, {"1", pf1bit}};
    for (const auto& kind : kinds) {
        const std::string bits = kind.bits, memcpy = "BM_Memcpy" + bits, newCopy = "BM_NewCopy" + bits;
        const std::string right = "BM_RotateRight" + bits, left = "BM_RotateLeft" + bits, half = "BM_Rotate180_" + bits;
        for (benchmark::internal::Benchmark* b :
             {benchmark::RegisterBenchmark(memcpy.c_str(), RunMemcpy, kind.format),
              benchmark::RegisterBenchmark(newCopy.c_str(), RunNewCopy, kind.format),
              benchmark::RegisterBenchmark(right.c_str(), RunTurn, kind.format, RotateRight90),
              benchmark::RegisterBenchmark(left.c_str(), RunTurn, kind.format, RotateLeft90),
              benchmark::RegisterBenchmark(half.c_str(), RunTurn, kind.format, Rotate180)})
            b->Unit(benchmark::kMillisecond)->UseRealTime();
        const std::string goal = kind.format == pf24bit ? " (goal <= 2)" : "";
        AddRatio(bits + "-bit: rotate right 90 / memcpy" + goal, right, memcpy);
        AddRatio(bits + "-bit: rotate left 90 / memcpy" + goal, left, memcpy);
        AddRatio(bits + "-bit: rotate 180 / memcpy", half, memcpy);
        AddRatio(bits + "-bit: rotate right 90 / copy into a new image", right, newCopy);
    }
    return true;
}();

}  // namespace

PELKO_BENCHMARK_MAIN()
