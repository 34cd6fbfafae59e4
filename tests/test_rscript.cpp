// Resource-script text of string tables, accelerators, menus, message
// tables, text and dialog templates, over resources compiled by the MinGW-w64
// resource tools (tests/fixtures/rscript, rebuilt by its make.sh).
#include "PEBuilder.h"
#include "ResFile.h"
#include "core/FileWriter.h"
#include "reader/PEReader.h"
#include "resources/DialogTemplate.h"
#include "resources/ResourceScript.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

#include <functional>
#include <memory>

using namespace modulart;
using V = std::vector<std::string>;

namespace {

using TRender = std::function<void(const TByteView&, const std::string&, TLines&)>;

// Maps a numeric resource type to a renderer with the common TRender signature: 4 menu, 5 dialog,
// 6 string table, 9 accelerators, 11 message table. Every other type falls to the text renderer,
// including the 10 and 24 used in the cases below. The dialog, message-table and text renderers
// are wrapped in lambdas so they fit the signature, and the last two ignore the name.
TRender RendererFor(int type)
{
    switch (type) {
    case 4: return RenderMenu;
    case 5: return [](const TByteView& d, const std::string& n, TLines& l) { RenderDialog(d, n, l); };
    case 6: return RenderStringTable;
    case 9: return RenderAccelerators;
    case 11: return [](const TByteView& d, const std::string&, TLines& l) { RenderMessageTable(d, l); };
    default: return [](const TByteView& d, const std::string&, TLines& l) { RenderText(d, l); };
    }
}

// Looks up one resource in a fixture .res file by its type and name strings and renders it. The
// type string must be numeric, or std::stoi throws.
V Render(const std::string& file, const std::string& type, const std::string& name)
{
    const testres::Resource r = testres::Find(testres::Fixture(file), type, name);
    // The output starts with a "stale" line, and no expected vector contains it, so each case also
    // checks that a renderer replaces the output rather than appending to it.
    TLines lines{"stale"};
    RendererFor(std::stoi(type))(TByteView(r.Data.data(), r.Data.size()), name, lines);
    return lines;
}

} // namespace

