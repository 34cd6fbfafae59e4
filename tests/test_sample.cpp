// The sample executable: every page of the viewer finds something in it, and
// its report and resource-script texts are golden texts.
#include "Golden.h"
#include "TestUtil.h"
#include "core/OwnIdentity.h"
#include "integrity/Hashes.h"
#include "report/Report.h"
#include "resources/ResourceScript.h"
#include "resources/Resources.h"
#include "resources/VersionInfo.h"
#include "tools/SampleImage.h"

#include <gtest/gtest.h>

#include <clocale>
#include <set>

using namespace modulart;

namespace {

// The own identity with a fixed version, so that the golden texts (the
// checksums included) stay when the project's version moves on.
TVersionInfo PinnedIdentity()
{
    TVersionInfo self = OwnVersionInfo();
    self.Major = self.ProductMajor = 1;
    self.Minor = self.ProductMinor = 2;
    self.Release = self.ProductRelease = 3;
    self.Build = self.ProductBuild = 4;
    self.Version = self.FileVersion = "1.2.3.4";
    self.ProductVersion = "1.2.3";
    return self;
}

testutil::Loaded Sample() { return testutil::Load(sample::BuildSampleImage(PinnedIdentity()), "sample.exe"); }

std::string Joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

} // namespace

TEST(Sample, EveryPageHasSomethingToShow)
{
    auto l = Sample();
    EXPECT_GT(l->SectionCount(), 0u);
    EXPECT_EQ(l->ExportCount(), 3u);
    ASSERT_EQ(l->ImportCount(), 2u); // KERNEL32.dll, and USER32.dll delay-loaded
    EXPECT_GT(l->LoadConfigCount(), 0u);
    EXPECT_GT(l->TLSCount(), 0u);
    EXPECT_EQ(l->DebugCount(), 1u);
    EXPECT_EQ(l->ExceptionCount(), 5u);
    EXPECT_FALSE(l->Strings().empty());
    EXPECT_FALSE(l->UnicodeStrings().empty());
    ASSERT_TRUE(l->VersionInfo() && l->VersionInfo()->Valid());
    EXPECT_EQ(l->VersionInfo()->CompanyName(), OwnVersionInfo().CompanyName);

    std::set<std::string> types;
    for (uint32_t i = 0; i < l->ResourceCount(); ++i) types.insert(l->GetResItem(i).TypeName);
    const std::set<std::string> expected = {"AVI", "CURSOR", "BITMAP", "ICON", "MENU", "DIALOG", "STRING",
                                            "ACCELERATOR", "MESSAGETABLE", "GROUP_CURSOR", "GROUP_ICON",
                                            "VERSION", "HTML", "MANIFEST"};
    EXPECT_EQ(types, expected);
    // The diagnostics of the load stages stay empty: nothing in the sample is broken.
    EXPECT_TRUE(l->Diagnostics().empty());
}

TEST(Sample, ReportIsGolden)
{
    std::setlocale(LC_ALL, "C");
    auto l = Sample();
    std::vector<std::string> lines;
    // The present pinned after the sample's time stamp, so that the text
    // stays the same whatever the date.
    TReportLines out(lines);
    WriteReport(*l, out, TReportInputs{DigestRows(FileDigests(*l)), TNameValueTable{}, std::nullopt, int64_t{1893456000}});
    ASSERT_GT(lines.size(), 2u);
    // The second line names the program that wrote the report, with its version.
    EXPECT_EQ(lines[1], "Created by " + OwnVersionInfo().ProductName + " " + OwnVersionInfo().Version + " - " +
                            OwnVersionInfo().Copyright);
    lines[1] = "Created by (this program)";
    testutil::ExpectGolden("sample.report.txt", Joined(lines));
}

// The text view of every resource that has one: menus, the dialog, the
// string table, accelerators, the message table, the manifest and the page.
TEST(Sample, ResourceTextsAreGolden)
{
    auto l = Sample();
    std::vector<std::string> out;
    for (uint32_t i = 0; i < l->ResourceCount(); ++i) {
        const TResourceItem item = l->GetResItem(i);
        out.push_back("== " + item.TypeName + " " + item.Name);
        static const std::set<std::string> textual = {"MENU", "DIALOG", "STRING", "ACCELERATOR", "MESSAGETABLE",
                                                      "HTML", "MANIFEST"};
        if (!textual.count(item.TypeName)) continue;
        TLines lines;
        RenderResourceText(l->ExeImage(), item, lines);
        EXPECT_FALSE(lines.empty()) << item.TypeName;
        out.insert(out.end(), lines.begin(), lines.end());
    }
    testutil::ExpectGolden("sample.resources.txt", Joined(out));
}
