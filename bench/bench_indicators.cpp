// The indicators over a large image: the string findings (every ANSI and
// UTF-16 string through the matchers), the section entropy and the rest.
// MODULART_BENCH_FILE names a real file to use instead of the synthetic one.
#include "reader/PEReader.h"
#include "triage/Indicators.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

using namespace modulart;

namespace {

// A PE32 image of 25 MB in one section: binary noise, zero padding, words,
// UTF-16 words, and now and then a URL, a path or an address among them.
std::vector<uint8_t> MakeImage(size_t size)
{
    static const char* const kTexts[] = {"http://update.example/get?id=42", "C:\\Windows\\System32\\drivers\\x.sys",
                                         "10.1.2.3", "HKEY_LOCAL_MACHINE\\Software\\Vendor", "someone@mail.example"};
    std::vector<uint8_t> img(size);
    std::mt19937 rng(42);
    size_t i = 0x400;
    while (i + 64 < size) {
        const unsigned r = rng() % 64;
        if (r == 0) {
            const char* t = kTexts[rng() % std::size(kTexts)];
            const size_t n = std::strlen(t);
            std::memcpy(&img[i], t, n);
            i += n + 1;
            continue;
        }
        const unsigned kind = r < 6 ? 0 : r < 8 ? 1 : r < 16 ? 2 : 3;
        const size_t len = 4 + rng() % 40;
        for (size_t k = 0; k < len && i < size; ++k, ++i) {
            if (kind == 0) img[i] = static_cast<uint8_t>('a' + rng() % 26);
            else if (kind == 1) img[i] = static_cast<uint8_t>((k & 1) ? 0 : 'A' + rng() % 26);
            else if (kind == 2) img[i] = 0;
            else img[i] = static_cast<uint8_t>(rng());
        }
    }
    auto put16 = [&](size_t off, uint16_t v) { std::memcpy(&img[off], &v, 2); };
    auto put32 = [&](size_t off, uint32_t v) { std::memcpy(&img[off], &v, 4); };
    std::memset(&img[0], 0, 0x400);
    put16(0, 0x5A4D);
    put32(0x3C, 0x80);
    put32(0x80, 0x4550);
    put16(0x84, 0x14C);
    put16(0x86, 1);
    put32(0x88, 1577836800);
    put16(0x94, 224);
    put16(0x98, 0x10B);
    put32(0x98 + 16, 0x1000);
    put32(0x98 + 32, 0x1000);
    put32(0x98 + 36, 0x200);
    put32(0x98 + 56, static_cast<uint32_t>((size - 0x400 + 0x1FFF) / 0x1000 * 0x1000));
    put32(0x98 + 60, 0x400);
    put32(0x98 + 92, 16);
    const size_t sec = 0x98 + 224;
    std::memcpy(&img[sec], ".text\0\0\0", 8);
    put32(sec + 8, static_cast<uint32_t>(size - 0x400));
    put32(sec + 12, 0x1000);
    put32(sec + 16, static_cast<uint32_t>(size - 0x400));
    put32(sec + 20, 0x400);
    put32(sec + 36, 0x60000020);
    return img;
}

const std::vector<uint8_t>& Image()
{
    static const std::vector<uint8_t> img = [] {
        if (const char* path = std::getenv("MODULART_BENCH_FILE")) {
            std::ifstream in(path, std::ios::binary);
            return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
        }
        return MakeImage(25u << 20);
    }();
    return img;
}

// The findings alone, over a reader loaded once with the stages they read.
void BM_Indicators(benchmark::State& state)
{
    const auto& img = Image();
    TPEReader reader;
    reader.SetLoadStages(IndicatorStages());
    reader.LoadFromMemory(img, "bench.exe");
    size_t count = 0;
    for (auto _ : state) {
        count = Indicators(reader).size();
        benchmark::DoNotOptimize(count);
    }
    state.counters["findings"] = static_cast<double>(count);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(img.size()));
}
BENCHMARK(BM_Indicators)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
