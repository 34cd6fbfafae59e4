// Renderers say whether they read a resource to the end of its structure: a
// text cut short by the end of its data keeps its lines and answers false;
// a whole one, padding after it included, answers true. The window's note,
// the JSON member, the search hits and `resource --as text` follow the answer.
#include "NeBuilder.h"
#include "ResBuilder.h"
#include "ResFile.h"
#include "TestUtil.h"

#include "reader/PEReader.h"
#include "report/Json.h"
#include "report/Search.h"
#include "resources/DialogTemplate.h"
#include "resources/ResourceScript.h"
#include "resources/VersionInfo.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <map>
#include <memory>

using namespace modulart;
using V = std::vector<std::string>;
using B = std::vector<uint8_t>;

namespace {

using TRender = std::function<bool(const TByteView&, const std::string&, TLines&)>;

// These wrap the dialog and message-table renderers in the shared TRender signature so one table
// can hold every renderer; the message-table wrapper drops the name it does not take.
const TRender kDialog = [](const TByteView& d, const std::string& n, TLines& l) { return RenderDialog(d, n, l); };
const TRender kDialog16 = [](const TByteView& d, const std::string& n, TLines& l) { return RenderDialog16(d, n, l); };
const TRender kMessages = [](const TByteView& d, const std::string&, TLines& l) { return RenderMessageTable(d, l); };

// Keeps the first n bytes, clamped to the size, so a cut past the end returns a whole copy.
B Cut(const B& b, size_t n) { return B(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(n, b.size()))); }
// Appends n zero bytes, the padding that a whole resource must still be read as complete through.
B Padded(B b, size_t n)
{
    b.resize(b.size() + n, 0);
    return b;
}
// Returns the data of the i-th standard 16-bit resource. The cases pass 0 to the string-table
// renderer, 1 to the accelerators, 2 to the menu and 3 to the dialog.
B Ne(size_t i) { return testne::StandardResources()[i].Data; }

// A classic menu: POPUP "P" { MENUITEM "A", 1 (last) }, MENUITEM "B", 2 (last).
B ClassicMenu()
{
    // Bytes 0 to 3 stay zero as the header, and the popup (0x10) takes bytes 4 to 9. Item "A"
    // takes 10 to 17 and the last item "B" (0x80) takes 18 to 25, 26 bytes in all. So Cut(…, 24)
    // loses only B's zero and Cut(…, 18) the whole last item.
    testpe::Bytes b;
    b.Put16(4, 0x10).PutWStr(6, "P").Put16(8, 0);
    b.Put16(10, 0x80).Put16(12, 1).PutWStr(14, "A").Put16(16, 0);
    b.Put16(18, 0x80).Put16(20, 2).PutWStr(22, "B").Put16(24, 0);
    return b;
}

// An extended menu: header version 1, offset 4; MENUITEM "X", 5, last.
B ExtendedMenu()
{
    testpe::Bytes b;
    // Items start at the header's 4 bytes plus its offset 4, at byte 8: type, state and id 5, then
    // the last-item flag 0x80 at 20, "X" at 22 and its zero at 24. Cut(…, 20) ends just before
    // those flags.
    b.Put16(0, 1).Put16(2, 4);
    b.Put32(8, 0).Put32(12, 0).Put32(16, 5).Put16(20, 0x80).PutWStr(22, "X").Put16(24, 0).Put16(26, 0);
    return b;
}

// A classic dialog with one control and two controls promised.
B DialogShortOfControls()
{
    testpe::Bytes b;
    // The count word at offset 8 promises two controls but only one follows; the "all its
    // controls" case sets it to 1. Cut(…, 24) ends after the caption's "T" and before its zero.
    b.Put32(0, 0x80000000).Put16(8, 2).Put16(14, 40).Put16(16, 20);  // WS_POPUP, two items, 40 x 20
    b.Put16(18, 0).Put16(20, 0).PutWStr(22, "T").Put16(24, 0);        // no menu, no class, caption "T"
    b.Put32(28, 0x50000000).Put16(44, 7).Put16(46, 0xFFFF).Put16(48, 0x80); // control 7, BUTTON
    b.PutWStr(50, "O").Put16(52, 0).Put16(54, 0);                     // title "O", no creation data
    return b;
}

} // namespace

