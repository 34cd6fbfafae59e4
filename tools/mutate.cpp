// modulart-mutate: a mutation driver for the library on hostile input.
//
// Takes seed files (or folders of them), mutates them at random and in the
// fields the reader follows (DOS and PE headers, data directories, section
// headers, resource directory entries, import descriptors, CLR headers, the
// start of every directory's data, type-library headers), and runs every
// case in-process through the load, the report, the JSON dump, the search,
// the resource texts, hex lines and properties, the application manifests
// (whole and cut short), the form sources, the icon
// of the information strip, the texts of the window's pages (the NE and
// LE/LX tables among them; their header fields are mutated too), the
// type-library views, the indicators, the checksums, the signature check,
// the dependency resolver (the case alone in a folder of its own) and the
// API-set schema of the case's .apiset section (mutate an apisetschema.dll).
//
// The cases run in a forked worker; the parent watches it. A worker that
// dies (a sanitizer report, a signal) leaves its case as crash-N.bin with
// its log; a case running longer than the time budget is saved as
// hang-N.bin; a worker whose resident memory passes the limit leaves its
// case as rss-N.bin. Exceptions other than the reader's own that leave a
// routine are saved once per kind as exc-*.bin.
//
//   modulart-mutate [--seconds N] [--cases N] [--seed N] [--out DIR]
//                   [--budget-ms N] [--rss-mb N] [--max-seed-kb N] SEED...
//   modulart-mutate --replay FILE...
#include "deps/ApiSet.h"
#include "deps/Deps.h"
#include "disasm/Disasm.h"
#include "integrity/Authenticode.h"
#include "integrity/Checksums.h"
#include "integrity/Hashes.h"
#include "match/Detections.h"
#include "reader/FileParts.h"
#include "reader/PEReader.h"
#include "report/DotNetViews.h"
#include "report/ExeTables.h"
#include "report/Json.h"
#include "report/MatchJson.h"
#include "report/PageText.h"
#include "triage/Indicators.h"
#include "report/Report.h"
#include "report/Search.h"
#include "resources/HexDump.h"
#include "resources/Icons.h"
#include "resources/ResourceScript.h"
#include "runtime/Debug.h"
#include "runtime/Forms.h"
#include "runtime/Manifest.h"
#include "runtime/PackageInfo.h"
#include "typelib/TLBViewer.h"
#include "typelib/TypeLib.h"
#include "typelib/TypeLibJson.h"
#include "report/TypeLibSource.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace fs = std::filesystem;
using namespace modulart;