TEST(ResourceScript, CompiledResources)
{
    struct Case {
        const char* File;
        const char* Type;
        const char* Name;
        V Expected;
    };
    // String table block 7 holds ids 96 to 111 and block 1 holds ids 0 to 15, because each block
    // covers sixteen ids starting at (block - 1) * 16. Accelerator 40006 has a key with no name,
    // so its key column is empty. The ANSI and Unicode message tables must give identical lines.
    const Case cases[] = {
        {"resources.res", "4", "200",
         {"200 MENU", "POPUP \"&File\"", "BEGIN", "  MENUITEM \"&Open\", 100", "  MENUITEM \"E&xit\", 101, GRAYED, CHECKED",
          "  MENUITEM SEPARATOR", "  POPUP \"&Recent\"", "  BEGIN", "    MENUITEM \"One\", 102", "  END", "END",
          "POPUP \"&Help\"", "BEGIN", "  MENUITEM \"&About\", 103, MENUBARBREAK", "END"}},
        {"resources.res", "4", "201",
         {"201 MENUEX", "BEGIN", "  POPUP \"&Edit\", 300, MFT_STRING, MFS_ENABLED, 77", "  BEGIN",
          "    MENUITEM \"&Undo\", 301, MFT_STRING, MFS_GRAYED", "    MENUITEM \"\", 0, MFT_SEPARATOR, MFS_ENABLED",
          "    MENUITEM \"&Bold\", 302, MFT_RADIOCHECK, MFS_CHECKED | MFS_DEFAULT", "  END",
          "  MENUITEM \"&Quit\", 303, MFT_STRING, MFS_ENABLED", "END"}},
        {"resources.res", "5", "100",
         {"100 DIALOG 10, 20, 200, 100", "STYLE DS_MODALFRAME | WS_BORDER | WS_DLGFRAME | WS_POPUP | WS_SYSMENU",
          "CAPTION \"Classic dialog\"", "BEGIN",
          "  CONTROL \"OK\", 1, BUTTON, DS_ABSALIGN | WS_CHILD | WS_MAXIMIZEBOX | WS_TABSTOP | WS_VISIBLE, 140, 10, 50, 14",
          "  CONTROL \"Name:\", 65535, STATIC, WS_CHILD | WS_GROUP | WS_MINIMIZEBOX | WS_VISIBLE, 10, 12, 40, 8",
          "  CONTROL \"\", 1001, EDIT, WS_BORDER | WS_CHILD | WS_MAXIMIZEBOX | WS_TABSTOP | WS_VISIBLE, 50, 10, 80, 12",
          "  CONTROL \"Custom\", 1002, MYCLASS, WS_CHILD | WS_VISIBLE, 10, 30, 60, 20",
          "  CONTROL \"101\", 1003, STATIC, DS_SYSMODAL | DS_3DLOOK | DS_FIXEDSYS | WS_CHILD | WS_VISIBLE, 10, 60, 20, 20",
          "END"}},
        {"resources.res", "5", "101",
         {"101 DIALOGEX 0, 0, 180, 90",
          "STYLE DS_SETFONT | DS_MODALFRAME | WS_BORDER | WS_DLGFRAME | WS_POPUP | WS_SYSMENU | WS_EX_CLIENTEDGE | "
          "WS_EX_LEFT | WS_EX_LTRREADING | WS_EX_RIGHTSCROLLBAR",
          "CAPTION \"Extended dialog\"", "FONT 8, \"MS Shell Dlg\", 400, 1", "BEGIN",
          "  CONTROL \"&Apply\", 2, BUTTON, WS_CHILD | WS_MAXIMIZEBOX | WS_TABSTOP | WS_VISIBLE, 120, 70, 50, 14, 55",
          "  CONTROL \"\", 2001, EDIT, WS_CHILD | WS_MAXIMIZEBOX | WS_TABSTOP | WS_VISIBLE | WS_EX_CLIENTEDGE | WS_EX_LEFT | "
          "WS_EX_LTRREADING | WS_EX_RIGHTSCROLLBAR, 10, 10, 100, 12, 0",
          "END"}},
        {"resources.res", "6", "7",
         {"STRINGTABLE", "BEGIN", "  96, \"Ninety-six\"", "  99, \"Ninety-nine with \"quotes\"\"", "  100, \"One hundred\"",
          "END"}},
        {"resources.res", "6", "1", {"STRINGTABLE", "BEGIN", "  1, \"One\"", "END"}},
        {"resources.res", "9", "300",
         {"300 ACCELERATORS", "BEGIN", "VK_F1, 40001, VIRTKEY, CONTROL, ALT", "\"a\", 5", "VK_INSERT, 40002, VIRTKEY, SHIFT",
          "VK_DELETE, 40003, VIRTKEY, SHIFT, CONTROL, ALT, NOINVERT", "VK_SHIFT, 40004, VIRTKEY",
          "VK_NUMPAD0, 40005, VIRTKEY", ", 40006, VIRTKEY", "VK_C, 40007, VIRTKEY, CONTROL", "\"B\", 40008, NOINVERT",
          "END"}},
        {"resources.res", "10", "400", {"Line one", "\xC3\xA9t\xC3\xA9"}},
        {"resources.res", "24", "1",
         {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<assembly>",
          "  <description>Caf\xC3\xA9 \xE2\x82\xAC</description>", "</assembly>"}},
        {"messages_ansi.res", "11", "1", {"First message", "Second message with %1 insert", "Third", "Ten"}},
        {"messages_unicode.res", "11", "1", {"First message", "Second message with %1 insert", "Third", "Ten"}},
    };
    // Each failure message carries the type and name, so a mismatch points to its case.
    for (const auto& c : cases) EXPECT_EQ(Render(c.File, c.Type, c.Name), c.Expected) << c.Type << "/" << c.Name;
}

