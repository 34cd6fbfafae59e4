// The four checksums of a 100 MB file: one pass feeding all four, against
// four separate passes (one per digest, as separate tools would run); the
// Authenticode hash in that pass or after it.
#include "integrity/Checksums.h"

#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace modulart;

namespace {

// Built once, on the first call, which each benchmark makes before its timed loop: 100u << 20 =
// 104,857,600 bytes from an mt19937 seeded with 1, so every run and every benchmark sees the same
// bytes.
const std::vector<uint8_t>& Data100MB()
{
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> d(100u << 20);
        std::mt19937 rng(1);
        // Each byte keeps only the low 8 bits of a 32-bit draw.
        for (auto& b : d) b = static_cast<uint8_t>(rng());
        return d;
    }();
    return data;
}

void BM_ChecksumsOnePass(benchmark::State& state)
{
    const auto& data = Data100MB();
    // The second argument of CalcChecksums comes from the Arg values below, so this benchmark runs
    // once with 1024 and once with 65,536.
    for (auto _ : state) benchmark::DoNotOptimize(CalcChecksums(data, static_cast<size_t>(state.range(0))));
    // Iterations times 104,857,600 bytes lets the library report throughput as well as time.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_ChecksumsOnePass)->Arg(1024)->Arg(64 << 10)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same pass feeding SHA-256 over the Authenticode hash's three ranges
// too, against the four sums followed by a SHA-256 pass of its own.
const std::vector<TByteRange>& AuthenticodeShape()
{
    // Read as start and length, the ranges skip bytes 216..220 and 352..360, and the third ends at
    // 360 + (104,857,600 - 360 - 4096), which is 4096 bytes short of the end.
    static const std::vector<TByteRange> ranges = {{0, 216}, {220, 132}, {360, (100u << 20) - 360 - 4096}};
    return ranges;
}

void BM_ChecksumsWithAuthenticodeHash(benchmark::State& state)
{
    const auto& data = Data100MB();
    // kChecksumBlockSize and nullptr are spelled out only to reach the ranges parameter.
    for (auto _ : state) benchmark::DoNotOptimize(CalcChecksums(data, kChecksumBlockSize, nullptr, AuthenticodeShape()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_ChecksumsWithAuthenticodeHash)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChecksumsThenAuthenticodeHash(benchmark::State& state)
{
    const auto& data = Data100MB();
    for (auto _ : state) {
        benchmark::DoNotOptimize(CalcChecksums(data));
        // A second, separate pass over the same three ranges.
        benchmark::DoNotOptimize(CalcHash(data, AuthenticodeShape(), CALG_SHA_256));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_ChecksumsThenAuthenticodeHash)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChecksumsFourPasses(benchmark::State& state)
{
    const auto& data = Data100MB();
    for (auto _ : state) {
        uint32_t crc = 0;
        // The CRC is chained across 64 KiB chunks, starting from 0. 104,857,600 / 65,536 = 1600
        // chunks, so std::min only trims the last chunk when a size is not a multiple of 64 KiB.
        for (size_t off = 0; off < data.size(); off += 64 << 10)
            crc = libdeflate_crc32(crc, data.data() + off, std::min<size_t>(64 << 10, data.size() - off));
        benchmark::DoNotOptimize(crc);
        // Three more full passes, one per digest, in the way separate tools would each read the
        // file.
        for (uint32_t alg : {CALG_MD4, CALG_MD5, CALG_SHA1}) benchmark::DoNotOptimize(CalcHash(data, alg, 64 << 10));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
// Without UseRealTime this reports CPU time, unlike the one-pass benchmarks.
BENCHMARK(BM_ChecksumsFourPasses)->Unit(benchmark::kMillisecond);

void BM_OwnMD4(benchmark::State& state)
{
    const auto& data = Data100MB();
    for (auto _ : state) {
        TMD4 md4;
        md4.Update(data.data(), data.size());
        benchmark::DoNotOptimize(md4.Final());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_OwnMD4)->Unit(benchmark::kMillisecond);

} // namespace