namespace {

// Largest case in bytes. It sizes the shared Data buffer, stops Plain's inserts from growing a
// case past it, and is where Worker cuts a case before copying it into shared memory.
constexpr size_t kMaxCase = 8u << 20;

// State shared by the watching parent and the forked worker through one anonymous shared mapping.
// The worker writes the number, size, bytes, seed path and mutation log of each case before
// running it, so whatever the parent saves after a crash, hang or memory overrun describes the
// case in flight.
struct TShared {
    // The parent also sets this before each fork and reads it back afterwards to choose the first
    // case of the next worker.
    std::atomic<uint64_t> CaseNo;
    std::atomic<uint64_t> StartNs; // 0 while no case runs
    // Cases finished over all workers: the mapping outlives each fork, so --cases counts from the
    // start of the run.
    std::atomic<uint64_t> Done;
    std::atomic<uint64_t> Size;
    // Filled by snprintf in Worker, so a longer path is cut to fit.
    char Seed[512];
    char Mutations[1024];
    uint8_t Data[kMaxCase];
};

// A seed file: its path names the seed in findings and gives the order seeds are picked in.
struct TSeed {
    std::string Path;
    std::vector<uint8_t> Bytes;
};

// Monotonic time in nanoseconds, so durations and the hang check are not moved by changes to the
// wall clock.
uint64_t NowNs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// ---------------------------------------------------------------- the case

std::string gOutDir = "mutate-out";
// Kinds already saved by this process. Each worker starts with the parent's copy, which the parent
// never fills, so after a restart it is empty again; the .txt check in Step keeps a kind from
// being saved twice.
std::set<std::string> gSeenExceptions;

// No error is checked: a path that cannot be opened leaves nothing written.
void SaveFile(const std::string& path, const uint8_t* data, size_t size)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Runs one step; the reader's own errors are expected, anything else is saved.
void Step(const char* name, std::span<const uint8_t> bytes, const std::function<void()>& fn, bool replay)
{
    const uint64_t t0 = NowNs();
    // Its destructor runs however fn leaves, by return or by exception, so in replay mode every
    // step slower than 50 ms is reported with its time.
    struct TTimer {
        const char* Name;
        uint64_t T0;
        bool Show;
        ~TTimer()
        {
            if (Show && NowNs() - T0 > 50000000) std::cerr << Name << ": " << (NowNs() - T0) / 1000000 << " ms\n";
        }
    } timer{name, t0, replay};
    try {
        fn();
    } catch (const EPEException&) {
    } catch (const std::exception& e) {
        // The kind is the step name, the implementation's type name of the exception and the first
        // 60 characters of its message; messages differing only after that count as one kind.
        const std::string kind = std::string(name) + " " + typeid(e).name() + " " + std::string(e.what()).substr(0, 60);
        // Replay prints every exception and saves nothing.
        if (replay) {
            std::cerr << "exception: " << kind << "\n";
            return;
        }
        if (!gSeenExceptions.insert(kind).second) return;
        // The name comes from a hash of the kind reduced modulo 1000000007, so one kind keeps the
        // same file name in every worker of the run.
        const std::string base = gOutDir + "/exc-" + std::to_string(std::hash<std::string>{}(kind) % 1000000007u);
        // A .txt left by an earlier worker or run marks the kind as saved already.
        if (fs::exists(base + ".txt")) return;
        SaveFile(base + ".bin", bytes.data(), bytes.size());
        std::ofstream(base + ".txt") << kind << "\n";
    }
}

// Loads a type library from bytes and drives it through the tree, its lines, the generated source
// and the JSON, all in one step; when it throws, `all` (the whole case) is saved, since bytes may
// be only a resource inside it.
void RunTypeLib(TByteView bytes, std::span<const uint8_t> all, bool replay)
{
    using namespace modulart::typelib;
    Step("typelib", all, [&] {
        HRESULT hr = S_OK;
        std::unique_ptr<TTypeLib> lib = LoadTypeLibFromBytes(bytes, hr);
        // A null library means the load failed; hr is not examined.
        if (!lib) return;
        TTreeNode root;
        FillTree(*lib, root);
        std::vector<std::string> lines;
        TreeLines(root, lines);
        TObjectData data;
        data.Server = "case.tlb";
        std::string unitName;
        GenerateTypeLibSource(data, *lib, lines, unitName);
        (void)TypeLibToJson(*lib).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }, replay);
}

// Every routine runs in a Step of its own, so an exception in one does not keep the rest from
// running. Nothing after the load runs unless the reader loads the case and reports it valid.
void RunCase(std::span<const uint8_t> bytes, bool replay)
{
    const TByteView whole(bytes.data(), bytes.size());
    // A case starting with either of two four-byte type-library signatures goes through the
    // type-library path first, and is then still offered to the PE reader.
    if (whole.Has(0, 4) && (whole.U32(0) == 0x5446534D || whole.U32(0) == 0x47544C53)) RunTypeLib(whole, bytes, replay);

    TPEReader reader;
    const uint64_t t0 = NowNs();
    try {
        reader.LoadFromMemory(bytes, "case.exe");
        if (replay) std::cerr << "load: " << (NowNs() - t0) / 1000000 << " ms\n";
    } catch (const EPEException&) {
        return;
    } catch (const std::exception& e) {
        // The lambda runs while this handler is active, so `throw;` rethrows the exception being
        // handled and Step classifies and saves it like one thrown by any later step.
        Step("load", bytes, [&] { throw; }, replay);
        return;
    }
    if (!reader.Valid()) return;
    Step("report", bytes, [&] {
        std::vector<std::string> lines;
        BuildReport(reader, lines);
        (void)ReportText(lines);
    }, replay);
    Step("json", bytes, [&] {
        // With the additions asked for on request: the parts' digests and the fuzzy hash read the bytes too.
        const std::string text = ReaderToJson(reader, nullptr, TJsonOptions{true, true})
                                     .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        // In replay, the JSON text is written to the file named by MUTATE_JSON for inspection.
        if (replay && std::getenv("MUTATE_JSON")) std::ofstream(std::getenv("MUTATE_JSON")) << text;
    }, replay);
    // Three texts: one ASCII letter, a word, and a non-ASCII UTF-8 sequence. Each gets its own
    // step.
    for (const char* text : {"a", "Form", "\xC3\xA9t"})
        Step("search", bytes, [&] {
            for (const TSearchResult& hit : SearchText(reader, text)) (void)SearchPositionText(hit);
        }, replay);
    // One step per resource item, so an item that throws does not hide the items after it.
    for (const TResourceItem& item : reader.ResourceItems())
        Step("resource-text", bytes, [&] {
            TLines lines;
            RenderResourceText(reader.ExeImage(), item, lines);
            if (replay) {
                size_t chars = 0;
                for (const auto& l : lines) chars += l.size();
                // Replay only: a resource text over a million characters is reported with its line
                // count.
                if (chars > 1000000)
                    std::cerr << item.TypeName << " " << item.Name << ": " << lines.size() << " lines, " << chars
                              << " bytes\n";
            }
        }, replay);
    for (const TResourceItem& item : reader.ResourceItems())
        Step("resource-hex", bytes, [&] {
            std::vector<std::string> lines;
            HexDumpLines(reader.ResourceBytes(item), lines);
            (void)ResourceProperties(item);
        }, replay);
    Step("detections", bytes, [&] { (void)DetectionsJson(Detections(reader)).dump(); }, replay);
    Step("resource-tree", bytes, [&] { (void)GroupResourcesByType(reader.ResourceItems()); }, replay);
    Step("hashes", bytes, [&] {
        (void)AnalystHashRows(reader);
        (void)RichHeaderRows(reader);
        for (const auto& m : reader.Imports())
            for (const auto& f : m.Functions) (void)ImportFunctionText(m, f);
    }, replay);
    Step("exe-tables", bytes, [&] {
        // Every table kind from 0 up to etCount, each built in turn.
        for (int k = 0; k < etCount; ++k) (void)ExeTable(reader, static_cast<TExeTableKind>(k));
    }, replay);
    Step("icon", bytes, [&] {
        std::vector<uint8_t> ico;
        (void)FirstIconFile(reader.ImageResources(), ico);
    }, replay);
    Step("layout", bytes, [&] {
        const TExeImage& image = reader.ExeImage();
        // The entropy of each file part, then of blocks over the whole image.
        for (const TFilePart& p : FileParts(image)) (void)ShannonEntropy(PartBytes(image, p));
        (void)BlockEntropy({image.Bytes().Data(), static_cast<size_t>(image.Bytes().Size())});
        // Ranges for every section, directory, resource and debug entry the reader counted.
        for (uint32_t i = 0; i < reader.SectionCount(); ++i) (void)SectionRange(reader, i);
        for (uint32_t i = 0; i < reader.DirectoryCount(); ++i) (void)DirectoryRange(reader, i);
        for (uint32_t i = 0; i < reader.ResourceCount(); ++i) (void)ResourceRange(reader, i);
        for (uint32_t i = 0; i < reader.DebugCount(); ++i) (void)DebugRange(reader, i);
        (void)image.DosRanges();
        (void)image.FileHeaderRanges();
        (void)image.OptionalHeaderRanges();
    }, replay);
    Step("page-texts", bytes, [&] {
        (void)InfoStripTexts(reader);
        for (uint32_t i = 0; i < reader.SectionCount(); ++i) (void)SectionCells(reader.GetSecItem(i));
        for (uint32_t i = 0; i < reader.DirectoryCount(); ++i) (void)DirectoryCells(reader.GetDirItem(i));
        for (const auto& e : reader.Exports()) (void)ExportCells(e);
        for (const auto& m : reader.Imports()) {
            (void)ImportModuleText(m);
            for (const auto& f : m.Functions) (void)ImportFunctionText(f);
        }
        for (const auto& x : reader.Exceptions()) (void)ExceptionCells(x, reader.Is64bit());
        for (const auto& m : reader.MetadataStreams()) (void)MetadataStreamCells(m);
        for (const auto& d : reader.Debugs()) {
            (void)DebugListColumns(d);
            (void)DebugDetailRows(d);
        }
        (void)PackageFlagLines(reader.PackageFlags(), reader.PackageDescription());
    }, replay);
    Step("dotnet", bytes, [&] {
        // Null when the image has no .NET data, which ends the step.
        const auto net = OpenDotNet(reader);
        if (!net) return;
        // Every table index below kTableBitCount, whether or not the table is present.
        for (unsigned t = 0; t < kTableBitCount; ++t) (void)DotNetTableLines(*net, t);
        (void)DotNetTypeLines(*net);
        (void)DotNetResourceLines(*net);
        (void)DotNetUserStringLines(*net);
        // MethodDef rows are numbered from 1, so r runs from 1 to Rows inclusive, with an IL
        // listing for each.
        for (uint32_t r = 1; r <= net->Md().Rows(ETable::MethodDef); ++r) (void)net->IlListing(Token(ETable::MethodDef, r));
    }, replay);
    // One step per form, so one form that throws does not hide the others.
    for (uint32_t i = 0; i < reader.FormCount(); ++i)
        Step("form", bytes, [&] {
            std::vector<std::string> lines;
            reader.GetFormSource(i, lines);
            (void)FormClassNames(lines, reader.GetFormItem(i));
        }, replay);
    Step("typelib-resource", bytes, [&] {
        // A type library found as a resource goes through the same RunTypeLib, whose step runs
        // nested inside this one.
        if (auto res = typelib::FindTypeLibResource(reader)) RunTypeLib(*res, bytes, replay);
    }, replay);
    Step("manifest", bytes, [&] {
        for (const TManifest& m : ImageManifests(reader.ImageResources())) {
            (void)ManifestTreeLines(ManifestTree(m));
            (void)ManifestJson(m).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
            // The same text cut short, so that the parser's faults are met too.
            const std::string_view text = m.Text;
            (void)ManifestTree(ParseManifest(text.substr(0, text.size() / 2)));
        }
    }, replay);
    Step("indicators", bytes, [&] {
        TIndicatorOptions options;
        // A fixed current time, so indicators that depend on it come out the same on every run and
        // replays reproduce a case.
        options.Now = 1767225600;
        // Each indicator with a nonzero size must lie inside the file. Size is compared with size
        // − Offset only after Offset ≤ size, so nothing overflows. A violation is thrown as
        // logic_error, which Step saves as an exc finding.
        for (const TIndicator& x : Indicators(reader, options))
            if (x.Size && (x.Offset > bytes.size() || x.Size > bytes.size() - x.Offset))
                throw std::logic_error("indicator outside the file: " + x.Message);
    }, replay);
    Step("checksums", bytes, [&] { (void)FileChecksumRows(reader); }, replay);
    Step("verify", bytes, [&] {
        TSignerDetails details;
        const int32_t result = VerifyImage(reader, details);
        (void)SignerDetailLines(details);
        (void)SignerLabel(reader, result, details.SignerName);
    }, replay);
    Step("disasm", bytes, [&] {
        // The listing from each of the first starting points, with names.
        auto dis = std::make_shared<const TDisassembler>(reader);
        // Only the first 8 start points are listed. 256 is the count passed to Disassemble for
        // each.
        size_t n = 0;
        for (const TStartPoint& s : dis->StartPoints()) {
            if (++n > 8) break;
            for (const TDisasmLine& l : dis->Disassemble(s.Address, 256)) (void)dis->LineText(l);
            if (const auto region = dis->RegionOf(s.Address)) {
                TDisasmListing listing(dis, *region);
                (void)listing.RowOfAddress(s.Address);
                // The last row is fetched only when there is one, since RowCount() − 1 would wrap
                // at zero.
                if (listing.RowCount()) (void)listing.Fetch(listing.RowCount() - 1);
            }
        }
    }, replay);
    Step("deps", bytes, [&] {
        // The case as case.dll alone in a folder of its own: its imports of
        // itself and its forwarders into itself are followed.
        static const std::string folder = [] {
            // The static initializer makes the folder once per worker process. mkdtemp replaces
            // the X's with a unique name; on failure the string stays empty and the step is
            // skipped for the rest of that worker.
            std::string t = (fs::temp_directory_path() / "modulart-mutate-deps-XXXXXX").string();
            return ::mkdtemp(t.data()) ? t : std::string();
        }();
        if (folder.empty()) return;
        const std::string path = folder + "/case.dll";
        // Each case overwrites case.dll, so the resolver sees only the current case.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        const TDepsResult r = ResolveDependencies(path, TDepsOptions{});
        (void)DepsTreeText(r);
        (void)DepsMissingText(r);
        (void)DepsJson(r).dump();
    }, replay);
    Step("apiset", bytes, [&] {
        std::string error;
        // Null when the image carries no schema; the error text is not used.
        const auto schema = ApiSetSchemaOfImage(reader.ExeImage(), error);
        if (!schema) return;
        // For each entry, its name with "-0.dll" appended is asked of Host, with case.exe as the
        // importing module.
        for (const TApiSetEntry& e : schema->Entries()) (void)schema->Host(e.Name + "-0.dll", "case.exe");
    }, replay);
}

// ---------------------------------------------------------- the mutations

struct TMutator {
    // A copy of the worker's generator; the mutations of a case follow from that case's number
    // alone.
    std::mt19937_64 Rng;
    // The case bytes being changed; truncate and insert change their size.
    std::vector<uint8_t>& B;
    // Space-separated record of the mutations applied, with offsets, saved with each finding.
    std::string Log;

