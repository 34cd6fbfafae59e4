// The type-library reader, the viewer's generators and `modulart typelib`.
#include "ResBuilder.h"
#include "TestUtil.h"
#include "core/FileWriter.h"

#include "typelib/TLBViewer.h"
#include "typelib/TypeLib.h"
#include "typelib/TypeLibJson.h"
#include "report/TypeLibSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>

using namespace modulart;
using namespace modulart::typelib;
using testutil::ReadFile;
using testutil::RunCli;

namespace {

std::string SharedTypeLibDir() { return testutil::TypeLibDir(); }
std::string FixtureDir() { return std::string(MODULART_SOURCE_DIR) + "/tests/typelib"; }
std::string GoldenDir() { return std::string(MODULART_SOURCE_DIR) + "/tests/golden/typelib"; }

std::vector<uint8_t> Bytes(const std::string& path)
{
    const std::string s = ReadFile(path);
    return {s.begin(), s.end()};
}

// The viewer's whole text (tree, "----", declarations) for a library in memory.
std::string ViewText(TByteView bytes, const std::string& server, HRESULT* status = nullptr)
{
    HRESULT hr = S_OK;
    auto lib = LoadTypeLibFromBytes(bytes, hr);
    if (status) *status = hr;
    if (!lib) return {};
    TObjectData data;
    data.Server = server;
    TTreeNode root;
    FillTree(*lib, root);
    std::vector<std::string> lines;
    TreeLines(root, lines);
    lines.push_back("----");
    std::string unit;
    GenerateTypeLibSource(data, *lib, lines, unit);
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return text;
}

std::string ViewText(const std::vector<uint8_t>& bytes, const std::string& server, HRESULT* status = nullptr)
{
    return ViewText(TByteView(bytes.data(), bytes.size()), server, status);
}

// Stand-in until executables offer their TYPELIB resources: the library
// image found by its signature in a file that holds exactly one.
std::optional<TByteView> EmbeddedLibrary(const std::vector<uint8_t>& file, size_t nth = 0)
{
    static const uint8_t kMagic[4] = {'M', 'S', 'F', 'T'};
    auto it = file.begin();
    for (size_t n = 0;; ++n, ++it) {
        it = std::search(it, file.end(), kMagic, kMagic + 4);
        if (it == file.end()) return std::nullopt;
        if (n == nth) {
            const size_t off = static_cast<size_t>(it - file.begin());
            return TByteView(file.data() + off, file.size() - off);
        }
    }
}

// Little-endian word access for patching fixtures.
uint32_t Get32(const std::vector<uint8_t>& b, size_t off) { return TByteView::Le32(b.data() + off); }
void Put32(std::vector<uint8_t>& b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Offset of segment `seg` of an MSFT image (0 type infos, 7 names, 9 type descriptions).
size_t Segment(const std::vector<uint8_t>& b, int seg)
{
    const size_t dir = 0x54 + Get32(b, 0x20) * 4 + ((Get32(b, 0x14) & 0x100) ? 4 : 0);
    return Get32(b, dir + static_cast<size_t>(seg) * 16);
}
size_t SegmentLength(const std::vector<uint8_t>& b, int seg)
{
    const size_t dir = 0x54 + Get32(b, 0x20) * 4 + ((Get32(b, 0x14) & 0x100) ? 4 : 0);
    return Get32(b, dir + static_cast<size_t>(seg) * 16 + 4);
}

} // namespace

// ---- The command against the expected outputs of the platform's service

struct TExpectedCase {
    const char* Dir; // "shared" or "fixtures"
    const char* File;
};

class TypeLibExpected : public ::testing::TestWithParam<TExpectedCase> {};

TEST_P(TypeLibExpected, PrintsExactlyTheExpectedText)
{
    const auto& c = GetParam();
    const bool shared = std::string(c.Dir) == "shared";
    if (shared) MODULART_REQUIRE_TYPELIBS();
    const std::string dir = shared ? SharedTypeLibDir() : FixtureDir();
    const auto r = RunCli({"typelib", c.File}, dir);
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Out, ReadFile(dir + "/" + c.File + ".expected"));
}

