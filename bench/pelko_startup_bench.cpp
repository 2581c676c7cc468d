// pelko from process start to the first painted frame with a 12-megapixel
// JPEG on its command line, against the slower of two floors: djpeg decoding
// the same file to /dev/null, and a minimal Qt program from its start to its
// first painted frame. pelko's peak memory against the decoded bitmap too.
// The minimal program with a menu bar of Japanese titles shows what drawing
// text and a menu bar adds to Qt's own start.
// Runs on a private Xvfb with openbox and a session bus; pelko ends itself after the first
// paint (PELKO_EXIT_AFTER_FIRST_PAINT). pelko with a 1x1 JPEG shows what
// pelko's start costs before any image.
//
// pelko's large buffers take huge pages, so each peer runs twice: as it ships,
// and with glibc's malloc allowed the same (GLIBC_TUNABLES), so that the
// second ratio compares code, not how memory is mapped.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "bitmap.h"
#include "pelko_driver.h"
#include "x_session.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

// The environment a peer runs with to get the huge pages pelko's large
// buffers get.
const char* const kHugePagesForMalloc = "GLIBC_TUNABLES=glibc.malloc.hugetlb=1";

struct TRun {
    bool ok = false;
    long peakKiB = 0;  // the child's peak resident size
};

// Runs a program to its end (killed after a minute) and reports its peak
// memory; `setting`, a NAME=VALUE, replaces that variable of the environment.
TRun RunMeasured(const std::vector<std::string>& argv, const std::string& setting = {}) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> environment;
    const std::string name = setting.substr(0, setting.find('=') + 1);
    for (char** e = environ; *e; ++e)
        if (name.empty() || std::string_view(*e).substr(0, name.size()) != name) environment.push_back(*e);
    if (!setting.empty()) environment.push_back(const_cast<char*>(setting.c_str()));
    environment.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return {};
    // Waits without waking: polling would take processor time from the
    // program measured on a machine of two cores.
    const int exited = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    pollfd end{exited, POLLIN, 0};
    const bool ended = exited >= 0 && poll(&end, 1, 60'000) == 1;
    if (exited >= 0) close(exited);
    if (!ended) kill(pid, SIGKILL);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!ended) return {};
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, usage.ru_maxrss};
}

struct TInputs {
    std::string photo, smooth, tiny;
    size_t bitmapBytes = 0;  // of a decoded 12 MP image, 24 bits a pixel
};