    // Below(0) gives 0 rather than dividing by zero.
    uint64_t Below(uint64_t n) { return n ? Rng() % n : 0; }
    bool Chance(unsigned percent) { return Below(100) < percent; }

    // Written as a subtraction after off ≤ size, so a huge off read from a mutated field cannot
    // overflow off + n.
    bool Fits(uint64_t off, uint64_t n) const { return off <= B.size() && B.size() - off >= n; }
    // Little-endian read. Reading past the end gives 0, so walking a cut or short file sees zeros
    // rather than failing.
    uint32_t Get32(uint64_t off) const
    {
        if (!Fits(off, 4)) return 0;
        return B[off] | B[off + 1] << 8 | B[off + 2] << 16 | static_cast<uint32_t>(B[off + 3]) << 24;
    }
    uint16_t Get16(uint64_t off) const { return !Fits(off, 2) ? 0 : static_cast<uint16_t>(B[off] | B[off + 1] << 8); }
    // Writes the low n bytes little-endian; bytes past the end are skipped, so a value at the tail
    // is written in part.
    void Put(uint64_t off, uint64_t v, unsigned n)
    {
        for (unsigned i = 0; i < n && Fits(off + i, 1); ++i) B[off + i] = static_cast<uint8_t>(v >> (8 * i));
    }

