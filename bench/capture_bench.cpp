// One desktop capture of a 1920x1080 screen against ImageMagick's
// `import -window root` of the same screen, on a private Xvfb showing a
// full-screen pattern window: ours into memory against import to raw RGB,
// and ours saved as BMP against import saving BMP.
#include <string>

#include "bench_support.h"
#include "bitmap.h"
#include "win_shot.h"
#include "x11_backend.h"
#include "x_session.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

TXSession& Session() {
    static const std::unique_ptr<TXSession> session = [] {
        auto s = std::make_unique<TXSession>(kWidth, kHeight, 24, false);
        // Without a window manager the window sits at 0,0 and covers the screen.
        s->Start({PATTERN_WINDOW, "bench", std::to_string(kWidth), std::to_string(kHeight), "3"});
        s->Run({"timeout", "30", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^bench$"});
        return s;
    }();
    return *session;
}

TWinShot& Desktop() {
    static TWinShot shot(std::make_unique<TX11Backend>(Session().Display()));
    return shot;
}

void BM_CaptureDesktop(benchmark::State& state) {
    TWinShot& shot = Desktop();
    for (auto _ : state) {
        std::unique_ptr<TBitmap> bitmap = CapturedBitmap(shot.Capture({.target = TCaptureTarget::Desktop}));
        if (bitmap->Width() != kWidth) state.SkipWithError("wrong capture size");
        benchmark::DoNotOptimize(bitmap->ConstScanLine(0));
    }
}

void BM_CaptureDesktopSaveBmp(benchmark::State& state) {
    TWinShot& shot = Desktop();
    for (auto _ : state)
        CapturedBitmap(shot.Capture({.target = TCaptureTarget::Desktop}))->SaveToFile(BenchDir() + "/ours.bmp");
}

void Import(benchmark::State& state, const std::string& target) {
    Session();
    const std::string command = "import -window root " + target;
    for (auto _ : state)
        if (RunShell(command) != 0) state.SkipWithError("import failed");
}

void BM_ImportRootRaw(benchmark::State& state) { Import(state, "-depth 8 rgb:" + BenchDir() + "/import.rgb"); }
void BM_ImportRootBmp(benchmark::State& state) { Import(state, BenchDir() + "/import.bmp"); }

BENCHMARK(BM_CaptureDesktop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImportRootRaw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CaptureDesktopSaveBmp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImportRootBmp)->Unit(benchmark::kMillisecond)->UseRealTime();

// Whole processes, as a shortcut runs them: pelko --capture desktop writing
// its PNG against import writing its PNG.
void BM_PelkoCaptureDesktopPng(benchmark::State& state) {
    Session();
    const std::string command = std::string(PELKO_PROGRAM) + " --capture desktop -o " + BenchDir() + "/pelko.png";
    for (auto _ : state)
        if (RunShell(command) != 0) state.SkipWithError("pelko failed");
}
void BM_ImportRootPng(benchmark::State& state) { Import(state, BenchDir() + "/import.png"); }
BENCHMARK(BM_PelkoCaptureDesktopPng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImportRootPng)->Unit(benchmark::kMillisecond)->UseRealTime();

const bool registered = [] {
    AddRatio("desktop capture / import raw (goal <= 1.0)", "BM_CaptureDesktop", "BM_ImportRootRaw");
    AddRatio("desktop capture + BMP / import BMP", "BM_CaptureDesktopSaveBmp", "BM_ImportRootBmp");
    AddRatio("pelko --capture desktop -o PNG / import PNG (goal <= 0.5)", "BM_PelkoCaptureDesktopPng",
             "BM_ImportRootPng");
    return true;
}();

}  // namespace

PELKO_BENCHMARK_MAIN()
