// A desktop capture through the screenshot portal of a headless sway
// desktop (1280x800, a native Wayland window of known colours on it)
// against grim taking the same screen: one capture command of ours, from
// the request over the session bus to the decoded device image, against
// grim's whole process writing its PNG. The portal's wlr backend runs grim
// itself and we decode its PNG, so the goal is at most twice grim's time.
#include <string>

#include "bench_support.h"
#include "portal_backend.h"
#include "wayland_session.h"
#include "win_shot.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// pelko as the session's user may run it.
std::string& PelkoProgram() {
    static std::string path;
    return path;
}

TWaylandSession& Session() {
    static const std::unique_ptr<TWaylandSession> session = [] {
        TWaylandSessionOptions options;
        options.width = kWidth;
        options.height = kHeight;
        auto s = std::make_unique<TWaylandSession>(options);
        PelkoProgram() = s->Program(PELKO_PROGRAM);
        s->Start({s->Program(COLOUR_WINDOW)}, "clients.log", {"QT_QPA_PLATFORM=wayland"});
        if (!WaitUntil([&] { return s->Shows("[title=\"^known colours$\"]"); }))
            throw std::runtime_error("the window never showed\n" + s->Log());
        s->Swaymsg({"[title=\"^known colours$\"] resize set 900 600, move position 100 80"});
        // Everything from here on runs as the session's user, on its bus.
        s->GiveToUser(BenchDir());
        s->Join();
        return s;
    }();
    return *session;
}

void BM_PortalDesktopCapture(benchmark::State& state) {
    Session();
    static TWinShot shot(std::make_unique<TPortalBackend>());
    for (auto _ : state) {
        const std::optional<TCapturedImage> image = shot.Capture({.target = TCaptureTarget::Desktop});
        if (!image || image->width != kWidth) {
            state.SkipWithError("wrong capture");
            break;
        }
        benchmark::DoNotOptimize(image->bgrx.data());
    }
}

void BM_Grim(benchmark::State& state) {
    const std::string command = "grim " + Session().File("grim.png");
    for (auto _ : state)
        if (RunShell(command) != 0) state.SkipWithError("grim failed");
}

BENCHMARK(BM_PortalDesktopCapture)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Grim)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// Whole processes: pelko --capture desktop writing its PNG, against grim's.
void BM_PelkoCaptureDesktopPng(benchmark::State& state) {
    Session();
    const std::string run = PelkoProgram() + " --capture desktop -o " + Session().File("pelko.png");
    for (auto _ : state)
        if (RunShell(run) != 0) state.SkipWithError("pelko failed");
}
BENCHMARK(BM_PelkoCaptureDesktopPng)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

const bool registered = [] {
    AddRatio("portal desktop capture / grim (goal <= 2.0)", "BM_PortalDesktopCapture", "BM_Grim");
    AddRatio("pelko --capture desktop -o PNG / grim (goal <= 1.2)", "BM_PelkoCaptureDesktopPng", "BM_Grim");
    return true;
}();

}  // namespace

PELKO_BENCHMARK_MAIN()
