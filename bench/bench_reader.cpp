// Benchmarks of the load pipeline and the string scan on a large synthetic image.
#include "reader/PEReader.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

using namespace modulart;

namespace {

// A PE32 image of the given size whose body mixes binary noise (code), zero
// padding, text runs and UTF-16 text in proportions like those of real
// executables (about 1.5 million strings in 180 MB of the test corpus).
std::vector<uint8_t> MakeImage(size_t size)
{
    std::vector<uint8_t> img(size);
    std::mt19937 rng(42);
    size_t i = 0x400;
    while (i + 64 < size) {
        const unsigned r = rng() % 32;
        const unsigned kind = r < 3 ? 0 : r < 4 ? 1 : r < 8 ? 2 : 3;
        size_t len = 4 + rng() % 40;
        for (size_t k = 0; k < len && i < size; ++k, ++i) {
            if (kind == 0) img[i] = static_cast<uint8_t>('a' + rng() % 26);
            else if (kind == 1) img[i] = static_cast<uint8_t>((k & 1) ? 0 : 'A' + rng() % 26);
            else if (kind == 2) img[i] = 0;
            else img[i] = static_cast<uint8_t>(rng());
        }
    }
    auto put16 = [&](size_t off, uint16_t v) { std::memcpy(&img[off], &v, 2); };
    auto put32 = [&](size_t off, uint32_t v) { std::memcpy(&img[off], &v, 4); };
    put16(0, 0x5A4D);
    put32(0x3C, 0x80);
    std::memset(&img[0x80], 0, 0x200);
    put32(0x80, 0x4550);
    put16(0x84, 0x14C);
    put16(0x86, 1);
    put16(0x94, 224);
    put16(0x98, 0x10B);
    put32(0x98 + 92, 16);
    const size_t sec = 0x98 + 224;
    std::memcpy(&img[sec], ".data\0\0\0", 8);
    put32(sec + 8, static_cast<uint32_t>(size - 0x400));
    put32(sec + 12, 0x1000);
    put32(sec + 16, static_cast<uint32_t>(size - 0x400));
    put32(sec + 20, 0x400);
    return img;
}

// MODULART_BENCH_FILE names a real file to scan instead of the synthetic image.
const std::vector<uint8_t>& Image100MB()
{
    static const std::vector<uint8_t> img = [] {
        if (const char* path = std::getenv("MODULART_BENCH_FILE")) {
            std::ifstream in(path, std::ios::binary);
            return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
        }
        return MakeImage(100u << 20);
    }();
    return img;
}

void BM_ScanAnsiStrings(benchmark::State& state)
{
    const auto& img = Image100MB();
    TStringList out;
    for (auto _ : state) {
        ScanAnsiStrings(img, out);
        benchmark::DoNotOptimize(out.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(img.size()));
}
BENCHMARK(BM_ScanAnsiStrings)->Unit(benchmark::kMillisecond);

void BM_ScanUnicodeStrings(benchmark::State& state)
{
    const auto& img = Image100MB();
    TStringList out;
    for (auto _ : state) {
        ScanUnicodeStrings(img, out);
        benchmark::DoNotOptimize(out.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(img.size()));
}
BENCHMARK(BM_ScanUnicodeStrings)->Unit(benchmark::kMillisecond);

void BM_LoadPipeline(benchmark::State& state)
{
    const auto& img = Image100MB();
    for (auto _ : state) {
        TPEReader reader;
        reader.LoadFromMemory(img, "bench.exe");
        benchmark::DoNotOptimize(reader.Strings().size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(img.size()));
}
BENCHMARK(BM_LoadPipeline)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