TEST(TextComplete, RenderersTellWhetherTheyReachedTheEnd)
{
    struct Case {
        const char* What;
        TRender Render;
        B Data;
        const char* Name;
        bool Complete;
        V Lines;
    };
    // Builds 34 bytes: length 1 and 'x', then fifteen zero lengths, the sixteen entries of one
    // block. The name "1" numbers them from 0, just as the name "2" numbers the 16-bit table's
    // strings from 16.
    const B table32 = [] {
        B t(32, 0);
        t[0] = 1;
        t.insert(t.begin() + 2, {'x', 0});
        return t;
    }();
    // Two 8-byte entries, each holding flags, key, id and padding. The 0x80 in the second entry's
    // flags marks it last, so Cut(…, 12) leaves only the first entry whole.
    const B accel32 = {0x00, 0, 'q', 0, 10, 0, 0, 0, 0x80, 0, 'r', 0, 11, 0, 0, 0};
    // One block of ids 1 to 1, whose entries start at 16. The entry there has length 8, flags 0
    // and "Hi" with two zeros, so Cut(…, 22) stops two bytes short of its end at 24.
    const B messages = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 16, 0, 0, 0, 8, 0, 0, 0, 'H', 'i', 0, 0};
    const Case cases[] = {
        {"string table", RenderStringTable, table32, "1", true, {"STRINGTABLE", "BEGIN", "  0, \"x\"", "END"}},
        {"string table, 15 lengths missing", RenderStringTable, Cut(table32, 6), "1", false,
         {"STRINGTABLE", "BEGIN", "  0, \"x\""}},
        {"16-bit string table, padded", RenderStringTable16, Padded(Ne(0), 5), "2", true,
         {"STRINGTABLE", "BEGIN", "  16, \"One\"", "  18, \"Caf\xC3\xA9\"", "END"}},
        {"16-bit string table, cut", RenderStringTable16, Cut(Ne(0), 6), "2", false,
         {"STRINGTABLE", "BEGIN", "  16, \"One\""}},
        {"accelerators, padded", RenderAccelerators, Padded(accel32, 8), "A", true,
         {"A ACCELERATORS", "BEGIN", "\"q\", 10", "\"r\", 11", "END"}},
        {"accelerators without the last entry", RenderAccelerators, Cut(accel32, 12), "A", false,
         {"A ACCELERATORS", "BEGIN", "\"q\", 10", "END"}},
        {"16-bit accelerators, padded", RenderAccelerators16, Padded(Ne(1), 6), "KEYS", true,
         {"KEYS ACCELERATORS", "BEGIN", "\"a\", 10", "VK_F5, 11, VIRTKEY, CONTROL", "END"}},
        {"16-bit accelerators, cut", RenderAccelerators16, Cut(Ne(1), 9), "KEYS", false,
         {"KEYS ACCELERATORS", "BEGIN", "\"a\", 10", "END"}},
        {"menu", RenderMenu, ClassicMenu(), "M", true,
         {"M MENU", "POPUP \"P\"", "BEGIN", "  MENUITEM \"A\", 1", "END", "MENUITEM \"B\", 2"}},
        {"menu whose last text lacks its zero", RenderMenu, Cut(ClassicMenu(), 24), "M", false,
         {"M MENU", "POPUP \"P\"", "BEGIN", "  MENUITEM \"A\", 1", "END", "MENUITEM \"B\", 2"}},
        {"menu without its last item", RenderMenu, Cut(ClassicMenu(), 18), "M", false,
         {"M MENU", "POPUP \"P\"", "BEGIN", "  MENUITEM \"A\", 1", "END"}},
        {"extended menu, padded", RenderMenu, Padded(ExtendedMenu(), 4), "E", true,
         {"E MENUEX", "BEGIN", "  MENUITEM \"X\", 5, MFT_STRING, MFS_ENABLED", "END"}},
        {"extended menu, cut in its item", RenderMenu, Cut(ExtendedMenu(), 20), "E", false, {"E MENUEX", "BEGIN"}},
        {"16-bit menu, padded", RenderMenu16, Padded(Ne(2), 7), "MAINMENU", true,
         {"MAINMENU MENU", "POPUP \"&File\"", "BEGIN", "  MENUITEM \"&Open\", 100", "  MENUITEM SEPARATOR",
          "  MENUITEM \"E&xit\", 101, GRAYED", "END"}},
        {"16-bit menu without its last item", RenderMenu16, Cut(Ne(2), 27), "MAINMENU", false,
         {"MAINMENU MENU", "POPUP \"&File\"", "BEGIN", "  MENUITEM \"&Open\", 100", "  MENUITEM SEPARATOR"}},
        {"dialog short of a control", kDialog, DialogShortOfControls(), "D", false,
         {"D DIALOG 0, 0, 40, 20", "STYLE WS_POPUP", "CAPTION \"T\"", "BEGIN",
          "  CONTROL \"O\", 7, BUTTON, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0", "END"}},
        {"dialog with all its controls", kDialog,
         [] {
             B d = DialogShortOfControls();
             // The count now matches the one control that follows, so the same bytes read as
             // complete.
             d[8] = 1;
             return d;
         }(),
         "D", true,
         {"D DIALOG 0, 0, 40, 20", "STYLE WS_POPUP", "CAPTION \"T\"", "BEGIN",
          "  CONTROL \"O\", 7, BUTTON, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0", "END"}},
        {"dialog cut in its caption", kDialog, Cut(DialogShortOfControls(), 24), "D", false,
         {"D DIALOG 0, 0, 40, 20", "STYLE WS_POPUP", "CAPTION \"T\"", "BEGIN", "END"}},
        {"16-bit dialog, padded", kDialog16, Padded(Ne(3), 9), "100", true,
         {"100 DIALOG 10, 20, 100, 50", "STYLE DS_SETFONT | DS_MODALFRAME | WS_POPUP", "CAPTION \"About\"",
          "FONT 8, \"Helv\"", "BEGIN", "  CONTROL \"OK\", 1, BUTTON, WS_CHILD | WS_MAXIMIZEBOX | WS_TABSTOP | WS_VISIBLE, 5, 6, 40, 12",
          "  CONTROL \"Hello\", 65535, STATIC, WS_CHILD | WS_VISIBLE, 5, 25, 60, 8", "END"}},
        {"16-bit dialog without its second control", kDialog16, Cut(Ne(3), Ne(3).size() - 8), "100", false,
         {"100 DIALOG 10, 20, 100, 50", "STYLE DS_SETFONT | DS_MODALFRAME | WS_POPUP", "CAPTION \"About\"",
          "FONT 8, \"Helv\"", "BEGIN", "  CONTROL \"OK\", 1, BUTTON, WS_CHILD | WS_MAXIMIZEBOX | WS_TABSTOP | WS_VISIBLE, 5, 6, 40, 12"}},
        {"message table", kMessages, messages, "", true, {"Hi"}},
        {"message table whose entry runs past the data", kMessages, Cut(messages, 22), "", false, {}},
        {"message table of 2^31 blocks", kMessages, B{0xFF, 0xFF, 0xFF, 0xFF}, "", false, {}},
        {"empty message table", kMessages, B{0, 0, 0, 0}, "", true, {}},
    };
    for (const Case& c : cases) {
        // Starting from "stale" shows that each renderer replaces the list; an incomplete case
        // must still hold every line rendered before the cut.
        TLines lines{"stale"};
        EXPECT_EQ(c.Render(TByteView(c.Data.data(), c.Data.size()), c.Name, lines), c.Complete) << c.What;
        EXPECT_EQ(lines, c.Lines) << c.What;
    }
}

