// Benchmarks of the export, import and resource stages on large synthetic
// images, and of the resource walk on a hostile tree that only its limits end.
#include "../tests/ResBuilder.h"
#include "reader/PEReader.h"

#include <benchmark/benchmark.h>

using namespace modulart;
using testpe::Bytes;
using testpe::ResNode;

namespace {

// 20000 resources of 100 bytes in the usual three levels.
const Bytes& WideResources()
{
    // 20 types of 1000 names, each name with one language leaf of 100 bytes of 0x01, gives 20,000
    // data entries.
    static const Bytes img = [] {
        std::vector<ResNode> types;
        for (uint32_t t = 1; t <= 20; ++t) {
            std::vector<ResNode> names;
            for (uint32_t n = 1; n <= 1000; ++n) names.push_back(ResNode::Dir(n, {ResNode::Data_(1033, std::vector<uint8_t>(100, 1))}));
            types.push_back(ResNode::Dir(t, std::move(names)));
        }
        return testpe::ImageWithResources(types);
    }();
    return img;
}

// The root's 4096 entries lead to one directory whose 4096 entries lead to
// itself: the walk ends at its entry limit.
const Bytes& FanOutResources()
{
    static const Bytes img = [] {
        // There are two directories, each with a 16-byte header and 4096 entries of 8 bytes. That
        // is 32,784 bytes each and 65,568 in all, with the second starting at 32,784.
        Bytes f(2 * (16 + 8 * 4096));
        const uint32_t second = 16 + 8 * 4096;
        // Offset 14 of a resource directory header holds its count of ID entries.
        f.Put16(14, 4096).Put16(second + 14, 4096);
        for (uint32_t i = 0; i < 4096; ++i) {
            // The high bit marks each entry as a subdirectory, and every entry at both levels
            // points at the second directory. No path ever reaches data, so only the reader's
            // limits stop the walk.
            f.Put32(16 + 8 * i, i + 1).Put32(20 + 8 * i, 0x80000000u | second);
            f.Put32(second + 16 + 8 * i, i + 1).Put32(second + 20 + 8 * i, 0x80000000u | second);
        }
        testpe::PEBuilder pe;
        pe.AddSection(".rsrc", 0x3000, f, 0x40000040);
        // Data directory 2 is the resource table.
        pe.SetDirectory(2, 0x3000, static_cast<uint32_t>(f.size()));
        return pe.Build();
    }();
    return img;
}

// 50000 named exports and 1000 imported modules of 50 functions each.
const Bytes& ManySymbols()
{
    static const Bytes img = [] {
        constexpr uint32_t kVA = 0x2000, kExports = 50000, kModules = 1000, kPer = 50;
        Bytes s;
        uint32_t at = 0x40;
        // This is a bump allocator. It returns the current offset, then moves forward by n rounded
        // up to 4 bytes and grows the buffer. For example, at = 0x40 and n = 10 returns 0x40 and
        // leaves at = (0x40 + 13) & ~3 = 0x4C.
        auto take = [&](uint32_t n) {
            const uint32_t r = at;
            at = (at + n + 3) & ~3u;
            s.Fit(at);
            return r;
        };
        const uint32_t functions = take(4 * kExports), names = take(4 * kExports), ordinals = take(2 * kExports);
        // These are export directory fields: ordinal base 1, the function and name counts, then
        // the RVAs of the three arrays. Offsets become RVAs by adding kVA, because the section
        // starts there.
        s.Put32(16, 1).Put32(20, kExports).Put32(24, kExports).Put32(28, kVA + functions).Put32(32, kVA + names).Put32(36, kVA + ordinals);
        for (uint32_t i = 0; i < kExports; ++i) {
            const std::string name = "Function" + std::to_string(i);
            const uint32_t t = take(static_cast<uint32_t>(name.size()) + 1);
            // Ordinal i fits in 16 bits because kExports is 50,000.
            s.PutStr(t, name).Put32(functions + 4 * i, 0x1000 + i).Put32(names + 4 * i, kVA + t).Put16(ordinals + 2 * i, static_cast<uint16_t>(i));
        }
        // There is one descriptor per module plus one more, which is never written here and ends
        // the list.
        const uint32_t descriptors = take(20 * (kModules + 1));
        for (uint32_t m = 0; m < kModules; ++m) {
            const std::string module = "module" + std::to_string(m) + ".dll";
            const uint32_t n = take(static_cast<uint32_t>(module.size()) + 1);
            s.PutStr(n, module);
            // There are kPer + 1 slots, so the last thunk is left unwritten after the 50
            // functions.
            const uint32_t thunks = take(4 * (kPer + 1));
            for (uint32_t f = 0; f < kPer; ++f) {
                const std::string fn = "Import" + std::to_string(f);
                // A 2-byte hint, then the name and its NUL, hence size + 3.
                const uint32_t h = take(static_cast<uint32_t>(fn.size()) + 3);
                s.Put16(h, static_cast<uint16_t>(f)).PutStr(h + 2, fn).Put32(thunks + 4 * f, kVA + h);
            }
            // Descriptor offset 0 takes the thunk array and offset 12 takes the module name.
            s.Put32(descriptors + 20 * m, kVA + thunks).Put32(descriptors + 20 * m + 12, kVA + n);
        }
        testpe::PEBuilder pe;
        pe.AddSection(".data", kVA, s);
        // The export directory, 40 bytes, sits at the very start of the section.
        pe.SetDirectory(0, kVA, 40);
        pe.SetDirectory(1, kVA + descriptors, 20 * (kModules + 1));
        return pe.Build();
    }();
    return img;
}

void Load(benchmark::State& state, const Bytes& img)
{
    // One reader is reused for every load. The counters after the loop report what the last load
    // found.
    TPEReader reader;
    for (auto _ : state) {
        reader.LoadFromMemory(img);
        benchmark::DoNotOptimize(reader.ResourceCount() + reader.ExportCount() + reader.ImportCount());
    }
    state.counters["resources"] = reader.ResourceCount();
    state.counters["exports"] = reader.ExportCount();
    state.counters["modules"] = reader.ImportCount();
}

void BM_LoadWideResources(benchmark::State& state) { Load(state, WideResources()); }
void BM_LoadFanOutResources(benchmark::State& state) { Load(state, FanOutResources()); }
void BM_LoadManySymbols(benchmark::State& state) { Load(state, ManySymbols()); }
BENCHMARK(BM_LoadWideResources)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFanOutResources)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadManySymbols)->Unit(benchmark::kMillisecond);

} // namespace
