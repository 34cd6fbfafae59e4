// The rich-text converter and the dialog-unit arithmetic of the live dialog.
#include "resources/DialogLayout.h"
#include "resources/Rtf.h"

#include <gtest/gtest.h>

#include <string>

using namespace modulart;

TEST(Rtf, CommonSubsetAsHtml)
{
    // The input combines a font table, a color table and an ignorable \* group with alignment,
    // character formatting, escapes and a paragraph break.
    const std::string html = RtfToHtml(
        "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\colortbl ;\\red0\\green128\\blue255;}{\\*\\unknown x}"
        "\\qc\\b B\\b0 \\i I\\i0 \\ul U\\ulnone \\fs40 big\\fs24 \\cf1 blue\\cf0  \\'e9\\u-3971?\\uc0\\u8364 <&>\\par x}");
    // The font table and the \* group are dropped entirely, so none of their text reaches the
    // output.
    EXPECT_EQ(html.find("Arial"), std::string::npos);
    EXPECT_EQ(html.find("unknown"), std::string::npos);
    EXPECT_NE(html.find("text-align:center"), std::string::npos);
    EXPECT_NE(html.find("font-weight:bold;\">B</span>"), std::string::npos);
    EXPECT_NE(html.find("font-style:italic;\">I</span>"), std::string::npos);
    EXPECT_NE(html.find("text-decoration:underline;\">U</span>"), std::string::npos);
    // \fs counts half-points, so \fs40 becomes 20pt.
    EXPECT_NE(html.find("font-size:20pt;\">big"), std::string::npos);
    // \cf1 picks the second color-table entry, since the first entry is empty. red 0, green 128
    // and blue 255 give #0080ff.
    EXPECT_NE(html.find("color:#0080ff;\">blue"), std::string::npos);
    // \'e9 is Windows-1252, \u-3971 is U+F07D with its one fallback character skipped,
    // \uc0 drops the fallback count; markup characters are escaped.
    EXPECT_NE(html.find("\xC3\xA9\xEF\x81\xBD\xE2\x82\xAC&lt;&amp;&gt;"), std::string::npos);
    EXPECT_NE(html.find("</p><p"), std::string::npos);
}

TEST(Rtf, HostileInputStaysBounded)
{
    // Nesting far deeper than followed, cut escapes and words, a lone brace.
    std::string deep = "{\\rtf1 a";
    // 100000 opening groups, none closed, each turning bold on.
    for (int i = 0; i < 100000; ++i) deep += "{\\b ";
    deep += "x";
    EXPECT_NO_THROW(RtfToHtml(deep));
    for (const char* cut : {"{\\rtf1 \\", "{\\rtf1 \\'", "{\\rtf1 \\'4", "{\\rtf1 \\u", "{\\rtf1 \\u-", "{\\rtf1 }}}}", "{\\rtf1 {\\colortbl\\red"})
        EXPECT_NO_THROW(RtfToHtml(cut)) << cut;
    // Text before the deep nesting is still emitted as its own span content.
    EXPECT_NE(RtfToHtml(deep).find(">a<"), std::string::npos);
}

TEST(Rtf, PlainTextIsParagraphs)
{
    EXPECT_FALSE(LooksLikeRtf("plain"));
    // A UTF-8 byte-order mark and a space may come before "{\rtf".
    EXPECT_TRUE(LooksLikeRtf("\xEF\xBB\xBF {\\rtf1}"));
    // Plain text is HTML-escaped, and each CRLF-separated line becomes its own pre-wrap paragraph.
    EXPECT_EQ(RtfToHtml("a<b\r\nc"), "<html><body><p style=\"margin:0; white-space:pre-wrap\">a&lt;b</p>"
                                     "<p style=\"margin:0; white-space:pre-wrap\">c</p></body></html>");
}

