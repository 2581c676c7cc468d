// A desktop capture through the screenshot portal of a headless desktop
// (1280x800, a native Wayland window of known colours on it) against the
// desktop's own screenshot of the same screen: one capture command of ours,
// from the request over the session bus to the decoded device image, against
// the desktop's call with its PNG decoded by libpng. Built once for each
// desktop: sway (whose wlr backend runs grim itself and whose reference is
// grim's process; goal at most twice its time), GNOME Shell and KWin (whose
// backends take the picture the way their own calls do; goal at most twice
// too). GNOME's and KDE's also time the start of their session, up to the
// portal.
#include <chrono>
#include <string>

#include "bench_support.h"
#include "portal_backend.h"
#include "wayland_session.h"
#include "win_shot.h"

namespace {

// The width of the sessions' screen.
constexpr int kScreenWidth = 1280;

#if defined(PELKO_BENCH_GNOME)
constexpr TCompositor kDesktop = TCompositor::Gnome;
constexpr const char* kPeer = "BM_GnomeShellScreenshot";
#elif defined(PELKO_BENCH_KDE)
constexpr TCompositor kDesktop = TCompositor::Kde;
constexpr const char* kPeer = "BM_KwinScreenShot2";
#else
constexpr TCompositor kDesktop = TCompositor::Sway;
constexpr const char* kPeer = "BM_Grim";
#endif

TWaylandSessionOptions Options() {
    TWaylandSessionOptions options;
    options.compositor = kDesktop;
    return options;
}

#if !defined(PELKO_BENCH_SWAY)
// Runs first, before this process joins a session of its own.
void BM_SessionStart(benchmark::State& state) {
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        TWaylandSession session(Options());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        state.PauseTiming();
        session.Stop();
        state.ResumeTiming();
    }
}
#endif

// pelko as the session's user may run it.
std::string& PelkoProgram() {
    static std::string path;
    return path;
}

TWaylandSession& Session() {
    static const std::unique_ptr<TWaylandSession> session = [] {
        auto s = std::make_unique<TWaylandSession>(Options());
        PelkoProgram() = s->Program(PELKO_PROGRAM);
        s->Start({s->Program(COLOUR_WINDOW), "900", "600"}, "clients.log", {"QT_QPA_PLATFORM=wayland"});
        if (!WaitUntil([&] { return s->Screenshot().width > 0; }))
            throw std::runtime_error("the desktop gave no picture\n" + s->Log());
        if (kDesktop == TCompositor::Sway) {
            if (!WaitUntil([&] { return s->Shows("[title=\"^known colours$\"]"); }))
                throw std::runtime_error("the window never showed\n" + s->Log());
            s->Swaymsg({"[title=\"^known colours$\"] move position 100 80"});
        }
        // GNOME takes screenshots for a program it was told it may.
        if (kDesktop == TCompositor::Gnome)
            s->Run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.impl.portal.PermissionStore",
                    "/org/freedesktop/impl/portal/PermissionStore",
                    "org.freedesktop.impl.portal.PermissionStore.SetPermission", "string:screenshot", "boolean:true",
                    "string:screenshot", "string:", "array:string:yes"});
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
        if (!image || image->width != kScreenWidth) {
            state.SkipWithError("wrong capture");
            break;
        }
        benchmark::DoNotOptimize(image->bgrx.data());
    }
}

void BM_DesktopsOwnScreenshot(benchmark::State& state) {
    for (auto _ : state)
        if (Session().Screenshot().width != kScreenWidth) state.SkipWithError("wrong screenshot");
}

#if !defined(PELKO_BENCH_SWAY)
BENCHMARK(BM_SessionStart)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
#endif
BENCHMARK(BM_PortalDesktopCapture)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_DesktopsOwnScreenshot)->Name(kPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// Whole processes: pelko --capture desktop writing its PNG, against the
// desktop's own screenshot.
void BM_PelkoCaptureDesktopPng(benchmark::State& state) {
    Session();
    const std::string run = PelkoProgram() + " --capture desktop -o " + Session().File("pelko.png");
    for (auto _ : state)
        if (RunShell(run) != 0) state.SkipWithError("pelko failed");
}
BENCHMARK(BM_PelkoCaptureDesktopPng)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

const bool registered = [] {
    AddRatio("portal desktop capture / the desktop's own screenshot (goal <= 2.0)", "BM_PortalDesktopCapture", kPeer);
    AddRatio("pelko --capture desktop -o PNG / the desktop's own screenshot (goal <= 1.2)", "BM_PelkoCaptureDesktopPng",
             kPeer);
    return true;
}();

}  // namespace

PELKO_BENCHMARK_MAIN()