// Runs work in a child process. A child inherits the peak memory of the
// process it was started from, so this one stays small: the images are made
// in children.
void InChild(const std::function<void()>& work) {
    const pid_t pid = fork();
    if (pid == 0) {
        try {
            work();
            _exit(0);
        } catch (...) {
            _exit(1);
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("making the inputs failed");
}

// The home folders in the benchmark's folder, and the JPEG files, made once:
// a photo (a landscape from the test data at 4000x3000 with grain), a smooth
// synthetic picture of the same size, which decodes far faster, and 1x1.
const TInputs& Inputs() {
    static const TInputs inputs = [] {
        UsePrivateHomeFolders(BenchDir());
        setenv("PELKO_EXIT_AFTER_FIRST_PAINT", "1", 1);
        TInputs made;
        const std::string dir = BenchDir();
        made.photo = dir + "/photo.jpg";
        made.smooth = dir + "/smooth.jpg";
        made.tiny = dir + "/tiny.jpg";
        made.bitmapBytes = (size_t{kWidth} * 3 + 3) / 4 * 4 * kHeight;
        InChild([&] {
            MakePhotoLikeBitmap(kWidth, kHeight)->SaveToFile(dir + "/smooth.bmp");
            MakePhotoLikeBitmap(1, 1)->SaveToFile(dir + "/tiny.bmp");
        });
        for (const std::string& command :
             {"convert '" PELKO_TESTDATA
              "/jpeg/Landscape_0.jpg' -resize '4000x3000!' -attenuate 0.4 +noise Gaussian '" +
                  dir + "/photo.ppm'",
              "cjpeg -quality 90 -outfile '" + made.photo + "' '" + dir + "/photo.ppm'",
              "cjpeg -quality 90 -outfile '" + made.smooth + "' '" + dir + "/smooth.bmp'",
              "cjpeg -quality 90 -outfile '" + made.tiny + "' '" + dir + "/tiny.bmp'"})
            if (RunShell(command) != 0) throw std::runtime_error("failed: " + command);
        return made;
    }();
    return inputs;
}

// A desktop session with its bus, which pelko and the minimal program both
// query as they start.
TXSession& Session() {
    static const std::unique_ptr<TXSession> session = [] {
        auto made = std::make_unique<TXSession>(1280, 1024);
        made->StartSessionBus();
        return made;
    }();
    return *session;
}

void FirstPaint(benchmark::State& state, const std::string& image) {
    Session();
    TRun run;
    for (auto _ : state) {
        run = RunMeasured({PELKO_PROGRAM, image});
        if (!run.ok) state.SkipWithError("pelko did not paint and end");
    }
    state.counters["peak_MiB"] = static_cast<double>(run.peakKiB) / 1024;
}

// The memory a 12 MP image adds to pelko showing a 1x1 one, against the
// decoded bitmap; and pelko's whole peak against it.
void AddMemoryCounters(benchmark::State& state) {
    const TInputs& in = Inputs();
    const TRun tiny = RunMeasured({PELKO_PROGRAM, in.tiny});
    const double peak = state.counters["peak_MiB"] * 1024 * 1024;
    state.counters["added_over_bitmap"] = (peak - static_cast<double>(tiny.peakKiB) * 1024) / in.bitmapBytes;
    state.counters["peak_over_bitmap"] = peak / in.bitmapBytes;
}

void BM_PelkoPhoto(benchmark::State& state) {
    FirstPaint(state, Inputs().photo);
    AddMemoryCounters(state);
}
void BM_PelkoSmooth(benchmark::State& state) {
    FirstPaint(state, Inputs().smooth);
    AddMemoryCounters(state);
}
void BM_PelkoTiny(benchmark::State& state) { FirstPaint(state, Inputs().tiny); }

void Peer(benchmark::State& state, const std::vector<std::string>& argv, const std::string& setting = {}) {
    Inputs();
    Session();
    TRun run;
    for (auto _ : state) {
        run = RunMeasured(argv, setting);
        if (!run.ok) state.SkipWithError((argv.front() + " failed").c_str());
    }
    state.counters["peak_MiB"] = static_cast<double>(run.peakKiB) / 1024;
}
std::vector<std::string> Djpeg(const std::string& image) { return {"djpeg", "-outfile", "/dev/null", image}; }
void BM_DjpegPhoto(benchmark::State& state) { Peer(state, Djpeg(Inputs().photo)); }
void BM_DjpegPhotoHuge(benchmark::State& state) { Peer(state, Djpeg(Inputs().photo), kHugePagesForMalloc); }
void BM_DjpegSmooth(benchmark::State& state) { Peer(state, Djpeg(Inputs().smooth)); }
void BM_DjpegSmoothHuge(benchmark::State& state) { Peer(state, Djpeg(Inputs().smooth), kHugePagesForMalloc); }
void BM_MinimalQt(benchmark::State& state) { Peer(state, {MINIMAL_QT_WINDOW}); }
void BM_MinimalQtHuge(benchmark::State& state) { Peer(state, {MINIMAL_QT_WINDOW}, kHugePagesForMalloc); }
void BM_MinimalQtMenu(benchmark::State& state) { Peer(state, {MINIMAL_QT_WINDOW, "--menu"}); }

BENCHMARK(BM_PelkoPhoto)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_DjpegPhoto)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_DjpegPhotoHuge)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_MinimalQt)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_MinimalQtHuge)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_MinimalQtMenu)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_PelkoSmooth)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_DjpegSmooth)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_DjpegSmoothHuge)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_PelkoTiny)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

const bool registered = [] {
    AddRatioToSlowest("first paint, 12 MP photo / max(Qt, djpeg) (goal <= 1.15)", "BM_PelkoPhoto",
                      {"BM_MinimalQt", "BM_DjpegPhoto"});
    AddRatioToSlowest("  the same, peers with huge pages", "BM_PelkoPhoto", {"BM_MinimalQtHuge", "BM_DjpegPhotoHuge"});
    AddRatio("first paint, 12 MP photo / djpeg", "BM_PelkoPhoto", "BM_DjpegPhoto");
    AddRatio("  the same, djpeg with huge pages", "BM_PelkoPhoto", "BM_DjpegPhotoHuge");
    AddRatio("first paint, 1x1 / minimal Qt program", "BM_PelkoTiny", "BM_MinimalQt");
    // What is owed to drawing a Japanese menu bar rather than to pelko.
    AddRatio("first paint, 1x1 / minimal Qt program with a menu bar", "BM_PelkoTiny", "BM_MinimalQtMenu");
    AddRatioToSlowest("first paint, 12 MP photo / max(Qt with a menu bar, djpeg)", "BM_PelkoPhoto",
                      {"BM_MinimalQtMenu", "BM_DjpegPhoto"});
    AddRatioToSlowest("first paint, 12 MP smooth / max(Qt, djpeg)", "BM_PelkoSmooth",
                      {"BM_MinimalQt", "BM_DjpegSmooth"});
    AddRatioToSlowest("  the same, peers with huge pages", "BM_PelkoSmooth",
                      {"BM_MinimalQtHuge", "BM_DjpegSmoothHuge"});
    return true;
}();

}  // namespace

PELKO_BENCHMARK_MAIN()
