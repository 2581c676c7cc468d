// BMP read and write of a 4000 x 3000 24-bit image against a plain memcpy of
// the same bytes, and darvi's whole conversion against reading the BMP and
// writing an EPS file of the same size.
#include <cstring>
#include <fstream>

#include "atomic_file_stream.h"
#include "bench_support.h"
#include "bitmap.h"
#include "eps_writer.h"
#include "pixel_buffer.h"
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

const std::string& BmpFile() {
    static const std::string path = [] {
        const std::string p = BenchDir() + "/photo.bmp";
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(BmpBytes().data()),
                                                 static_cast<std::streamsize>(BmpBytes().size()));
        return p;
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

// darvi's work: read the BMP file, apply the monochrome rule, write the EPS file.
void BM_DarviConversion(benchmark::State& state) {
    for (auto _ : state) {
        TBitmap image;
        image.LoadFromFile(BmpFile());
        SaveAsEps(image, BenchDir() + "/out.eps");
    }
}

// The floor: read the same BMP file and write an EPS-sized file of text.
void BM_ReadBmpWriteSameSize(benchmark::State& state) {
    const size_t epsSize = static_cast<size_t>(kHeight) * (2 * ((kWidth + 7) / 8) + 2) + 300;
    const std::string text(epsSize, 'F');
    for (auto _ : state) {
        TBitmap image;
        image.LoadFromFile(BmpFile());
        TAtomicFileStream out(BenchDir() + "/plain.eps");
        out.WriteBuffer(text.data(), text.size());
        out.Commit();
    }
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyFresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DarviConversion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBmpWriteSameSize)->Unit(benchmark::kMillisecond);

const bool registered = [] {
    AddRatio("BMP read / memcpy (goal <= 3)", "BM_BmpRead", "BM_Memcpy");
    AddRatio("BMP read / memcpy into fresh memory", "BM_BmpRead", "BM_MemcpyFresh");
    AddRatio("BMP write / memcpy (goal <= 3)", "BM_BmpWrite", "BM_Memcpy");
    AddRatio("darvi / read BMP + write same size (goal <= 2)", "BM_DarviConversion", "BM_ReadBmpWriteSameSize");
    return true;
}();

}  // namespace

PELKO_BENCHMARK_MAIN()