// Every resource cut at every length renders without reading past its end
// (the cut copy is a heap block of exactly that size, watched by the address
// sanitizer) and still starts as the whole rendering does.
TEST(ResourceScript, TruncatedResourcesRenderWithinTheirData)
{
    for (const char* file : {"resources.res", "messages_ansi.res", "messages_unicode.res"}) {
        for (const auto& r : testres::ReadRes(testres::Fixture(file))) {
            const TRender render = RendererFor(std::stoi(r.Type));
            TLines full;
            render(TByteView(r.Data.data(), r.Data.size()), r.Name, full);
            // Lengths run from 0 up to one short of the whole resource, because the untruncated
            // rendering is already in full.
            for (size_t len = 0; len < r.Data.size(); ++len) {
                std::unique_ptr<uint8_t[]> cut(new uint8_t[len]);
                std::copy(r.Data.begin(), r.Data.begin() + len, cut.get());
                TLines lines;
                render(TByteView(cut.get(), len), r.Name, lines);
                // Only some kinds must still print the same first line. String tables and
                // accelerators do at any length, because "STRINGTABLE" and "<name> ACCELERATORS"
                // depend only on the name. Menus need 2 bytes, the version word that tells MENU
                // from MENUEX. Dialogs need 26 bytes, the extended header up to its cy field,
                // which the "DIALOGEX x, y, cx, cy" line needs. Text and message tables are
                // checked only for staying within their data.
                const bool fixedFirstLine = (r.Type == "4" && len >= 2) || r.Type == "6" || r.Type == "9" || (r.Type == "5" && len >= 26);
                if (fixedFirstLine) {
                    // ASSERT rather than EXPECT, so an empty result stops the test before lines[0]
                    // is read.
                    ASSERT_FALSE(lines.empty()) << r.Type << "/" << r.Name << " at " << len;
                    EXPECT_EQ(lines[0], full[0]) << r.Type << "/" << r.Name << " at " << len;
                }
            }
        }
    }
}

TEST(ResourceScript, VirtualKeyNames)
{
    // Codes without a name give an empty string, as 0, 58, 0xBA and 255 show. Digits and letters
    // are named after their own character, so '0' gives VK_0.
    const std::pair<unsigned, const char*> cases[] = {
        {0x70, "VK_F1"},   {0x87, "VK_F24"},      {16, "VK_SHIFT"},   {0x60, "VK_NUMPAD0"}, {0x69, "VK_NUMPAD9"},
        {0xBA, ""},        {0, ""},               {'0', "VK_0"},      {'Z', "VK_Z"},        {27, "VK_ESCAPE"},
        {229, "VK_PROCESSKEY"}, {254, "VK_OEM_CLEAR"}, {255, ""},     {91, "VK_LWIN"},      {165, "VK_RMENU"},
        {47, "VK_HELP"},   {58, ""},              {144, "VK_NUMLOCK"}};
    for (const auto& [code, name] : cases) EXPECT_EQ(VirtualKeyName(code), name) << code;
}

TEST(ResourceScript, MenuFlags)
{
    // Zero gives an empty string. Any other value gives text that starts with ", ", so it can
    // follow the item id directly.
    EXPECT_EQ(MenuFlagsText(0), "");
    // 0x09 is bit 0x1 (GRAYED) plus bit 0x8 (CHECKED).
    EXPECT_EQ(MenuFlagsText(0x09), ", GRAYED, CHECKED");
    // Clearing 0x90 from 0x1FF leaves 0x16F. The words come in the renderer's own order, not bit
    // order: OWNERDRAW (0x100) comes before CHECKED (0x8).
    EXPECT_EQ(MenuFlagsText(0x1FF & ~0x90), ", GRAYED, INACTIVE, BITMAP, OWNERDRAW, CHECKED, MENUBARBREAK, MENUBREAK");
}

