// BMP read and write of a 4000 x 3000 24-bit image against a plain memcpy of
// the same bytes, and darvi's whole conversion (of a photo and of a page of
// text) against reading the BMP file in blocks and writing an EPS file of the
// same size.
#include <algorithm>
#include <cstring>
#include <fstream>

#include "atomic_file_stream.h"
#include "bench_support.h"
#include "bitmap.h"
#include "eps_writer.h"
#include "pixel_buffer.h"
#include "pixel_limit.h"
#include "stream.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

const std::vector<uint8_t>& BmpBytes() {
    static const std::vector<uint8_t> bytes = [] {
        TMemoryStream stream;
        MakePhotoLikeBitmap(kWidth, kHeight)->SaveToStream(stream);
        return stream.TakeBytes();
    }();
    return bytes;
}

std::string WriteBenchFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = BenchDir() + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

const std::string& BmpFile() {
    static const std::string path = WriteBenchFile("photo.bmp", BmpBytes());
    return path;
}

// A page of the same size and layout, so that the same floor holds: the
// window-like screen with its anti-aliased text repeated over it, where
// white, other colours and blocks of both mixed all come up (the photo has
// no white pixel at all).
const std::string& PageBmpFile() {
    static const std::string path = [] {
        const auto screen = MakeScreenshotLikeBitmap();
        TBitmap page;
        page.SetPixelFormat(pf24bit);
        page.SetSize(kWidth, kHeight);
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = page.ScanLine(y);
            const uint8_t* from = screen->ConstScanLine(y % screen->Height());
            for (int x = 0; x < kWidth; ++x)
                std::memcpy(row + 3 * x, from + 3 * (x % screen->Width()), 3);
        }
        TMemoryStream stream;
        page.SaveToStream(stream);
        return WriteBenchFile("page.bmp", stream.TakeBytes());
    }();
    return path;
}

void BM_Memcpy(benchmark::State& state) {
    const std::vector<uint8_t>& source = BmpBytes();
    std::vector<uint8_t> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

// The same copy into memory allocated for it, as a fresh image must be.
void BM_MemcpyFresh(benchmark::State& state) {
    const std::vector<uint8_t>& source = BmpBytes();
    for (auto _ : state) {
        TPixelBuffer target(source.size());
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

void BM_BmpRead(benchmark::State& state) {
    for (auto _ : state) {
        TPointerStream stream(BmpBytes().data(), BmpBytes().size());
        TBitmap bitmap;
        bitmap.LoadFromStream(stream);
        benchmark::DoNotOptimize(bitmap.ConstScanLine(0));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BmpBytes().size()));
}

void BM_BmpWrite(benchmark::State& state) {
    TPointerStream source(BmpBytes().data(), BmpBytes().size());
    TBitmap bitmap;
    bitmap.LoadFromStream(source);
    TMemoryStream out;
    for (auto _ : state) {
        out.SetPosition(0);
        bitmap.SaveToStream(out);
        benchmark::DoNotOptimize(out.Memory());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BmpBytes().size()));
}

// darvi's work: read the BMP file, apply the monochrome rule, write the EPS
// file, a block of rows at a time.
void BM_DarviConversion(benchmark::State& state) {
    const std::string& bmp = BmpFile();  // made before the clock starts
    for (auto _ : state)
        ConvertBmpFileToEps(bmp, BenchDir() + "/out.eps", TReadLimits{});
}

void BM_DarviPageConversion(benchmark::State& state) {
    const std::string& bmp = PageBmpFile();
    for (auto _ : state)
        ConvertBmpFileToEps(bmp, BenchDir() + "/out.eps", TReadLimits{});
}

// The same through the whole image and a monochrome copy of it, as the
// batch converter does after its edits.
void BM_DarviWholeImage(benchmark::State& state) {
    const std::string& bmp = BmpFile();
    for (auto _ : state) {
        TBitmap image;
        image.LoadFromFile(bmp);
        SaveAsEps(image, BenchDir() + "/out.eps");
    }
}

// The floor: read the same BMP file in 1 MiB blocks and write as many bytes
// of text as the EPS file has, through the same file writer.
void BM_StreamingFloor(benchmark::State& state) {
    const size_t epsSize = static_cast<size_t>(kHeight) * (2 * ((kWidth + 7) / 8) + 2) + 300;
    const std::string text(size_t{256} << 10, 'F');
    std::vector<uint8_t> block(size_t{1} << 20);
    const std::string& bmp = BmpFile();
    for (auto _ : state) {
        TFileStream in(bmp);
        for (int64_t left = in.Size(); left > 0; left -= static_cast<int64_t>(block.size()))
            in.ReadBuffer(block.data(), static_cast<size_t>(std::min<int64_t>(left, block.size())));
        benchmark::DoNotOptimize(block.data());
        TAtomicFileStream out(BenchDir() + "/plain.eps");
        for (size_t written = 0; written < epsSize; written += text.size())
            out.WriteBuffer(text.data(), std::min(text.size(), epsSize - written));
        out.Commit();
    }
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyFresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DarviConversion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DarviPageConversion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DarviWholeImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamingFloor)->Unit(benchmark::kMillisecond);

const bool registered = [] {
    AddRatio("BMP read / memcpy (goal <= 3)", "BM_BmpRead", "BM_Memcpy");
    AddRatio("BMP read / memcpy into fresh memory", "BM_BmpRead", "BM_MemcpyFresh");
    AddRatio("BMP write / memcpy (goal <= 3)", "BM_BmpWrite", "BM_Memcpy");
    AddRatio("darvi / streaming floor (goal <= 1.3)", "BM_DarviConversion", "BM_StreamingFloor");
    AddRatio("darvi on a page of text / streaming floor", "BM_DarviPageConversion", "BM_StreamingFloor");
    AddRatio("darvi through the whole image / streaming floor", "BM_DarviWholeImage", "BM_StreamingFloor");
    return true;
}();

}  // namespace

PELKO_BENCHMARK_MAIN()
