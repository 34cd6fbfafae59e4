/*
 * Reads a dialog template in the classic, extended or 16-bit layout into a TDialogTemplate and
 * turns it into resource-script lines. The parsers catch the EReadError of a failed read and keep
 * what they had. HeaderRead, Caption, FontRead, each control's TitleRead and EndedNormally mark
 * how far the read got. RenderDialog writes in the same order and stops at the first part that was
 * not read, so a cut template still shows its readable beginning. CanDisplayDialog looks only at
 * the raw style bits.
 */
#include "resources/DialogTemplate.h"

#include "core/Text.h"

namespace modulart {

// Only the six predefined atoms have names. Any other atom gives an empty string, which then
// stands as the class in the CONTROL line.
std::string DialogClassName(uint16_t atom)
{
    switch (atom) {
    case 0x80: return "BUTTON";
    case 0x81: return "EDIT";
    case 0x82: return "STATIC";
    case 0x83: return "LISTBOX";
    case 0x84: return "SCROLLBAR";
    case 0x85: return "COMBOBOX";
    default: return {};
    }
}

// Names every style bit found in the table, in table order. For a nonzero exStyle it adds that
// value's named bits and one side of each of the left/right, reading-order and scroll-bar pairs.
// Example: style 0x50000000 gives "WS_CHILD | WS_VISIBLE". Bits with no entry are not shown.
std::string DialogStyleText(uint32_t style, uint32_t exStyle)
{
    static const std::pair<uint32_t, const char*> kStyles[] = {
        {0x1, "DS_ABSALIGN"},          {0x2, "DS_SYSMODAL"},         {0x20, "DS_LOCALEDIT"},
        {0x40, "DS_SETFONT"},          {0x80, "DS_MODALFRAME"},      {0x100, "DS_NOIDLEMSG"},
        {0x200, "DS_SETFOREGROUND"},   {0x4, "DS_3DLOOK"},           {0x8, "DS_FIXEDSYS"},
        {0x10, "DS_NOFAILCREATE"},     {0x400, "DS_CONTROL"},        {0x800, "DS_CENTER"},
        {0x1000, "DS_CENTERMOUSE"},    {0x2000, "DS_CONTEXTHELP"},   {0x800000, "WS_BORDER"},
        {0x40000000, "WS_CHILD"},      {0x2000000, "WS_CLIPCHILDREN"}, {0x4000000, "WS_CLIPSIBLINGS"},
        {0x8000000, "WS_DISABLED"},    {0x400000, "WS_DLGFRAME"},    {0x20000, "WS_GROUP"},
        {0x100000, "WS_HSCROLL"},      {0x1000000, "WS_MAXIMIZE"},   {0x10000, "WS_MAXIMIZEBOX"},
        {0x20000000, "WS_MINIMIZE"},   {0x20000, "WS_MINIMIZEBOX"},  {0x80000000, "WS_POPUP"},
        {0x80000, "WS_SYSMENU"},       {0x10000, "WS_TABSTOP"},      {0x40000, "WS_THICKFRAME"},
        {0x10000000, "WS_VISIBLE"},    {0x200000, "WS_VSCROLL"}};
    static const std::pair<uint32_t, const char*> kExStyles[] = {
        {0x10, "WS_EX_ACCEPTFILES"}, {0x1, "WS_EX_DLGMODALFRAME"}, {0x4, "WS_EX_NOPARENTNOTIFY"},
        {0x8, "WS_EX_TOPMOST"},      {0x20, "WS_EX_TRANSPARENT"},  {0x40, "WS_EX_MDICHILD"},
        {0x80, "WS_EX_TOOLWINDOW"},  {0x100, "WS_EX_WINDOWEDGE"},  {0x200, "WS_EX_CLIENTEDGE"},
        {0x400, "WS_EX_CONTEXTHELP"}};
    std::string text = "  ";
    for (const auto& [bit, name] : kStyles)
        if (style & bit) text += std::string(name) + " | ";
    if (exStyle != 0) {
        // The three pairs below print their unset side too, so any nonzero exStyle includes
        // WS_EX_LEFT, WS_EX_LTRREADING and WS_EX_RIGHTSCROLLBAR unless the opposite bits are set.
        for (const auto& [bit, name] : kExStyles)
            if (exStyle & bit) text += std::string(name) + " | ";
        text += (exStyle & 0x1000) ? "WS_EX_RIGHT | " : "WS_EX_LEFT | ";
        text += (exStyle & 0x2000) ? "WS_EX_RTLREADING | " : "WS_EX_LTRREADING | ";
        text += (exStyle & 0x4000) ? "WS_EX_LEFTSCROLLBAR | " : "WS_EX_RIGHTSCROLLBAR | ";
        if (exStyle & 0x10000) text += "WS_EX_CONTROLPARENT | ";
        if (exStyle & 0x20000) text += "WS_EX_STATICEDGE | ";
        if (exStyle & 0x40000) text += "WS_EX_APPWINDOW | ";
    }
    // Cuts the final " | ". With nothing appended, the two blanks are shorter than that and the
    // text becomes empty. TrimControls then drops the leading blanks.
    text.resize(text.size() >= 3 ? text.size() - 3 : 0);
    return TrimControls(text);
}

namespace {

// The extended layout begins with version 1 and signature 0xFFFF. Data shorter than four bytes is
// taken as classic.
bool IsExtended(const TByteView& data) { return data.Has(0, 4) && data.U16(0) == 1 && data.U16(2) == 0xFFFF; }

// A menu, class or title field: 0xFFFF and an ordinal, or a zero-terminated name.
TDialogNameOrId ReadNameOrId(TByteCursor& c)
{
    TDialogNameOrId f;
    const uint16_t first = c.U16();
    if (first == 0xFFFF) {
        f.IsOrdinal = true;
        f.Ordinal = c.U16();
    } else if (first != 0) {
        // A first unit other than 0xFFFF and 0 is the name's first character, so the cursor steps
        // back to read it with the rest. A lone 0 leaves an empty name.
        c.Pos -= 2;
        f.Name = ReadResString(c);
    }
    return f;
}

} // namespace

namespace {

// A 16-bit menu or title field: 0xFF and an ordinal word, or an 8-bit name.
TDialogNameOrId ReadNameOrId16(TByteCursor& c)
{
    TDialogNameOrId f;
    const uint8_t first = c.U8();
    if (first == 0xFF) {
        f.IsOrdinal = true;
        f.Ordinal = c.U16();
    } else if (first != 0) {
        // The same in 8-bit form: the marker is the byte 0xFF, yet the ordinal after it is still a
        // word.
        c.Pos -= 1;
        f.Name = ReadAnsiResString(c);
    }
    return f;
}

} // namespace

TDialogTemplate ParseDialogTemplate16(const TByteView& data)
{
    TDialogTemplate d;
    TByteCursor c{data};
    // Each flag is set only after its part was read, so an EReadError from a later read leaves the
    // flags telling RenderDialog how far to go.
    try {
        d.Style = c.U32();
        d.ItemCount = c.U8();
        d.X = c.I16();
        d.Y = c.I16();
        d.CX = c.I16();
        d.CY = c.I16();
        d.HeaderRead = true;
        d.Menu = ReadNameOrId16(c);
        // In this layout the window class is always read as a string, never as an ordinal.
        TDialogNameOrId windowClass;
        windowClass.Name = ReadAnsiResString(c);
        d.WindowClass = windowClass;
        // Strings lack their zero only where the data ends.
        bool whole = true;
        // A string without its zero means the data ended, so any later string read is unterminated
        // too. The last call's value of whole therefore holds for caption and typeface alike.
        d.Caption = ReadAnsiResString(c, whole);
        d.HasFont = (d.Style & 0x40) != 0;
        if (d.HasFont) {
            d.PointSize = c.U16();
            d.Typeface = ReadAnsiResString(c, whole);
        }
        d.FontRead = true;
        for (unsigned i = 0; i < d.ItemCount && !c.AtEnd(); ++i) {
            TDialogControl& ctl = d.Controls.emplace_back();
            ctl.X = c.I16();
            ctl.Y = c.I16();
            ctl.CX = c.I16();
            ctl.CY = c.I16();
            ctl.Id = c.U16();
            ctl.Style = c.U32();
            const uint8_t cls = c.U8();
            // A class byte with its high bit set is a predefined atom. Any other byte is the first
            // character of a name, so the cursor steps back.
            if (cls & 0x80) {
                ctl.Class.IsOrdinal = true;
                ctl.Class.Ordinal = cls;
                ctl.ClassName = DialogClassName(cls);
            } else {
                c.Pos -= 1;
                ctl.Class.Name = ReadAnsiResString(c);
                ctl.ClassName = ctl.Class.Name;
            }
            ctl.Title = ReadNameOrId16(c);
            ctl.TitleText = ctl.Title.IsOrdinal ? std::to_string(ctl.Title.Ordinal) : ctl.Title.Name;
            ctl.TitleRead = true;
            ctl.CreationDataSize = c.U8();
            c.Skip(ctl.CreationDataSize);
            ctl.Complete = true;
        }
        d.EndedNormally = true;
        // Pos is compared with the size, so creation data skipped past the data's end leaves
        // ReadToEnd false.
        d.ReadToEnd = whole && d.Controls.size() == d.ItemCount && c.Pos <= data.Size();
    } catch (const EReadError&) {
        // A control cut before its title was read is dropped. One cut later keeps its entry and
        // its line.
        if (!d.Controls.empty() && !d.Controls.back().TitleRead) d.Controls.pop_back();
    }
    return d;
}

TDialogTemplate ParseDialogTemplate(const TByteView& data)
{
    TDialogTemplate d;
    d.Extended = IsExtended(data);
    TByteCursor c{data};
    try {
        // The extended header puts the help id and exStyle before style. The classic one has
        // style, then exStyle.
        if (d.Extended) {
            d.Version = c.U16();
            d.Signature = c.U16();
            d.HelpID = c.U32();
            d.ExStyle = c.U32();
            d.Style = c.U32();
        } else {
            d.Style = c.U32();
            d.ExStyle = c.U32();
        }
        d.ItemCount = c.U16();
        d.X = c.I16();
        d.Y = c.I16();
        d.CX = c.I16();
        d.CY = c.I16();
        d.HeaderRead = true;
        d.Menu = ReadNameOrId(c);
        d.WindowClass = ReadNameOrId(c);
        // Strings lack their zero only where the data ends.
        bool whole = true;
        d.Caption = ReadResString(c, whole);
        d.HasFont = (d.Style & 0x40) != 0;
        if (d.HasFont) {
            d.PointSize = c.U16();
            if (d.Extended) {
                d.Weight = c.U16();
                d.Italic = c.U8();
                d.Charset = c.U8();
            }
            d.Typeface = ReadResString(c, whole);
        }
        d.FontRead = true;
        // As required: the items start after skipping Pos mod 4 bytes, not up
        // to the next multiple of four. At the even positions a template's
        // word fields give, both are the same; only a damaged template with
        // an odd position reads differently, and is read this way.
        c.Skip(c.Pos % 4);
        uint64_t dataEnd = 0; // where the last control's creation data ends
        for (unsigned i = 0; i < d.ItemCount && !c.AtEnd(); ++i) {
            const uint64_t start = c.Pos;
            TDialogControl& ctl = d.Controls.emplace_back();
            if (d.Extended) {
                ctl.HelpID = c.U32();
                ctl.ExStyle = c.U32();
                ctl.Style = c.U32();
            } else {
                ctl.Style = c.U32();
                ctl.ExStyle = c.U32();
            }
            ctl.X = c.I16();
            ctl.Y = c.I16();
            ctl.CX = c.I16();
            ctl.CY = c.I16();
            // The id is 32 bits in the extended layout and 16 in the classic one.
            ctl.Id = d.Extended ? c.U32() : c.U16();
            ctl.Class = ReadNameOrId(c);
            ctl.ClassName = ctl.Class.IsOrdinal ? DialogClassName(ctl.Class.Ordinal) : ctl.Class.Name;
            ctl.Title = ReadNameOrId(c);
            ctl.TitleText = ctl.Title.IsOrdinal ? std::to_string(ctl.Title.Ordinal) : ctl.Title.Name;
            ctl.TitleRead = true;
            ctl.CreationDataSize = c.U16();
            c.Skip(ctl.CreationDataSize);
            // Taken before the padding, so ReadToEnd compares only the end of the creation data
            // with the size. Missing padding after the last control therefore does not count.
            dataEnd = c.Pos;
            // As required: likewise the item's length mod 4 between items.
            c.Skip((c.Pos - start) % 4);
            ctl.Complete = true;
        }
        d.EndedNormally = true;
        // True only when every string ended with its zero, the count was met and the last creation
        // data lay within the data.
        d.ReadToEnd = whole && d.Controls.size() == d.ItemCount && dataEnd <= data.Size();
    } catch (const EReadError&) {
        // A control whose class and title were read keeps its line; one cut
        // short before that is not listed.
        if (!d.Controls.empty() && !d.Controls.back().TitleRead) d.Controls.pop_back();
    }
    return d;
}

// Writes the header, STYLE, CAPTION and FONT lines, then one CONTROL line per control read. It
// returns false at the first part that was not read and keeps the lines written so far.
bool RenderDialog(const TDialogTemplate& d, const std::string& name, TLines& lines)
{
    lines.clear();
    if (!d.HeaderRead) return false;
    lines.push_back(Format("%s %s %d, %d, %d, %d", name.c_str(), d.Extended ? "DIALOGEX" : "DIALOG", d.X, d.Y, d.CX, d.CY));
    lines.push_back("STYLE " + DialogStyleText(d.Style, d.ExStyle));
    // No caption value means the data ended before it. An empty caption gets no line.
    if (!d.Caption) return false;
    if (!d.Caption->empty()) lines.push_back(Format("CAPTION \"%s\"", d.Caption->c_str()));
    if (!d.FontRead) return false;
    if (d.HasFont) {
        // The extended FONT line packs italic into the high byte and charset into the low one:
        // italic 1 with charset 0 prints 256.
        if (d.Extended)
            lines.push_back(Format("FONT %d, \"%s\", %d, %d", d.PointSize, d.Typeface.c_str(), d.Weight, d.Italic * 256 + d.Charset));
        else
            lines.push_back(Format("FONT %d, \"%s\"", d.PointSize, d.Typeface.c_str()));
    }
    lines.emplace_back("BEGIN");
    for (const auto& ctl : d.Controls) {
        const std::string style = DialogStyleText(ctl.Style, ctl.ExStyle);
        // The extended line prints the id and help id as signed, so 0xFFFFFFFF shows as -1. The
        // classic line prints the id unsigned.
        if (d.Extended)
            lines.push_back(Format("  CONTROL \"%s\", %d, %s, %s, %d, %d, %d, %d, %d", ctl.TitleText.c_str(),
                                   static_cast<int32_t>(ctl.Id), ctl.ClassName.c_str(), style.c_str(), ctl.X, ctl.Y, ctl.CX,
                                   ctl.CY, static_cast<int32_t>(ctl.HelpID)));
        else
            lines.push_back(Format("  CONTROL \"%s\", %u, %s, %s, %d, %d, %d, %d", ctl.TitleText.c_str(), ctl.Id,
                                   ctl.ClassName.c_str(), style.c_str(), ctl.X, ctl.Y, ctl.CX, ctl.CY));
    }
    if (d.EndedNormally) lines.emplace_back("END");
    return d.ReadToEnd;
}

bool RenderDialog(const TByteView& data, const std::string& name, TLines& lines)
{
    return RenderDialog(ParseDialogTemplate(data), name, lines);
}

bool RenderDialog16(const TByteView& data, const std::string& name, TLines& lines)
{
    return RenderDialog(ParseDialogTemplate16(data), name, lines);
}

bool CanDisplayDialog(const TByteView& data)
{
    // The style lies at offset 12 of an extended template (version 2, signature 2, help id 4 and
    // exStyle 4 bytes) and at 0 of a classic one. Data too short to hold it is not displayable.
    const uint64_t at = IsExtended(data) ? 12 : 0;
    if (!data.Has(at, 4)) return false;
    return (data.U32(at) & 0x400) == 0;
}

} // namespace modulart