TEST(ResourceScript, HandMadeCases)
{
    // Builds byte vectors inline, so each hand-made resource reads as its raw bytes.
    auto bytes = [](std::initializer_list<uint8_t> b) { return std::vector<uint8_t>(b); };
    // Renders into a fresh TLines and returns it, so each expectation compares one whole
    // rendering.
    auto run = [](const TRender& r, const std::vector<uint8_t>& b, const std::string& name) {
        TLines lines;
        r(TByteView(b.data(), b.size()), name, lines);
        return lines;
    };
    // A string table named with text counts as block 1.
    std::vector<uint8_t> table(32, 0);
    // A block is sixteen length-prefixed UTF-16 strings. With 32 zero bytes every length is 0.
    // Setting the first word to 1 makes entry 0 one character long.
    table[0] = 1;
    // Inserting 'x', 0 after the first length word supplies that character. The other fifteen
    // zero-length entries are skipped.
    table.insert(table.begin() + 2, {'x', 0});
    // The text name "NAMED" is treated as block 1, so the single entry gets id (1 - 1) * 16 + 0 =
    // 0.
    EXPECT_EQ(run(RenderStringTable, table, "NAMED"), (V{"STRINGTABLE", "BEGIN", "  0, \"x\"", "END"}));
    // Accelerators: a character below 32; no entry with the last flag: stop at the data's end.
    EXPECT_EQ(run(RenderAccelerators, bytes({0x00, 0, 3, 0, 9, 0, 0, 0, 0x00, 0, 'q', 0, 10, 0, 0, 0, 1}), "A"),
              (V{"A ACCELERATORS", "BEGIN", "\"\", 9", "\"q\", 10", "END"}));
    // A menu whose last top-level item is an ordinary item has no END for the top level.
    EXPECT_EQ(run(RenderMenu, bytes({0, 0, 0, 0, 0x80, 0, 7, 0, 'I', 0, 0, 0}), "M"), (V{"M MENU", "MENUITEM \"I\", 7"}));
    // Message tables: a negative block count; an entry too short to move on ends the rendering.
    EXPECT_EQ(run(RendererFor(11), bytes({0xFF, 0xFF, 0xFF, 0xFF}), ""), V{});
    // Traced: block count 1, then low id 1, high id 0xFFFFFFFF and entries at offset 16. The entry
    // there has length 0, so it cannot advance, and nothing is printed despite the huge id range.
    EXPECT_EQ(run(RendererFor(11), bytes({1, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 16, 0, 0, 0, 0, 0, 0, 0}), ""), V{});
    // Text without a byte-order mark is Windows-1252; UTF-16BE with its mark.
    EXPECT_EQ(run(RendererFor(10), bytes({'a', 0x80, '\r', '\n', 'b', '\r'}), ""), (V{"a\xE2\x82\xAC", "b"}));
    // FE FF selects big-endian UTF-16. The newline character splits "hi" from "x".
    EXPECT_EQ(run(RendererFor(10), bytes({0xFE, 0xFF, 0, 'h', 0, 'i', 0, '\n', 0, 'x'}), ""), (V{"hi", "x"}));
    // Empty data gives no lines at all, not one empty line.
    EXPECT_EQ(run(RendererFor(10), bytes({}), ""), V{});
}

TEST(DialogTemplate, StylesAndClasses)
{
    // 0x80C800C0 is WS_POPUP 0x80000000, WS_BORDER 0x800000, WS_DLGFRAME 0x400000, WS_SYSMENU
    // 0x80000, DS_MODALFRAME 0x80 and DS_SETFONT 0x40. The DS_ names come first, and the WS_ names
    // are alphabetical here.
    EXPECT_EQ(DialogStyleText(0x80C800C0, 0), "DS_SETFONT | DS_MODALFRAME | WS_BORDER | WS_DLGFRAME | WS_POPUP | WS_SYSMENU");
    // Adding 0x08 inserts DS_FIXEDSYS between the other DS_ names.
    EXPECT_EQ(DialogStyleText(0x80C800C8, 0),
              "DS_SETFONT | DS_MODALFRAME | DS_FIXEDSYS | WS_BORDER | WS_DLGFRAME | WS_POPUP | WS_SYSMENU");
    // With both words zero nothing is printed, not even the zero-valued extended names.
    EXPECT_EQ(DialogStyleText(0, 0), "");
    // Once any extended bit is set, the zero-valued names WS_EX_LEFT, WS_EX_LTRREADING and
    // WS_EX_RIGHTSCROLLBAR are printed as well.
    EXPECT_EQ(DialogStyleText(0, 0x200), "WS_EX_CLIENTEDGE | WS_EX_LEFT | WS_EX_LTRREADING | WS_EX_RIGHTSCROLLBAR");
    // 0x20000 and 0x10000 each carry two WS_ names, and both are printed. Extended bits 0x1000,
    // 0x2000 and 0x4000 replace the zero-valued LEFT, LTRREADING and RIGHTSCROLLBAR with RIGHT,
    // RTLREADING and LEFTSCROLLBAR.
    EXPECT_EQ(DialogStyleText(0x30000, 0x77000),
              "WS_GROUP | WS_MAXIMIZEBOX | WS_MINIMIZEBOX | WS_TABSTOP | WS_EX_RIGHT | WS_EX_RTLREADING | "
              "WS_EX_LEFTSCROLLBAR | WS_EX_CONTROLPARENT | WS_EX_STATICEDGE | WS_EX_APPWINDOW");
    // Atom 0x85 names COMBOBOX, and 0x86 has no name, so it gives an empty string.
    EXPECT_EQ(DialogClassName(0x85), "COMBOBOX");
    EXPECT_EQ(DialogClassName(0x86), "");
}

