// The export and import stages over images built field by field.
#include "PEBuilder.h"
#include "TestUtil.h"
#include "report/Report.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace modulart;
using testpe::Bytes;
using testpe::PEBuilder;
using testutil::Load;

namespace {

constexpr uint32_t kVA = 0x2000; // RVA of the one data section of the fixtures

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
    s.Put16(off, hint).PutStr(off + 2, name).Put8(off + 2 + static_cast<uint32_t>(name.size()), 0);
    return kVA + off;
}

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
    s.PutStr(0x100, "KERNEL32.dll").PutStr(0x110, "user32.dll");
    const uint32_t a = HintName(s, 0x200, 7, "ExitProcess");
    const uint32_t b = HintName(s, 0x220, 9, "MessageBoxA");
    const uint32_t c = HintName(s, 0x240, 10, "messageboxa");
    s.Put32(0x300, a);                                              // lookup table of KERNEL32
    s.Put32(0x340, b).Put32(0x344, 0x80000011).Put32(0x348, c);     // address table of user32
    s.Put32(0x360, 0xDEADBEEF);                                     // its lookup table would be garbage
    s.Put32(0, kVA + 0x300).Put32(12, kVA + 0x100).Put32(16, kVA + 0x380);
    s.Put32(20 + 0, 0).Put32(20 + 12, kVA + 0x110).Put32(20 + 16, kVA + 0x340);
    auto l = Image(s, false, {{1, {kVA, 60}}});
    ASSERT_EQ(l->ImportCount(), 2u) << (l->Diagnostics().empty() ? "" : l->Diagnostics()[0].Message);
    EXPECT_EQ(l->GetImpItem(0).Name, "KERNEL32.dll");
    EXPECT_EQ(Functions(l->GetImpItem(0).Functions), (std::vector<Fn>{{"ExitProcess", 7, a}}));
    EXPECT_EQ(l->GetImpItem(1).Name, "user32.dll");
    EXPECT_EQ(Functions(l->GetImpItem(1).Functions), (std::vector<Fn>{{"MessageBoxA", 9, b}, {"00000011", 17, 0x11}}));
    EXPECT_TRUE(l->Diagnostics().empty());
}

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
        auto thunk = [&](uint32_t at, uint64_t v) { pe64 ? s.Put64(at, v) : s.Put32(at, static_cast<uint32_t>(v)); };
        thunk(0x300, a);
        thunk(0x300 + w, b);
        thunk(0x340, b); // delay: a duplicate and a new one
        thunk(0x340 + w, c);
        thunk(0x380, pe64 ? 0x8000000000000005ull : 0x80000005u);
        s.Put32(0, kVA + 0x300).Put32(12, kVA + 0x100);
        // New-form descriptor (attribute 1, RVAs), then an old-form one (virtual addresses).
        s.Put32(0x400, 1).Put32(0x404, kVA + 0x120).Put32(0x410, kVA + 0x340);
        s.Put32(0x420, 0).Put32(0x424, 0x400000 + kVA + 0x140).Put32(0x430, 0x400000 + kVA + 0x380);
        auto l = Image(s, pe64, {{1, {kVA, 40}}, {13, {kVA + 0x400, 96}}});
        ASSERT_EQ(l->ImportCount(), 2u);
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
    EXPECT_EQ(l32->Diagnostics()[0].Stage, "ReadImports32");

    // PE32+: only that function is skipped.
    Bytes s64(0x400);
    s64.PutStr(0x100, "a.dll");
    HintName(s64, 0x200, 1, "One");
    HintName(s64, 0x220, 2, "Two");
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
    auto zero32 = Image(s, false, {{1, {0, 40}}});
    EXPECT_EQ(zero32->ImportCount(), 0u);
    EXPECT_TRUE(zero32->Diagnostics().empty());
    EXPECT_EQ(Image(s64, true, {{1, {0, 40}}})->ImportCount(), 0u);
}

TEST(Imports, ThunkListsSharedByManyDescriptorsEndTheStage)
{
    // Every descriptor names a new module and the same long thunk list: the
    // thunk budget (half the image size) ends the stage instead of the walk
    // running for descriptors times thunks.
    Bytes s(0x10000);
    const uint32_t a = HintName(s, 0x10, 1, "F");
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
    s.Put32(0x300, a).Put32(0x300 + 4, 0);
    s.Put32(0x80 + 0, kVA + 0x300).Put32(0x80 + 12, kVA + 0x100);
    auto l = Image(s, false, {{0, {kVA, 40}}, {1, {kVA + 0x80, 40}}});
    std::vector<std::string> lines;
    BuildReport(*l, lines);
    const std::vector<std::string> want = {"",         "EXPORTS", "  1",   "    Ordinal:   0x0001", "    Address:   0x00001A2B",
                                           "",         "IMPORTS", "  a.dll", "    Func",  "      Ordinal:   0x002A",
                                           "      Address:   0x00002200"};
    auto at = std::search(lines.begin(), lines.end(), want.begin(), want.end());
    EXPECT_NE(at, lines.end());
}