INSTANTIATE_TEST_SUITE_P(Files, TypeLibExpected,
                         ::testing::Values(TExpectedCase{"shared", "minimal.tlb"}, TExpectedCase{"shared", "kinds.tlb"},
                                           TExpectedCase{"shared", "params.tlb"},
                                           // Every row of the type-name table, unions, arrays, SAFEARRAYs,
                                           // defaults of each kind, type flags, a dual derived from a dual.
                                           TExpectedCase{"fixtures", "types.tlb"},
                                           // Property puts with and without gets; a dispinterface
                                           // declared from an interface.
                                           TExpectedCase{"fixtures", "mends.tlb"},
                                           // The names a put finds for its parameters: its get's in a
                                           // plain interface, none after a get whose [retval] became
                                           // the result (dual), none when the put comes first.
                                           TExpectedCase{"fixtures", "puts.tlb"}),
                         [](const auto& info) {
                             std::string name = info.param.File;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

TEST(TypeLibCli, ExecutableWithoutTypeLibraryOneFailsWithTheServiceCode)
{
    MODULART_REQUIRE_TYPELIBS();
    const auto r = RunCli({"typelib", "only2.dll"}, SharedTypeLibDir());
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, "Error loading type library/DLL. (Error code: 0x80029C4A)\n");
    EXPECT_EQ(ReadFile(SharedTypeLibDir() + "/only2.dll.expected"), "ERROR 0x80029C4A\n");
}

TEST(TypeLibCli, FailuresCarryTheMessageAndCode)
{
    testutil::TempDir dir;
    {
        std::FILE* f = std::fopen((dir.Path + "/text.tlb").c_str(), "wb");
        std::fputs("not a type library", f);
        std::fclose(f);
        f = std::fopen((dir.Path + "/old.tlb").c_str(), "wb");
        std::fputs("SLTG\x01\x00\x02\x00 and the rest", f);
        std::fclose(f);
    }
    struct {
        const char* File;
        const char* Err;
    } cases[] = {
        // The viewer loads only a file that exists; the status stays E_NOTIMPL.
        {"missing.tlb", "Not implemented. (Error code: 0x80004001)\n"},
        {"text.tlb", "Error loading type library/DLL. (Error code: 0x80029C4A)\n"},
        {"old.tlb", "Old format or invalid type library. (Error code: 0x80028019)\n"},
    };
    for (const auto& c : cases) {
        const auto r = RunCli({"typelib", c.File}, dir.Path);
        EXPECT_EQ(r.Status, 1) << c.File;
        EXPECT_EQ(r.Out, "") << c.File;
        EXPECT_EQ(r.Err, c.Err) << c.File;
    }
}

TEST(TypeLibCli, JsonHoldsTypesAndMembers)
{
    MODULART_REQUIRE_TYPELIBS();
    const auto r = RunCli({"typelib", "kinds.tlb", "--json"}, SharedTypeLibDir());
    ASSERT_EQ(r.Status, 0) << r.Err;
    const auto doc = nlohmann::json::parse(r.Out);
    EXPECT_EQ(doc["library"]["name"], "Kinds");
    EXPECT_EQ(doc["library"]["version"], "2.5");
    EXPECT_EQ(doc["library"]["helpFile"], "kinds.hlp");
    const auto& types = doc["types"];
    ASSERT_EQ(types.size(), 12u);
    EXPECT_EQ(types[0]["name"], "Shape");
    EXPECT_EQ(types[0]["vars"][4]["name"], "Smallest");
    EXPECT_EQ(types[0]["vars"][4]["value"]["text"], "-2147483648");
    EXPECT_EQ(types[5]["name"], "IDualThing");
    EXPECT_EQ(types[5]["kind"], "dispinterface");
    ASSERT_EQ(types[5]["functions"].size(), 9u);
    EXPECT_EQ(types[5]["functions"][7]["name"], "Run");
    EXPECT_EQ(types[5]["functions"][7]["result"], "LongInt");
    EXPECT_EQ(types[9]["implTypes"], nlohmann::json::array({"IDualThing", "DEvents"}));
    EXPECT_EQ(types[10]["alias"], "LongInt");
}

// ---- Executables: their TYPELIB resource 1 (needs the resource list)

// A DLL built with the test builder: an RCDATA resource, then TYPELIB 2
// (stdole2.tlb) before TYPELIB 1 (types.tlb) in the resource list.
TEST(TypeLibCli, BuiltExecutableShowsTypeLibraryOneOrTheChosenResource)
{
    using testpe::ResNode;
    const auto types = Bytes(FixtureDir() + "/types.tlb"), stdole = Bytes(FixtureDir() + "/stdole2.tlb");
    testutil::TempDir dir;
    auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        WriteFileAtomic(dir.Path + "/" + name, std::span<const uint8_t>(bytes.data(), bytes.size()));
    };
    write("both.dll", testpe::ImageWithResources({
                          ResNode::Dir(10, {ResNode::Dir(1, {ResNode::Data_(0, {1, 2, 3})})}),
                          ResNode::Dir("TYPELIB", {ResNode::Dir(2, {ResNode::Data_(0, stdole)}),
                                                   ResNode::Dir(1, {ResNode::Data_(0, types)})}),
                      }));
    write("only2.dll", testpe::ImageWithResources({ResNode::Dir("TYPELIB", {ResNode::Dir(2, {ResNode::Data_(0, types)})})}));
    write("stdole2.tlb", stdole);

    // The text of a library read from an executable names the executable.
    auto named = [](std::string text, const std::string& from, const std::string& to) {
        const std::string line = "// typelib filename: ";
        const size_t at = text.find(line + from);
        if (at != std::string::npos) text.replace(at + line.size(), from.size(), to);
        return text;
    };
    const auto one = RunCli({"typelib", "both.dll"}, dir.Path);
    EXPECT_EQ(one.Status, 0) << one.Err;
    EXPECT_EQ(one.Out, named(ReadFile(FixtureDir() + "/types.tlb.expected"), "types.tlb", "both.dll"));

    const auto plain = RunCli({"typelib", "stdole2.tlb"}, dir.Path);
    ASSERT_EQ(plain.Status, 0) << plain.Err;
    const auto chosen = RunCli({"typelib", "both.dll", "--resource", "1"}, dir.Path);
    EXPECT_EQ(chosen.Status, 0) << chosen.Err;
    EXPECT_EQ(chosen.Out, named(plain.Out, "stdole2.tlb", "both.dll"));
    const auto notLibrary = RunCli({"typelib", "both.dll", "--resource", "0"}, dir.Path);
    EXPECT_EQ(notLibrary.Status, 1);
    EXPECT_EQ(notLibrary.Err, "Error loading type library/DLL. (Error code: 0x80029C4A)\n");

    const auto none = RunCli({"typelib", "only2.dll"}, dir.Path);
    EXPECT_EQ(none.Status, 1);
    EXPECT_EQ(none.Out, "");
    EXPECT_EQ(none.Err, "Error loading type library/DLL. (Error code: 0x80029C4A)\n");

    const auto json = RunCli({"typelib", "both.dll", "--json"}, dir.Path);
    ASSERT_EQ(json.Status, 0) << json.Err;
    const auto doc = nlohmann::json::parse(json.Out);
    EXPECT_FALSE(doc["library"]["name"].get<std::string>().empty());
    EXPECT_FALSE(doc["types"].empty());
}

