// The search tool over real programs, and its command.
#include "TestUtil.h"
#include "report/Search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>

using namespace modulart;

namespace {

TPEReader& Open(const char* relative)
{
    static std::map<std::string, std::unique_ptr<TPEReader>> open;
    auto& r = open[relative];
    if (!r) {
        r = std::make_unique<TPEReader>();
        r->SetFileName(testutil::CorpusPath(relative));
    }
    return *r;
}

} // namespace

TEST(Search, WhereHitsComeFrom)
{
    MODULART_REQUIRE_CORPUS();
    // Function names are searched, not module names; the module names the hit.
    const TSearchResults imports = SearchText(Open("testbins/pe/test.exe"), "createfile");
    ASSERT_GE(imports.size(), 2u);
    EXPECT_EQ(imports[0].Resource.Name, "KERNEL32.dll");
    EXPECT_EQ(imports[0].Resource.TypeName, "Import");
    EXPECT_EQ(SearchPositionText(imports[0]), "63, 1");
    EXPECT_EQ(imports[0].Data, "CreateFileW");
    EXPECT_EQ(imports[1].Resource.Name, "Strings");
    EXPECT_EQ(imports[1].Resource.TypeName, "Generic");
    for (const auto& hit : SearchText(Open("testbins/pe/test.exe"), "kernel32")) EXPECT_NE(hit.Resource.TypeName, "Import");

    // A string table is found through its script line; accelerators are never searched.
    const TSearchResults notepad = SearchText(Open("real/wine-notepad.exe"), "untitled");
    ASSERT_FALSE(notepad.empty());
    EXPECT_EQ(notepad[0].Resource.TypeName, "STRING");
    EXPECT_EQ(notepad[0].Data, "  372, \"Untitled\"");
    EXPECT_EQ(notepad[0].Position, 9);
    for (const auto& hit : SearchText(Open("real/wine-notepad.exe"), "VIRTKEY")) EXPECT_NE(hit.Resource.TypeName, "ACCELERATOR");

    // Forms are searched in their text; classes and units under "Name"/"Unit".
    bool form = false, unit = false;
    for (const auto& hit : SearchText(Open("native-pascal/launcher-win32.exe"), "tbutton")) {
        form |= hit.Resource.TypeName == "RCDATA" && hit.Data.find("object btn_model: TButton") != std::string::npos;
        unit |= hit.Resource.Name == "Name" && hit.Resource.TypeName == "Unit" && hit.Data == "TButton";
    }
    EXPECT_TRUE(form);
    EXPECT_TRUE(unit);
    EXPECT_TRUE(SearchText(Open("real/wine-notepad.exe"), "").empty());
}

TEST(Search, OneHitPerLineAtTheFirstOccurrence)
{
    MODULART_REQUIRE_CORPUS();
    // Lines holding "e" several times give one hit each, at the first; the
    // position counts characters (checked here on ASCII lines).
    size_t lines = 0;
    for (const auto& hit : SearchText(Open("real/wine-notepad.exe"), "e")) {
        if (std::any_of(hit.Data.begin(), hit.Data.end(), [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; }))
            continue;
        ++lines;
        std::string upper = hit.Data;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(upper.find('E') + 1, static_cast<size_t>(hit.Position)) << hit.Data;
    }
    EXPECT_GT(lines, 1000u);
}

TEST(Search, CommandWritesOneLinePerHit)
{
    MODULART_REQUIRE_CORPUS();
    auto r = testutil::RunCli({"search", testutil::CorpusPath("real/wine-notepad.exe"), "does not exist"});
    EXPECT_EQ(r.Status, 0);
    const std::string first = r.Out.substr(0, r.Out.find('\n'));
    EXPECT_EQ(first, "24\tSTRING\t7, 19\t  377, \"File '%s' does not exist.\\n\\nDo you want to create a new file?\"");
    EXPECT_EQ(testutil::RunCli({"search", testutil::CorpusPath("real/wine-notepad.exe")}).Status, 2);
}