// Resources compiled by the resource compiler are whole; every shorter copy
// of them (a heap block of exactly that size) is not.
TEST(TextComplete, EveryCutOfACompiledResourceIsIncomplete)
{
    // Keyed by numeric resource type: 4 menu, 5 dialog, 6 string table, 9 accelerators and 11
    // message table; any other type in the files is skipped.
    const std::map<std::string, TRender> renderers = {
        {"4", RenderMenu}, {"5", kDialog}, {"6", RenderStringTable}, {"9", RenderAccelerators}, {"11", kMessages}};
    int checked = 0;
    for (const char* file : {"resources.res", "messages_ansi.res", "messages_unicode.res"}) {
        for (const auto& r : testres::ReadRes(testres::Fixture(file))) {
            const auto it = renderers.find(r.Type);
            if (it == renderers.end()) continue;
            TLines lines;
            EXPECT_TRUE(it->second(TByteView(r.Data.data(), r.Data.size()), r.Name, lines)) << r.Type << "/" << r.Name;
            // Every length from 0 up to one byte short is tried. The lines are reused without a
            // reset, since only the returned answer is checked here.
            for (size_t len = 0; len < r.Data.size(); ++len) {
                std::unique_ptr<uint8_t[]> cut(new uint8_t[len]);
                std::copy(r.Data.begin(), r.Data.begin() + static_cast<std::ptrdiff_t>(len), cut.get());
                EXPECT_FALSE(it->second(TByteView(cut.get(), len), r.Name, lines)) << r.Type << "/" << r.Name << " at " << len;
            }
            ++checked;
        }
    }
    // At least eight recognised resources are required, so the loop cannot pass by matching none.
    EXPECT_GE(checked, 8);
}