TEST(TypeLibCli, ExecutablesShowTheirTypeLibraryOne)
{
    MODULART_REQUIRE_CORPUS();
    MODULART_REQUIRE_TYPELIBS();
    struct {
        std::string Dir, File, Expected;
    } cases[] = {
        {SharedTypeLibDir(), "typelibs.dll", SharedTypeLibDir() + "/typelibs.dll.expected"},
        {testutil::CorpusPath("real"), "wine-stdole2.tlb", SharedTypeLibDir() + "/wine-stdole2.tlb.expected"},
        {testutil::CorpusPath("real"), "wine-olepro32.dll", GoldenDir() + "/wine-olepro32.dll.expected"},
        {testutil::CorpusPath("real"), "wine-msxml2.dll", GoldenDir() + "/wine-msxml2.dll.expected"},
    };
    for (const auto& c : cases) {
        const auto r = RunCli({"typelib", c.File}, c.Dir);
        EXPECT_EQ(r.Status, 0) << c.File << ": " << r.Err;
        EXPECT_EQ(r.Out, ReadFile(c.Expected)) << c.File;
    }
    // The same library chosen by its index in the resource list; a resource
    // that is not a type library fails as the service does.
    const auto chosen = RunCli({"typelib", "wine-msxml2.dll", "--resource", "0"}, testutil::CorpusPath("real"));
    EXPECT_EQ(chosen.Out, ReadFile(GoldenDir() + "/wine-msxml2.dll.expected"));
    const auto other = RunCli({"typelib", "wine-msxml2.dll", "--resource", "1"}, testutil::CorpusPath("real"));
    EXPECT_EQ(other.Status, 1);
    EXPECT_EQ(other.Err, "Error loading type library/DLL. (Error code: 0x80029C4A)\n");
}