    // A new value for a 32-bit field, chosen evenly from 20 ways: edge values, the file size and
    // its neighbours, small values, values near the old one, a random offset in the file, or a
    // word read from a random aligned place. For a 1000-byte file, case 7 gives 999 and case 8
    // gives 1001.
    uint32_t Boundary(uint32_t old)
    {
        const uint32_t size = static_cast<uint32_t>(B.size());
        switch (Below(20)) {
        case 0: return 0;
        case 1: return 1;
        case 2: return 0x7FFFFFFF;
        case 3: return 0x80000000;
        case 4: return 0xFFFFFFFF;
        case 5: return 0xFFFFFFFE;
        case 6: return size;
        case 7: return size - 1;
        case 8: return size + 1;
        case 9: return static_cast<uint32_t>(Below(0x400));
        case 10: return 0xFFFF;
        case 11: return 0x8000;
        case 12: return 0x7FFF;
        case 13: return old + 1;
        case 14: return old - 1;
        case 15: return old ^ 0x80000000;
        case 16: return old + static_cast<uint32_t>(Below(64)) - 32;
        case 17: return static_cast<uint32_t>(Below(size ? size : 1));
        case 18: return Get32(Below(size ? size : 1) & ~3ull);
        default: return old * 2 + 1;
        }
    }
    // The 16-bit counterpart, chosen evenly from 10 ways; the default covers only case 9, a fully
    // random value.
    uint16_t Boundary16(uint16_t old)
    {
        switch (Below(10)) {
        case 0: return 0;
        case 1: return 1;
        case 2: return 0xFFFF;
        case 3: return 0x8000;
        case 4: return 0x7FFF;
        case 5: return old + 1;
        case 6: return old - 1;
        case 7: return static_cast<uint16_t>(Below(0x100));
        case 8: return old * 2;
        default: return static_cast<uint16_t>(Rng());
        }
    }
    // Replaces the 32-bit field at off and logs it under `what`. If the field does not fit wholly
    // in the file, nothing changes and nothing is logged.
    void Word(uint64_t off, const char* what)
    {
        if (!Fits(off, 4)) return;
        Put(off, Boundary(Get32(off)), 4);
        Log += std::string(what) + "@" + std::to_string(off) + " ";
    }
    void Half(uint64_t off, const char* what)
    {
        if (!Fits(off, 2)) return;
        Put(off, Boundary16(Get16(off)), 2);
        Log += std::string(what) + "@" + std::to_string(off) + " ";
    }

