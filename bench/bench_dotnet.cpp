// The .NET metadata read whole (every view, every table cell, the IL of
// every method) from the largest managed assembly of the corpus, beside the
// rest of its load (the load pipeline with every stage). The assembly is
// $MODULART_BENCH_DOTNET_FILE, or the largest mono-*.dll under
// $MODULART_CORPUS (default ../shared/corpus beside the source tree).
#include "reader/PEReader.h"
#include "report/DotNetViews.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace modulart;
namespace fs = std::filesystem;

namespace {

std::string LargestAssembly()
{
    if (const char* f = std::getenv("MODULART_BENCH_DOTNET_FILE")) return f;
    const char* env = std::getenv("MODULART_CORPUS");
    const fs::path root = env ? fs::path(env) : fs::path(MODULART_BENCH_SOURCE_DIR) / ".." / "shared" / "corpus";
    std::string best;
    uintmax_t size = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!it->is_regular_file(ec) || name.rfind("mono-", 0) != 0 || it->path().extension() != ".dll") continue;
        if (it->file_size(ec) > size) {
            size = it->file_size(ec);
            best = it->path().string();
        }
    }
    return best;
}

const std::vector<uint8_t>& Assembly()
{
    static const std::vector<uint8_t> bytes = [] {
        std::ifstream f(LargestAssembly(), std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), {});
    }();
    return bytes;
}

bool Ready(benchmark::State& state)
{
    if (!Assembly().empty()) return true;
    state.SkipWithError("no managed assembly (set MODULART_BENCH_DOTNET_FILE or MODULART_CORPUS)");
    return false;
}

// The rest of the load: every stage of the pipeline (the CLR stage reads the
// header, the streams and the table list only).
void BM_DotNetLoadPipeline(benchmark::State& state)
{
    if (!Ready(state)) return;
    for (auto _ : state) {
        TPEReader reader;
        reader.LoadFromMemory(Assembly(), "bench.dll");
        benchmark::DoNotOptimize(reader.MetadataTableCount());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Assembly().size()));
}
BENCHMARK(BM_DotNetLoadPipeline)->Unit(benchmark::kMillisecond);

// The whole metadata: tables placed, the views (assembly, references, types
// with members and signatures, P/Invoke, resources, user strings, attributes)
// and every cell of every table as text.
void BM_DotNetMetadata(benchmark::State& state)
{
    if (!Ready(state)) return;
    TPEReader reader;
    reader.SetLoadStages(TStage::Clr);
    reader.LoadFromMemory(Assembly(), "bench.dll");
    for (auto _ : state) {
        const auto net = OpenDotNet(reader);
        size_t n = net->Types().size() + net->References().size() + net->PInvokes().size() + net->Resources().size() +
                   net->Md().UserStrings().size();
        for (unsigned t = 0; t < kKnownTableCount; ++t) n += DotNetTableLines(*net, t).size();
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_DotNetMetadata)->Unit(benchmark::kMillisecond);

// The IL of every method, tokens resolved to names.
void BM_DotNetIl(benchmark::State& state)
{
    if (!Ready(state)) return;
    TPEReader reader;
    reader.SetLoadStages(TStage::Clr);
    reader.LoadFromMemory(Assembly(), "bench.dll");
    const auto net = OpenDotNet(reader);
    for (auto _ : state) {
        size_t n = 0;
        for (uint32_t r = 1; r <= net->Md().Rows(ETable::MethodDef); ++r)
            n += net->IlListing(Token(ETable::MethodDef, r)).size();
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_DotNetIl)->Unit(benchmark::kMillisecond);

// The JSON member as `modulart json --fields dotnet` makes it.
void BM_DotNetJson(benchmark::State& state)
{
    if (!Ready(state)) return;
    TPEReader reader;
    reader.SetLoadStages(TStage::Clr);
    reader.LoadFromMemory(Assembly(), "bench.dll");
    for (auto _ : state) {
        const auto net = OpenDotNet(reader);
        benchmark::DoNotOptimize(DotNetJson(*net).dump().size());
    }
}
BENCHMARK(BM_DotNetJson)->Unit(benchmark::kMillisecond);

} // namespace
