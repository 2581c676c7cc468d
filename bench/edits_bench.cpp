// The edit commands on a 4000 x 3000 24-bit image (12 megapixels): resize by
// 0.5 and 2.0, invert and both mirrors, in memory against a plain memcpy of
// the image, and from file to file against ImageMagick doing the same on the
// same BMP file (-sample, -negate, -flop, -flip) as a separate process.
#include <unistd.h>

#include <cstring>
#include <functional>

#include "bench_support.h"
#include "bitmap.h"
#include "edit_operations.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

const TBitmap& Photo() {
    static const std::unique_ptr<TBitmap> photo = MakePhotoLikeBitmap(kWidth, kHeight);
    return *photo;
}

const std::string& PhotoFile() {
    static const std::string path = [] {
        const std::string p = BenchDir() + "/photo.bmp";
        TBitmap copy;
        copy.Assign(&Photo());
        copy.SaveToFile(p);
        return p;
    }();
    return path;
}

// The packaged ImageMagick binary itself, not a wrapper that may come first
// on PATH: the process start is part of what is measured.
const std::string& MagickProgram() {
    static const std::string program = [] {
        for (const char* candidate : {"/usr/bin/magick", "/usr/bin/convert"})
            if (::access(candidate, X_OK) == 0) return std::string(candidate);
        return std::string("convert");
    }();
    return program;
}

void BM_Memcpy(benchmark::State& state) { RunMemcpyOfPixels(state, Photo()); }

// A resize makes a new image each time: start every run from the photo.
void RunResize(benchmark::State& state, double factor) {
    for (auto _ : state) {
        TBitmap image;
        image.Assign(&Photo());
        ResizeByRatio(image, factor);
        benchmark::DoNotOptimize(image.ConstScanLine(0));
    }
}

void BM_ResizeHalf(benchmark::State& state) { RunResize(state, 0.5); }
void BM_ResizeDouble(benchmark::State& state) { RunResize(state, 2.0); }

// Invert and mirror change the current image in place.
void RunInPlace(benchmark::State& state, void (*command)(TBitmap&)) {
    TBitmap image;
    image.Assign(&Photo());
    command(image);  // gives the image a store of its own
    for (auto _ : state) {
        command(image);
        benchmark::DoNotOptimize(image.ConstScanLine(0));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.Store().ByteSize()));
}

void BM_Invert(benchmark::State& state) { RunInPlace(state, InvertColours); }
void BM_MirrorLeftRight(benchmark::State& state) { RunInPlace(state, MirrorLeftRight); }
void BM_MirrorTopBottom(benchmark::State& state) { RunInPlace(state, MirrorTopBottom); }

// File to file: read the BMP, edit, write the BMP, as ImageMagick does.
void RunFile(benchmark::State& state, const std::function<void(TBitmap&)>& command) {
    const std::string& in = PhotoFile();
    for (auto _ : state) {
        TBitmap image;
        image.LoadFromFile(in);
        command(image);
        image.SaveToFile(BenchDir() + "/ours.bmp");
    }
}

void BM_FileCopy(benchmark::State& state) {
    RunFile(state, [](TBitmap&) {});
}
void BM_FileResizeHalf(benchmark::State& state) {
    RunFile(state, [](TBitmap& b) { ResizeByRatio(b, 0.5); });
}
void BM_FileResizeDouble(benchmark::State& state) {
    RunFile(state, [](TBitmap& b) { ResizeByRatio(b, 2.0); });
}
void BM_FileInvert(benchmark::State& state) { RunFile(state, InvertColours); }
void BM_FileMirrorLeftRight(benchmark::State& state) { RunFile(state, MirrorLeftRight); }
void BM_FileMirrorTopBottom(benchmark::State& state) { RunFile(state, MirrorTopBottom); }

void RunMagick(benchmark::State& state, const std::string& operation) {
    const std::string command =
        "'" + MagickProgram() + "' '" + PhotoFile() + "' " + operation + " 'BMP3:" + BenchDir() + "/magick.bmp'";
    for (auto _ : state)
        if (RunShell(command) != 0) state.SkipWithError(("failed: " + command).c_str());
}

void BM_MagickCopy(benchmark::State& state) { RunMagick(state, ""); }
void BM_MagickSampleHalf(benchmark::State& state) { RunMagick(state, "-sample 50%"); }
void BM_MagickSampleDouble(benchmark::State& state) { RunMagick(state, "-sample 200%"); }
void BM_MagickNegate(benchmark::State& state) { RunMagick(state, "-negate"); }
void BM_MagickFlop(benchmark::State& state) { RunMagick(state, "-flop"); }
void BM_MagickFlip(benchmark::State& state) { RunMagick(state, "-flip"); }

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Invert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MirrorLeftRight)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MirrorTopBottom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResizeHalf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResizeDouble)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileResizeHalf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileResizeDouble)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileInvert)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileMirrorLeftRight)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileMirrorTopBottom)->Unit(benchmark::kMillisecond)->UseRealTime();
// Each run is a separate process: the time is real time, not ours.
BENCHMARK(BM_MagickCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_MagickSampleHalf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_MagickSampleDouble)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_MagickNegate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_MagickFlop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_MagickFlip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

const bool registered = [] {
    AddRatio("invert / memcpy (goal <= 3)", "BM_Invert", "BM_Memcpy");
    AddRatio("mirror left-right / memcpy (goal <= 3)", "BM_MirrorLeftRight", "BM_Memcpy");
    AddRatio("mirror top-bottom / memcpy (goal <= 3)", "BM_MirrorTopBottom", "BM_Memcpy");
    AddRatio("resize 0.5 / memcpy", "BM_ResizeHalf", "BM_Memcpy");
    AddRatio("resize 2.0 / memcpy", "BM_ResizeDouble", "BM_Memcpy");
    AddRatio("file: BMP read + write / ImageMagick", "BM_FileCopy", "BM_MagickCopy");
    AddRatio("file: resize 0.5 / ImageMagick -sample 50%", "BM_FileResizeHalf", "BM_MagickSampleHalf");
    AddRatio("file: resize 2.0 / ImageMagick -sample 200%", "BM_FileResizeDouble", "BM_MagickSampleDouble");
    AddRatio("file: invert / ImageMagick -negate", "BM_FileInvert", "BM_MagickNegate");
    AddRatio("file: mirror left-right / ImageMagick -flop", "BM_FileMirrorLeftRight", "BM_MagickFlop");
    AddRatio("file: mirror top-bottom / ImageMagick -flip", "BM_FileMirrorTopBottom", "BM_MagickFlip");
    return true;
}();

}  // namespace

PELKO_BENCHMARK_MAIN()
