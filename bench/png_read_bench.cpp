// PNG reading against libpng decoding the same files into the same layout (a
// top-down blue-green-red store from the same allocator): a 12-megapixel
// photo, a 1920 x 1080 screenshot and an interlaced photo; the photo also
// through zlib's row-by-row path, which reads what libdeflate refuses. The
// peak-memory runs report the memory a read adds, over the decoded bitmap
// plus the file and over the bitmap alone; the photo also with its image
// data in one IDAT chunk, which is inflated where it lies.
#include <png.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <random>
#include <stdexcept>

#include "bench_support.h"
#include "bitmap.h"
#include "pixel_store.h"
#include "png_image.h"
#include "png_reader.h"
#include "reference_png.h"
#include "stream.h"

namespace {

// ---- Inputs, written by libpng with its default filters and level.

// Flat window backgrounds, title bars with a gradient, and lines of
// "text": short runs of dark pixels on light ground.
std::unique_ptr<TBitmap> MakeScreenshotLikeBitmap(int width, int height) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf24bit);
    bitmap->SetSize(width, height);
    std::mt19937 random(777);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap->ScanLine(y);
        const bool titleBar = y % 360 < 28;
        const bool textLine = !titleBar && y % 18 >= 4 && y % 18 < 14;
        int run = 0;
        bool ink = false;
        for (int x = 0; x < width; ++x) {
            uint8_t b = 0xF4, g = 0xF2, r = 0xF0;
            if (x < 240) {
                b = 0x40, g = 0x30, r = 0x28;  // a dark side panel
            } else if (titleBar) {
                b = static_cast<uint8_t>(0xA0 + x * 0x40 / width), g = 0x70, r = 0x30;
            } else if (textLine && x % 640 > 260 && x % 640 < 620) {
                if (run-- <= 0) {
                    ink = !ink && random() % 3 != 0;
                    run = static_cast<int>(random() % 6) + 1;
                }
                if (ink) b = g = r = static_cast<uint8_t>(0x20 + random() % 3 * 0x30);
            }
            row[3 * x] = b;
            row[3 * x + 1] = g;
            row[3 * x + 2] = r;
        }
    }
    return bitmap;
}

struct Input {
    std::vector<uint8_t> file;
    size_t bitmapBytes = 0;
};

Input MakeInput(const TBitmap& bitmap, bool interlaced) {
    return {EncodePngWithLibpng(bitmap, {.interlaced = interlaced}),
            bitmap.Stride() * static_cast<size_t>(bitmap.Height())};
}

const Input& Photo() {
    static const Input input = MakeInput(*MakePhotoLikeBitmap(4000, 3000), false);
    return input;
}
// The photo's file with its IDAT chunks joined into one (CRCs left unchecked
// by both readers' callers here: ours never checks them, libpng is not run on it).
const Input& PhotoInOneChunk() {
    static const Input input = [] {
        const std::vector<uint8_t>& file = Photo().file;
        std::vector<uint8_t> out(file.begin(), file.begin() + 8), data;
        const auto length = [&](size_t at) {
            return size_t{file[at]} << 24 | size_t{file[at + 1]} << 16 | size_t{file[at + 2]} << 8 | file[at + 3];
        };
        const auto type = [&](size_t at) { return std::string(file.begin() + at + 4, file.begin() + at + 8); };
        for (size_t at = 8; at + 12 <= file.size(); at += 12 + length(at)) {
            if (type(at) == "IDAT") {
                data.insert(data.end(), file.begin() + at + 8, file.begin() + at + 8 + length(at));
                if (type(at + 12 + length(at)) == "IDAT") continue;
                const uint32_t n = static_cast<uint32_t>(data.size());
                out.insert(out.end(),
                           {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 'I', 'D', 'A', 'T'});
                out.insert(out.end(), data.begin(), data.end());
                out.insert(out.end(), 4, 0);
            } else {
                out.insert(out.end(), file.begin() + at, file.begin() + at + 12 + length(at));
            }
        }
        return Input{out, Photo().bitmapBytes};
    }();
    return input;
}
const Input& Screenshot() {
    static const Input input = MakeInput(*MakeScreenshotLikeBitmap(1920, 1080), false);
    return input;
}
const Input& Interlaced() {
    static const Input input = MakeInput(*MakePhotoLikeBitmap(1920, 1080), true);
    return input;
}

// ---- The two decoders.

void DecodeOurs(const std::vector<uint8_t>& file) {
    TPointerStream stream(file.data(), file.size());
    TPngImage png;
    png.LoadFromStream(stream);
    benchmark::DoNotOptimize(png.Bitmap().ConstScanLine(0));
}

void DecodeOursRowByRow(const std::vector<uint8_t>& file) {
    TPointerStream stream(file.data(), file.size());
    TBitmap bitmap, mask;
    TPngReader reader;
    reader.WholeInflate = false;
    reader.SetMask(&mask);
    reader.LoadFromStream(&bitmap, stream, 0);
    benchmark::DoNotOptimize(bitmap.ConstScanLine(0));
}