// The same libraries, found by their signature inside the files, through the
// generators: this keeps the large real libraries checked meanwhile.
TEST(TypeLibGenerators, EmbeddedLibrariesGiveTheExpectedText)
{
    MODULART_REQUIRE_CORPUS();
    MODULART_REQUIRE_TYPELIBS();
    struct {
        std::string Path, Server, Expected;
    } cases[] = {
        {SharedTypeLibDir() + "/typelibs.dll", "typelibs.dll", SharedTypeLibDir() + "/typelibs.dll.expected"},
        {testutil::CorpusPath("real/wine-stdole2.tlb"), "wine-stdole2.tlb",
         SharedTypeLibDir() + "/wine-stdole2.tlb.expected"},
        {testutil::CorpusPath("real/wine-olepro32.dll"), "wine-olepro32.dll",
         GoldenDir() + "/wine-olepro32.dll.expected"},
        {testutil::CorpusPath("real/wine-msxml2.dll"), "wine-msxml2.dll", GoldenDir() + "/wine-msxml2.dll.expected"},
    };
    for (const auto& c : cases) {
        const auto file = Bytes(c.Path);
        const auto lib = EmbeddedLibrary(file);
        ASSERT_TRUE(lib) << c.Path;
        EXPECT_EQ(ViewText(*lib, c.Server), ReadFile(c.Expected)) << c.Path;
    }
}

// ---- Routines

TEST(TypeLibGenerators, TypeFlagsText)
{
    EXPECT_EQ(TypeFlagsToString(0), "Flags: (0)");
    EXPECT_EQ(TypeFlagsToString(0x1040), "Flags: (4160) dual,dispatchable");
    EXPECT_EQ(TypeFlagsToString(0x30), "Flags: (48) control,hidden");
    EXPECT_EQ(TypeFlagsToString(0x3FFF),
              "Flags: (16383) appobject,cancreate,licensed,predeclid,control,hidden,dual,nonextensible,"
              "oleautomation,restricted,aggregatable,replaceable,dispatchable,reversebind");
}

TEST(TypeLibGenerators, TypeNamesOutsideTheTable)
{
    const TTypeInfo none;
    TTypeDesc td;
    for (int vt : {0, 1, 14, 15, 32, 0xFFF}) {
        td.Vt = static_cast<uint16_t>(vt);
        EXPECT_EQ(TypeDescToString(td, none), "Unknown") << vt;
    }
    // A pointer or array whose inner type is missing, and a reference nobody can resolve.
    td.Vt = VT_PTR;
    EXPECT_EQ(TypeDescToString(td, none), "Unknown");
    td.Vt = VT_CARRAY;
    td.Bounds = {{4, 0}, {0, 0}};
    EXPECT_EQ(TypeDescToString(td, none), "array[0..3][0..-1] of Unknown");
    td.Vt = VT_USERDEFINED;
    EXPECT_EQ(TypeDescToString(td, none), "<UnknownCustomType>");
}

