// The dependency walk of Wine's notepad.exe against Wine's own DLL folder:
// its whole tree, every module read once, with the files in the page cache
// (one walk runs before the timed ones).
#include "deps/Deps.h"

#include <benchmark/benchmark.h>

#include <filesystem>

using namespace modulart;

namespace {

void BM_ResolveWineNotepad(benchmark::State& state)
{
    const auto folders = WineDllFolders(true);
    const std::string program = folders.empty() ? std::string() : folders.front() + "/notepad.exe";
    std::error_code ec;
    if (program.empty() || !std::filesystem::exists(program, ec)) {
        state.SkipWithError("Wine's DLL folder is absent: install wine64 to run this benchmark");
        return;
    }
    TDepsOptions options;
    options.Paths = {folders.front()};
    TDepsResult r = ResolveDependencies(program, options);
    for (auto _ : state) {
        r = ResolveDependencies(program, options);
        benchmark::DoNotOptimize(r.Modules.data());
    }
    size_t found = 0;
    for (const TDepModule& m : r.Modules) found += m.State == EDepModuleState::Found;
    state.counters["modules"] = static_cast<double>(r.Modules.size());
    state.counters["found"] = static_cast<double>(found);
    state.counters["files_read"] = static_cast<double>(r.FilesRead);
    state.counters["missing"] = r.AnythingMissing() ? 1 : 0;
}
BENCHMARK(BM_ResolveWineNotepad)->Unit(benchmark::kMillisecond);

} // namespace
