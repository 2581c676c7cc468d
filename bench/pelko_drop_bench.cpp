// 40 photos (12-megapixel JPEGs) dropped on pelko with 開くと同時にPNG保存
// checked, by a real XDND drag on a private Xvfb with openbox, timed from the
// release of the mouse button until the last PNG side file is in place;
// against pelkoconv converting the same files to PNG on one core with the
// side files' settings.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "bitmap.h"
#include "pelko_driver.h"
#include "x_session.h"

namespace {

constexpr int kPhotos = 40;

// Encodes one 4000x3000 photo-like bitmap once with cjpeg at quality 90 as photo01.jpg, then
// copies it to photo02 to photo40, so each drop carries the same bytes; it is built on the first
// call and throws if cjpeg fails.
const std::vector<std::string>& Photos() {
    static const std::vector<std::string> photos = [] {
        const std::string dir = BenchDir() + "/photos";
        std::filesystem::create_directory(dir);
        MakePhotoLikeBitmap(4000, 3000)->SaveToFile(BenchDir() + "/photo.bmp");
        if (RunShell("cjpeg -quality 90 -outfile " + dir + "/photo01.jpg " + BenchDir() + "/photo.bmp") != 0)
            throw std::runtime_error("cjpeg failed");
        std::vector<std::string> made;
        for (int i = 1; i <= kPhotos; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/photo%02d.jpg", i);
            if (i > 1) std::filesystem::copy_file(dir + "/photo01.jpg", dir + name);
            made.push_back(dir + name);
        }
        return made;
    }();
    return photos;
}

// Cuts the last four characters, the ".jpg", and adds ".png": photo07.jpg gives photo07.png, the
// file the timing waits for.
std::string SideFile(const std::string& photo) { return photo.substr(0, photo.size() - 4) + ".png"; }

void RemoveSideFiles() {
    for (const std::string& photo : Photos())
        std::filesystem::remove(SideFile(photo));
}

// True only once a .png exists beside every photo; this is where both benchmarks stop waiting.
bool AllSideFilesWritten() {
    for (const std::string& photo : Photos())
        if (!std::filesystem::exists(SideFile(photo))) return false;
    return true;
}

struct TScene {
    TXSession session{1024, 768};
    TXProbe probe{session.Display()};
    std::unique_ptr<TPelko> pelko;
};

// The session and probe are made once, after the home folders are moved into the benchmark's
// folder; pelko is started only when none is held, and the menu item is turned on at once so every
// later drop writes side files.
TScene& Scene() {
    static TScene scene = [] {
        UsePrivateHomeFolders(BenchDir());
        return TScene{};
    }();
    if (!scene.pelko) {
        scene.pelko = std::make_unique<TPelko>(scene.session, scene.probe, PELKO_PROGRAM, std::vector<std::string>{});
        scene.pelko->ChooseMenuItem(2, 3);  // Drag＆Drop → 開くと同時にPNG保存
    }
    return scene;
}

void BM_PelkoDrop(benchmark::State& state) {
    Photos();
    TScene& scene = Scene();
    for (auto _ : state) {
        // Side files left from an earlier run must go first, or the wait below would end at once.
        RemoveSideFiles();
        const TRect client = scene.pelko->Client();
        TDrag drag(scene.session, scene.probe, DRAG_SOURCE, Photos(), client.Left + client.Width() / 2,
                   client.Top + client.Height() / 2);
        // The clock starts after the drag is set up, so only the release and the conversion count;
        // with UseManualTime this span is the reported time.
        const auto start = std::chrono::steady_clock::now();
        drag.Drop();
        if (!WaitUntil(AllSideFilesWritten, std::chrono::minutes(10))) state.SkipWithError("side files missing");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

void BM_Pelkoconv(benchmark::State& state) {
    // All 40 paths go on one command line, so one process converts them in turn.
    std::string command = std::string(PELKOCONV_PROGRAM) + " --to png --level 3 --filter none --jobs 1";
    for (const std::string& photo : Photos())
        command += " " + photo;
    for (auto _ : state) {
        // Removing old files is kept out of the timed span.
        state.PauseTiming();
        RemoveSideFiles();
        state.ResumeTiming();
        if (RunShell(command) != 0 || !AllSideFilesWritten()) state.SkipWithError("pelkoconv failed");
    }
}

BENCHMARK(BM_PelkoDrop)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Pelkoconv)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

const bool registered = [] {
    AddRatio("drop of 40 photos with PNG side files / pelkoconv (goal <= 1.1)", "BM_PelkoDrop", "BM_Pelkoconv");
    return true;
}();

}  // namespace

PELKO_BENCHMARK_MAIN()