// The resources of an NE program are padded to its alignment: all of them
// render whole. One cut short of its own length (the file ends inside it)
// does not, in the text view, the JSON and the search alike.
TEST(TextComplete, ResourcesOfAProgramInTextJsonAndSearch)
{
    // Every standard NE resource, rendered by type through RenderResourceText, must answer true,
    // and the version block must be both valid and complete.
    auto ne = testutil::Load(testne::MakeNe(testne::StandardResources()));
    ASSERT_TRUE(ne->Valid());
    for (const TResourceItem& item : ne->ResourceItems()) {
        TLines lines;
        EXPECT_TRUE(RenderResourceText(ne->ExeImage(), item, lines)) << item.TypeName << " " << item.Name;
    }
    EXPECT_TRUE(ne->VersionInfo()->Valid());
    EXPECT_TRUE(ne->VersionInfo()->Complete());

    using testpe::ResNode;
    // Places the data under language 1033 below the given id; the dialog and the string table
    // below use it as well.
    auto menu = [](uint32_t id, B data) { return ResNode::Dir(id, {ResNode::Data_(1033, std::move(data))}); };
    // Indexes 0 to 3 hold the whole menu, the menu cut at 18, the dialog short of a control and a
    // 32-byte string table of zeros that reads as complete.
    auto l = testutil::Load(testpe::ImageWithResources(
        {ResNode::Dir(4, {menu(1, ClassicMenu()), menu(2, Cut(ClassicMenu(), 18))}),
         ResNode::Dir(5, {menu(1, DialogShortOfControls())}), ResNode::Dir(6, {menu(1, B(32, 0))})}));
    ASSERT_EQ(l->ResourceCount(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        TLines lines;
        // ResourceTextComplete must give the same answer as a full render, for whole and cut
        // resources alike.
        EXPECT_EQ(ResourceTextComplete(l->ExeImage(), l->ResourceItems()[i]), RenderResourceText(l->ExeImage(), l->ResourceItems()[i], lines)) << i;
    }

    const nlohmann::ordered_json doc = ReaderToJson(*l);
    const auto& res = doc["resources"];
    ASSERT_EQ(res.size(), 4u);
    // Only incomplete resources carry the member, so the whole menu and the zero string table lack
    // it.
    EXPECT_FALSE(res[0].contains("textComplete"));
    EXPECT_EQ(res[2]["textComplete"], false); // the dialog short of a control
    EXPECT_FALSE(res[3].contains("textComplete"));
    // The member follows the others.
    EXPECT_EQ(res[1].size(), res[0].size() + 1);
    EXPECT_EQ(res[1].items().begin().key(), "index");
    EXPECT_EQ((--res[1].end()).key(), "textComplete");
    EXPECT_EQ(res[1]["textComplete"], false);

    // "A" is found in both menus; only the hit in the cut one says so.
    const TSearchResults hits = SearchText(*l, "MENUITEM \"A\"");
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_TRUE(hits[0].TextComplete);
    EXPECT_FALSE(hits[1].TextComplete);
    EXPECT_EQ(hits[1].Data, "  MENUITEM \"A\", 1");

    // The command line keeps the text on stdout and says so on stderr.
    const std::string path = ::testing::TempDir() + "/text_complete.exe";
    {
        const auto image = testpe::ImageWithResources({ResNode::Dir(4, {menu(1, ClassicMenu()), menu(2, Cut(ClassicMenu(), 18))})});
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    // Resource 0 is the whole menu and leaves stderr empty. Resource 1 is the menu cut at 18; it
    // still exits with 0 and prints the lines read before the cut.
    const auto whole = testutil::RunCli({"resource", path, "0", "--as", "text"});
    EXPECT_EQ(whole.Status, 0);
    EXPECT_EQ(whole.Err, "");
    const auto cut = testutil::RunCli({"resource", path, "1", "--as", "text"});
    EXPECT_EQ(cut.Status, 0);
    EXPECT_EQ(cut.Out, "2 MENU\nPOPUP \"P\"\nBEGIN\n  MENUITEM \"A\", 1\nEND\n");
    EXPECT_EQ(cut.Err, std::string(kIncompleteTextNote) + "\n");
}

// A 16-bit version block whose length runs past its resource is incomplete;
// the values it holds still stand.
TEST(TextComplete, SixteenBitVersionBlockLongerThanItsData)
{
    auto resources = testne::StandardResources();
    for (auto& r : resources)
        if (r.TypeId == 0x8010) {
            // 0x8010 is type 16 with the NE integer-id bit set. Raising the block's first word,
            // its length, by 64 makes it claim more than the resource holds; the 16-bit cast wraps
            // lengths near 0xFFFF.
            const uint16_t length = static_cast<uint16_t>(r.Data[0] | (r.Data[1] << 8)) + 64;
            r.Data[0] = static_cast<uint8_t>(length);
            r.Data[1] = static_cast<uint8_t>(length >> 8);
        }
    auto l = testutil::Load(testne::MakeNe(resources));
    ASSERT_TRUE(l->VersionInfo()->Valid());
    EXPECT_FALSE(l->VersionInfo()->Complete());
    // The company name is still read from the block even though Complete is false.
    EXPECT_EQ(l->VersionInfo()->CompanyName(), "Kavex Test");
    EXPECT_EQ(ReaderToJson(*l)["versionInfo"]["complete"], false);
    // For the unmodified program the member is absent, so "complete" appears only when it is
    // false.
    EXPECT_FALSE(ReaderToJson(*testutil::Load(testne::MakeNe(testne::StandardResources())))["versionInfo"].contains("complete"));
}
