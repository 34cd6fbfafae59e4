// The Disassembly page's listing without the window: opening it on a large
// image against opening the file, the rows of a screen, and scrolling to the
// end of a 50 MB code section (which must not decode the section).
#include "../tests/PEBuilder.h"
#include "disasm/Disasm.h"
#include "reader/PEReader.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <vector>

using namespace modulart;

namespace {

// An x64 image whose one code section of `size` bytes holds instructions of
// many lengths, with the entry point in its middle.
const std::vector<uint8_t>& CodeImage(uint32_t size)
{
    static std::map<uint32_t, std::vector<uint8_t>> images;
    auto& image = images[size];
    if (!image.empty()) return image;
    const std::vector<std::vector<uint8_t>> pattern = {
        {0x55}, {0x48, 0x89, 0xE5}, {0x48, 0x83, 0xEC, 0x20}, {0xE8, 0x10, 0x00, 0x00, 0x00},
        {0x8B, 0x05, 0x00, 0x10, 0x00, 0x00}, {0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8}, {0x90}, {0xC3}};
    std::vector<uint8_t> code;
    code.reserve(size + 16);
    for (size_t i = 0; code.size() < size; ++i) {
        const auto& p = pattern[(i * 7 + i / 3) % pattern.size()];
        code.insert(code.end(), p.begin(), p.end());
    }
    code.resize(size);
    testpe::PEBuilder pe;
    pe.Machine = 0x8664;
    pe.Pe64 = true;
    pe.ImageBase = 0x140000000ull;
    pe.EntryPoint = 0x1000 + size / 2;
    pe.AddSection(".text", 0x1000, std::move(code));
    image = pe.Build();
    return image;
}

std::unique_ptr<TPEReader> Open(const std::vector<uint8_t>& image, TStageSet stages = DisasmStages())
{
    auto r = std::make_unique<TPEReader>();
    r->SetLoadStages(stages);
    r->LoadFromMemory(image, "bench.exe");
    return r;
}

// Opening the file as the window does (every stage).
void BM_OpenFile100MB(benchmark::State& state)
{
    const auto& image = CodeImage(100u << 20);
    for (auto _ : state) benchmark::DoNotOptimize(Open(image, TStageSet::All()));
}
BENCHMARK(BM_OpenFile100MB)->Unit(benchmark::kMillisecond);

// Opening the page on it: the disassembler, the listing of the section and
// the rows of one screen at the entry point.
void BM_OpenPage100MB(benchmark::State& state)
{
    const auto& image = CodeImage(100u << 20);
    auto reader = Open(image);
    for (auto _ : state) {
        auto dis = std::make_shared<const TDisassembler>(*reader);
        const uint64_t entry = dis->StartPoints().front().Address;
        TDisasmListing listing(dis, *dis->RegionOf(entry));
        const uint64_t row = *listing.RowOfAddress(entry);
        for (uint64_t r = row; r < row + 50; ++r) benchmark::DoNotOptimize(listing.Fetch(r));
        state.counters["chunks"] = static_cast<double>(listing.DecodeCount());
    }
}
BENCHMARK(BM_OpenPage100MB)->Unit(benchmark::kMillisecond);

// Scrolling to the end of a 50 MB section: the last row, fetched until the
// counts before it settle.
void BM_ScrollToEnd50MB(benchmark::State& state)
{
    const auto& image = CodeImage(50u << 20);
    auto reader = Open(image);
    auto dis = std::make_shared<const TDisassembler>(*reader);
    const TCodeRegion region = *dis->RegionOf(0x140001000);
    for (auto _ : state) {
        TDisasmListing listing(dis, region);
        const TDisasmLine* last = nullptr;
        for (int i = 0; i < 8 && !(last && last->Address + last->Size == region.Start + region.Size); ++i)
            last = listing.Fetch(listing.RowCount() - 1);
        benchmark::DoNotOptimize(last);
        state.counters["chunks"] = static_cast<double>(listing.DecodeCount());
        state.counters["of"] = static_cast<double>(listing.ChunkCount());
    }
}
BENCHMARK(BM_ScrollToEnd50MB)->Unit(benchmark::kMillisecond);

// One row fetch where its chunk's lines are at hand (what the model's data() costs).
void BM_RowFetchDecoded(benchmark::State& state)
{
    const auto& image = CodeImage(50u << 20);
    auto reader = Open(image);
    auto dis = std::make_shared<const TDisassembler>(*reader);
    TDisasmListing listing(dis, *dis->RegionOf(0x140001000));
    for (uint64_t r = 0; r < 1000; ++r) listing.Fetch(r);
    uint64_t row = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(listing.Line(row));
        row = (row + 37) % 1000;
    }
}
BENCHMARK(BM_RowFetchDecoded);

// Decoding one chunk of 4 KiB (a screen's worth of new rows when scrolling far).
void BM_DecodeChunk(benchmark::State& state)
{
    const auto& image = CodeImage(50u << 20);
    auto reader = Open(image);
    auto dis = std::make_shared<const TDisassembler>(*reader);
    const TCodeRegion region = *dis->RegionOf(0x140001000);
    size_t chunk = 1;
    for (auto _ : state) {
        TDisasmListing listing(dis, region);
        benchmark::DoNotOptimize(listing.Decode(chunk));
        chunk = (chunk * 7919) % listing.ChunkCount();
    }
}
BENCHMARK(BM_DecodeChunk)->Unit(benchmark::kMicrosecond);

} // namespace