    // The PE layout as far as the bytes give it.
    struct TLayout {
        // Nt is the offset of the PE signature, Opt of the optional header, Dirs of the data
        // directory array, and SecTable of the section table.
        bool Ok = false;
        uint64_t Nt = 0, Opt = 0, Dirs = 0, SecTable = 0;
        uint32_t NumDirs = 0, NumSecs = 0;
    };
    // Needs the DOS signature at 0 and the PE signature at e_lfanew; Ok stays false otherwise. The
    // optional header follows the 4-byte signature and 20-byte file header, hence +24. PE32+ puts
    // the directories 16 bytes later. Counts are capped at 16 directories and 96 sections to bound
    // the loops over mutated counts.
    TLayout Layout() const
    {
        TLayout l;
        if (B.size() < 64 || Get16(0) != 0x5A4D) return l;
        l.Nt = Get32(0x3C);
        // Computed in 64 bits, so a huge e_lfanew cannot wrap past the check.
        if (l.Nt + 24 > B.size() || Get32(l.Nt) != 0x4550) return l;
        l.Opt = l.Nt + 24;
        const bool pe64 = Get16(l.Opt) == 0x20B;
        l.Dirs = l.Opt + (pe64 ? 112 : 96);
        l.NumDirs = std::min<uint32_t>(Get32(l.Opt + (pe64 ? 108 : 92)), 16);
        // The section table sits SizeOfOptionalHeader, read at Nt+20, past the optional header.
        l.SecTable = l.Opt + Get16(l.Nt + 20);
        l.NumSecs = std::min<uint32_t>(Get16(l.Nt + 6), 96);
        l.Ok = true;
        return l;
    }
    // File offset of an RVA through the section table, or 0.
    uint64_t Offset(const TLayout& l, uint32_t rva) const
    {
        // The first section covering rva wins. Its extent is the larger of virtual and raw size,
        // so data in either counts. With VirtualAddress 0x1000 and PointerToRawData 0x400, RVA
        // 0x1234 maps to 0x634.
        for (uint32_t i = 0; i < l.NumSecs; ++i) {
            const uint64_t h = l.SecTable + 40ull * i;
            if (h + 40 > B.size()) break;
            const uint32_t va = Get32(h + 12), vs = std::max(Get32(h + 8), Get32(h + 16)), raw = Get32(h + 20);
            if (rva >= va && rva - va < vs) return raw + (rva - va);
        }
        // With no covering section, the RVA itself is used if it lies inside the file; 0 doubles
        // as "not found".
        return rva < B.size() ? rva : 0;
    }
    // *size is written even when the RVA is zero. The result is 0 for an index at or past NumDirs
    // or a zero RVA, so a directory at file offset 0 counts as absent.
    uint64_t DirOffset(const TLayout& l, unsigned index, uint32_t* size = nullptr) const
    {
        if (index >= l.NumDirs) return 0;
        const uint32_t rva = Get32(l.Dirs + 8ull * index);
        if (size) *size = Get32(l.Dirs + 8ull * index + 4);
        if (!rva) return 0;
        return index == 4 ? rva : Offset(l, rva); // the certificate table has a file offset
    }

    // Offsets of resource directory entries, walked breadth-first (bounded).
    std::vector<uint64_t> ResourceEntries(const TLayout& l) const
    {
        std::vector<uint64_t> out;
        const uint64_t root = DirOffset(l, 2);
        if (!root) return out;
        std::vector<uint64_t> dirs{root};
        std::set<uint64_t> seen;
        // The seen set skips directories reached twice, so cycles made by res-cycle end. At most
        // 64 directories are visited, with at most 64 entries each.
        for (size_t d = 0; d < dirs.size() && d < 64; ++d) {
            const uint64_t dir = dirs[d];
            if (dir + 16 > B.size() || !seen.insert(dir).second) continue;
            // Named and ID entry counts, at +12 and +14, are added to give the entries that follow
            // the 16-byte directory header.
            const uint32_t n = std::min<uint32_t>(Get16(dir + 12) + Get16(dir + 14), 64);
            for (uint32_t i = 0; i < n; ++i) {
                const uint64_t e = dir + 16 + 8ull * i;
                if (e + 8 > B.size()) break;
                out.push_back(e);
                const uint32_t to = Get32(e + 4);
                // A set high bit marks a subdirectory offset relative to the root. Otherwise it is
                // a data entry offset, and that too becomes a target.
                if (to & 0x80000000) dirs.push_back(root + (to & 0x7FFFFFFF));
                else out.push_back(root + to); // the data entry
            }
        }
        return out;
    }

