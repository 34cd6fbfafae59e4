// PACKAGEINFO and DESCRIPTION resources, and the flags page's lines.
#include "FixtureImages.h"
#include "TestUtil.h"
#include "report/Report.h"
#include "runtime/PackageInfo.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace modulart;

namespace {

// Forwards to the shared fixture builder so each test can vary the header flags, required
// packages, contained units and the raw bytes after the last unit.
testpe::Bytes PackageInfo(uint32_t flags, const std::vector<std::string>& required,
                          const std::vector<std::string>& units, const std::string& tail)
{
    return testpe::PackageInfoBytes(flags, required, units, tail);
}

// Gathers everything ParsePackageInfo reports. Names is indexed by the kind the callback passes,
// and UnitFlags grows only for contained units, so it runs parallel to Names[pnkContainedUnit].
struct Parsed {
    int32_t Flags = 0;
    std::vector<std::string> Names[3];
    std::vector<uint8_t> UnitFlags;
};

Parsed Parse(const testpe::Bytes& b)
{
    Parsed p;
    // The parser's return value is the flags word, and each name is handed to the callback in the
    // order it is read.
    p.Flags = ParsePackageInfo(TByteView(b.data(), b.size()), [&](const std::string& name, TPackageNameKind kind, uint8_t flags) {
        p.Names[kind].push_back(name);
        if (kind == pnkContainedUnit) p.UnitFlags.push_back(flags);
    });
    return p;
}

using Lines = std::vector<std::string>;

} // namespace

TEST(PackageInfo, ExecutableEndsWithoutPackageFileName)
{
    // Executables carry 0x40000000 but end their resource after the units,
    // with one zero byte or nothing at all.
    for (const std::string tail : {std::string(1, '\0'), std::string()}) {
        const Parsed p = Parse(PackageInfo(0xCC100000, {}, {"Project1", "System.Classes", "Unit1"}, tail));
        EXPECT_EQ(static_cast<uint32_t>(p.Flags), 0xCC100000u);
        EXPECT_TRUE(p.Names[pnkRequiredPackage].empty());
        EXPECT_EQ(p.Names[pnkContainedUnit], (Lines{"Project1", "System.Classes", "Unit1"}));
        EXPECT_EQ(p.UnitFlags, (std::vector<uint8_t>{0x10, 0x10, 0x10}));
        EXPECT_TRUE(p.Names[pnkPackageFile].empty());
        // An empty description adds no "Package description" line. Compare the package test below,
        // where a non-empty one becomes the first line.
        EXPECT_EQ(PackageFlagLines(p.Flags, ""), (Lines{"Options: ", "Type: Executable", "Producer: Delphi 4 or later"}));
    }
}

TEST(PackageInfo, PackageWithRequiresAndFileName)
{
    // The length is given because the tail ends in a zero byte. The parser is expected to read the
    // file name "mypkg.bpl" from these 11 bytes.
    const Parsed p = Parse(PackageInfo(0x4C000006, {"rtl", "vcl"}, {"MyUnit"}, std::string("\x07mypkg.bpl\0", 11)));
    EXPECT_EQ(p.Names[pnkRequiredPackage], (Lines{"rtl", "vcl"}));
    EXPECT_EQ(p.Names[pnkContainedUnit], Lines{"MyUnit"});
    EXPECT_EQ(p.Names[pnkPackageFile], Lines{"mypkg.bpl"});
    EXPECT_EQ(PackageFlagLines(p.Flags, "My components"),
              (Lines{"Package description: My components", "Options: DesignOnly,RunOnly", "Type: Package",
                     "Producer: Delphi 4 or later"}));
}

