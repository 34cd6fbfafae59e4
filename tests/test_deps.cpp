// The dependency resolver over builder images written to a temporary folder,
// the deps command, and Wine's own programs against Wine's DLL folders.
#include "deps/Deps.h"

#include "PEBuilder.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace modulart;
using testpe::ImportModule;
using testpe::ImportThunk;

namespace {

struct ExportSpec {
    std::string Name;      // empty: by ordinal only
    std::string Forwarder; // when set: a forwarder
};

// One file of a case, by its path below the case's folder.
struct FileSpec {
    std::string Path;
    bool Pe64 = true;
    std::vector<ExportSpec> Exports; // slot i has ordinal i + 1
    std::vector<ImportModule> Imports;
    bool NotPe = false;
};

ImportThunk Fn(const std::string& name) { return {name, 0, 0}; }
ImportThunk Ord(uint16_t ordinal, bool pe64 = true) { return {"", 0, (pe64 ? 0x8000000000000000ull : 0x80000000ull) | ordinal}; }
ImportModule Imp(const std::string& name, std::vector<ImportThunk> thunks, bool delay = false)
{
    ImportModule m;
    m.Name = name;
    m.Thunks = std::move(thunks);
    m.Delay = delay;
    return m;
}

std::vector<uint8_t> BuildFile(const FileSpec& f)
{
    if (f.NotPe) return std::vector<uint8_t>(64, 'x');
    testpe::PEBuilder pe;
    pe.Pe64 = f.Pe64;
    pe.Machine = f.Pe64 ? 0x8664 : 0x014C;
    pe.AddSection(".text", 0x1000, std::vector<uint8_t>(0x200, 0xC3));
    testpe::SymbolTables t;
    for (size_t i = 0; i < f.Exports.size(); ++i) {
        t.ExportSlots.push_back({0x1000 + static_cast<uint32_t>(i), f.Exports[i].Forwarder});
        if (!f.Exports[i].Name.empty()) t.ExportNames.push_back({f.Exports[i].Name, static_cast<uint16_t>(i), 0});
    }
    // The name table is searched by name: keep it sorted, as linkers write it.
    std::sort(t.ExportNames.begin(), t.ExportNames.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
    t.Imports = f.Imports;
    t.Place(pe, 0x3000);
    return pe.Build();
}

struct DepsCase {
    const char* What;
    std::vector<FileSpec> Files; // the program is w/app.exe
    std::string Tree;            // <dir> for the case's folder
    std::vector<std::string> Functions; // "from>edge: function state [target] [note]" of every edge
    bool Missing;
    std::vector<std::string> Paths = {}; // below the case's folder
    unsigned Depth = kDefaultDepsDepth;
};

std::string Replace(std::string s, const std::string& what, const std::string& with)
{
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) s.replace(at, what.size(), with);
    return s;
}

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
FileSpec App(std::vector<ImportModule> imports, bool pe64 = true) { return {"w/app.exe", pe64, {}, std::move(imports)}; }
FileSpec Dll(const std::string& path, std::vector<ExportSpec> exports, std::vector<ImportModule> imports = {}, bool pe64 = true)
{
    return {path, pe64, std::move(exports), std::move(imports)};
}

const std::vector<DepsCase>& Cases()
{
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

TEST(Deps, TableOfCases)
{
    for (const DepsCase& c : Cases()) {
        SCOPED_TRACE(c.What);
        testutil::TempDir dir;
        ASSERT_FALSE(dir.Path.empty());
        WriteCase(dir.Path, c.Files);
        TDepsOptions options;
        for (const std::string& p : c.Paths) options.Paths.push_back(dir.Path + "/" + p);
        options.MaxDepth = c.Depth;
        const TDepsResult r = ResolveDependencies(dir.Path + "/w/app.exe", options);
        EXPECT_EQ(Replace(DepsTreeText(r), dir.Path, "<dir>"), c.Tree);
        EXPECT_EQ(FunctionLines(r), c.Functions);
        EXPECT_EQ(r.AnythingMissing(), c.Missing);
        EXPECT_EQ(DepsJson(r)["missing"], c.Missing);
    }
}

TEST(Deps, MissingListNamesTheChain)
{
    testutil::TempDir dir;
    WriteCase(dir.Path, {App({Imp("a.dll", {Fn("Fa")})}), Dll("w/a.dll", {{"Fa", ""}}, {Imp("b.dll", {Fn("Fb"), Ord(3)}), Imp("c.dll", {Fn("Fc")})}),
                         Dll("w/b.dll", {{"Fb", ""}})});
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
    EXPECT_EQ(ResolveDependencies(app, {}).Modules.at(1).State, EDepModuleState::Missing);

    TDepsOptions options;
    options.WinePrefix = dir.Path + "/pfx";
    options.WineDllDirs32 = {dir.Path + "/wine32"};
    TDepsResult r = ResolveDependencies(app, options);
    EXPECT_EQ(r.SearchFolders, (std::vector<std::string>{dir.Path + "/w", dir.Path + "/pfx/drive_c/windows/syswow64", dir.Path + "/wine32"}));
    EXPECT_EQ(r.Modules.at(1).Path, dir.Path + "/pfx/drive_c/windows/syswow64/k.dll");

    fs::remove(dir.Path + "/pfx/drive_c/windows/syswow64/k.dll");
    r = ResolveDependencies(app, options);
    EXPECT_EQ(r.Modules.at(1).Path, dir.Path + "/wine32/k.dll");
    EXPECT_EQ(r.Modules.at(1).Note, "");
}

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
    EXPECT_EQ(r.Out, "b.dll: missing (app.exe > b.dll)\n");
    // Repeated --path and a colon-separated list search every folder named.
    for (const auto& args : {std::vector<std::string>{"deps", app, "--path", dir.Path + "/one", "--path", dir.Path + "/two", "--missing"},
                             std::vector<std::string>{"deps", app, "--path", dir.Path + "/one:" + dir.Path + "/two", "--missing"}}) {
        r = testutil::RunCli(args);
        EXPECT_EQ(r.Status, 0) << r.Err;
        EXPECT_EQ(r.Out, "");
    }
    r = testutil::RunCli({"deps", app, "--json", "--path", dir.Path + "/one"});
    EXPECT_EQ(r.Status, 3);
    const auto doc = nlohmann::json::parse(r.Out);
    EXPECT_EQ(doc["missing"], true);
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
    if (WineDllFolders(true).empty() && WineDllFolders(false).empty()) GTEST_SKIP() << "Wine's DLL folders are absent: install wine64 to run this test";
    testutil::TempDir prefix;
    for (const char* name : {"real/wine-notepad.exe", "real/wine-winemine.exe"}) {
        SCOPED_TRACE(name);
        TDepsOptions options;
        options.WinePrefix = prefix.Path;
        const auto start = std::chrono::steady_clock::now();
        const TDepsResult r = ResolveDependencies(testutil::CorpusPath(name), options);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        std::cout << name << ": " << r.Modules.size() << " modules resolved in " << ms << " ms\n";
        EXPECT_FALSE(r.AnythingMissing()) << DepsMissingText(r);
        EXPECT_GT(r.Modules.size(), 2u);
    }
}

} // namespace