    // Mutates one field the reader follows, found through the layout. Files that are not PE get an
    // NE or LE/LX header or table word, or e_lfanew.
    void Structured()
    {
        const TLayout l = Layout();
        if (!l.Ok) {
            // NE and LE/LX: the table offsets and counts of the header, the
            // words of the tables they lead to.
            const uint64_t nt = Get32(0x3C);
            const uint16_t sig = Get16(nt);
            // NE fields are 16-bit. In 60% of cases a header field itself is changed; otherwise
            // one of the first 32 half-words of the table it points to, offset from the NE header.
            if (B.size() >= 64 && Get16(0) == 0x5A4D && sig == 0x454E && Chance(80)) {
                static const uint8_t kFields[] = {0x04, 0x06, 0x1C, 0x1E, 0x20, 0x22, 0x24, 0x26, 0x28, 0x2A, 0x32};
                const uint8_t field = kFields[Below(std::size(kFields))];
                if (Chance(60)) Half(nt + field, "ne-header");
                else Half(nt + Get16(nt + field) + 2 * Below(32), "ne-table");
                return;
            }
            // LE/LX: as for NE, but the header fields are 32-bit.
            if (B.size() >= 64 && Get16(0) == 0x5A4D && (sig == 0x454C || sig == 0x584C) && Chance(80)) {
                static const uint8_t kFields[] = {0x40, 0x44, 0x58, 0x5C, 0x70, 0x74, 0x88, 0x8C, 0xB8, 0xBC};
                const uint8_t field = kFields[Below(std::size(kFields))];
                if (Chance(60)) Word(nt + field, "le-header");
                else Half(nt + Get32(nt + field) + 2 * Below(32), "le-table");
                return;
            }
            // Neither case applies, or the 80% chance fell through: e_lfanew is mutated.
            Word(0x3C, "e_lfanew");
            return;
        }
        // Twelve equal choices. Directories, resources and section data each take two, so each is
        // drawn 1 time in 6.
        switch (Below(12)) {
        case 0:
            // Otherwise one of the 32 half-words of the 64-byte DOS header.
            if (Chance(50)) Word(0x3C, "e_lfanew");
            else Half(Below(32) * 2, "dos");
            break;
        case 1:
            switch (Below(4)) {
            case 0: Half(l.Nt + 6, "NumberOfSections"); break;
            case 1: Half(l.Nt + 20, "SizeOfOptionalHeader"); break;
            case 2: Word(l.Opt + (Get16(l.Opt) == 0x20B ? 108 : 92), "NumberOfRvaAndSizes"); break;
            // One of the first 24 words of the optional header.
            default: Word(l.Opt + Below(24) * 4, "optional"); break;
            }
            break;
        case 2:
        case 3:
            // The RVA or size of one of 16 directory slots, whether or not NumberOfRvaAndSizes
            // covers it.
            Word(l.Dirs + 8 * Below(16) + 4 * Below(2), "directory");
            break;
        case 4:
            // One of five words starting 8 bytes into a 40-byte section header.
            if (l.NumSecs) Word(l.SecTable + 40 * Below(l.NumSecs) + 8 + 4 * Below(5), "section");
            break;
        case 5:
        case 6: {
            auto entries = ResourceEntries(l);
            if (entries.empty()) break;
            const uint64_t e = entries[Below(entries.size())];
            if (Chance(25)) {
                // The entry is made a directory entry pointing at the root (offset 0) or at its
                // own old offset taken as a directory, so walks revisit directories or loop.
                Put(e + 4, 0x80000000 | (Chance(50) ? 0 : (Get32(e + 4) & 0x7FFFFFFF)), 4); // back to a directory
                Log += "res-cycle@" + std::to_string(e) + " ";
            } else if (Chance(30)) {
                // The 2 or 4 bytes before the entry; for a directory's first entry these are its
                // named and ID counts.
                Half(e - 4 + 2 * Below(2), "res-count");
            } else {
                Word(e + 4 * Below(2), "res-entry");
            }
            break;
        }
        case 7: {
            const uint64_t imp = DirOffset(l, 1);
            if (!imp) break;
            // One of the first four 20-byte import descriptors. The two thunk RVAs are read at +0
            // and +16.
            const uint64_t desc = imp + 20 * Below(4);
            const uint32_t field = static_cast<uint32_t>(Below(5));
            if (Chance(30)) {
                const uint64_t thunks = Offset(l, Get32(desc + (Chance(50) ? 0 : 16)));
                if (thunks) Word(thunks + 4 * Below(8), "thunk");
            } else {
                Word(desc + 4 * field, "import");
            }
            break;
        }
        case 8: {
            const uint64_t clr = DirOffset(l, 14);
            if (!clr) break;
            if (Chance(40)) {
                // One of the 18 words of the CLR header; the metadata RVA used below is at +8.
                Word(clr + 4 * Below(18), "cor20");
                break;
            }
            const uint64_t md = Offset(l, Get32(clr + 8));
            if (!md) break;
            if (Chance(30)) {
                Word(md + 12, "md-version-length");
                break;
            }
            // Stream headers follow the version string at +16, its length rounded up to 4. A
            // length of 10 rounds to 12, putting streams at md+28; the stream count is at
            // streams+2 and the first header at streams+4.
            const uint64_t streams = md + 16 + ((Get32(md + 12) + 3) & ~3u);
            if (Chance(50)) Word(streams + 4 + 4 * Below(16), "md-streams");
            else Half(streams + 2, "md-stream-count");
            break;
        }
        case 9: {
            // The start of a directory's data: export, load config, TLS, debug, exceptions, certificates, ...
            const unsigned index = static_cast<unsigned>(Below(16));
            uint32_t size = 0;
            const uint64_t at = DirOffset(l, index, &size);
            if (!at) break;
            // The target lies in the directory's stated size, clamped to 8..512 and aligned down
            // to 4. Size 0 still gives 8 bytes to choose from; size 4096 gives only the first 512.
            const uint64_t span = std::clamp<uint64_t>(size, 8, 512);
            Word(at + (Below(span) & ~3ull), "dirdata");
            break;
        }
        default: {
            // Inside a section's raw data, at a random word.
            if (!l.NumSecs) break;
            const uint64_t h = l.SecTable + 40 * Below(l.NumSecs);
            // PointerToRawData is at +20 and SizeOfRawData at +16 of the section header.
            const uint32_t raw = Get32(h + 20), size = Get32(h + 16);
            if (size) Word(raw + (Below(size) & ~3ull), "secdata");
        }
        }
    }