TEST(PackageInfo, FlagLines)
{
    // The cases pin the bit layout. 0x1 gives NeverBuild, 0x6 gives DesignOnly,RunOnly and 0x8
    // gives IgnoreDupUnits. A top byte of 0x0 or 0xC0 gives Executable, 0x88 gives Library, and
    // 0x44 or 0x4C gives Package. The 0x44000008 case expects no Producer line at all.
    const std::pair<uint32_t, Lines> kCases[] = {
        {0x00000000, {"Options: ", "Type: Executable", "Producer: Delphi 3 or C++ Builder 3"}},
        {0xC000000F,
         {"Options: NeverBuild,DesignOnly,RunOnly,IgnoreDupUnits", "Type: Executable",
          "Producer: Delphi 3 or C++ Builder 3"}},
        {0x88000001, {"Options: NeverBuild", "Type: Library", "Producer: C++ Builder 4 or later"}},
        {0x44000008, {"Options: IgnoreDupUnits", "Type: Package"}},
    };
    // The cast is needed because values such as 0xC000000F do not fit a positive int32_t.
    // Streaming flags names the failing case.
    for (const auto& [flags, lines] : kCases) EXPECT_EQ(PackageFlagLines(static_cast<int32_t>(flags), ""), lines) << flags;
}

TEST(PackageInfo, DamagedResources)
{
    const testpe::Bytes whole = PackageInfo(0x4C000000, {"rtl"}, {"A", "B"}, std::string("\x07p.bpl\0", 7));
    // Cut anywhere before the end of the last unit name: a read error.
    const size_t unitsEnd = whole.size() - 7;
    // Every strict prefix of the header, requires and units must throw, starting from the empty
    // view at n = 0.
    for (size_t n = 0; n < unitsEnd; ++n)
        EXPECT_THROW(ParsePackageInfo(TByteView(whole.data(), n), [](auto&&...) {}), EReadError) << n;
    // Cut within the package file name: the rest stands.
    for (size_t n = unitsEnd; n < whole.size(); ++n) {
        // From unitsEnd on, including the cut that drops the whole tail, both units survive and
        // the file name is quietly absent.
        const Parsed p = Parse(testpe::Bytes(whole.begin(), whole.begin() + static_cast<long>(n)));
        EXPECT_EQ(p.Names[pnkContainedUnit], (Lines{"A", "B"}));
        EXPECT_TRUE(p.Names[pnkPackageFile].empty());
    }
    // Counts far beyond the data end at the data.
    testpe::Bytes huge = PackageInfo(0, {}, {"A"}, "");
    // Writing a huge value into a count field must make the parser stop at the end of the few real
    // bytes with EReadError. That means no long loop or giant allocation. The second write damages
    // the field at offset 4 as well.
    huge.Put32(8, 0xFFFFFFFF);
    EXPECT_THROW(Parse(huge), EReadError);
    huge.Put32(4, 0x7FFFFFFF);
    EXPECT_THROW(Parse(huge), EReadError);
}

TEST(PackageInfo, DescriptionText)
{
    testpe::Bytes b;
    // "My package" is 10 characters, which is 20 bytes, so the zero terminator goes at 20. "junk"
    // after it must be ignored.
    b.PutWStr(0, "My package").Put16(20, 0).PutWStr(22, "junk");
    EXPECT_EQ(PackageDescriptionText(TByteView(b.data(), b.size())), "My package");
    // Seven bytes hold three whole two-byte characters, "My ", and the odd last byte is dropped.
    b.resize(7); // no terminator, odd size
    EXPECT_EQ(PackageDescriptionText(TByteView(b.data(), b.size())), "My ");
    EXPECT_EQ(PackageDescriptionText(TByteView()), "");
}

TEST(PackageInfo, FileWithoutPackageInformation)
{
    // A PE with a single .text section and no resources. Every package accessor returns zero or
    // empty, with no diagnostics.
    testpe::PEBuilder pe;
    pe.AddSection(".text", 0x1000, std::vector<uint8_t>(0x10));
    auto l = testutil::Load(pe.Build());
    EXPECT_EQ(l->UnitCount(), 0u);
    EXPECT_EQ(l->PackageCount(), 0u);
    EXPECT_EQ(l->PackageFlags(), 0);
    EXPECT_EQ(l->PackageDescription(), "");
    EXPECT_EQ(l->FormCount(), 0u);
    EXPECT_TRUE(l->Diagnostics().empty());
    std::vector<std::string> lines = {"kept"};
    // Reading the list directly throws rather than returning an empty list.
    EXPECT_THROW(l->ReadPackageInfo(lines, pnkContainedUnit), EPEException);
}

