// The dependency resolver over builder images written to a temporary folder,
// the deps command, and Wine's own programs against Wine's DLL folders.
#include "deps/ApiSet.h"
#include "deps/Deps.h"

#include "ApiSetBuilder.h"
#include "PEBuilder.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;
using namespace modulart;
using testpe::ImportModule;
using testpe::ImportThunk;

namespace {

// One export of a builder DLL. An empty Name leaves the slot reachable by ordinal only; a set
// Forwarder makes the slot forward to that module.function or module.#ordinal text.
struct ExportSpec {
    std::string Name;      // empty: by ordinal only
    std::string Forwarder; // when set: a forwarder
};

// One file of a case, by its path below the case's folder.
struct FileSpec {
    std::string Path;
    bool Pe64 = true;
    // Slot i is exported with ordinal i + 1, so {{"Fa", ""}, {"", ""}} gives Fa as ordinal 1 and a
    // nameless ordinal 2.
    std::vector<ExportSpec> Exports; // slot i has ordinal i + 1
    std::vector<ImportModule> Imports;
    // When set, the file is 64 bytes of 'x' instead of an image, and every other field is ignored.
    bool NotPe = false;
    std::vector<uint8_t> ApiSet; // when set: an .apiset section of these bytes
};

// An import by name, with a zero hint and a zero thunk value.
ImportThunk Fn(const std::string& name) { return {name, 0, 0}; }
// An import by ordinal. The ordinal flag is the top bit of a 64-bit or 32-bit thunk, so Ord(2) is
// 0x8000000000000002 and Ord(1, false) is 0x80000001. The bitness must match the importing file.
ImportThunk Ord(uint16_t ordinal, bool pe64 = true) { return {"", 0, (pe64 ? 0x8000000000000000ull : 0x80000000ull) | ordinal}; }
ImportModule Imp(const std::string& name, std::vector<ImportThunk> thunks, bool delay = false)
{
    ImportModule m;
    m.Name = name;
    m.Thunks = std::move(thunks);
    m.Delay = delay;
    return m;
}

// Builds one file: a .text section of 0x200 bytes at 0x1000, export and import tables placed from
// 0x3000, and an .apiset section at 0x40000 only when ApiSet bytes are given.
std::vector<uint8_t> BuildFile(const FileSpec& f)
{
    if (f.NotPe) return std::vector<uint8_t>(64, 'x');
    testpe::PEBuilder pe;
    pe.Pe64 = f.Pe64;
    // The machine follows the bitness, which is what makes a 32-bit DLL count as the wrong machine
    // for the 64-bit app.
    pe.Machine = f.Pe64 ? 0x8664 : 0x014C;
    pe.AddSection(".text", 0x1000, std::vector<uint8_t>(0x200, 0xC3));
    testpe::SymbolTables t;
    for (size_t i = 0; i < f.Exports.size(); ++i) {
        // Slot i's address is 0x1000 + i inside .text, so every export that is not forwarded
        // points into a section.
        t.ExportSlots.push_back({0x1000 + static_cast<uint32_t>(i), f.Exports[i].Forwarder});
        // The name entry refers to slot index i, whose ordinal is i + 1.
        if (!f.Exports[i].Name.empty()) t.ExportNames.push_back({f.Exports[i].Name, static_cast<uint16_t>(i), 0});
    }
    // The name table is searched by name: keep it sorted, as linkers write it.
    std::sort(t.ExportNames.begin(), t.ExportNames.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
    t.Imports = f.Imports;
    t.Place(pe, 0x3000);
    // Only a file with ApiSet bytes gets this section. An ordinary builder DLL read as a schema
    // therefore has no .apiset section, which ApiSetSchemaPlaces uses.
    if (!f.ApiSet.empty()) pe.AddSection(".apiset", 0x40000, f.ApiSet, 0x40000040);
    return pe.Build();
}

// One resolver case: the files to write, the expected tree text and per-function lines, whether
// anything counts as missing, and the options to resolve with.
struct DepsCase {
    const char* What;
    std::vector<FileSpec> Files; // the program is w/app.exe
    // Before comparing, the temporary folder's path is replaced by <dir>. Each level of the tree
    // indents two more spaces than its parent.
    std::string Tree;            // <dir> for the case's folder
    std::vector<std::string> Functions; // "from>edge: function state [target] [note]" of every edge
    // Must agree with both AnythingMissing and the JSON document's missing field.
    bool Missing;
    std::vector<std::string> Paths = {}; // below the case's folder
    unsigned Depth = kDefaultDepsDepth;
    // When set, the Wine DLL folder lists point at a folder that is never created, so only the
    // prefix and the case's own folders take part.
    std::string Prefix = {}; // a Wine prefix below the case's folder (and no Wine folders)
};

// Replaces every occurrence and resumes the search after the inserted text, so a replacement that
// itself contains what is not replaced again. Here it turns the temporary path in each tree line
// into <dir>.
std::string Replace(std::string s, const std::string& what, const std::string& with)
{
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) s.replace(at, what.size(), with);
    return s;
}

// One line per function of every edge, in edge order and then function order, shaped "from>edge:
// label state". " -> target" and " (note)" are appended when present, matching
// DepsCase::Functions.
std::vector<std::string> FunctionLines(const TDepsResult& r)
{
    std::vector<std::string> lines;
    for (const TDepEdge& e : r.Edges)
        for (const TDepFunction& f : e.Functions) {
            std::string s = r.Modules[e.From].Name + ">" + e.Name + ": " + DepFunctionLabel(f) + " " + DepFunctionStateText(f.State);
            if (!f.Target.empty()) s += " -> " + f.Target;
            if (!f.Note.empty()) s += " (" + f.Note + ")";
            lines.push_back(s);
        }
    return lines;
}

// Writes each builder file below dir, creating its folders first. A file already there is
// truncated and rewritten, which ApiSetSchemaPlaces relies on to replace a schema.
void WriteCase(const std::string& dir, const std::vector<FileSpec>& files)
{
    for (const FileSpec& f : files) {
        const fs::path p = fs::path(dir) / f.Path;
        fs::create_directories(p.parent_path());
        const auto bytes = BuildFile(f);
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
}

const FileSpec kApp = {"w/app.exe", true, {}, {}};
// The program of every case is w/app.exe, the path the tests resolve.
FileSpec App(std::vector<ImportModule> imports, bool pe64 = true) { return {"w/app.exe", pe64, {}, std::move(imports)}; }
FileSpec Dll(const std::string& path, std::vector<ExportSpec> exports, std::vector<ImportModule> imports = {}, bool pe64 = true)
{
    return {path, pe64, std::move(exports), std::move(imports)};
}
// An apisetschema.dll holding the namespace.
FileSpec Schema(const std::string& path, std::vector<uint8_t> ns) { return {path, true, {}, {}, false, std::move(ns)}; }
FileSpec Schema(const std::string& path, const std::vector<testpe::ApiSetEntrySpec>& entries)
{
    return Schema(path, testpe::ApiSetNamespace(entries));
}

const std::vector<DepsCase>& Cases()
{
    // Built on first call and kept. In the expected trees, "(see above)" marks a module already
    // shown, which is where an import cycle or forwarder loop stops. Forwarder targets and API-set
    // hosts appear as children of the module that leads to them. A module whose file is not read,
    // or not found, lists its functions as unchecked.
    static const std::vector<DepsCase> cases = {
        {"a chain of three DLLs",
         {App({Imp("a.dll", {Fn("Fa")})}), Dll("w/a.dll", {{"Fa", ""}}, {Imp("b.dll", {Fn("Fb")})}),
          Dll("w/b.dll", {{"Fb", ""}}, {Imp("c.dll", {Fn("Fc")})}), Dll("w/c.dll", {{"Fc", ""}})},
         "app.exe <dir>/w/app.exe\n"
         "  a.dll: found <dir>/w/a.dll\n"
         "    b.dll: found <dir>/w/b.dll\n"
         "      c.dll: found <dir>/w/c.dll\n",
         {"app.exe>a.dll: Fa by name", "a.dll>b.dll: Fb by name", "b.dll>c.dll: Fc by name"},
         false},
        {"a missing DLL",
         {App({Imp("gone.dll", {Fn("F")})})},
         "app.exe <dir>/w/app.exe\n"
         "  gone.dll: missing\n",
         {"app.exe>gone.dll: F unchecked"},
         true},
        {"a missing function and a missing ordinal",
         {App({Imp("a.dll", {Fn("Fa"), Fn("Nope"), Ord(2), Ord(7)})}), Dll("w/a.dll", {{"Fa", ""}, {"", ""}})},
         "app.exe <dir>/w/app.exe\n"
         "  a.dll: found <dir>/w/a.dll\n"
         "    missing function Nope\n"
         "    missing ordinal #7\n",
         {"app.exe>a.dll: Fa by name", "app.exe>a.dll: Nope missing", "app.exe>a.dll: #2 by ordinal",
          "app.exe>a.dll: #7 missing"},
         true},
        {"a forwarder to another module, by name and by ordinal",
         {App({Imp("a.dll", {Fn("Fa"), Fn("Fo")})}), Dll("w/a.dll", {{"Fa", "B.Fb"}, {"Fo", "b.#2"}}),
          Dll("w/b.dll", {{"Fb", ""}, {"", ""}})},
         "app.exe <dir>/w/app.exe\n"
         "  a.dll: found <dir>/w/a.dll\n"
         "    B.dll (forwarder): found <dir>/w/b.dll\n",
         {"app.exe>a.dll: Fa forwarded -> B.Fb", "app.exe>a.dll: Fo forwarded -> b.#2", "a.dll>B.dll: Fb by name",
          "a.dll>B.dll: #2 by ordinal"},
         false},
        {"a forwarder to a missing module and to a missing function",
         {App({Imp("a.dll", {Fn("Fa"), Fn("Fx")})}), Dll("w/a.dll", {{"Fa", "gone.Fg"}, {"Fx", "b.Nope"}}),
          Dll("w/b.dll", {{"Fb", ""}})},
         "app.exe <dir>/w/app.exe\n"
         "  a.dll: found <dir>/w/a.dll\n"
         "    missing function Fa (forwarded to gone.dll, which is missing)\n"
         "    missing function Fx (forwarded to b.Nope, which b.dll does not export)\n"
         "    gone.dll (forwarder): missing\n"
         "    b.dll (forwarder): found <dir>/w/b.dll\n"
         "      missing function Nope\n",
         {"app.exe>a.dll: Fa missing -> gone.Fg (forwarded to gone.dll, which is missing)",
          "app.exe>a.dll: Fx missing -> b.Nope (forwarded to b.Nope, which b.dll does not export)",
          "a.dll>gone.dll: Fg unchecked", "a.dll>b.dll: Nope missing"},
         true},
        {"a forwarder loop",
         {App({Imp("a.dll", {Fn("Fa")})}), Dll("w/a.dll", {{"Fa", "b.Fb"}}), Dll("w/b.dll", {{"Fb", "a.Fa"}})},
         "app.exe <dir>/w/app.exe\n"
         "  a.dll: found <dir>/w/a.dll\n"
         "    missing function Fa (forwarder loop)\n"
         "    b.dll (forwarder): found <dir>/w/b.dll\n"
         "      missing function Fb (forwarder loop)\n"
         "      a.dll (forwarder): found <dir>/w/a.dll (see above)\n"
         "        missing function Fa (forwarder loop)\n",
         {"app.exe>a.dll: Fa missing -> a.Fa (forwarder loop)", "a.dll>b.dll: Fb missing -> b.Fb (forwarder loop)",
          "b.dll>a.dll: Fa missing -> a.Fa (forwarder loop)"},
         true},
        {"an import cycle",
         {App({Imp("a.dll", {Fn("Fa")})}), Dll("w/a.dll", {{"Fa", ""}}, {Imp("b.dll", {Fn("Fb")})}),
          Dll("w/b.dll", {{"Fb", ""}}, {Imp("A.dll", {Fn("Fa")})})},
         "app.exe <dir>/w/app.exe\n"
         "  a.dll: found <dir>/w/a.dll\n"
         "    b.dll: found <dir>/w/b.dll\n"
         "      A.dll: found <dir>/w/a.dll (see above)\n",
         {"app.exe>a.dll: Fa by name", "a.dll>b.dll: Fb by name", "b.dll>A.dll: Fa by name"},
         false},
        {"a 32-bit DLL where a 64-bit one is needed",
         {App({Imp("a.dll", {Fn("Fa")})}), Dll("w/a.dll", {{"Fa", ""}}, {}, false)},
         "app.exe <dir>/w/app.exe\n"
         "  a.dll: wrong machine <dir>/w/a.dll\n",
         {"app.exe>a.dll: Fa unchecked"},
         true},
        {"a 32-bit DLL passed over for a 64-bit one in a later folder",
         {App({Imp("a.dll", {Fn("Fa")})}), Dll("w/a.dll", {{"Fa", ""}}, {}, false), Dll("lib/A.DLL", {{"Fa", ""}})},
         "app.exe <dir>/w/app.exe\n"
         "  a.dll: found <dir>/lib/A.DLL\n"
         "    note: passed over <dir>/w/a.dll (wrong machine)\n",
         {"app.exe>a.dll: Fa by name"},
         false,
         {"lib"}},
        {"a file that is no executable",
         {App({Imp("a.dll", {Fn("Fa")})}), {"w/a.dll", true, {}, {}, true}},
         "app.exe <dir>/w/app.exe\n"
         "  a.dll: not an executable <dir>/w/a.dll\n",
         {"app.exe>a.dll: Fa unchecked"},
         true},
        {"a delay-load import of a 32-bit program",
         {App({Imp("a.dll", {Fn("Fa"), Ord(1, false)}, true)}, false), Dll("w/a.dll", {{"Fa", ""}}, {}, false)},
         "app.exe <dir>/w/app.exe\n"
         "  a.dll (delay-load): found <dir>/w/a.dll\n",
         {"app.exe>a.dll: Fa by name", "app.exe>a.dll: #1 by ordinal"},
         false},
        {"API-set names: a file of the set forwarding to its host, and a set with no file",
         {App({Imp("api-ms-win-core-test-l1-1-0.dll", {Fn("Fa")}), Imp("ext-ms-win-gone-l1-1-0.dll", {Fn("Fg")})}),
          Dll("w/api-ms-win-core-test-l1-1-0.dll", {{"Fa", "host.Fa"}}), Dll("w/host.dll", {{"Fa", ""}})},
         "app.exe <dir>/w/app.exe\n"
         "  api-ms-win-core-test-l1-1-0.dll: found, API set <dir>/w/api-ms-win-core-test-l1-1-0.dll\n"
         "    host.dll (forwarder): found <dir>/w/host.dll\n"
         "  ext-ms-win-gone-l1-1-0.dll: missing, API set\n",
         {"app.exe>api-ms-win-core-test-l1-1-0.dll: Fa forwarded -> host.Fa", "api-ms-win-core-test-l1-1-0.dll>host.dll: Fa by name",
          "app.exe>ext-ms-win-gone-l1-1-0.dll: Fg unchecked"},
         true},
        {"names differing only in case, function names compared exactly",
         {App({Imp("KERNEL32.dll", {Fn("Fk"), Fn("fk")})}), Dll("w/Kernel32.DLL", {{"Fk", ""}})},
         "app.exe <dir>/w/app.exe\n"
         "  KERNEL32.dll: found <dir>/w/Kernel32.DLL\n"
         "    missing function fk\n",
         {"app.exe>KERNEL32.dll: Fk by name", "app.exe>KERNEL32.dll: fk missing"},
         true},
        {"DLL names with a path in them are never searched",
         {App({Imp("..\\x.dll", {Fn("F")}), Imp("a/b.dll", {Fn("F")}), Imp("../x.dll", {Fn("F")}), Imp("C:x.dll", {Fn("F")})}),
          Dll("x.dll", {{"F", ""}}), Dll("w/a/b.dll", {{"F", ""}}), Dll("w/b.dll", {{"F", ""}})},
         "app.exe <dir>/w/app.exe\n"
         "  ..\\x.dll: path in name\n"
         "  a/b.dll: path in name\n"
         "  ../x.dll: path in name\n"
         "  C:x.dll: path in name\n",
         {"app.exe>..\\x.dll: F unchecked", "app.exe>a/b.dll: F unchecked", "app.exe>../x.dll: F unchecked",
          "app.exe>C:x.dll: F unchecked"},
         true},
        {"the loader's own module needs no file",
         {App({Imp("ntdll.dll", {Fn("RtlAllocateHeap")})})},
         "app.exe <dir>/w/app.exe\n"
         "  ntdll.dll: provided by the loader\n",
         {"app.exe>ntdll.dll: RtlAllocateHeap unchecked"},
         false},
        {"API-set names mapped by the prefix's schema: versions, case, a per-importer host, no host, a host named as a set",
         {App({Imp("api-ms-win-core-test-l1-1-0.dll", {Fn("Fa"), Fn("Nope")}), Imp("API-MS-WIN-CORE-TEST-L1-1-1.DLL", {Fn("Fb")}),
               Imp("api-ms-win-core-over-l1-1-0.dll", {Fn("Fo")}), Imp("ext-ms-win-gone-l1-1-0.dll", {Fn("Fg")}),
               Imp("api-ms-win-core-self-l1-1-0.dll", {Fn("Fs")})}),
          Schema("pfx/drive_c/windows/system32/apisetschema.dll",
                 {{"api-ms-win-core-test-l1-1-2", {{"", "host.dll"}}},
                  {"api-ms-win-core-over-l1-1-0", {{"", "host.dll"}, {"APP.EXE", "other.dll"}}},
                  {"api-ms-win-core-self-l1-1-0", {{"", "api-ms-win-core-self-l1-1-0.dll"}}}}),
          Dll("pfx/drive_c/windows/system32/host.dll", {{"Fa", ""}, {"Fb", ""}}), Dll("w/other.dll", {{"Fo", ""}}),
          Dll("w/api-ms-win-core-over-l1-1-0.dll", {{"Fo", ""}})},
         "app.exe <dir>/w/app.exe\n"
         "  api-ms-win-core-test-l1-1-0.dll: API set -> host.dll\n"
         "    missing function Nope\n"
         "    host.dll (API-set host): found <dir>/pfx/drive_c/windows/system32/host.dll\n"
         "  API-MS-WIN-CORE-TEST-L1-1-1.DLL: API set -> host.dll\n"
         "    host.dll (API-set host): found <dir>/pfx/drive_c/windows/system32/host.dll\n"
         "  api-ms-win-core-over-l1-1-0.dll: API set -> other.dll\n"
         "    other.dll (API-set host): found <dir>/w/other.dll\n"
         "  ext-ms-win-gone-l1-1-0.dll: missing, API set\n"
         "    note: no host in the API-set schema\n"
         "  api-ms-win-core-self-l1-1-0.dll: API set -> api-ms-win-core-self-l1-1-0.dll\n"
         "    api-ms-win-core-self-l1-1-0.dll (API-set host): missing, API set\n",
         {"app.exe>api-ms-win-core-test-l1-1-0.dll: Fa by name", "app.exe>api-ms-win-core-test-l1-1-0.dll: Nope missing",
          "app.exe>API-MS-WIN-CORE-TEST-L1-1-1.DLL: Fb by name", "app.exe>api-ms-win-core-over-l1-1-0.dll: Fo by name",
          "app.exe>ext-ms-win-gone-l1-1-0.dll: Fg unchecked", "app.exe>api-ms-win-core-self-l1-1-0.dll: Fs unchecked"},
         true,
         {},
         kDefaultDepsDepth,
         "pfx"},
        {"a forwarder into an API set, the schema taken from a given folder",
         {App({Imp("a.dll", {Fn("Fa")})}), Dll("w/a.dll", {{"Fa", "api-ms-win-core-test-l1-1-0.Fh"}}),
          Schema("lib/apisetschema.dll", {{"api-ms-win-core-test-l1-1-0", {{"", "host.dll"}}}}), Dll("lib/host.dll", {{"Fh", ""}})},
         "app.exe <dir>/w/app.exe\n"
         "  a.dll: found <dir>/w/a.dll\n"
         "    api-ms-win-core-test-l1-1-0.dll (forwarder): API set -> host.dll\n"
         "      host.dll (API-set host): found <dir>/lib/host.dll\n",
         {"app.exe>a.dll: Fa forwarded -> api-ms-win-core-test-l1-1-0.Fh", "a.dll>api-ms-win-core-test-l1-1-0.dll: Fh by name"},
         false,
         {"lib"}},
        {"the loader's own module, when only a file for another machine is found",
         {App({Imp("ntdll.dll", {Fn("RtlAllocateHeap")})}), Dll("w/ntdll.dll", {{"RtlAllocateHeap", ""}}, {}, false)},
         "app.exe <dir>/w/app.exe\n"
         "  ntdll.dll: provided by the loader\n"
         "    note: passed over <dir>/w/ntdll.dll (wrong machine)\n",
         {"app.exe>ntdll.dll: RtlAllocateHeap unchecked"},
         false},
        {"the loader's own module, when a file of it is found, is checked against it",
         {App({Imp("NTDLL.dll", {Fn("RtlAllocateHeap"), Fn("RtlNope")})}), Dll("w/ntdll.dll", {{"RtlAllocateHeap", ""}})},
         "app.exe <dir>/w/app.exe\n"
         "  NTDLL.dll: found <dir>/w/ntdll.dll\n"
         "    missing function RtlNope\n",
         {"app.exe>NTDLL.dll: RtlAllocateHeap by name", "app.exe>NTDLL.dll: RtlNope missing"},
         true},
        {"the depth limit",
         {App({Imp("a.dll", {Fn("Fa")})}), Dll("w/a.dll", {{"Fa", ""}}, {Imp("b.dll", {Fn("Fb")})})},
         "app.exe <dir>/w/app.exe\n"
         "  a.dll: found <dir>/w/a.dll\n"
         "(depth limit reached: modules below it are not walked)\n",
         {"app.exe>a.dll: Fa by name"},
         false,
         {},
         1},
    };
    return cases;
}

// Each case gets its own temporary folder, so the files of one case can never satisfy another.
TEST(Deps, TableOfCases)
{
    for (const DepsCase& c : Cases()) {
        SCOPED_TRACE(c.What);
        testutil::TempDir dir;
        ASSERT_FALSE(dir.Path.empty());
        WriteCase(dir.Path, c.Files);
        TDepsOptions options;
        // Given folders are made absolute under the case folder. In the expected trees they are
        // searched after the program's own folder w.
        for (const std::string& p : c.Paths) options.Paths.push_back(dir.Path + "/" + p);
        options.MaxDepth = c.Depth;
        if (!c.Prefix.empty()) {
            options.WinePrefix = dir.Path + "/" + c.Prefix;
            // With a prefix, both Wine DLL folder lists point at a folder that is never created,
            // so an installed Wine cannot change the result.
            options.WineDllDirs64 = options.WineDllDirs32 = {dir.Path + "/no-wine"};
        }
        const TDepsResult r = ResolveDependencies(dir.Path + "/w/app.exe", options);
        EXPECT_EQ(Replace(DepsTreeText(r), dir.Path, "<dir>"), c.Tree);
        EXPECT_EQ(FunctionLines(r), c.Functions);
        EXPECT_EQ(r.AnythingMissing(), c.Missing);
        // The JSON document's missing flag must match AnythingMissing.
        EXPECT_EQ(DepsJson(r)["missing"], c.Missing);
    }
}

// The missing list gives one line per missing module or function, with the import chain from the
// program. Here c.dll is missing as a module, while b.dll is found but lacks ordinal 3.
TEST(Deps, MissingListNamesTheChain)
{
    testutil::TempDir dir;
    WriteCase(dir.Path, {App({Imp("a.dll", {Fn("Fa")})}), Dll("w/a.dll", {{"Fa", ""}}, {Imp("b.dll", {Fn("Fb"), Ord(3)}), Imp("c.dll", {Fn("Fc")})}),
                         Dll("w/b.dll", {{"Fb", ""}})});
    // With default options only the program's own folder is searched, so a.dll, b.dll and c.dll
    // must all sit in w.
    const TDepsResult r = ResolveDependencies(dir.Path + "/w/app.exe", {});
    EXPECT_EQ(DepsMissingText(r), "c.dll: missing (app.exe > a.dll > c.dll)\n"
                                  "b.dll: missing ordinal #3 (app.exe > a.dll > b.dll)\n");
}

// Without a prefix nothing but the file's folder and the given ones is
// searched; with one, its system folder comes before the given Wine folders,
// and a 32-bit program takes syswow64.
TEST(Deps, WinePrefixFolders)
{
    testutil::TempDir dir;
    WriteCase(dir.Path, {App({Imp("k.dll", {Fn("Fk")})}, false), Dll("pfx/drive_c/windows/syswow64/k.dll", {{"Fk", ""}}, {}, false),
                         Dll("pfx/drive_c/windows/system32/k.dll", {{"Fk", ""}}, {}, true),
                         Dll("wine32/k.dll", {{"Fk", ""}}, {}, false)});
    const std::string app = dir.Path + "/w/app.exe";
    // Module 0 is the program and module 1 is k.dll. With default options only w is searched, so
    // k.dll is missing.
    EXPECT_EQ(ResolveDependencies(app, {}).Modules.at(1).State, EDepModuleState::Missing);

    TDepsOptions options;
    options.WinePrefix = dir.Path + "/pfx";
    options.WineDllDirs32 = {dir.Path + "/wine32"};
    TDepsResult r = ResolveDependencies(app, options);
    // For the 32-bit program the search order is its own folder, then the prefix's syswow64, then
    // the 32-bit Wine folder; system32 is not among them.
    EXPECT_EQ(r.SearchFolders, (std::vector<std::string>{dir.Path + "/w", dir.Path + "/pfx/drive_c/windows/syswow64", dir.Path + "/wine32"}));
    EXPECT_EQ(r.Modules.at(1).Path, dir.Path + "/pfx/drive_c/windows/syswow64/k.dll");

    fs::remove(dir.Path + "/pfx/drive_c/windows/syswow64/k.dll");
    r = ResolveDependencies(app, options);
    // With the syswow64 copy gone, the 32-bit Wine folder supplies k.dll. The 64-bit copy in
    // system32 produces no passed-over note, because that folder is not searched.
    EXPECT_EQ(r.Modules.at(1).Path, dir.Path + "/wine32/k.dll");
    EXPECT_EQ(r.Modules.at(1).Note, "");
}

// Exit statuses used here: 0 when nothing is missing, 3 when something is, 2 for a bad option
// value, and 1 when the program file does not exist.
TEST(Deps, CommandLine)
{
    testutil::TempDir dir;
    WriteCase(dir.Path, {App({Imp("a.dll", {Fn("Fa")}), Imp("b.dll", {Fn("Fb")})}), Dll("one/a.dll", {{"Fa", ""}}),
                         Dll("two/b.dll", {{"Fb", ""}})});
    const std::string app = dir.Path + "/w/app.exe";
    auto r = testutil::RunCli({"deps", app, "--path", dir.Path + "/one"});
    EXPECT_EQ(r.Status, 3);
    EXPECT_NE(r.Out.find("  b.dll: missing\n"), std::string::npos) << r.Out;
    r = testutil::RunCli({"deps", app, "--path", dir.Path + "/one", "--missing"});
    EXPECT_EQ(r.Status, 3);
    // --missing prints only the missing list, with its chain.
    EXPECT_EQ(r.Out, "b.dll: missing (app.exe > b.dll)\n");
    // Repeated --path and a colon-separated list search every folder named.
    for (const auto& args : {std::vector<std::string>{"deps", app, "--path", dir.Path + "/one", "--path", dir.Path + "/two", "--missing"},
                             std::vector<std::string>{"deps", app, "--path", dir.Path + "/one:" + dir.Path + "/two", "--missing"}}) {
        r = testutil::RunCli(args);
        EXPECT_EQ(r.Status, 0) << r.Err;
        // When nothing is missing, --missing prints nothing at all.
        EXPECT_EQ(r.Out, "");
    }
    r = testutil::RunCli({"deps", app, "--json", "--path", dir.Path + "/one"});
    EXPECT_EQ(r.Status, 3);
    const auto doc = nlohmann::json::parse(r.Out);
    EXPECT_EQ(doc["missing"], true);
    // Module 0 is app.exe and module 1 is a.dll, so b.dll is module 2.
    EXPECT_EQ(doc["modules"][2]["name"], "b.dll");
    EXPECT_EQ(doc["modules"][2]["state"], "missing");
    EXPECT_EQ(doc["edges"][0]["functions"][0]["state"], "by name");
    EXPECT_EQ(testutil::RunCli({"deps", app, "--depth", "x"}).Status, 2);
    EXPECT_EQ(testutil::RunCli({"deps", dir.Path + "/nothing.exe"}).Status, 1);
}

// Wine's own programs against an empty prefix: Wine's DLL folders hold everything they need.
TEST(Deps, WineProgramsResolveAgainstWinesFolders)
{
    MODULART_REQUIRE_CORPUS();
    // Needs an installed Wine; the test skips when neither bitness has a Wine DLL folder.
    if (WineDllFolders(true).empty() && WineDllFolders(false).empty()) GTEST_SKIP() << "Wine's DLL folders are absent: install wine64 to run this test";
    testutil::TempDir prefix;
    for (const char* name : {"real/wine-notepad.exe", "real/wine-winemine.exe"}) {
        SCOPED_TRACE(name);
        TDepsOptions options;
        options.WinePrefix = prefix.Path;
        // The time is printed for information only and is never checked.
        const auto start = std::chrono::steady_clock::now();
        const TDepsResult r = ResolveDependencies(testutil::CorpusPath(name), options);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        std::cout << name << ": " << r.Modules.size() << " modules resolved in " << ms << " ms\n";
        EXPECT_FALSE(r.AnythingMissing()) << DepsMissingText(r);
        // More than two modules shows the walk went past the program and a single DLL.
        EXPECT_GT(r.Modules.size(), 2u);
    }
}

// One set, api-ms-win-core-test-l1-1-0, hosted by host.dll. The empty importer name makes it the
// default host for any importer.
const std::vector<testpe::ApiSetEntrySpec> kOneSet = {{"api-ms-win-core-test-l1-1-0", {{"", "host.dll"}}}};

// A schema that cannot be read is no schema: a note names the file and the
// fault, and API-set names are then looked up as files (here: missing).
TEST(Deps, HostileApiSetSchemas)
{
    using Spoil = void (*)(testpe::Bytes&);
    struct Case {
        const char* What;
        // Spoils the freshly built namespace bytes in place before they are written out.
        Spoil Change;
        std::string Fault; // empty: the schema is used
    };
    // The first case leaves the bytes as built and checks that the schema is used. Each other case
    // rewrites one field at the builder's offset for it and gives the fault text the note must
    // carry.
    const Case cases[] = {
        {"the schema as built", [](testpe::Bytes&) {}, ""},
        {"another version", [](testpe::Bytes& b) { b.Put32(testpe::kApiSetVersionAt, 4); }, "its namespace is bad: version 4 (6 expected)"},
        {"a size past the section", [](testpe::Bytes& b) { b.Put32(testpe::kApiSetSizeAt, 0x7FFFFFFF); },
         "its namespace reads past the end of the .apiset section"},
        {"a size short of the header", [](testpe::Bytes& b) { b.Put32(testpe::kApiSetSizeAt, 8); }, "its namespace is bad: a size of 8 bytes"},
        {"an entry count past the section", [](testpe::Bytes& b) { b.Put32(testpe::kApiSetCountAt, 1000); },
         "its namespace reads past the end of the .apiset section"},
        {"a huge entry count", [](testpe::Bytes& b) { b.Put32(testpe::kApiSetCountAt, 0xFFFFFFFF); },
         "its namespace is bad: 4294967295 entries (at most 16384)"},
        {"a name offset past the end", [](testpe::Bytes& b) { b.Put32(testpe::kApiSetEntryNameOffsetAt, 0xFFFFFFF0); },
         "its namespace reads past the end of the .apiset section"},
        {"a hashed length past the name", [](testpe::Bytes& b) { b.Put32(testpe::kApiSetEntryHashedAt, 0x1000); },
         "its namespace is bad: entry 0 with a hashed length past its name"},
        {"a huge value count", [](testpe::Bytes& b) { b.Put32(testpe::kApiSetEntryValueCountAt, 0xFFFFFFFF); },
         "its namespace is bad: more than 16384 values"},
        {"a name longer than any module name", [](testpe::Bytes& b) { b.Put32(testpe::kApiSetEntryNameOffsetAt + 4, 0x10000); },
         "its namespace is bad: a name of 65536 bytes"},
        {"a section of zeros", [](testpe::Bytes& b) { b.assign(b.size(), 0); }, "its namespace is bad: version 0 (6 expected)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        testutil::TempDir dir;
        testpe::Bytes ns = testpe::ApiSetNamespace(kOneSet);
        c.Change(ns);
        // The schema and its host both live in lib, the only given folder, so the set can resolve
        // only through the schema.
        WriteCase(dir.Path, {App({Imp("api-ms-win-core-test-l1-1-0.dll", {Fn("Fa")})}), Schema("lib/apisetschema.dll", ns),
                             Dll("lib/host.dll", {{"Fa", ""}})});
        TDepsOptions options;
        options.Paths = {dir.Path + "/lib"};
        const TDepsResult r = ResolveDependencies(dir.Path + "/w/app.exe", options);
        // Module 1 is the program's API-set import.
        const TDepModule& set = r.Modules.at(1);
        if (c.Fault.empty()) {
            EXPECT_EQ(set.State, EDepModuleState::ApiSet);
            EXPECT_EQ(r.ApiSetSchema, dir.Path + "/lib/apisetschema.dll");
            EXPECT_TRUE(r.Notes.empty());
            EXPECT_FALSE(r.AnythingMissing());
            continue;
        }
        // Exactly one note, naming the schema file and the fault.
        EXPECT_EQ(r.Notes, std::vector<std::string>{"The API-set schema of " + dir.Path + "/lib/apisetschema.dll is not used (" + c.Fault +
                                                    "): API-set names are looked up as files"});
        // With no usable schema, the set name is looked up as a file, and no such file exists.
        EXPECT_EQ(set.State, EDepModuleState::Missing);
        EXPECT_EQ(r.ApiSetSchema, "");
        // The JSON gives null, not an empty string, when no schema is in use.
        EXPECT_TRUE(DepsJson(r)["apiSetSchema"].is_null());
    }
}

// The schema file is looked for in the prefix's system folder, then in Wine's
// DLL folders, then in the given folders; the first file of the name is the
// schema, readable or not.
TEST(Deps, ApiSetSchemaPlaces)
{
    testutil::TempDir dir;
    // Builds a namespace mapping the one set to the given host, so the host that is found shows
    // which schema was taken.
    auto one = [](const std::string& host) { return testpe::ApiSetNamespace({{"api-ms-win-core-test-l1-1-0", {{"", host}}}}); };
    WriteCase(dir.Path, {App({Imp("api-ms-win-core-test-l1-1-0.dll", {Fn("Fa")})}), Schema("pfx/drive_c/windows/system32/apisetschema.dll", one("sys.dll")),
                         Schema("wine/apisetschema.dll", one("wine.dll")), Schema("lib/apisetschema.dll", one("lib.dll")),
                         Dll("lib/sys.dll", {{"Fa", ""}}), Dll("lib/wine.dll", {{"Fa", ""}}), Dll("lib/lib.dll", {{"Fa", ""}})});
    TDepsOptions options;
    options.Paths = {dir.Path + "/lib"};
    options.WinePrefix = dir.Path + "/pfx";
    options.WineDllDirs64 = {dir.Path + "/wine"};
    const std::string app = dir.Path + "/w/app.exe";
    const struct {
        const char* Remove; // before resolving
        std::string Host;
    } steps[] = {{"", "sys.dll"}, {"pfx/drive_c/windows/system32/apisetschema.dll", "wine.dll"}, {"wine/apisetschema.dll", "lib.dll"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Host);
        if (*step.Remove) fs::remove(dir.Path + "/" + step.Remove);
        const TDepsResult r = ResolveDependencies(app, options);
        EXPECT_EQ(r.Modules.at(1).ApiSetHost, step.Host);
        EXPECT_FALSE(r.AnythingMissing()) << DepsMissingText(r);
        const auto doc = DepsJson(r);
        EXPECT_EQ(doc["modules"][1]["apiSetHost"], step.Host);
        // Module 2 is the host DLL itself; it is not a set, so its apiSetHost is null.
        EXPECT_EQ(doc["modules"][2]["apiSetHost"], nullptr);
        EXPECT_EQ(doc["apiSetSchema"], r.ApiSetSchema);
    }
    // A schema that cannot be read is not passed over for the next one.
    WriteCase(dir.Path, {Dll("pfx/drive_c/windows/system32/apisetschema.dll", {})});
    const TDepsResult r = ResolveDependencies(app, options);
    EXPECT_EQ(r.Modules.at(1).State, EDepModuleState::Missing);
    ASSERT_EQ(r.Notes.size(), 1u);
    EXPECT_NE(r.Notes[0].find("(no .apiset section)"), std::string::npos) << r.Notes[0];
}

// Wine's own 64-bit DLL folder, or empty when Wine is not installed.
std::string WineFolder()
{
    // The first 64-bit Wine DLL folder, or an empty string when there is none.
    const auto folders = WineDllFolders(true);
    return folders.empty() ? std::string() : folders.front();
}

// Declares wine in the calling scope, and skips the test unless that folder exists and holds
// notepad.exe.
#define REQUIRE_WINE()                                                                                                 \
    const std::string wine = WineFolder();                                                                             \
    if (wine.empty() || !fs::exists(wine + "/notepad.exe")) GTEST_SKIP() << "Wine's DLL folder is absent: install wine64 to run this test"

TEST(Deps, WineApiSetSchema)
{
    REQUIRE_WINE();
    std::string error;
    // On failure the result is empty and error holds the reason.
    const auto schema = ReadApiSetSchemaFile(wine + "/apisetschema.dll", error);
    ASSERT_TRUE(schema) << error;
    EXPECT_GT(schema->Entries().size(), 100u);
    const struct {
        const char* Name;
        const char* Host;
    } names[] = {
        {"api-ms-win-core-synch-l1-2-0.dll", "kernelbase.dll"}, // the entry is l1-2-1: the last "-N" is not compared
        {"API-MS-WIN-CORE-SYNCH-ANSI-L1-1-0", "kernel32.dll"},
        {"ext-ms-win-printer-winspool-l1-2-0.dll", "winspool.drv"},
        {"api-ms-win-core-synch-l1", ""},
        {"api-ms-win-core-nothing-l1-1-0.dll", ""},
        {"kernel32.dll", ""},
    };
    // Host takes a set name, with or without .dll and in any case, plus the importer's name. An
    // empty result means the schema gives no host.
    for (const auto& n : names) EXPECT_EQ(schema->Host(n.Name, "app.exe"), n.Host) << n.Name;

    // A program of our own taking functions from two sets, in an empty prefix:
    // the sets lead to Wine's own kernelbase.dll and kernel32.dll.
    testutil::TempDir dir;
    WriteCase(dir.Path, {App({Imp("api-ms-win-core-file-l1-2-0.dll", {Fn("CreateFile2")}),
                              Imp("api-ms-win-core-io-l1-1-0.dll", {Fn("DeviceIoControl")})})});
    // The prefix's system32 exists but holds no schema, so the schema lookup falls through to
    // Wine's folder.
    fs::create_directories(dir.Path + "/pfx/drive_c/windows/system32");
    TDepsOptions options;
    options.WinePrefix = dir.Path + "/pfx";
    const TDepsResult r = ResolveDependencies(dir.Path + "/w/app.exe", options);
    EXPECT_EQ(r.ApiSetSchema, wine + "/apisetschema.dll");
    EXPECT_FALSE(r.AnythingMissing()) << DepsMissingText(r);
    // EdgesFrom(0) gives the indices of the program's edges, here in import order, which is why
    // hosts lines up with them.
    const auto edges = r.EdgesFrom(0);
    ASSERT_EQ(edges.size(), 2u);
    const char* hosts[] = {"kernelbase.dll", "kernel32.dll"};
    for (size_t i = 0; i < 2; ++i) {
        const TDepModule& set = r.Modules[r.Edges[edges[i]].To];
        EXPECT_EQ(set.State, EDepModuleState::ApiSet);
        EXPECT_EQ(set.ApiSetHost, hosts[i]);
        EXPECT_EQ(r.Edges[edges[i]].Functions.at(0).State, EDepFunctionState::ByName);
    }
}

// Wine's notepad.exe and winemine.exe, from Wine's own folder, need nothing
// Wine's DLL folder lacks: given as a folder, or through a prefix whose
// system folder is empty. Every module file is read once.
TEST(Deps, WineProgramsResolveAgainstWinesDllFolder)
{
    REQUIRE_WINE();
    testutil::TempDir prefix;
    // The prefix's system folder exists but is empty, so every DLL must come from Wine's folders.
    fs::create_directories(prefix.Path + "/drive_c/windows/system32");
    for (const char* program : {"notepad.exe", "winemine.exe"})
        for (const bool viaPrefix : {false, true}) {
            SCOPED_TRACE(std::string(program) + (viaPrefix ? " through a prefix" : " with --path"));
            TDepsOptions options;
            if (viaPrefix)
                options.WinePrefix = prefix.Path;
            else
                options.Paths = {wine};
            const TDepsResult r = ResolveDependencies(wine + "/" + program, options);
            EXPECT_FALSE(r.AnythingMissing()) << DepsMissingText(r);
            EXPECT_GT(r.Modules.size(), 5u);
            std::set<std::string> paths;
            // Module 0 is the program, so only modules reached from it are counted. FilesRead must
            // equal their number of distinct paths, so a module reached by several edges is read
            // only once.
            for (size_t i = 1; i < r.Modules.size(); ++i)
                if (!r.Modules[i].Path.empty()) paths.insert(r.Modules[i].Path);
            EXPECT_EQ(r.FilesRead, paths.size());
        }
}

// notepad.exe's whole tree copied into one folder, less one of its DLLs:
// exactly that DLL is missing.
TEST(Deps, WineProgramLackingOneDll)
{
    REQUIRE_WINE();
    const struct {
        const char* Program;
        const char* Remove;
    } cases[] = {{"notepad.exe", "comdlg32.dll"}, {"notepad.exe", "shlwapi.dll"}, {"winemine.exe", "comctl32.dll"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Remove);
        TDepsOptions options;
        options.Paths = {wine};
        const TDepsResult whole = ResolveDependencies(wine + "/" + c.Program, options);
        testutil::TempDir dir;
        // Every module with a path, the program included, is copied flat into a fresh folder, so
        // before the removal the copy resolves just as Wine's folder did.
        for (const TDepModule& m : whole.Modules)
            if (!m.Path.empty()) fs::copy_file(m.Path, dir.Path + "/" + fs::path(m.Path).filename().string());
        fs::remove(dir.Path + "/" + c.Remove);
        options.Paths = {dir.Path};
        const TDepsResult r = ResolveDependencies(dir.Path + "/" + c.Program, options);
        // The missing list must hold only the removed DLL, reached directly from the program.
        EXPECT_EQ(DepsMissingText(r), std::string(c.Remove) + ": missing (" + c.Program + " > " + c.Remove + ")\n");
    }
}

} // namespace