    // One structure-blind mutation at a random position. The default covers cases 6 and 7, so
    // random bytes are written 1 time in 4.
    void Plain()
    {
        if (B.empty()) return;
        const uint64_t at = Below(B.size());
        switch (Below(8)) {
        case 0:
            B[at] ^= static_cast<uint8_t>(1u << Below(8));
            Log += "flip ";
            break;
        case 1: {
            static const uint8_t kValues[] = {0x00, 0xFF, 0x7F, 0x80};
            const uint64_t n = 1 + Below(8);
            // 1 to 8 bytes, each one of the four values, stopping at the end.
            for (uint64_t i = 0; i < n && at + i < B.size(); ++i) B[at + i] = kValues[Below(4)];
            Log += "set ";
            break;
        }
        case 2:
            Word(at & ~3ull, "word");
            break;
        case 3:
            if (B.size() > 64) {
                // Only files over 64 bytes are cut, and at least 2 bytes are kept.
                B.resize(std::max<uint64_t>(Below(B.size()), 2));
                Log += "truncate ";
            }
            break;
        case 4: {
            // Duplication of a region, over other bytes or inserted.
            const uint64_t n = std::min<uint64_t>(1 + Below(4096), B.size() - at);
            std::vector<uint8_t> region(B.begin() + static_cast<ptrdiff_t>(at), B.begin() + static_cast<ptrdiff_t>(at + n));
            const uint64_t to = Below(B.size());
            // Inserts only while the result stays within kMaxCase. Otherwise the region overwrites
            // bytes at `to`, stopping at the end.
            if (Chance(50) && B.size() + n <= kMaxCase) {
                B.insert(B.begin() + static_cast<ptrdiff_t>(to), region.begin(), region.end());
                Log += "insert ";
            } else {
                for (uint64_t i = 0; i < n && to + i < B.size(); ++i) B[to + i] = region[i];
                Log += "copy ";
            }
            break;
        }
        case 5:
            Half(at & ~1ull, "half");
            break;
        default: {
            const uint64_t n = 1 + Below(16);
            for (uint64_t i = 0; i < n && at + i < B.size(); ++i) B[at + i] = static_cast<uint8_t>(Rng());
            Log += "random ";
        }
        }
    }