TEST(DialogTemplate, HandMadeTemplates)
{
    testpe::Bytes ex;
    // DIALOGEX, style 0x50000400 (DS_CONTROL), italic font, one control with
    // title 0 unit and class atom 0x86.
    ex.Put16(0, 1).Put16(2, 0xFFFF).Put32(12, 0x50000448).Put16(16, 1);
    ex.Put16(26, 0).Put16(28, 0).Put16(30, 0);               // menu, class, caption: all empty
    ex.Put16(32, 9).Put16(34, 700).Put8(36, 1).Put8(37, 2);  // font 9, weight 700, italic, charset 2
    ex.PutWStr(38, "Arial").Put16(48, 0);                    // typeface; position 50, skip 2
    // The control starts at 52. Its 32-bit id at +20 is 0xFFFFFFFE and prints as -2. The class at
    // +24 is the ordinal 0x86, which has no name, so the class column is empty. Style 0 leaves the
    // style column empty too.
    ex.Put32(52 + 20, 0xFFFFFFFE).Put16(52 + 24, 0xFFFF).Put16(52 + 26, 0x86).Put16(52 + 28, 0).Put16(52 + 30, 0);
    TLines lines;
    RenderDialog(TByteView(ex.data(), ex.size()), "X", lines);
    // The font's last number puts italic in the high byte and charset in the low byte: 1 * 256 + 2
    // = 258.
    EXPECT_EQ(lines, (V{"X DIALOGEX 0, 0, 0, 0", "STYLE DS_SETFONT | DS_FIXEDSYS | DS_CONTROL | WS_CHILD | WS_VISIBLE",
                        "FONT 9, \"Arial\", 700, 258", "BEGIN", "  CONTROL \"\", -2, , , 0, 0, 0, 0, 0", "END"}));
    EXPECT_FALSE(CanDisplayDialog(TByteView(ex.data(), ex.size())));
    const TDialogTemplate parsed = ParseDialogTemplate(TByteView(ex.data(), ex.size()));
    ASSERT_EQ(parsed.Controls.size(), 1u);
    EXPECT_TRUE(parsed.Controls[0].Class.IsOrdinal);
    EXPECT_EQ(parsed.Controls[0].Class.Ordinal, 0x86);
    EXPECT_EQ(parsed.Typeface, "Arial");

    // A classic template has style at 0, position and size at 10 to 16, and menu, class and
    // caption words at 18, 20 and 22, which makes 24 bytes with no controls.
    testpe::Bytes classic;
    classic.Put32(0, 0x40000400).Put16(18, 0).Put16(20, 0).Put16(22, 0);
    // The two templates differ only in bit 0x400 (DS_CONTROL), and only the one without it can be
    // displayed.
    EXPECT_FALSE(CanDisplayDialog(TByteView(classic.data(), classic.size())));
    classic.Put32(0, 0x40000000);
    EXPECT_TRUE(CanDisplayDialog(TByteView(classic.data(), classic.size())));
    // The same lines still hold the DIALOGEX output, so this also checks that it is replaced.
    RenderDialog(TByteView(classic.data(), classic.size()), "C", lines);
    EXPECT_EQ(lines, (V{"C DIALOG 0, 0, 0, 0", "STYLE WS_CHILD", "BEGIN", "END"}));
    // A header shorter than its fixed part yields nothing.
    RenderDialog(TByteView(classic.data(), 17), "C", lines);
    EXPECT_EQ(lines, V{});
}

namespace {

// Index of the resource of the given type, name and language.
uint32_t FindItem(const TPEReader& r, int typ, const std::string& name, const std::string& lang)
{
    // A linear scan, so the first item matching type, name and language wins.
    for (uint32_t i = 0; i < r.ResourceCount(); ++i) {
        const TResourceItem& item = r.ResourceItems()[i];
        if (item.Typ == typ && item.Name == name && item.Lang == lang) return i;
    }
    // The miss is recorded as a non-fatal failure, and the function returns 0 so the caller keeps
    // running.
    ADD_FAILURE() << "no resource " << typ << "/" << name << "/" << lang;
    return 0;
}

} // namespace