void DecodeLibpng(const std::vector<uint8_t>& file) {
    TPixelStore store;
    PngMemoryReader reader{&file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw std::runtime_error("libpng could not read");
    }
    png_set_read_fn(png, &reader, ReadPngFromMemory);
    png_read_info(png, info);
    png_set_bgr(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    store = TPixelStore(FormatLayout(pf24bit, static_cast<int32_t>(png_get_image_width(png, info)),
                                     static_cast<int32_t>(png_get_image_height(png, info))));
    if (passes > 1) {
        for (int y = 0; y < store.Height(); ++y)
            rows.push_back(store.Row(y));
        png_read_image(png, rows.data());
    } else {
        for (int y = 0; y < store.Height(); ++y)
            png_read_row(png, store.Row(y), nullptr);
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    TBitmap bitmap;
    bitmap.ReplaceStore(std::move(store));
    benchmark::DoNotOptimize(bitmap.ConstScanLine(0));
}

void Run(benchmark::State& state, const Input& input, void (*decode)(const std::vector<uint8_t>&)) {
    for (auto _ : state)
        decode(input.file);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.bitmapBytes));
}

void BM_PhotoOurs(benchmark::State& s) { Run(s, Photo(), DecodeOurs); }
void BM_PhotoLibpng(benchmark::State& s) { Run(s, Photo(), DecodeLibpng); }
void BM_PhotoOursRowByRow(benchmark::State& s) { Run(s, Photo(), DecodeOursRowByRow); }
void BM_ScreenshotOurs(benchmark::State& s) { Run(s, Screenshot(), DecodeOurs); }
void BM_ScreenshotLibpng(benchmark::State& s) { Run(s, Screenshot(), DecodeLibpng); }
void BM_InterlacedOurs(benchmark::State& s) { Run(s, Interlaced(), DecodeOurs); }
void BM_InterlacedLibpng(benchmark::State& s) { Run(s, Interlaced(), DecodeLibpng); }

// ---- Peak memory: a fresh process of this program reads the file into
// memory and decodes it once, and reports its peak resident size; a twin
// that only reads the file gives the baseline. A fresh process keeps the
// memory this one has freed out of the count.

long FreshPeakKiB(const std::string& path, const char* decoder) {
    const std::string command = "/proc/" + std::to_string(getpid()) + "/exe --decode-once '" + path + "' " + decoder;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    long kib = -1;
    if (std::fscanf(pipe, "%ld", &kib) != 1) kib = -1;
    pclose(pipe);
    return kib;
}

void PeakMemory(benchmark::State& state, const Input& input, const char* name, const char* decoder) {
    const std::string path = BenchDir() + "/" + name + ".png";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(input.file.data(), 1, input.file.size(), file);
    std::fclose(file);
    long baseline = 0, peak = 0;
    for (auto _ : state) {
        baseline = FreshPeakKiB(path, "none");
        peak = FreshPeakKiB(path, decoder);
    }
    const double added = static_cast<double>(peak - baseline) * 1024 + static_cast<double>(input.file.size());
    state.counters["peak_over_bitmap_plus_file"] = added / static_cast<double>(input.bitmapBytes + input.file.size());
    state.counters["peak_over_bitmap"] = added / static_cast<double>(input.bitmapBytes);
}

void BM_PeakPhotoOurs(benchmark::State& s) { PeakMemory(s, Photo(), "photo", "ours"); }
void BM_PeakPhotoLibpng(benchmark::State& s) { PeakMemory(s, Photo(), "photo", "libpng"); }
void BM_PeakPhotoInOneChunkOurs(benchmark::State& s) { PeakMemory(s, PhotoInOneChunk(), "photo_one_idat", "ours"); }
void BM_PeakScreenshotOurs(benchmark::State& s) { PeakMemory(s, Screenshot(), "screenshot", "ours"); }
void BM_PeakInterlacedOurs(benchmark::State& s) { PeakMemory(s, Interlaced(), "interlaced", "ours"); }
void BM_PeakInterlacedLibpng(benchmark::State& s) { PeakMemory(s, Interlaced(), "interlaced", "libpng"); }

// The child's side: read the file, decode it once, print the peak in KiB.
int DecodeOnce(const char* path, const std::string& decoder) {
    const std::vector<uint8_t> file = [&] {
        const TByteVector bytes = ReadWholeFile(path);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }();
    if (decoder == "ours") DecodeOurs(file);
    if (decoder == "libpng") DecodeLibpng(file);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld\n", usage.ru_maxrss);
    return 0;
}

BENCHMARK(BM_PhotoOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhotoLibpng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhotoOursRowByRow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenshotOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenshotLibpng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterlacedOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterlacedLibpng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakPhotoOurs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakPhotoLibpng)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakPhotoInOneChunkOurs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakScreenshotOurs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakInterlacedOurs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakInterlacedLibpng)->Iterations(1)->Unit(benchmark::kMillisecond);

const bool registered = [] {
    AddRatio("PNG read 12 MP photo / libpng (goal <= 0.6)", "BM_PhotoOurs", "BM_PhotoLibpng");
    AddRatio("PNG read 1920x1080 screenshot / libpng (goal <= 0.6)", "BM_ScreenshotOurs", "BM_ScreenshotLibpng");
    AddRatio("PNG read interlaced 1920x1080 / libpng (goal <= 0.75)", "BM_InterlacedOurs", "BM_InterlacedLibpng");
    AddRatio("PNG read 12 MP photo row by row with zlib / libpng", "BM_PhotoOursRowByRow", "BM_PhotoLibpng");
    return true;
}();

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--decode-once") return DecodeOnce(argv[2], argv[3]);
    return RunBenchmarksWithRatios(argc, argv);
}