TEST(TypeLibGenerators, ValuesAsText)
{
    auto v = [](uint16_t vt, int64_t i, double r = 0, std::string s = {}) {
        TVariant x;
        x.Vt = vt;
        x.Int = i;
        x.Real = r;
        x.Str = std::move(s);
        return x;
    };
    struct {
        TVariant Value;
        std::optional<std::string> Text;
    } cases[] = {
        {v(VT_I4, -7), "-7"},
        {v(VT_UI4, 4000000000), "4000000000"},
        {v(VT_I8, INT64_MIN), "-9223372036854775808"},
        {v(VT_UI8, -1), "18446744073709551615"},
        {v(VT_BOOL, -1), "-1"},
        {v(VT_BOOL, 0), "0"},
        {v(VT_R8, 0, 1.5), "1.5"},
        {v(VT_R8, 0, 1e20), "1E+20"},
        {v(VT_R4, 0, 0.1f), "0.1"},
        {v(VT_CY, 12345), "1.2345"},
        {v(VT_CY, -5000), "-0.5"},
        {v(VT_BSTR, 0, 0, "abc"), "abc"},
        {v(VT_EMPTY, 0), ""},
        {v(VT_NULL, 0), std::nullopt},
        {v(VT_DISPATCH, 0), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(VariantToText(c.Value), c.Text) << c.Value.Vt;
}

TEST(TypeLibGenerators, ParameterModifiers)
{
    TParamDesc p;
    p.Flags = PARAMFLAG_FIN | PARAMFLAG_FOUT | PARAMFLAG_FLCID | PARAMFLAG_FRETVAL | PARAMFLAG_FOPT;
    EXPECT_EQ(GetParamFlagsText(p), "const var lcid retval optional ");
    p.Flags = PARAMFLAG_FIN | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT;
    EXPECT_EQ(GetParamFlagsText(p), "const optional ");
    p.Default = TVariant{VT_BSTR, 0, 0, "x"};
    EXPECT_EQ(GetParamFlagsText(p), "const optional  = 'x'");
    p.Default = TVariant{VT_INT, 5, 0, {}};
    EXPECT_EQ(GetParamFlagsText(p), "const optional  = 5");
    p.Default = TVariant{VT_DISPATCH, 0, 0, {}}; // the conversion fails: no value written
    EXPECT_EQ(GetParamFlagsText(p), "const optional ");
}

TEST(TypeLibGenerators, ErrorMessages)
{
    EXPECT_EQ(HResultMessage(TYPE_E_CANTLOADLIBRARY), "Error loading type library/DLL.");
    EXPECT_EQ(HResultMessage(TYPE_E_ELEMENTNOTFOUND), "Element not found.");
    EXPECT_EQ(TypeLibErrorText(TYPE_E_UNSUPFORMAT), "Old format or invalid type library. (Error code: 0x80028019)");
}

// ---- Reader behaviour on patched fixtures

TEST(TypeLibReader, NamesEndAtTheFirstNul)
{
    auto b = Bytes(FixtureDir() + "/stdole2.tlb");
    // The library's name "stdole" becomes "std\0le".
    const size_t name = Segment(b, 7) + Get32(b, 0x38) + 12;
    ASSERT_EQ(std::memcmp(&b[name], "stdole", 6), 0);
    b[name + 3] = 0;
    const std::string text = ViewText(b, "x.tlb");
    EXPECT_EQ(text.substr(0, text.find('\n')), "std (OLE Automation) (8)");
    EXPECT_NE(text.find("\nunit std;\n"), std::string::npos);
}

TEST(TypeLibReader, CyclesInDamagedFilesEnd)
{
    auto b = Bytes(FixtureDir() + "/types.tlb");
    // Every pointer entry of the type description table points to itself.
    const size_t descs = Segment(b, 9);
    int pointers = 0;
    for (size_t e = descs; e + 8 <= descs + SegmentLength(b, 9); e += 8)
        if ((b[e] | (b[e + 1] << 8)) == VT_PTR) {
            Put32(b, e + 4, static_cast<uint32_t>(e - descs));
            ++pointers;
        }
    EXPECT_GT(pointers, 0);
    // Every dual interface names itself as its base.
    const size_t infos = Segment(b, 0);
    for (uint32_t i = 0; i < Get32(b, 0x20); ++i) {
        const size_t t = infos + i * 0x64;
        if ((Get32(b, t) & 0xF) == TKIND_DISPATCH && (Get32(b, t + 0x30) & TYPEFLAG_FDUAL)) Put32(b, t + 0x54, i * 0x64);
    }
    HRESULT hr = S_OK;
    const std::string text = ViewText(b, "types.tlb", &hr);
    ASSERT_TRUE(Succeeded(hr));
    EXPECT_NE(text.find("  TPTR = Unknown;"), std::string::npos);
    // The retval pointer of First is one of the looping entries.
    EXPECT_NE(text.find("    function First: Unknown; dispid 1;"), std::string::npos);
}

TEST(TypeLibReader, ImplementedTypeChainsThatLoopEnd)
{
    // A coclass that claims 32767 implemented types whose first entry names
    // itself as the next: each entry is listed once.
    auto b = Bytes(FixtureDir() + "/types.tlb");
    const size_t infos = Segment(b, 0), refs = Segment(b, 3);
    int coclasses = 0;
    for (uint32_t i = 0; i < Get32(b, 0x20); ++i) {
        const size_t t = infos + i * 0x64;
        if ((Get32(b, t) & 0xF) != TKIND_COCLASS) continue;
        const uint32_t first = Get32(b, t + 0x54);
        Put32(b, refs + first + 12, first);
        b[t + 0x4C] = 0xFF;
        b[t + 0x4D] = 0x7F;
        ++coclasses;
    }
    ASSERT_GT(coclasses, 0);
    HRESULT hr = S_OK;
    auto lib = LoadTypeLibFromBytes(TByteView(b.data(), b.size()), hr);
    ASSERT_TRUE(lib);
    int seen = 0;
    for (uint32_t i = 0; i < lib->GetTypeInfoCount(); ++i) {
        TTypeInfo info;
        TTypeAttr attr;
        if (!Succeeded(lib->GetTypeInfo(i, info)) || !Succeeded(info.GetTypeAttr(attr)) || attr.TypeKind != TKIND_COCLASS)
            continue;
        EXPECT_EQ(attr.ImplTypes, 1u);
        ++seen;
    }
    EXPECT_EQ(seen, coclasses);
    EXPECT_FALSE(ViewText(b, "types.tlb").empty());
}

TEST(TypeLibReader, TruncatedLibrariesFailOrYieldPartialText)
{
    // Every length of the small library, every 29th of the larger one.
    for (auto [name, step] : {std::pair{"stdole2.tlb", size_t{1}}, std::pair{"types.tlb", size_t{29}}}) {
        const auto full = Bytes(FixtureDir() + "/" + name);
        for (size_t len = 0; len < full.size(); len += step) {
            HRESULT hr = S_OK;
            const std::string text = ViewText(TByteView(full.data(), len), name, &hr);
            if (Succeeded(hr))
                EXPECT_NE(text.find("----\n"), std::string::npos);
            else
                EXPECT_EQ(hr, TYPE_E_CANTLOADLIBRARY) << len;
        }
    }
}

TEST(TypeLibReader, CorruptedWordsNeitherCrashNorHang)
{
    // Each word in turn replaced by a value that reads as a huge count, a
    // negative offset, an offset past the end or the first type's handle.
    struct {
        const char* Name;
        std::vector<uint32_t> Values;
    } cases[] = {{"stdole2.tlb", {0xFFFFFFFFu, 0x7FFFFFF0u, 0x00000064u}}, {"types.tlb", {0xFFFFFFFFu}}};
    for (const auto& c : cases) {
        const auto full = Bytes(FixtureDir() + "/" + c.Name);
        for (size_t off = 0; off + 4 <= full.size(); off += 4) {
            for (uint32_t value : c.Values) {
                auto b = full;
                Put32(b, off, value);
                ViewText(b, c.Name);
            }
        }
    }
}

TEST(TypeLibReader, SharedMemberBlocksStayWithinTheBudget)
{
    // Every type claims the given number of functions whose tables lie in a
    // zero-filled tail: all of them use the first record, which claims 1024
    // parameters. A large library is held to the reader's fixed budget, a
    // small one to one member or parameter per byte: its text grows with its
    // size, not a thousandfold (a 22 KB library wrote 12 MB).
    struct Case {
        size_t Tail;
        uint16_t Functions;
    };
    for (const Case c : {Case{0x110000, 0xFFFF}, Case{0x7000, 0x400}}) {
        SCOPED_TRACE(c.Functions);
        auto b = Bytes(FixtureDir() + "/stdole2.tlb");
        const size_t tail = b.size();
        b.resize(tail + c.Tail, 0);
        const size_t infos = Segment(b, 0);
        size_t block = 0;
        for (uint32_t i = 0; i < Get32(b, 0x20); ++i)
            if (Get32(b, infos + i * 0x64 + 0x18) & 0xFFFF) block = Get32(b, infos + i * 0x64 + 4);
        ASSERT_NE(block, 0u);
        Put32(b, block, static_cast<uint32_t>(tail - block - 4)); // the tables start at the tail
        const size_t record = block + 4;
        Put32(b, record, 24 + 1024 * 12);  // record length: the parameters end it, no default values
        b[record + 20] = 0x00;             // 1024 parameters
        b[record + 21] = 0x04;
        for (uint32_t i = 0; i < Get32(b, 0x20); ++i) {
            Put32(b, infos + i * 0x64 + 4, static_cast<uint32_t>(block));
            Put32(b, infos + i * 0x64 + 0x18, c.Functions);
        }
        HRESULT hr = S_OK;
        auto lib = LoadTypeLibFromBytes(TByteView(b.data(), b.size()), hr);
        ASSERT_TRUE(lib);
        uint64_t members = 0;
        for (uint32_t i = 0; i < lib->GetTypeInfoCount(); ++i) {
            TTypeInfo info;
            TTypeAttr attr;
            if (!Succeeded(lib->GetTypeInfo(i, info)) || !Succeeded(info.GetTypeAttr(attr))) continue;
            // Every function is a copy of the first record: count the first's parameters.
            TFuncDesc d;
            if (attr.Funcs && Succeeded(info.GetFuncDesc(0, d))) members += uint64_t{attr.Funcs} * (1 + d.Params.size());
        }
        EXPECT_GT(members, 0u);
        EXPECT_LE(members, LibraryMemberBudget(b.size()));
        if (c.Tail < 0x10000) EXPECT_LT(ViewText(b, "x.tlb").size(), 100 * b.size());
    }
    EXPECT_EQ(LibraryMemberBudget(0x1000000), kMaxLibraryMembers);
}

TEST(TypeLibReader, RandomlyDamagedLibrariesNeitherCrashNorHang)
{
    const auto full = Bytes(FixtureDir() + "/types.tlb");
    std::mt19937 rng(9);
    for (int round = 0; round < 300; ++round) {
        auto b = full;
        for (int k = 0; k < 8; ++k) b[rng() % b.size()] = static_cast<uint8_t>(rng());
        ViewText(b, "types.tlb");
    }
}

// Every library image found in the corpus loads and renders under the sanitizers.
TEST(TypeLibReader, CorpusLibrariesLoad)
{
    MODULART_REQUIRE_CORPUS();
    int found = 0;
    for (const auto& path : testutil::CorpusFiles()) {
        const auto file = Bytes(path);
        for (size_t n = 0; n < 4; ++n) {
            const auto lib = EmbeddedLibrary(file, n);
            if (!lib) break;
            HRESULT hr = S_OK;
            ViewText(*lib, path, &hr);
            EXPECT_TRUE(Succeeded(hr)) << path;
            ++found;
        }
    }
    EXPECT_GE(found, 3);
}
