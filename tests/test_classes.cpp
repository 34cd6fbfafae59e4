// The class list: class tables found by their self pointer in the code section.
#include "PEBuilder.h"
#include "TestUtil.h"
#include "report/Report.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace modulart;
using testpe::PEBuilder;

namespace {

constexpr uint32_t kBase = 0x400000;
constexpr uint32_t kCodeRVA = 0x1000;

// A code section with class tables written at chosen places.
struct CodeSection {
    testpe::Bytes Data = testpe::Bytes(0x800);

    static uint32_t Address(uint32_t off) { return kBase + kCodeRVA + off; }

    // A class table whose self pointer lies at `off`; its name as a short
    // string 0x40 bytes behind the table. `patch` changes entries afterwards
    // (offset relative to the table, value).
    uint32_t Table(uint32_t off, const std::string& name, std::vector<std::pair<int, uint32_t>> patch = {})
    {
        const uint32_t t = Address(off) + 88;
        const uint32_t tableOff = off + 88;
        Data.Put32(off, t);
        Data.Put32(tableOff - 56, t + 0x40);        // class name
        Data.Put32(tableOff - 64, t + 0x10);        // method table
        Data.Put32(tableOff - 72, Address(0x10));   // type information
        Data.Put8(tableOff + 0x40, static_cast<uint8_t>(name.size())).PutStr(tableOff + 0x41, name);
        for (const auto& [rel, value] : patch) Data.Put32(tableOff + rel, value);
        return t;
    }
};

std::vector<std::string> Names(const TPEReader& r)
{
    std::vector<std::string> names;
    for (const TClassItem& c : r.Classes()) names.push_back(c.Name);
    return names;
}

} // namespace

TEST(Classes, ChecksOfTheTable)
{
    CodeSection code;
    const uint32_t a = code.Table(0x000, "A");
    code.Table(0x100, "Bad Name");
    code.Table(0x200, "TFields", {{-68, CodeSection::Address(0x100)}}); // field table below the table
    code.Table(0x300, "TIntf", {{-84, 0x10}});                           // interface table outside the section
    code.Table(0x400, "TNoName", {{-56, 0}});
    code.Table(0x500, "9Lives");
    const uint32_t b = code.Table(0x600, "T_Ok9", {{-84, CodeSection::Address(0)}, {-60, 0}});
    PEBuilder pe;
    pe.AddSection(".text", kCodeRVA, code.Data);
    auto l = testutil::Load(pe.Build());
    EXPECT_EQ(Names(*l), (std::vector<std::string>{"A", "T_Ok9"}));
    ASSERT_EQ(l->ClassCount(), 2u);
    EXPECT_EQ(l->GetClassItem(0).Address, a);
    EXPECT_EQ(l->GetClassItem(1).Address, b);

    // The report lists the names under CLASSES.
    std::vector<std::string> lines;
    BuildReport(*l, lines);
    auto at = std::find(lines.begin(), lines.end(), "CLASSES");
    ASSERT_NE(at, lines.end());
    EXPECT_EQ(*(at + 1), "  A");
    EXPECT_EQ(*(at + 2), "  T_Ok9");
}

TEST(Classes, WhichSectionIsScanned)
{
    CodeSection code;
    code.Table(0x000, "TFoo");
    struct Case {
        const char* Name;
        bool Pe64;
        size_t Expected;
    } kCases[] = {{"CODE", false, 1}, {"code", false, 1}, {".text", false, 1}, {".data", false, 0}, {".text", true, 0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        PEBuilder pe;
        pe.Pe64 = c.Pe64;
        pe.AddSection(c.Name, kCodeRVA, code.Data);
        auto l = testutil::Load(pe.Build());
        EXPECT_EQ(l->ClassCount(), c.Expected);
    }

    // "CODE" is taken before ".text".
    PEBuilder both;
    both.AddSection(".text", 0x5000, code.Data);
    both.AddSection("CODE", kCodeRVA, code.Data);
    auto l = testutil::Load(both.Build());
    EXPECT_EQ(Names(*l), std::vector<std::string>{"TFoo"});
}

TEST(Classes, ReadsOutsideTheImageFailTheCandidate)
{
    // A self pointer in the last word and a name pointer past the file: no
    // entry, no fault.
    CodeSection code;
    code.Data.resize(0x200);
    code.Data.Put32(0x1F8, CodeSection::Address(0x1F8) + 88);
    PEBuilder pe;
    pe.AddSection(".text", kCodeRVA, code.Data).RawSize = 0x10000; // raw data runs past the file
    auto l = testutil::Load(pe.Build());
    EXPECT_EQ(l->ClassCount(), 0u);
    EXPECT_TRUE(l->Diagnostics().empty());
}

TEST(Classes, CorpusPrograms)
{
    MODULART_REQUIRE_CORPUS();
    const std::string dir = testutil::CorpusPath("native-pascal/");
    struct Case {
        const char* File;
        std::vector<std::string> Present;
        std::vector<std::string> Absent;
    };
    // The C++ program's own TForm1 has its table in the code section but its
    // name, field and method tables in .data, beyond the section's end: the
    // range checks reject it, as they reject every class table of that kind.
    const Case kCases[] = {
        {"launcher-win32.exe",
         {"TObject", "TForm1", "Tform_model", "Tform_modelless", "TButton", "TEdit", "TLabel", "TImage", "TApplication"},
         {}},
        {"multithread-cpp-win32.exe", {"TObject", "TForm", "TButton", "TLabel", "TApplication"}, {"TForm1"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.File);
        TPEReader r;
        r.SetFileName(dir + c.File);
        const std::vector<std::string> names = Names(r);
        EXPECT_GT(names.size(), 300u);
        for (const auto& n : c.Present) EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
        for (const auto& n : c.Absent) EXPECT_EQ(std::find(names.begin(), names.end(), n), names.end()) << n;
        for (uint32_t i = 1; i < r.ClassCount(); ++i)
            ASSERT_LT(r.GetClassItem(i - 1).Address, r.GetClassItem(i).Address);
    }
}

// The scan's address map agrees with the reader's conversion: first section
// in table order wins, VirtualSize 0 spans the raw data, outside any section
// the address stays as it is.
TEST(Classes, SectionMapAgreesWithTheConversion)
{
    std::vector<TImageSectionHeader> sections;
    uint32_t seed = 12345;
    const auto next = [&](uint32_t mod) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % mod;
    };
    for (int i = 0; i < 200; ++i) {
        TImageSectionHeader h;
        h.VirtualAddress = next(0x20000);
        h.VirtualSize = next(4) == 0 ? 0 : next(0x3000);
        h.SizeOfRawData = next(0x3000);
        h.PointerToRawData = next(0x100000);
        sections.push_back(h);
    }
    const auto reference = [&](uint64_t rva) -> uint64_t {
        for (const auto& s : sections) {
            const uint64_t span = s.VirtualSize != 0 ? s.VirtualSize : s.SizeOfRawData;
            if (s.VirtualAddress <= rva && rva < s.VirtualAddress + span) return rva - s.VirtualAddress + s.PointerToRawData;
        }
        return rva;
    };
    const TSectionMap map(sections);
    for (uint64_t rva = 0; rva < 0x24000; rva += 7) ASSERT_EQ(map.Offset(rva), reference(rva)) << rva;
    for (const auto& s : sections) {
        ASSERT_EQ(map.Offset(s.VirtualAddress), reference(s.VirtualAddress));
        ASSERT_EQ(map.Offset(s.VirtualAddress + s.VirtualSize), reference(s.VirtualAddress + s.VirtualSize));
    }
}