// --- These need the resource list behind RCDataItems (runtime/ResourceSource.cpp).

TEST(PackageInfo, BuiltProgramUnitsFlagsAndReport)
{
    auto l = testutil::Load(testpe::NativeProgram());
    EXPECT_EQ(l->Units(), testpe::NativeUnits());
    // Index 4 is the fifth unit in load order.
    EXPECT_EQ(l->GetUnitItem(4), "Unit2");
    EXPECT_EQ(l->PackageCount(), 0u);
    EXPECT_EQ(static_cast<uint32_t>(l->PackageFlags()), 0xCC100000u);
    EXPECT_EQ(PackageFlagLines(l->PackageFlags(), l->PackageDescription()),
              (Lines{"Options: ", "Type: Executable", "Producer: Delphi 4 or later"}));
    EXPECT_TRUE(l->Diagnostics().empty());

    std::vector<std::string> report;
    BuildReport(*l, report);
    // The report's "UNITS" heading is followed by one indented line per unit, so at + 6 is the
    // sixth unit.
    auto at = std::find(report.begin(), report.end(), "UNITS");
    ASSERT_NE(at, report.end());
    EXPECT_EQ(*(at + 1), "  Project1");
    EXPECT_EQ(*(at + 6), "  Unit1");
    // With no required packages, the report omits the "PACKAGES" section entirely.
    EXPECT_EQ(std::find(report.begin(), report.end(), "PACKAGES"), report.end());
}

TEST(PackageInfo, LauncherUnitsAndFlags)
{
    MODULART_REQUIRE_CORPUS();
    TPEReader r;
    // SetFileName opens the file itself. The counts below are read without a separate validity
    // check.
    r.SetFileName(testutil::CorpusPath("native-pascal/launcher-win32.exe"));
    ASSERT_EQ(r.UnitCount(), 100u);
    EXPECT_EQ(r.GetUnitItem(0), "Project1");
    EXPECT_EQ(r.GetUnitItem(1), "System.WideStrUtils");
    EXPECT_EQ(r.GetUnitItem(5), "System");
    // The project's own units come last, numbered downward.
    EXPECT_EQ(std::vector<std::string>(r.Units().end() - 5, r.Units().end()),
              (Lines{"Vcl.Imaging.pnglang", "Unit4", "Unit3", "Unit2", "Unit1"}));
    EXPECT_EQ(r.PackageCount(), 0u);
    EXPECT_EQ(static_cast<uint32_t>(r.PackageFlags()), 0xCC100000u);
    EXPECT_EQ(PackageFlagLines(r.PackageFlags(), r.PackageDescription()),
              (Lines{"Options: ", "Type: Executable", "Producer: Delphi 4 or later"}));

    std::vector<std::string> report;
    BuildReport(r, report);
    auto at = std::find(report.begin(), report.end(), "UNITS");
    ASSERT_NE(at, report.end());
    EXPECT_EQ(*(at + 1), "  Project1");
    EXPECT_EQ(std::find(report.begin(), report.end(), "PACKAGES"), report.end());
}

TEST(PackageInfo, CppProgramHasNone)
{
    MODULART_REQUIRE_CORPUS();
    TPEReader r;
    // A program without the resource reports no units and a flags word of 0.
    r.SetFileName(testutil::CorpusPath("native-pascal/multithread-cpp-win32.exe"));
    EXPECT_EQ(r.UnitCount(), 0u);
    EXPECT_EQ(r.PackageFlags(), 0);
}