    void Run()
    {
        // 1 to 4 mutations, or 1 to 16 in 20% of cases; each is 60% structured. Structured rereads
        // the layout every time, since an earlier mutation may have moved fields.
        const uint64_t n = 1 + Below(Chance(20) ? 16 : 4);
        for (uint64_t i = 0; i < n; ++i)
            if (Chance(60)) Structured();
            else Plain();
    }
};

// ---------------------------------------------------------------- driver

std::vector<TSeed> LoadSeeds(const std::vector<std::string>& paths, uint64_t maxBytes)
{
    std::vector<TSeed> seeds;
    auto add = [&](const fs::path& p) {
        std::error_code ec;
        const uint64_t size = fs::file_size(p, ec);
        // Empty files, files over maxBytes and files whose size cannot be read are skipped
        // silently.
        if (ec || size == 0 || size > maxBytes) return;
        std::ifstream f(p, std::ios::binary);
        TSeed s{p.string(), std::vector<uint8_t>(size)};
        f.read(reinterpret_cast<char*>(s.Bytes.data()), static_cast<std::streamsize>(size));
        seeds.push_back(std::move(s));
    };
    for (const auto& path : paths) {
        if (fs::is_directory(path)) {
            for (const auto& e : fs::recursive_directory_iterator(path))
                if (e.is_regular_file()) add(e.path());
        } else {
            add(path);
        }
    }
    // Sorted by path, so a case number picks the same seed whatever order the folders are listed
    // in; --seed and a case number then reproduce a case.
    std::sort(seeds.begin(), seeds.end(), [](const TSeed& a, const TSeed& b) { return a.Path < b.Path; });
    return seeds;
}

// Runs cases from `first` forever; the parent ends it. The generator depends only on the base seed
// and the case number, so a case is the same whichever worker runs it.
[[noreturn]] void Worker(TShared* shm, const std::vector<TSeed>& seeds, uint64_t baseSeed, uint64_t first)
{
    for (uint64_t n = first;; ++n) {
        std::mt19937_64 rng(baseSeed * 0x9E3779B97F4A7C15ull + n);
        const TSeed& seed = seeds[rng() % seeds.size()];
        std::vector<uint8_t> bytes = seed.Bytes;
        TMutator m{rng, bytes, {}};
        // Every 64th case, case 0 among them, runs the seed unchanged.
        if (n % 64 != 0) m.Run(); // now and then the seed itself
        // Cuts a case longer than the shared buffer, which a seed larger than kMaxCase would give.
        if (bytes.size() > kMaxCase) bytes.resize(kMaxCase);
        shm->CaseNo = n;
        shm->Size = bytes.size();
        std::memcpy(shm->Data, bytes.data(), bytes.size());
        std::snprintf(shm->Seed, sizeof shm->Seed, "%s", seed.Path.c_str());
        std::snprintf(shm->Mutations, sizeof shm->Mutations, "%s", m.Log.c_str());
        // Set last, after the description of the case is in place, so a nonzero StartNs means the
        // shared record matches the running case.
        shm->StartNs = NowNs();
        RunCase(bytes, false);
        // Zero between cases, so the parent's hang check counts only time spent inside a case.
        shm->StartNs = 0;
        ++shm->Done;
    }
}

// Saves the case in shared memory as KIND-N.bin. KIND-N.txt gets the seed, mutations and note,
// followed by the worker log when one is given.
void SaveFinding(const TShared* shm, const std::string& kind, const std::string& log, const std::string& note)
{
    const std::string base = gOutDir + "/" + kind + "-" + std::to_string(shm->CaseNo.load());
    SaveFile(base + ".bin", shm->Data, shm->Size);
    std::ofstream info(base + ".txt");
    info << "seed: " << shm->Seed << "\nmutations: " << shm->Mutations << "\n" << note << "\n";
    if (!log.empty()) {
        std::ifstream l(log);
        info << l.rdbuf();
    }
    std::cout << kind << " case " << shm->CaseNo.load() << " (" << shm->Seed << ": " << shm->Mutations << ") -> "
              << base << ".bin\n"
              << std::flush;
}

// The second field of statm is resident size in pages; multiplied by the page size it gives bytes.
// An unreadable file leaves 0, which never passes the limit.
uint64_t ResidentBytes(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/statm");
    uint64_t total = 0, resident = 0;
    f >> total >> resident;
    return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

int Replay(const std::vector<std::string>& files)
{
    for (const auto& path : files) {
        std::ifstream f(path, std::ios::binary);
        // The whole file is read, with no size limit, unlike seeds.
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const uint64_t t0 = NowNs();
        RunCase(bytes, true);
        std::cout << path << ": " << (NowNs() - t0) / 1000000 << " ms\n";
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> paths;
    // Defaults: 60 seconds, no case limit, seed 1, a 2000 ms budget, 2048 MB resident memory, and
    // 2048 KB seeds.
    uint64_t seconds = 60, maxCases = 0, baseSeed = 1, budgetMs = 2000, rssMb = 2048, maxSeedKb = 2048;
    bool replay = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Values are parsed with base 0, so 0x prefixes work. A missing value gives 0: "--seconds"
        // given last stops the run at the first poll.
        auto next = [&]() -> uint64_t { return i + 1 < argc ? std::strtoull(argv[++i], nullptr, 0) : 0; };
        if (a == "--seconds") seconds = next();
        else if (a == "--cases") maxCases = next();
        else if (a == "--seed") baseSeed = next();
        else if (a == "--budget-ms") budgetMs = next();
        else if (a == "--rss-mb") rssMb = next();
        else if (a == "--max-seed-kb") maxSeedKb = next();
        else if (a == "--out" && i + 1 < argc) gOutDir = argv[++i];
        else if (a == "--replay") replay = true;
        else paths.push_back(a);
    }
    // Replay runs the remaining arguments as files; the numeric options do not affect it.
    if (replay) return Replay(paths);
    const std::vector<TSeed> seeds = LoadSeeds(paths, maxSeedKb * 1024);
    if (seeds.empty()) {
        std::cerr << "usage: modulart-mutate [--seconds N] [--cases N] [--seed N] [--out DIR] SEED...\n";
        return 2;
    }
    fs::create_directories(gOutDir);
    std::cout << seeds.size() << " seeds\n";

    // An anonymous shared mapping survives fork and is seen by the parent and every worker.
    // Placement new then constructs the atomics in it.
    auto* shm = static_cast<TShared*>(
        mmap(nullptr, sizeof(TShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (shm == MAP_FAILED) return 2;
    new (shm) TShared{};

    const uint64_t t0 = NowNs();
    uint64_t next = 0, restarts = 0, findings = 0, slowest = 0;
    const std::string log = gOutDir + "/worker.log";
    // Each pass runs one worker until it crashes, hangs, passes the memory limit, or the run's
    // time or case limit is reached.
    while (true) {
        // Reset before fork, so the new worker starts idle and the parent's first poll sees no
        // stale start.
        shm->StartNs = 0;
        shm->CaseNo = next;
        std::cout << std::flush;
        const pid_t pid = fork();
        if (pid == 0) {
            // The worker's stderr, sanitizer reports among it, goes to worker.log. The log is
            // truncated at each fork, so it holds only this worker's output.
            std::freopen(log.c_str(), "w", stderr);
            Worker(shm, seeds, baseSeed, next);
        }
        bool stop = false;
        uint64_t lastCase = UINT64_MAX, lastStart = 0;
        while (true) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            int status = 0;
            // Worker never returns, so any exit of the child is saved as a crash with its signal
            // or exit status.
            if (waitpid(pid, &status, WNOHANG) == pid) {
                SaveFinding(shm, "crash", log,
                            WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                : "exit " + std::to_string(WEXITSTATUS(status)));
                ++findings;
                break;
            }
            const uint64_t start = shm->StartNs;
            const uint64_t now = NowNs();
            // A hang counts only when the same case and start were seen on the previous poll too,
            // so a case that was just starting is never timed against a stale case number; slowest
            // records the longest run seen.
            if (start && shm->CaseNo == lastCase && start == lastStart) {
                slowest = std::max(slowest, now - start);
                if (now - start > budgetMs * 1000000) {
                    SaveFinding(shm, "hang", "", "ran over " + std::to_string(budgetMs) + " ms");
                    ++findings;
                    kill(pid, SIGKILL);
                    waitpid(pid, &status, 0);
                    break;
                }
            }
            lastCase = shm->CaseNo;
            lastStart = start;
            // rssMb << 20 turns megabytes into bytes: the default 2048 gives 2 GiB.
            if (ResidentBytes(pid) > rssMb << 20) {
                SaveFinding(shm, "rss", "", "resident memory over " + std::to_string(rssMb) + " MB");
                ++findings;
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            const bool timeUp = (now - t0) / 1000000000 >= seconds;
            if (timeUp || (maxCases && shm->Done >= maxCases)) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                stop = true;
                break;
            }
        }
        // Resumes one past the case in flight, so a case that crashed or hung is not run again by
        // the next worker.
        next = shm->CaseNo + 1;
        ++restarts;
        if (stop) break;
    }
    std::cout << shm->Done.load() << " cases in " << (NowNs() - t0) / 1000000000 << " s, " << findings
              << " findings, slowest case seen " << slowest / 1000000 << " ms\n";
    return 0;
}
