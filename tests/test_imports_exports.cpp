// The export and import stages over images built field by field.
#include "PEBuilder.h"
#include "TestUtil.h"
#include "core/Text.h"
#include "report/Json.h"
#include "reader/Symbols.h"
#include "report/Report.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace modulart;
using testpe::Bytes;
using testpe::PEBuilder;
using testutil::Load;

namespace {

constexpr uint32_t kVA = 0x2000; // RVA of the one data section of the fixtures

// A comparable projection of one display entry (name, ordinal, address), with a printer so
// mismatches show readable values.
struct Fn {
    std::string Name;
    uint16_t Ordinal;
    uint32_t Address;
    bool operator==(const Fn&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Fn& f) { return os << f.Name << "/" << f.Ordinal << "/" << f.Address; }

std::vector<Fn> Functions(const TExportData& list)
{
    std::vector<Fn> out;
    for (const auto& f : list) out.push_back({f.Name, f.Ordinal, f.Address});
    return out;
}

// Writes a hint/name entry at off; returns its RVA.
uint32_t HintName(Bytes& s, uint32_t off, uint16_t hint, const std::string& name)
{
    // A 2-byte hint, the name, then the NUL terminator right after the name's bytes.
    s.Put16(off, hint).PutStr(off + 2, name).Put8(off + 2 + static_cast<uint32_t>(name.size()), 0);
    return kVA + off;
}

// Builds a PE32 or PE32+ image with one .data section at kVA holding the given bytes. Each pair
// sets directory index to (RVA, size).
testutil::Loaded Image(Bytes section, bool pe64, std::initializer_list<std::pair<unsigned, std::pair<uint32_t, uint32_t>>> dirs)
{
    PEBuilder pe;
    pe.Pe64 = pe64;
    pe.AddSection(".data", kVA, std::move(section));
    for (const auto& [i, d] : dirs) pe.SetDirectory(i, d.first, d.second);
    return Load(pe.Build());
}

} // namespace

TEST(Imports, LookupTablesAddressTablesAndOrdinals)
{
    // Descriptor 0: KERNEL32.dll through its lookup table; descriptor 1:
    // user32.dll without one (the address table names the functions), with an
    // ordinal import and a repeated name.
    Bytes s(0x400);
    // Module names at 0x100/0x110, hint/name entries at 0x200.., thunk tables at 0x300.. inside
    // the one section.
    s.PutStr(0x100, "KERNEL32.dll").PutStr(0x110, "user32.dll");
    const uint32_t a = HintName(s, 0x200, 7, "ExitProcess");
    const uint32_t b = HintName(s, 0x220, 9, "MessageBoxA");
    const uint32_t c = HintName(s, 0x240, 10, "messageboxa");
    s.Put32(0x300, a);                                              // lookup table of KERNEL32
    // 0x80000011 has the ordinal bit set, so it imports ordinal 0x11 = 17. The display names it
    // "00000011" and gives it address 0x11.
    s.Put32(0x340, b).Put32(0x344, 0x80000011).Put32(0x348, c);     // address table of user32
    s.Put32(0x360, 0xDEADBEEF);                                     // its lookup table would be garbage
    // Descriptor 0 at offset 0: +0 lookup table, +12 name, +16 address table. Descriptor 1 at 20
    // has lookup 0, so its address table is read. The size 60 also covers the zero descriptor at
    // 40.
    s.Put32(0, kVA + 0x300).Put32(12, kVA + 0x100).Put32(16, kVA + 0x380);
    s.Put32(20 + 0, 0).Put32(20 + 12, kVA + 0x110).Put32(20 + 16, kVA + 0x340);
    auto l = Image(s, false, {{1, {kVA, 60}}});
    ASSERT_EQ(l->ImportCount(), 2u) << (l->Diagnostics().empty() ? "" : l->Diagnostics()[0].Message);
    EXPECT_EQ(l->GetImpItem(0).Name, "KERNEL32.dll");
    EXPECT_EQ(Functions(l->GetImpItem(0).Functions), (std::vector<Fn>{{"ExitProcess", 7, a}}));
    EXPECT_EQ(l->GetImpItem(1).Name, "user32.dll");
    // "messageboxa" is not listed, so a repeated name is matched without regard to case and kept
    // once.
    EXPECT_EQ(Functions(l->GetImpItem(1).Functions), (std::vector<Fn>{{"MessageBoxA", 9, b}, {"00000011", 17, 0x11}}));
    EXPECT_TRUE(l->Diagnostics().empty());
}

// Run for both widths: one normal descriptor and two delay-load descriptors. Case-different module
// names merge into one display module, and repeated functions are listed once.
TEST(Imports, DelayLoadModulesMergeWithTheImportDirectory)
{
    for (bool pe64 : {false, true}) {
        SCOPED_TRACE(pe64 ? "PE32+" : "PE32");
        const uint32_t w = pe64 ? 8 : 4;
        Bytes s(0x600);
        s.PutStr(0x100, "kernel32.dll").PutStr(0x120, "KERNEL32.DLL").PutStr(0x140, "extra.dll");
        const uint32_t a = HintName(s, 0x200, 1, "Sleep");
        const uint32_t b = HintName(s, 0x220, 2, "GetTickCount");
        const uint32_t c = HintName(s, 0x240, 3, "Beep");
        // Writes one thunk of the image's width: 8 bytes in PE32+, 4 in PE32.
        auto thunk = [&](uint32_t at, uint64_t v) { pe64 ? s.Put64(at, v) : s.Put32(at, static_cast<uint32_t>(v)); };
        thunk(0x300, a);
        thunk(0x300 + w, b);
        thunk(0x340, b); // delay: a duplicate and a new one
        thunk(0x340 + w, c);
        // An ordinal thunk has the top bit of its width set; both forms carry ordinal 5.
        thunk(0x380, pe64 ? 0x8000000000000005ull : 0x80000005u);
        s.Put32(0, kVA + 0x300).Put32(12, kVA + 0x100);
        // New-form descriptor (attribute 1, RVAs), then an old-form one (virtual addresses).
        s.Put32(0x400, 1).Put32(0x404, kVA + 0x120).Put32(0x410, kVA + 0x340);
        s.Put32(0x420, 0).Put32(0x424, 0x400000 + kVA + 0x140).Put32(0x430, 0x400000 + kVA + 0x380);
        // Directory 13 with size 96 is three 32-byte delay descriptors, the third all zero.
        auto l = Image(s, pe64, {{1, {kVA, 40}}, {13, {kVA + 0x400, 96}}});
        ASSERT_EQ(l->ImportCount(), 2u);
        // "kernel32.dll" and "KERNEL32.DLL" become one module under the first spelling.
        // GetTickCount, found in both, is listed once.
        EXPECT_EQ(l->GetImpItem(0).Name, "kernel32.dll"); // named as first met
        EXPECT_EQ(Functions(l->GetImpItem(0).Functions),
                  (std::vector<Fn>{{"Sleep", 1, a}, {"GetTickCount", 2, b}, {"Beep", 3, c}}));
        // An ordinal import is listed the same way in both forms.
        EXPECT_EQ(Functions(l->GetImpItem(1).Functions), (std::vector<Fn>{{"00000005", 5, 5}}));
    }
}

TEST(Imports, FaultsAndEmptyDirectories)
{
    Bytes s(0x400);
    s.PutStr(0x100, "a.dll");
    const uint32_t a = HintName(s, 0x200, 1, "One");
    // PE32: a hint/name entry outside the image ends the stage after what came before.
    s.Put32(0x300, a).Put32(0x304, 0x7FFF0000).Put32(0x308, a);
    s.Put32(0, kVA + 0x300).Put32(12, kVA + 0x100);
    auto l32 = Image(s, false, {{1, {kVA, 40}}});
    ASSERT_EQ(l32->ImportCount(), 1u);
    EXPECT_EQ(l32->GetImpItem(0).Functions.size(), 1u);
    ASSERT_EQ(l32->Diagnostics().size(), 1u);
    // In PE32 that bad thunk ends the whole stage. One diagnostic names the stage, and the
    // function read before it is kept.
    EXPECT_EQ(l32->Diagnostics()[0].Stage, "ReadImports32");

    // PE32+: only that function is skipped.
    Bytes s64(0x400);
    s64.PutStr(0x100, "a.dll");
    HintName(s64, 0x200, 1, "One");
    HintName(s64, 0x220, 2, "Two");
    // In PE32+ the same fault only drops that thunk, so "One" and "Two" both appear and no
    // diagnostic is raised.
    s64.Put64(0x300, kVA + 0x200).Put64(0x308, 0x7FFF0000).Put64(0x310, kVA + 0x220);
    s64.Put32(0, kVA + 0x300).Put32(12, kVA + 0x100);
    auto l64 = Image(s64, true, {{1, {kVA, 40}}});
    ASSERT_EQ(l64->ImportCount(), 1u);
    EXPECT_EQ(l64->GetImpItem(0).Functions.size(), 2u);
    EXPECT_TRUE(l64->Diagnostics().empty());

    // Size 0 gives nothing in either form; address 0 with a size gives
    // nothing in PE32 and reads descriptors from offset 0 in PE32+ (here the
    // DOS header, whose first "descriptor" has a zero name).
    EXPECT_EQ(Image(s, false, {{1, {kVA, 0}}})->ImportCount(), 0u);
    EXPECT_EQ(Image(s64, true, {{1, {kVA, 0}}})->ImportCount(), 0u);
    // PE32: a directory RVA of 0 with size 40 reads nothing and reports nothing.
    auto zero32 = Image(s, false, {{1, {0, 40}}});
    EXPECT_EQ(zero32->ImportCount(), 0u);
    EXPECT_TRUE(zero32->Diagnostics().empty());
    EXPECT_EQ(Image(s64, true, {{1, {0, 40}}})->ImportCount(), 0u);
}

// 0x300 descriptors each point at the same 0x1000-thunk list, about three million thunks in all. A
// per-image thunk budget stops the stage with one diagnostic before every module is read.
TEST(Imports, ThunkListsSharedByManyDescriptorsEndTheStage)
{
    // Every descriptor names a new module and the same long thunk list: the
    // thunk budget (half the image size) ends the stage instead of the walk
    // running for descriptors times thunks.
    Bytes s(0x10000);
    const uint32_t a = HintName(s, 0x10, 1, "F");
    // All 0x1000 thunks name the same hint/name entry at 0x10.
    for (uint32_t t = 0; t < 0x1000; ++t) s.Put32(0x8000 + 4 * t, a);
    for (uint32_t d = 0; d < 0x300; ++d) {
        s.PutStr(0x1000 + 8 * d, "m" + std::to_string(d));
        s.Put32(0x3000 + 20 * d, kVA + 0x8000).Put32(0x3000 + 20 * d + 12, kVA + 0x1000 + 8 * d);
    }
    auto l = Image(s, false, {{1, {kVA + 0x3000, 20}}});
    EXPECT_GT(l->ImportCount(), 0u);
    EXPECT_LT(l->ImportCount(), 0x300u);
    ASSERT_EQ(l->Diagnostics().size(), 1u);
    EXPECT_EQ(l->Diagnostics()[0].Message, "Import thunks exceed the limit of the reader");
}

// Directory fields: +16 base, +20 function count, +24 name count, +28 address table, +32 name
// table, +36 name-ordinal table. Entries come in slot order, zero slots are skipped, and an
// unnamed slot shows its index + 1 as the name.
TEST(Exports, SlotsNamesAndOrdinals)
{
    struct Case {
        const char* What;
        uint32_t Base;
        std::vector<uint32_t> Slots;
        std::vector<std::pair<std::string, uint16_t>> Names; // name, function index (name table order)
        std::vector<Fn> Expected;
    };
    const std::vector<Case> cases = {
        {"by ordinal only", 1, {0x1000, 0x1010, 0x1020}, {}, {{"1", 1, 0x1000}, {"2", 2, 0x1010}, {"3", 3, 0x1020}}},
        {"names sorted, functions in declaration order", 1, {0x1000, 0x1010, 0x1020},
         {{"Alpha", 2}, {"Beta", 0}, {"Gamma", 1}},
         {{"Beta", 1, 0x1000}, {"Gamma", 2, 0x1010}, {"Alpha", 3, 0x1020}}},
        {"unused slots", 5, {0x1000, 0, 0, 0x1030}, {{"Last", 3}}, {{"1", 5, 0x1000}, {"Last", 8, 0x1030}}},
        {"two names of one function: the first", 1, {0x1000}, {{"A", 0}, {"B", 0}}, {{"A", 1, 0x1000}}},
        {"ordinal kept to 16 bits", 0x10000, {0, 0, 0, 0, 0, 0x1000}, {}, {{"6", 5, 0x1000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        Bytes s(0x400);
        const uint32_t n = static_cast<uint32_t>(c.Slots.size()), m = static_cast<uint32_t>(c.Names.size());
        // The tables sit at kVA + 0x40 (addresses), 0x100 (name RVAs) and 0x140 (16-bit function
        // indexes).
        s.Put32(16, c.Base).Put32(20, n).Put32(24, m).Put32(28, kVA + 0x40).Put32(32, kVA + 0x100).Put32(36, kVA + 0x140);
        for (uint32_t i = 0; i < n; ++i) s.Put32(0x40 + 4 * i, c.Slots[i]);
        for (uint32_t k = 0; k < m; ++k) {
            s.PutStr(0x200 + 0x20 * k, c.Names[k].first);
            s.Put32(0x100 + 4 * k, kVA + 0x200 + 0x20 * k).Put16(0x140 + 2 * k, c.Names[k].second);
        }
        auto l = Image(s, false, {{0, {kVA, 40}}});
        EXPECT_EQ(Functions(l->Exports()), c.Expected);
        EXPECT_TRUE(l->Diagnostics().empty());
    }
}

// The directory spans kVA..kVA+0x100. Slot 0's address kVA+0x80 falls inside it, so it is a
// forwarder and keeps that address in the display. Slot 1's name RVA is outside the image, so its
// name falls back to "2".
TEST(Exports, ForwardersUnreadableNamesAndRunaways)
{
    Bytes s(0x400);
    // Slot 0 forwards (its address is the forwarder text inside the
    // directory); slot 1's name RVA points outside the image.
    s.PutStr(0x80, "NTDLL.RtlAllocateHeap");
    s.Put32(16, 1).Put32(20, 2).Put32(24, 2).Put32(28, kVA + 0x40).Put32(32, kVA + 0x100).Put32(36, kVA + 0x140);
    s.Put32(0x40, kVA + 0x80).Put32(0x44, 0x1234);
    s.PutStr(0x200, "HeapAlloc").Put32(0x100, kVA + 0x200).Put16(0x140, 0);
    s.Put32(0x104, 0x7FFFFFF0).Put16(0x142, 1);
    auto l = Image(s, false, {{0, {kVA, 0x100}}});
    EXPECT_EQ(Functions(l->Exports()), (std::vector<Fn>{{"HeapAlloc", 1, kVA + 0x80}, {"2", 2, 0x1234}}));
    EXPECT_TRUE(l->Diagnostics().empty());

    // A function count that runs past the image ends the stage with what it had.
    s.Put32(20, 0x7FFFFFFF);
    auto run = Image(s, false, {{0, {kVA, 0x100}}});
    EXPECT_GE(run->ExportCount(), 2u);
    ASSERT_EQ(run->Diagnostics().size(), 1u);
    EXPECT_EQ(run->Diagnostics()[0].Stage, "ReadExports");
    // A negative count gives nothing; Size 0 reads nothing.
    s.Put32(20, 0x80000000);
    EXPECT_EQ(Image(s, false, {{0, {kVA, 0x100}}})->ExportCount(), 0u);
    EXPECT_EQ(Image(s, false, {{0, {kVA, 0}}})->ExportCount(), 0u);
}

TEST(Exports, ReportLines)
{
    Bytes s(0x400);
    s.Put32(16, 1).Put32(20, 1).Put32(28, kVA + 0x40).Put32(0x40, 0x1A2B);
    s.PutStr(0x100, "a.dll");
    const uint32_t a = HintName(s, 0x200, 0x2A, "Func");
    // One thunk to "Func", then a zero thunk that ends the list.
    s.Put32(0x300, a).Put32(0x300 + 4, 0);
    s.Put32(0x80 + 0, kVA + 0x300).Put32(0x80 + 12, kVA + 0x100);
    // Exports at kVA, imports at kVA + 0x80, both in the one section.
    auto l = Image(s, false, {{0, {kVA, 40}}, {1, {kVA + 0x80, 40}}});
    std::vector<std::string> lines;
    BuildReport(*l, lines);
    // The block must appear in this exact order. The export is unnamed, so its name line is its
    // ordinal "1". The import's address 0x2200 is the hint/name RVA kVA + 0x200.
    const std::vector<std::string> want = {"",         "EXPORTS", "  1",   "    Ordinal:   0x0001", "    Address:   0x00001A2B",
                                           "",         "IMPORTS", "  a.dll", "    Func",  "      Ordinal:   0x002A",
                                           "      Address:   0x00002200"};
    auto at = std::search(lines.begin(), lines.end(), want.begin(), want.end());
    EXPECT_NE(at, lines.end());
}

// --- symbol records: what the tables say, beside the display lists

namespace modulart {
// Readable failure messages for the records.
void PrintTo(const TExportRecord& r, std::ostream* os)
{
    *os << "{" << r.Ordinal << ", 0x" << std::hex << r.Rva << std::dec << ", [";
    // Names are joined with ';'. A missing forwarder prints "-".
    for (const auto& n : r.Names) *os << n << ";";
    *os << "], " << (r.Forwarder ? *r.Forwarder : "-") << "}";
}
// gtest finds these PrintTo overloads in the records' namespace and uses them for failure
// messages; an empty optional prints as "-".
void PrintTo(const TImportFunctionRecord& f, std::ostream* os)
{
    *os << "{" << (f.Name ? *f.Name : "-") << ", hint " << (f.Hint ? std::to_string(*f.Hint) : "-") << ", ordinal "
        << (f.Ordinal ? std::to_string(*f.Ordinal) : "-") << ", slot 0x" << std::hex << f.SlotRva << std::dec << "}";
}
void PrintTo(const TImportModuleRecord& m, std::ostream* os)
{
    *os << "{" << m.Name << ", kind " << static_cast<int>(m.Kind) << ", iat 0x" << std::hex << m.IatRva << std::dec
        << ", [";
    for (const auto& f : m.Functions) PrintTo(f, os);
    *os << "]}";
}
void PrintTo(const TBoundImportRecord& b, std::ostream* os)
{
    *os << "{" << b.Name << ", " << b.TimeDateStamp << ", [";
    for (const auto& f : b.Forwarders) *os << f.Name << " " << f.TimeDateStamp << ";";
    *os << "]}";
}
} // namespace modulart

namespace {

using testpe::BoundModule;
using testpe::ExportName;
using testpe::ExportSlot;
using testpe::ImportModule;
using testpe::ImportThunk;
using testpe::SymbolTables;

constexpr uint32_t kSym = 0x3000; // RVA of the section the symbol tables lie in
// Forwarder text, IAT and hint/name RVAs come from SymbolTables' layout placed at kSym, so
// expectations track that layout.
constexpr uint32_t Fwd(uint32_t slot) { return SymbolTables::ForwarderAt(kSym, slot); }
constexpr uint32_t Iat(uint32_t m) { return SymbolTables::IatAt(kSym, m); }
constexpr uint32_t HintName(uint32_t g) { return SymbolTables::HintNameAt(kSym, g); }

// By name, by ordinal, unreadable: the function records the tables give.
TImportFunctionRecord Named(const std::string& name, uint16_t hint, uint32_t slot)
{
    // Imported by name: name and hint set, ordinal empty.
    return {name, hint, std::nullopt, slot};
}
TImportFunctionRecord ByOrdinal(uint16_t ordinal, uint32_t slot) { return {std::nullopt, std::nullopt, ordinal, slot}; }
// A thunk that could not be read: only its IAT slot RVA is known.
TImportFunctionRecord Unreadable(uint32_t slot) { return {std::nullopt, std::nullopt, std::nullopt, slot}; }

// The display lists as "name ordinal address" lines, imports behind their module's name.
std::vector<std::string> DisplayLines(const TPEReader& r)
{
    std::vector<std::string> lines;
    for (const auto& e : r.Exports()) lines.push_back(Format("%s %u 0x%X", e.Name.c_str(), e.Ordinal, e.Address));
    for (const auto& m : r.Imports())
        for (const auto& f : m.Functions)
            lines.push_back(Format("%s: %s %u 0x%X", m.Name.c_str(), f.Name.c_str(), f.Ordinal, f.Address));
    return lines;
}

// One built image: the tables to place, the records expected for exports, imports and bound
// imports, and the expected display lines.
struct SymbolCase {
    const char* What;
    bool Pe64;
    SymbolTables Tables;
    TExportRecords Exports;
    TImportModuleRecords Imports;
    TBoundImportRecords Bound;
    std::vector<std::string> Display; // the display lists, as they always were
};

} // namespace

// Export cases: forwarders get Fwd(slot) as their RVA. An address equal to the directory's end is
// not a forwarder. Records keep every name and the full 32-bit ordinal (0x10000..), while the
// display shows the first name, the 16-bit ordinal, and index + 1 for unnamed slots. A name RVA
// outside the image gives the record no name.
TEST(SymbolRecords, KeepWhatTheTablesSay)
{
    // Kinds let records keep normal, delay-load and bound modules apart, where the display merges
    // them.
    constexpr EImportKind kNormal = EImportKind::Normal, kDelay = EImportKind::DelayLoad, kBound = EImportKind::Bound;
    // Import cases: records keep same-named normal and delay modules separate, keep repeats and
    // unreadable thunks, and step slot RVAs by 8 in PE32+. The display merges case-insensitively
    // and drops repeats and unreadable thunks. 0x80012345 gives record ordinal 0x2345 while the
    // display shows "00012345" and 9029 (0x2345).
    const std::vector<SymbolCase> cases = {
        {"forwarders to another module and back to the module itself; an address at the directory's end is none",
         false,
         {.ExportSlots = {{0x1000, ""}, {0, "NTDLL.RtlAllocateHeap"}, {0, "SELF.Alpha"}, {0, "SELF.#1"},
                          {kSym + SymbolTables::ExportSize, ""}},
          .ExportNames = {{"Alpha", 0}, {"AlphaAgain", 2}, {"HeapAlloc", 1}}},
         {{1, 0x1000, {"Alpha"}, std::nullopt},
          {2, Fwd(1), {"HeapAlloc"}, "NTDLL.RtlAllocateHeap"},
          {3, Fwd(2), {"AlphaAgain"}, "SELF.Alpha"},
          {4, Fwd(3), {}, "SELF.#1"},
          {5, kSym + SymbolTables::ExportSize, {}, std::nullopt}},
         {},
         {},
         {"Alpha 1 0x1000", Format("HeapAlloc 2 0x%X", Fwd(1)), Format("AlphaAgain 3 0x%X", Fwd(2)),
          Format("4 4 0x%X", Fwd(3)), Format("5 5 0x%X", kSym + SymbolTables::ExportSize)}},
        {"a function with three names, an export by ordinal only, an unreadable first name; 32-bit ordinals",
         false,
         {.ExportBase = 0x10000,
          .ExportSlots = {{0x1000, ""}, {0, ""}, {0x1020, ""}, {0x1030, ""}},
          .ExportNames = {{"Add", 0}, {"Bad", 3, 0x7FFFFFF0}, {"Late", 3}, {"Plus", 0}, {"Sum", 0}}},
         {{0x10000, 0x1000, {"Add", "Plus", "Sum"}, std::nullopt},
          {0x10002, 0x1020, {}, std::nullopt},
          {0x10003, 0x1030, {"Late"}, std::nullopt}},
         {},
         {},
         {"Add 0 0x1000", "3 2 0x1020", "4 3 0x1030"}},
        {"a normal and a delay-load import of one module, kept apart; an old-form delay descriptor; PE32+",
         true,
         {.Imports = {{"KERNEL32.dll", {{"Sleep", 1}, {"GetTickCount", 2}}},
                      {"kernel32.DLL", {{"GetTickCount", 2}, {"Beep", 3}, {"", 0, 0x7FFF0000}}, true},
                      {"user32.dll", {{"", 0, 0x8000000000000011ull}, {"MessageBoxW", 9}}, true, true}}},
         {},
         {{"KERNEL32.dll", kNormal, Iat(0), {Named("Sleep", 1, Iat(0)), Named("GetTickCount", 2, Iat(0) + 8)}},
          {"kernel32.DLL", kDelay, Iat(1),
           {Named("GetTickCount", 2, Iat(1)), Named("Beep", 3, Iat(1) + 8), Unreadable(Iat(1) + 16)}},
          {"user32.dll", kDelay, Iat(2), {ByOrdinal(0x11, Iat(2)), Named("MessageBoxW", 9, Iat(2) + 8)}}},
         {},
         {Format("KERNEL32.dll: Sleep 1 0x%X", HintName(0)), Format("KERNEL32.dll: GetTickCount 2 0x%X", HintName(1)),
          Format("KERNEL32.dll: Beep 3 0x%X", HintName(3)), "user32.dll: 00000011 17 0x11",
          Format("user32.dll: MessageBoxW 9 0x%X", HintName(4))}},
        {"a bound import with its bound import directory",
         false,
         {.Imports = {{"KERNEL32.dll", {{"ExitProcess", 0x67}, {"HeapAlloc", 0x1F0}}, false, false, true, 0xFFFFFFFF},
                      {"USER32.dll", {{"MessageBoxA", 0x1BB}}}},
          .Bound = {{"KERNEL32.dll", 0x4A5BC60F, {{"NTDLL.DLL", 0x4A5BDADB}, {"KERNELBASE.dll", 0x4A5BDA6E}}},
                    {"USER32.dll", 0x4A5BDB04, {}}}},
         {},
         {{"KERNEL32.dll", kBound, Iat(0), {Named("ExitProcess", 0x67, Iat(0)), Named("HeapAlloc", 0x1F0, Iat(0) + 4)}},
          {"USER32.dll", kNormal, Iat(1), {Named("MessageBoxA", 0x1BB, Iat(1))}}},
         {{"KERNEL32.dll", 0x4A5BC60F, {{"NTDLL.DLL", 0x4A5BDADB}, {"KERNELBASE.dll", 0x4A5BDA6E}}},
          {"USER32.dll", 0x4A5BDB04, {}}},
         {Format("KERNEL32.dll: ExitProcess 103 0x%X", HintName(0)),
          Format("KERNEL32.dll: HeapAlloc 496 0x%X", HintName(1)),
          Format("USER32.dll: MessageBoxA 443 0x%X", HintName(2))}},
        {"imports by ordinal, repeated, with bits above the ordinal, without a lookup table",
         false,
         {.Imports = {{"WS2_32.dll",
                       {{"", 0, 0x80000011}, {"recv", 16}, {"", 0, 0x80000011}, {"", 0, 0x80012345}},
                       false, false, false}}},
         {},
         {{"WS2_32.dll", kNormal, Iat(0),
           {ByOrdinal(17, Iat(0)), Named("recv", 16, Iat(0) + 4), ByOrdinal(17, Iat(0) + 8),
            ByOrdinal(0x2345, Iat(0) + 12)}}},
         {},
         {"WS2_32.dll: 00000011 17 0x11", Format("WS2_32.dll: recv 16 0x%X", HintName(0)),
          "WS2_32.dll: 00012345 9029 0x12345"}},
    };
    for (const SymbolCase& c : cases) {
        SCOPED_TRACE(c.What);
        PEBuilder pe;
        pe.Pe64 = c.Pe64;
        // Lays out every table in a section at kSym and sets the matching directories.
        c.Tables.Place(pe, kSym);
        auto l = Load(pe.Build());
        // gtest builds the streamed message only when the expectation fails, which is when
        // Diagnostics has a first entry.
        EXPECT_TRUE(l->Diagnostics().empty()) << l->Diagnostics()[0].Stage << ": " << l->Diagnostics()[0].Message;
        EXPECT_EQ(l->ExportRecords(), c.Exports);
        EXPECT_EQ(l->ImportRecords(), c.Imports);
        EXPECT_EQ(l->BoundImports(), c.Bound);
        EXPECT_EQ(DisplayLines(*l), c.Display);
    }
}

// The record members follow "diagnostics" in JSON key order. Each record carries its fields, with
// null for empty optionals, and the display member "imports" keeps its old shape.
TEST(SymbolRecords, JsonMembersComeLastWithTheirFields)
{
    SymbolTables t;
    t.ExportSlots = {{0, "NTDLL.RtlAllocateHeap"}, {0x1000, ""}};
    t.ExportNames = {{"HeapAlloc", 0}};
    t.Imports = {{"KERNEL32.dll", {{"Sleep", 5}}, false, false, true, 0xFFFFFFFF},
                 {"WS2_32.dll", {{"", 0, 0x80000011}}, true}};
    t.Bound = {{"KERNEL32.dll", 7, {{"NTDLL.DLL", 8}}}};
    PEBuilder pe;
    t.Place(pe, kSym);
    auto l = Load(pe.Build());
    const nlohmann::ordered_json doc = ReaderToJson(*l);
    std::vector<std::string> keys;
    for (const auto& [key, value] : doc.items()) keys.push_back(key);
    // After the members that were there before them (the typed runtime members follow).
    const auto at = std::find(keys.begin(), keys.end(), "diagnostics");
    // At least four keys must start at "diagnostics" before comparing them.
    ASSERT_LE(at + 4, keys.end());
    EXPECT_EQ(std::vector<std::string>(at, at + 4),
              (std::vector<std::string>{"diagnostics", "exportRecords", "importRecords", "boundImports"}));
    // %u slots are filled with the layout's forwarder and IAT RVAs: Fwd(0), then IAT 0 twice and
    // IAT 1 twice.
    const auto want = nlohmann::ordered_json::parse(Format(R"({
        "exportRecords": [{"ordinal": 1, "rva": %u, "names": ["HeapAlloc"], "forwarder": "NTDLL.RtlAllocateHeap"},
                          {"ordinal": 2, "rva": 4096, "names": [], "forwarder": null}],
        "importRecords": [{"name": "KERNEL32.dll", "kind": "bound", "iatRva": %u,
                           "functions": [{"name": "Sleep", "hint": 5, "ordinal": null, "slotRva": %u}]},
                          {"name": "WS2_32.dll", "kind": "delayLoad", "iatRva": %u,
                           "functions": [{"name": null, "hint": null, "ordinal": 17, "slotRva": %u}]}],
        "boundImports": [{"name": "KERNEL32.dll", "timeDateStamp": 7,
                          "forwarders": [{"name": "NTDLL.DLL", "timeDateStamp": 8}]}]
    })", Fwd(0), Iat(0), Iat(0), Iat(1), Iat(1)));
    for (const char* member : {"exportRecords", "importRecords", "boundImports"})
        EXPECT_EQ(doc[member], want[member]) << member;
    EXPECT_EQ(doc["imports"][0]["functions"][0]["name"], "Sleep"); // the display members stay as they were
}

// The directory is 8-byte entries (timestamp, name offset, forwarder count): KERNEL32 at 0, its
// forwarders at 8 and 16, USER32 at 24, the terminator at 32. Size 31 ends one byte before
// USER32's entry is complete.
TEST(SymbolRecords, BoundImportDirectoryEndsAtItsSizeOrTerminator)
{
    // KERNEL32.dll with two forwarder entries, then USER32.dll, then the
    // all-zero entry: 4 entries of 8 bytes and the names behind them.
    struct Case {
        const char* What;
        int64_t Size;
        std::vector<std::string> Expected; // module: forwarders
    };
    const std::vector<Case> cases = {
        {"whole", -1, {"KERNEL32.dll: NTDLL.DLL KERNELBASE.dll", "USER32.dll:"}},
        {"the size ends the walk after the first entry", 8, {"KERNEL32.dll:"}},
        {"and inside the forwarder entries", 16, {"KERNEL32.dll: NTDLL.DLL"}},
        {"one byte short of the second module", 31, {"KERNEL32.dll: NTDLL.DLL KERNELBASE.dll"}},
        {"a size far past the image: the terminator ends it", 0xFFFFFFFF,
         {"KERNEL32.dll: NTDLL.DLL KERNELBASE.dll", "USER32.dll:"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        SymbolTables t;
        t.Bound = {{"KERNEL32.dll", 1, {{"NTDLL.DLL", 2}, {"KERNELBASE.dll", 3}}}, {"USER32.dll", 4, {}}};
        // -1 and 0xFFFFFFFF are both kept as Size; the last case shows the zero entry still ends
        // the walk.
        t.BoundSize = c.Size;
        PEBuilder pe;
        t.Place(pe, kSym);
        auto l = Load(pe.Build());
        std::vector<std::string> got;
        for (const auto& b : l->BoundImports()) {
            got.push_back(b.Name + ":");
            for (const auto& f : b.Forwarders) got.back() += " " + f.Name;
        }
        EXPECT_EQ(got, c.Expected);
        EXPECT_TRUE(l->Diagnostics().empty());
    }

    // A name outside the image ends the stage with the modules read before it.
    SymbolTables t;
    t.Bound = {{"KERNEL32.dll", 1, {}}, {"USER32.dll", 4, {}}};
    PEBuilder pe;
    t.Place(pe, kSym);
    Bytes b = pe.Build();
    const uint64_t dir = TExeImage(TByteView(b.data(), b.size())).RVAToOffset(SymbolTables::BoundAt(kSym));
    // dir + 8 is USER32's entry (KERNEL32 has no forwarders here), and +4 is its name offset.
    // 0xFFFF sends the name outside the image.
    b.Put16(dir + 8 + 4, 0xFFFF);
    auto l = Load(b);
    ASSERT_EQ(l->BoundImports().size(), 1u);
    EXPECT_EQ(l->BoundImports()[0].Name, "KERNEL32.dll");
    ASSERT_EQ(l->Diagnostics().size(), 1u);
    EXPECT_EQ(l->Diagnostics()[0].Stage, "ReadBoundImports");

    // A directory that does not start inside the image is passed over, as
    // files with garbage in this entry load.
    for (const uint32_t start : {0xFFFFFFFFu, kSym + 0x4000 - 4}) { // the last 4 bytes of the file
        // Copies the builder with the tables already placed, so only directory 11 changes.
        PEBuilder outside = pe;
        outside.SetDirectory(11, start, 16);
        auto o = Load(outside.Build());
        EXPECT_TRUE(o->BoundImports().empty());
        EXPECT_TRUE(o->Diagnostics().empty()) << o->Diagnostics()[0].Message;
    }
}

// The forwarder text is cut at the directory's end. "NTDLL.X" is written 4 bytes before it, so
// slot 0 reads "NTDL" and slot 1, one byte before the end, reads "L".
TEST(SymbolRecords, ForwarderTextEndsWithTheExportDirectory)
{
    SymbolTables t;
    t.ExportSlots = {{kSym + SymbolTables::ExportSize - 4, ""}, {kSym + SymbolTables::ExportSize - 1, ""}};
    PEBuilder pe;
    t.Place(pe, kSym);
    Bytes b = pe.Build();
    const uint64_t end = TExeImage(TByteView(b.data(), b.size())).RVAToOffset(kSym + SymbolTables::ExportSize);
    b.PutStr(end - 4, "NTDLL.X");
    auto l = Load(b);
    ASSERT_EQ(l->ExportRecords().size(), 2u);
    EXPECT_EQ(l->ExportRecords()[0].Forwarder, "NTDL");
    EXPECT_EQ(l->ExportRecords()[1].Forwarder, "L");
}

TEST(SymbolRecords, RecordLimitKeepsTheDisplayListsWhole)
{
    // Exports: one record per used slot. Imports: one per module and one per
    // entry. At the limit all are kept; one more ends the stage with a
    // diagnostic after the display list is whole. (The stages run alone: the
    // images are large.)
    auto run = [](const Bytes& section, unsigned dir, auto&& stage) -> std::string {
        PEBuilder pe;
        pe.AddSection(".data", kVA, section);
        pe.SetDirectory(dir, kVA, 40);
        const Bytes b = pe.Build();
        const TExeImage image{TByteView(b.data(), b.size())};
        try {
            stage(image);
        } catch (const EPEException& e) {
            return e.what();
        }
        return {};
    };
    for (const uint64_t records : {kMaxSymbolRecords, kMaxSymbolRecords + 1}) {
        SCOPED_TRACE(records);
        const bool over = records > kMaxSymbolRecords;
        const auto n = static_cast<uint32_t>(records);
        uint64_t nameBytes = 0;

        // 0x100 bytes of directory and names, n four-byte slots, and 8 zero bytes that end the
        // thunk list.
        Bytes s(0x100 + 4ull * n + 8);
        s.Put32(16, 1).Put32(20, n).Put32(28, kVA + 0x100);
        for (uint32_t i = 0; i < n; ++i) s.Put32(0x100 + 4 * i, 0x1000);
        TExportsResult exports;
        // Exports: n non-zero slots give n records. Items keeps all n while Records stops at the
        // limit, with the error only when n exceeds it.
        EXPECT_EQ(run(s, 0, [&](const TExeImage& image) { ReadExports(image, exports, nameBytes); }),
                  over ? "Export records exceed the limit of the reader" : "");
        EXPECT_EQ(exports.Items.size(), n);
        EXPECT_EQ(exports.Records.size(), kMaxSymbolRecords);

        Bytes s2(0x100 + 4ull * n + 8);
        s2.PutStr(0x40, "a.dll").Put32(0, kVA + 0x100).Put32(12, kVA + 0x40).Put32(16, kVA + 0x100);
        // n - 1 ordinal thunks over 256 distinct ordinals (i & 0xFF). The display list collapses
        // them to 0x100 functions while Refs keeps all n - 1. Records count the module plus each
        // entry, so records hold kMaxSymbolRecords - 1 functions.
        for (uint32_t i = 0; i + 1 < n; ++i) s2.Put32(0x100 + 4 * i, 0x80000000u + (i & 0xFF));
        TImportsResult imports;
        EXPECT_EQ(run(s2, 1, [&](const TExeImage& image) { ReadImports(image, imports, nameBytes); }),
                  over ? "Import records exceed the limit of the reader" : "");
        ASSERT_EQ(imports.Modules.size(), 1u);
        EXPECT_EQ(imports.Modules[0].Functions.size(), 0x100u);
        EXPECT_EQ(imports.Refs.size(), n - 1);
        ASSERT_EQ(imports.Records.size(), 1u);
        EXPECT_EQ(imports.Records[0].Functions.size(), kMaxSymbolRecords - 1);
    }
}
