// What a program pasting pelko's copy of a 4000 x 3000 24-bit image waits
// for: the BMP written into a new memory stream, and the clipboard's whole
// answer (that BMP as the bytes Qt hands over), against a plain memcpy of the
// same bytes (into memory already touched, and into memory allocated for it
// as the stream's must be) and against the same write to a file; and the
// clipboard's PNG (the fastest level) against the same PNG written to a file.
#include <cstring>

#include "bench_support.h"
#include "bitmap.h"
#include "copied_image.h"
#include "formats.h"
#include "pixel_buffer.h"
#include "stream.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;
constexpr int kClipboardPngLevel = 2;

const TBitmap& Image() {
    static const std::unique_ptr<TBitmap> image = MakePhotoLikeBitmap(kWidth, kHeight);
    return *image;
}

// The size of the image's BMP file.
size_t BmpSize() {
    static const size_t size = [] {
        TMemoryStream stream;
        TBitmap copy;
        copy.Assign(&Image());
        copy.SaveToStream(stream);
        return static_cast<size_t>(stream.Size());
    }();
    return size;
}

void BM_Memcpy(benchmark::State& state) {
    const std::vector<uint8_t> source(BmpSize(), 0x5A);
    std::vector<uint8_t> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}

void BM_MemcpyFresh(benchmark::State& state) {
    const std::vector<uint8_t> source(BmpSize(), 0x5A);
    for (auto _ : state) {
        TPixelBuffer target(source.size());
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}

void BM_BmpIntoMemoryStream(benchmark::State& state) {
    TBitmap image;
    image.Assign(&Image());
    for (auto _ : state) {
        TMemoryStream out;
        image.SaveToStream(out);
        benchmark::DoNotOptimize(out.Memory());
    }
}

// A new copy each time: the clipboard keeps what it encoded.
void Paste(benchmark::State& state, const char* type) {
    for (auto _ : state) {
        const TCopiedImage copied(Image());
        benchmark::DoNotOptimize(copied.data(type).constData());
    }
}
void BM_BmpForPaster(benchmark::State& state) { Paste(state, "image/bmp"); }
void BM_PngForPaster(benchmark::State& state) { Paste(state, "image/png"); }

void BM_BmpIntoFile(benchmark::State& state) {
    for (auto _ : state)
        SaveImage(Image(), BenchDir() + "/copy.bmp", TImageFormat::Bmp);
}

void BM_PngIntoFile(benchmark::State& state) {
    for (auto _ : state)
        SaveImage(Image(), BenchDir() + "/copy.png", TImageFormat::Png, {.pngLevel = kClipboardPngLevel});
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyFresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpIntoMemoryStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpForPaster)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpIntoFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngForPaster)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngIntoFile)->Unit(benchmark::kMillisecond);

const bool registered = [] {
    AddRatio("BMP into a memory stream / memcpy (goal <= 2)", "BM_BmpIntoMemoryStream", "BM_Memcpy");
    AddRatio("  / memcpy into new memory", "BM_BmpIntoMemoryStream", "BM_MemcpyFresh");
    AddRatio("  / the same write to a file", "BM_BmpIntoMemoryStream", "BM_BmpIntoFile");
    AddRatio("BMP for a paster / memcpy", "BM_BmpForPaster", "BM_Memcpy");
    AddRatio("  / memcpy into new memory", "BM_BmpForPaster", "BM_MemcpyFresh");
    AddRatio("PNG for a paster / the same PNG to a file", "BM_PngForPaster", "BM_PngIntoFile");
    return true;
}();

}  // namespace

PELKO_BENCHMARK_MAIN()