TEST(DialogLayout, UnitsToPixels)
{
    // 52 letters 312 pixels wide: (312 / 26 + 1) / 2 = 6; height 13.
    const TDialogBaseUnits u = DialogBaseUnits(312, 13);
    EXPECT_EQ(u.X, 6);
    EXPECT_EQ(u.Y, 13);
    const TPixelRect r = DialogUnitsToPixels(7, 7, 50, 14, u);
    EXPECT_EQ(r.X, 11);      // 7 * 6 / 4 = 10.5, rounded up
    EXPECT_EQ(r.Y, 11);      // 7 * 13 / 8 = 11.375
    EXPECT_EQ(r.Width, 75);  // 50 * 6 / 4
    EXPECT_EQ(r.Height, 23); // 14 * 13 / 8 = 22.75
    // -7 * 6 / 4 = -10.5, which becomes -11.
    EXPECT_EQ(MulDivRound(-7, 6, 4), -11); // halves round away from zero
    // A zero divisor returns -1 rather than failing.
    EXPECT_EQ(MulDivRound(5, 1, 0), -1);
    // -32768 * 100000 = -3276800000 does not fit in 32 bits. The result -819200000 does, so the
    // product must be formed in a wider type.
    EXPECT_EQ(DialogUnitsToPixels(-32768, 32767, 32767, -32768, {100000, 100000}).X, -819200000);
}

TEST(DialogLayout, ControlKinds)
{
    struct Case {
        uint16_t Atom;
        const char* Name;
        uint32_t Style;
        TControlKind Kind;
    };
    // Button kinds come from the low style bits: 0 push, 1 default push, 3 checkbox, 6
    // three-state, 9 radio, 7 group box. Edit bit 0x4 makes it multi-line. Static values 2, 3, 7,
    // 4 and 0x10 give text, icon, frame, rectangle and etched. Scroll bar style 1 is vertical.
    // Class names match without regard to case ("systreeview32"). Unknown names and atom 0x86 give
    // Custom.
    const Case cases[] = {{0x80, "", 0x50010000, TControlKind::PushButton},  {0x80, "", 0x50010001, TControlKind::DefPushButton},
                          {0x80, "", 0x50010003, TControlKind::CheckBox},    {0x80, "", 0x50010006, TControlKind::ThreeState},
                          {0x80, "", 0x50010009, TControlKind::RadioButton}, {0x80, "", 0x50000007, TControlKind::GroupBox},
                          {0x81, "", 0x50810000, TControlKind::Edit},        {0x81, "", 0x50810004, TControlKind::MultiLineEdit},
                          {0x82, "", 0x50000002, TControlKind::StaticText},  {0x82, "", 0x50000003, TControlKind::StaticIcon},
                          {0x82, "", 0x50000007, TControlKind::StaticFrame}, {0x82, "", 0x50000004, TControlKind::StaticRect},
                          {0x82, "", 0x50000010, TControlKind::StaticEtched}, {0x83, "", 0, TControlKind::ListBox},
                          {0x84, "", 1, TControlKind::ScrollBarV},           {0x85, "", 0, TControlKind::ComboBox},
                          {0, "SysListView32", 0, TControlKind::ListView},   {0, "systreeview32", 0, TControlKind::TreeView},
                          {0, "msctls_progress32", 0, TControlKind::ProgressBar}, {0, "RichEdit20W", 0, TControlKind::RichEdit},
                          {0, "SysLink", 0, TControlKind::Link},             {0, "Whatever", 0, TControlKind::Custom},
                          {0x86, "", 0, TControlKind::Custom}};
    for (const Case& c : cases) {
        TDialogControl control;
        control.Style = c.Style;
        // Ordinal classes fill the atom and also the name from DialogClassName. Named classes set
        // only ClassName.
        if (c.Atom) {
            control.Class.IsOrdinal = true;
            control.Class.Ordinal = c.Atom;
            control.ClassName = DialogClassName(c.Atom);
        } else {
            control.ClassName = c.Name;
        }
        EXPECT_EQ(ControlKindOf(control), c.Kind) << c.Atom << c.Name << " " << c.Style;
    }
}