// The menus, dialogs, string tables and accelerators of two real programs
// render whole; one golden text per kind (MODULART_UPDATE_GOLDEN=1 rewrites them).
TEST(ResourceScript, WineProgramsRenderWithGoldenTexts)
{
    MODULART_REQUIRE_CORPUS();
    struct Golden {
        const char* File;
        int Typ;
        const char* Name;
        const char* Golden;
    };
    const Golden goldens[] = {
        {"real/wine-notepad.exe", 4, "513", "notepad-menu-513.txt"},
        {"real/wine-notepad.exe", 5, "514", "notepad-dialog-514.txt"},
        {"real/wine-notepad.exe", 6, "24", "notepad-strings-24.txt"},
        {"real/wine-notepad.exe", 9, "515", "notepad-accelerators-515.txt"},
        {"real/wine-winemine.exe", 4, "1", "winemine-menu-1.txt"},
        {"real/wine-winemine.exe", 5, "2", "winemine-dialog-2.txt"},
    };
    // Any value of the variable turns updating on, even "0" or an empty string, because only its
    // presence is tested.
    const bool update = std::getenv("MODULART_UPDATE_GOLDEN") != nullptr;
    for (const char* file : {"real/wine-notepad.exe", "real/wine-winemine.exe"}) {
        TPEReader r;
        r.SetFileName(testutil::CorpusPath(file));
        size_t rendered = 0;
        for (const TResourceItem& item : r.ResourceItems()) {
            // Only menus (4), dialogs (5), string tables (6) and accelerators (9) are rendered.
            if (item.Typ != 4 && item.Typ != 5 && item.Typ != 6 && item.Typ != 9) continue;
            TLines lines;
            RenderResourceText(r.ExeImage(), item, lines);
            ASSERT_FALSE(lines.empty()) << file << " " << item.TypeName << "/" << item.Name;
            // Every rendering is whole: string tables, dialogs and nested menus end with END.
            if (item.Typ != 4) EXPECT_EQ(lines.back(), "END") << file << " " << item.TypeName << "/" << item.Name;
            if (item.Typ == 5) EXPECT_TRUE(ParseDialogTemplate(r.ResourceBytes(item)).EndedNormally);
            ++rendered;
        }
        // Each program must yield more than 200 renderings, so a reader that finds few resources
        // fails here.
        EXPECT_GT(rendered, 200u) << file;
        for (const auto& g : goldens) {
            if (std::string(g.File) != file) continue;
            TLines lines;
            RenderResourceText(r.ExeImage(), r.ResourceItems()[FindItem(r, g.Typ, g.Name, "9")], lines);
            std::string text;
            // Every line ends with a newline, the last one included, matching the golden files
            // byte for byte.
            for (const auto& l : lines) text += l + "\n";
            const std::string path = std::string(MODULART_SOURCE_DIR) + "/tests/golden/rscript/" + g.Golden;
            // In update mode the file is written first, so the comparison after it reads back what
            // was just written.
            if (update) WriteFileAtomic(path, text);
            EXPECT_EQ(text, testutil::ReadFile(path)) << g.Golden;
        }
    }
}

TEST(ResourceScript, CommandLineTextView)
{
    MODULART_REQUIRE_CORPUS();
    const std::string file = testutil::CorpusPath("real/wine-notepad.exe");
    TPEReader r;
    r.SetFileName(file);
    // Finds the index of accelerator table 515 in language "9" to pass to the command line.
    const uint32_t index = FindItem(r, 9, "515", "9");
    auto out = testutil::RunCli({"resource", file, std::to_string(index), "--as", "text"});
    EXPECT_EQ(out.Status, 0);
    EXPECT_EQ(out.Out, testutil::ReadFile(std::string(MODULART_SOURCE_DIR) + "/tests/golden/rscript/notepad-accelerators-515.txt"));
    // Asking for "--as script" on item 0 must exit with status 2.
    EXPECT_EQ(testutil::RunCli({"resource", file, "0", "--as", "script"}).Status, 2);

    auto json = nlohmann::json::parse(testutil::RunCli({"json", file}).Out);
    const auto& dialogs = json["dialogs"];
    ASSERT_GT(dialogs.size(), 100u);
    // Only dialog 514 in language "9" is checked, against fields of its parsed template.
    for (const auto& d : dialogs) {
        if (d["name"] != "514" || d["lang"] != "9") continue;
        EXPECT_EQ(d["template"]["caption"], "Page Setup");
        EXPECT_EQ(d["template"]["font"]["typeface"], "MS Shell Dlg");
        EXPECT_EQ(d["template"]["controls"].size(), 16u);
        EXPECT_EQ(d["template"]["controls"][0]["className"], "STATIC");
        EXPECT_EQ(d["template"]["controls"][0]["title"], "&Header:");
    }
}
