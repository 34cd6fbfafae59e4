/*
 * Turns resource data into resource-script text: string tables, accelerators, classic and extended
 * menus, message tables and plain text. A narrow flag selects the 16-bit layout where one exists.
 * It also holds the string readers the dialog parser uses, which report whether a string ended
 * with its zero. The renderers catch EReadError, replace the given lines and write as far as the
 * data can be read. Those that return a bool give true only when the resource was read to its end.
 */
#include "resources/ResourceScript.h"

#include "core/Text.h"

#include <algorithm>
#include <cstdlib>

namespace modulart {

// Digits and capital letters name themselves (VK_0, VK_A). Codes below 48 come from the table,
// 96..105 are VK_NUMPAD0..9 and 112..135 are VK_F1..VK_F24. A few more are listed in the switch,
// and every other code gives an empty string.
std::string VirtualKeyName(unsigned code)
{
    // Only codes 0..47 are filled, and the table is read only for those. An empty entry means no
    // name.
    static const char* const kNames[256] = {
        // 0..15
        "", "LBUTTON", "RBUTTON", "CANCEL", "MBUTTON", "", "", "", "BACK", "TAB", "", "", "CLEAR", "RETURN", "", "",
        // 16..31
        "SHIFT", "CONTROL", "MENU", "PAUSE", "CAPITAL", "KANA", "HANGUL", "JUNJA", "FINAL", "HANJA", "KANJI",
        "ESCAPE", "CONVERT", "NONCONVERT", "ACCEPT", "MODECHANGE",
        // 32..47
        "SPACE", "PRIOR", "NEXT", "END", "HOME", "LEFT", "UP", "RIGHT", "DOWN", "SELECT", "PRINT", "EXECUTE",
        "SNAPSHOT", "INSERT", "DELETE", "HELP"};
    if (code > 255) return {};
    if ((code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z')) return std::string("VK_") + static_cast<char>(code);
    if (code < 48) return kNames[code][0] ? std::string("VK_") + kNames[code] : std::string();
    if (code >= 96 && code <= 105) return Format("VK_NUMPAD%u", code - 96);
    if (code >= 112 && code <= 135) return Format("VK_F%u", code - 111);
    switch (code) {
    case 91: return "VK_LWIN";
    case 92: return "VK_RWIN";
    case 93: return "VK_APPS";
    case 106: return "VK_MULTIPLY";
    case 107: return "VK_ADD";
    case 108: return "VK_SEPARATOR";
    case 109: return "VK_SUBTRACT";
    case 110: return "VK_DECIMAL";
    case 111: return "VK_DIVIDE";
    case 144: return "VK_NUMLOCK";
    case 145: return "VK_SCROLL";
    case 160: return "VK_LSHIFT";
    case 161: return "VK_RSHIFT";
    case 162: return "VK_LCONTROL";
    case 163: return "VK_RCONTROL";
    case 164: return "VK_LMENU";
    case 165: return "VK_RMENU";
    case 229: return "VK_PROCESSKEY";
    case 246: return "VK_ATTN";
    case 247: return "VK_CRSEL";
    case 248: return "VK_EXSEL";
    case 249: return "VK_EREOF";
    case 250: return "VK_PLAY";
    case 251: return "VK_ZOOM";
    case 252: return "VK_NONAME";
    case 253: return "VK_PA1";
    case 254: return "VK_OEM_CLEAR";
    default: return {};
    }
}

// Each set flag adds "NAME, " after the leading ", ", and the last two characters are cut. Flags
// 0x09 give ", GRAYED, CHECKED" to follow the id in a MENUITEM line; no flags give an empty
// string.
std::string MenuFlagsText(uint16_t flags)
{
    static const std::pair<uint16_t, const char*> kFlags[] = {{0x01, "GRAYED, "},   {0x02, "INACTIVE, "},
                                                               {0x04, "BITMAP, "},   {0x100, "OWNERDRAW, "},
                                                               {0x08, "CHECKED, "},  {0x20, "MENUBARBREAK, "},
                                                               {0x40, "MENUBREAK, "}};
    std::string text = ", ";
    for (const auto& [bit, name] : kFlags)
        if (flags & bit) text += name;
    text.resize(text.size() - 2);
    return text;
}

std::string ReadResString(TByteCursor& c, bool& terminated)
{
    std::u16string units;
    terminated = false;
    // Reads units up to a zero unit, which is consumed. terminated stays false when fewer than two
    // bytes remain first.
    while (c.Data.Has(c.Pos, 2)) {
        uint16_t u = c.U16();
        if (u == 0) {
            terminated = true;
            break;
        }
        units.push_back(static_cast<char16_t>(u));
    }
    // An odd last byte is passed over, so the cursor stands at the data's end and later reads see
    // it as ended.
    if (!c.Data.Has(c.Pos, 2) && c.Pos < c.Data.Size()) c.Pos = c.Data.Size(); // an odd last byte
    return Utf16ToUtf8(units);
}

std::string ReadResString(TByteCursor& c)
{
    bool terminated = false;
    return ReadResString(c, terminated);
}

std::string ReadAnsiResString(TByteCursor& c, bool& terminated)
{
    std::string text;
    terminated = false;
    while (!c.AtEnd()) {
        const uint8_t b = c.U8();
        if (b == 0) {
            terminated = true;
            break;
        }
        text.push_back(static_cast<char>(b));
    }
    return AnsiToUtf8(text);
}

std::string ReadAnsiResString(TByteCursor& c)
{
    bool terminated = false;
    return ReadAnsiResString(c, terminated);
}

// Trims every byte up to the blank at both ends, control characters included. Bytes of multibyte
// UTF-8 are 0x80 and above and stay.
std::string TrimControls(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return std::string(s.substr(b, e - b));
}

namespace {

std::string TrimLeftBlanks(std::string_view s)
{
    size_t b = 0;
    while (b < s.size() && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    return std::string(s.substr(b));
}

// A resource name as a decimal number, or the default when it is not one.
int NameNumber(const std::string& name, int fallback)
{
    if (name.empty()) return fallback;
    char* end = nullptr;
    long v = std::strtol(name.c_str(), &end, 10);
    // strtol must consume the whole name. "12" gives 12, while "12a", an empty name or a value
    // outside int gives the fallback.
    if (*end != 0 || v < INT32_MIN || v > INT32_MAX) return fallback;
    return static_cast<int>(v);
}

// UTF-16 code units as UTF-8.
std::string UnitsText(const TByteView& data, uint64_t at, uint64_t count)
{
    std::u16string units(static_cast<size_t>(count), u'\0');
    // Each U16 read raises on data outside the view, so callers check the range first.
    for (uint64_t k = 0; k < count; ++k) units[k] = static_cast<char16_t>(data.U16(at + 2 * k));
    return Utf16ToUtf8(units);
}

} // namespace

namespace {

bool StringTableLines(const TByteView& data, const std::string& name, TLines& lines, bool narrow)
{
    lines.clear();
    // Block N holds ids (N - 1) * 16 to (N - 1) * 16 + 15: the name "3" gives 32..47. A name that
    // is not a number counts as block 1.
    const int64_t base = (static_cast<int64_t>(NameNumber(name, 1)) - 1) * 16;
    lines.emplace_back("STRINGTABLE");
    lines.emplace_back("BEGIN");
    try {
        TByteCursor c{data};
        for (int i = 0; i < 16; ++i) {
            // Exactly 16 length-prefixed slots: byte lengths when narrow, words otherwise. A zero
            // length is an unused id and gets no line.
            const uint16_t len = narrow ? c.U8() : c.U16();
            if (len == 0) continue;
            std::string text;
            if (narrow) {
                const auto bytes = c.Bytes(len);
                text = TrimControls(AnsiToUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), len)));
            } else {
                // The range is checked before the units are read, and the cursor then moves on by
                // two bytes per unit.
                data.Check(c.Pos, 2ull * len);
                text = TrimControls(UnitsText(data, c.Pos, len));
                c.Skip(2ull * len);
            }
            lines.push_back(Format("  %lld, \"%s\"", static_cast<long long>(base + i), text.c_str()));
        }
    } catch (const EReadError&) {
        // Cut data returns false with the lines so far and no END.
        return false;
    }
    lines.emplace_back("END");
    return true;
}

bool AcceleratorLines(const TByteView& data, const std::string& name, TLines& lines, bool narrow)
{
    lines.clear();
    lines.push_back(name + " ACCELERATORS");
    lines.emplace_back("BEGIN");
    // 16-bit entries: flags byte, key word, id word; 32-bit ones: flags, key,
    // id and a padding word.
    const uint64_t size = narrow ? 5 : 8;
    bool ended = false;
    // Only whole entries are read. A trailing part shorter than an entry is ignored.
    for (uint64_t at = 0; data.Has(at, size); at += size) {
        const uint16_t flags = narrow ? data.U8(at) : data.U16(at);
        const uint16_t ansi = data.U16(at + (narrow ? 1 : 2)), id = data.U16(at + (narrow ? 3 : 4));
        std::string text;
        // Flag 0x01 is a virtual key, named from the key's low byte and followed by its modifiers.
        // Otherwise the key is a character, left empty below 32. Flags 0x0D, key 0x41 and id 100
        // give VK_A, 100, VIRTKEY, SHIFT, CONTROL.
        if (flags & 0x01) {
            text = Format("  %s, %d, VIRTKEY, ", VirtualKeyName(ansi & 0xFF).c_str(), id);
            if (flags & 0x04) text += "SHIFT, ";
            if (flags & 0x08) text += "CONTROL, ";
            if (flags & 0x10) text += "ALT, ";
        } else {
            std::string ch;
            if (ansi >= 32) AppendUtf8(ch, ansi);
            text = Format("  \"%s\", %d, ", ch.c_str(), id);
        }
        if (flags & 0x02) text += "NOINVERT, ";
        // Cuts the trailing ", ". The line is stored without its two leading blanks.
        text.resize(text.size() - 2);
        lines.push_back(TrimLeftBlanks(text));
        // Flag 0x80 marks the table's last entry, and only reaching it makes the function return
        // true.
        if (flags & 0x80) {
            ended = true;
            break;
        }
    }
    lines.emplace_back("END");
    return ended;
}


bool RenderClassicMenu(const TByteView& data, const std::string& name, TLines& lines, bool narrow)
{
    lines.push_back(name + " MENU");
    // Open levels: each popup level remembers its indent and whether the popup
    // itself was the last item of the level that holds it.
    struct TLevel {
        std::string Indent;
        bool PopupWasLast;
    };
    std::vector<TLevel> open;
    std::string indent;
    TByteCursor c{data};
    // A 16-bit menu ends with the last item of its top level: its data is
    // padded to the file's alignment after that.
    bool ended = false;
    // Closes the innermost level and, while the closed popup was itself the
    // last item of its level, the level that holds it.
    auto closeLevel = [&] {
        // Example: an item flagged last inside popup B, which is last inside popup A, which is
        // last at the top, writes B's END, then A's, then sets ended.
        while (!open.empty()) {
            TLevel level = open.back();
            open.pop_back();
            lines.push_back(level.Indent + "END");
            indent = level.Indent;
            if (!level.PopupWasLast) return;
        }
        ended = true;
        // The top level has no END; later items stay at the top level.
    };
    // A 32-bit menu reads on after its end (those items stay at the top
    // level); the text is complete once the end was reached with every
    // string whole.
    bool whole = true;
    // Items follow a four-byte header. Each is a flags word, an id word unless it is a popup
    // (0x10), and its text. Flag 0x80 marks the last item of a level.
    c.Pos = 4;
    try {
        while (data.Has(c.Pos, 2) && !(narrow && ended)) {
            const uint16_t flags = c.U16();
            uint16_t id = 0;
            if (!(flags & 0x10)) id = c.U16();
            bool terminated = false;
            const std::string text = narrow ? ReadAnsiResString(c, terminated) : ReadResString(c, terminated);
            // Strings read after the menu's end do not count against whole.
            if (!ended) whole = whole && terminated;
            if (flags & 0x10) {
                // A popup with empty text gets no line and opens no level.
                if (text.empty()) continue;
                // Past kMaxMenuNesting levels the function returns at once, without END lines for
                // the open levels.
                if (open.size() >= kMaxMenuNesting) return ended && whole;
                lines.push_back(Format("%sPOPUP \"%s\"", indent.c_str(), text.c_str()));
                lines.push_back(indent + "BEGIN");
                open.push_back({indent, (flags & 0x80) != 0});
                indent += "  ";
                continue;
            }
            // An item with id 0 and no text is written as a separator.
            if (id != 0 || !text.empty())
                lines.push_back(Format("%sMENUITEM \"%s\", %d%s", indent.c_str(), text.c_str(), id, MenuFlagsText(flags).c_str()));
            else
                lines.push_back(indent + "MENUITEM SEPARATOR");
            if (flags & 0x80) closeLevel();
        }
    } catch (const EReadError&) {
        // A read past the data after the menu's end cuts nothing of it.
    }
    return ended && whole;
}

// A multi-bit mask counts only when all its bits are set. Named bits are cleared, so the rest
// prints as hex: state 0x9 misses MFS_GRAYED (0x3), takes MFS_CHECKED and gives "MFS_CHECKED |
// 0x1".
std::string JoinFlags(uint32_t value, std::initializer_list<std::pair<uint32_t, const char*>> names, const char* none)
{
    if (value == 0) return none;
    std::string text;
    for (const auto& [bits, name] : names) {
        if ((value & bits) == bits) {
            if (!text.empty()) text += " | ";
            text += name;
            value &= ~bits;
        }
    }
    if (value != 0) {
        if (!text.empty()) text += " | ";
        text += Format("0x%X", value);
    }
    return text;
}

std::string MenuTypeText(uint32_t type)
{
    return JoinFlags(type,
                     {{0x800, "MFT_SEPARATOR"},
                      {0x4, "MFT_BITMAP"},
                      {0x20, "MFT_MENUBARBREAK"},
                      {0x40, "MFT_MENUBREAK"},
                      {0x100, "MFT_OWNERDRAW"},
                      {0x200, "MFT_RADIOCHECK"},
                      {0x2000, "MFT_RIGHTORDER"},
                      {0x4000, "MFT_RIGHTJUSTIFY"}},
                     "MFT_STRING");
}

std::string MenuStateText(uint32_t state)
{
    return JoinFlags(state, {{0x3, "MFS_GRAYED"}, {0x8, "MFS_CHECKED"}, {0x80, "MFS_HILITE"}, {0x1000, "MFS_DEFAULT"}},
                     "MFS_ENABLED");
}

// The extended layout: a header of version 1 whose offset field leads to the
// items; each item is type, state and id (u32 each), flags (u16: 0x01 popup,
// 0x80 last), the text, padding to four bytes, and for a popup its help id
// followed by its own items.
bool RenderExtendedMenu(const TByteView& data, const std::string& name, TLines& lines)
{
    lines.push_back(name + " MENUEX");
    lines.emplace_back("BEGIN");
    // One indent per open level, the top level's first. popupWasLast holds one entry per open
    // popup, one fewer than the indents.
    std::vector<std::string> indents{"  "};
    std::vector<bool> popupWasLast;
    bool whole = true; // every item's text ended with its zero
    TByteCursor c{data};
    try {
        c.Pos = 2;
        // The word at offset 2 is the offset of the items from byte 4, so with 0 they start at 4.
        c.Pos = 4 + c.U16();
        // 14 bytes is an item's fixed part. The loop also ends once the top level's last item has
        // emptied indents.
        while (!indents.empty() && data.Has(c.Pos, 14)) {
            const uint64_t start = c.Pos;
            const uint32_t type = c.U32(), state = c.U32(), id = c.U32();
            const uint16_t flags = c.U16();
            bool terminated = false;
            const std::string text = ReadResString(c, terminated);
            whole = whole && terminated;
            // Pads the item to four bytes from its start. The fixed 14 plus "New" and its zero (8)
            // make 22, so 2 bytes are skipped.
            c.Skip((4 - (c.Pos - start) % 4) % 4);
            // A reference into indents, taken afresh for each item. The push_back below may move
            // the strings, so it is not used after that.
            const std::string& indent = indents.back();
            if (flags & 0x01) {
                if (indents.size() > kMaxMenuNesting) return false;
                // A popup's help id follows the padding. Zero prints no help field.
                const uint32_t help = c.U32();
                std::string line = Format("%sPOPUP \"%s\", %d, %s, %s", indent.c_str(), text.c_str(), static_cast<int32_t>(id),
                                          MenuTypeText(type).c_str(), MenuStateText(state).c_str());
                if (help != 0) line += Format(", %d", static_cast<int32_t>(help));
                lines.push_back(line);
                lines.push_back(indent + "BEGIN");
                popupWasLast.push_back((flags & 0x80) != 0);
                indents.push_back(indent + "  ");
                continue;
            }
            lines.push_back(Format("%sMENUITEM \"%s\", %d, %s, %s", indent.c_str(), text.c_str(), static_cast<int32_t>(id),
                                   MenuTypeText(type).c_str(), MenuStateText(state).c_str()));
            bool last = (flags & 0x80) != 0;
            // Closes levels while each closed popup was itself last in its holder. Popping the top
            // level ends the menu, whose END is added after the loop.
            while (last) {
                indents.pop_back();
                if (indents.empty()) break;
                lines.push_back(indents.back() + "END");
                last = popupWasLast.back();
                popupWasLast.pop_back();
            }
        }
    } catch (const EReadError&) {
        return false;
    }
    // Data ending before the top level's last item gives false with the lines so far and no final
    // END.
    if (!indents.empty()) return false;
    lines.emplace_back("END");
    return whole;
}

} // namespace

static bool MenuLines(const TByteView& data, const std::string& name, TLines& lines, bool narrow)
{
    lines.clear();
    // Wide data starting with the word 1 is taken as the extended layout. Narrow data is always
    // classic.
    if (!narrow && data.Has(0, 2) && data.U16(0) == 1) return RenderExtendedMenu(data, name, lines);
    return RenderClassicMenu(data, name, lines, narrow);
}

bool RenderMessageTable(const TByteView& data, TLines& lines)
{
    lines.clear();
    try {
        const int32_t blocks = static_cast<int32_t>(data.U32(0));
        // A count above 2^31 blocks cannot lie in any resource.
        if (blocks <= 0) return blocks == 0;
        // Blocks of a sound table never share entries, so the entries shown
        // add up to at most the table's own bytes; blocks that point at the
        // same entries again would otherwise multiply the work.
        uint64_t shown = 0;
        // Each block is 12 bytes from offset 4: lowest id, highest id and the offset of its first
        // entry. A block's entries follow one another.
        for (uint64_t b = 0; b < static_cast<uint32_t>(blocks); ++b) {
            const uint64_t at = 4 + 12 * b;
            const uint32_t low = data.U32(at), high = data.U32(at + 4);
            uint64_t entry = data.U32(at + 8);
            // A block whose high id is below its low one is skipped.
            if (high < low) continue;
            // id is 64 bits, so a high id of 0xFFFFFFFF ends the loop instead of wrapping. The
            // shown limit ends it much sooner.
            for (uint64_t id = low; id <= high; ++id) {
                const uint16_t length = data.U16(entry);
                const uint16_t flags = data.U16(entry + 2);
                // An entry shorter than its own header would never move on.
                if (length < 4) return false;
                data.Check(entry, length);
                shown += length;
                if (shown > data.Size()) return false;
                std::string text;
                // Flags 1 means UTF-16 text; anything else is read as bytes for AnsiToUtf8. The
                // text runs from after the four-byte header to the entry's length.
                if (flags == 1)
                    text = UnitsText(data, entry + 4, (length - 4) / 2);
                else
                    text = AnsiToUtf8(std::string_view(reinterpret_cast<const char*>(data.Data() + entry + 4), length - 4));
                // Cuts at the first zero. With none, find gives npos and the size stays.
                text.resize(std::min(text.size(), text.find('\0')));
                lines.push_back(TrimControls(text));
                entry += length;
            }
        }
    } catch (const EReadError&) {
        return false;
    }
    return true;
}

void RenderText(const TByteView& data, TLines& lines)
{
    lines.clear();
    const uint8_t* p = data.Data();
    const uint64_t n = data.Size();
    std::string text;
    // A UTF-8 byte order mark is dropped and the rest taken as UTF-8. FF FE or FE FF select
    // little- or big-endian UTF-16. Anything else goes through AnsiToUtf8.
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        text.assign(reinterpret_cast<const char*>(p + 3), n - 3);
    } else if (n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
        const bool big = p[0] == 0xFE;
        std::u16string units;
        units.reserve((n - 2) / 2);
        // Reads pairs after the two-byte mark. An odd last byte is dropped.
        for (uint64_t i = 2; i + 1 < n; i += 2)
            units.push_back(static_cast<char16_t>(big ? (p[i] << 8) | p[i + 1] : p[i] | (p[i + 1] << 8)));
        text = Utf16ToUtf8(units);
    } else {
        text = AnsiToUtf8(std::string_view(reinterpret_cast<const char*>(p), n));
    }
    lines = SplitLines(text);
}

// The wide and 16-bit entry points differ only in the narrow flag they pass.
bool RenderStringTable(const TByteView& data, const std::string& name, TLines& lines)
{
    return StringTableLines(data, name, lines, false);
}
bool RenderStringTable16(const TByteView& data, const std::string& name, TLines& lines)
{
    return StringTableLines(data, name, lines, true);
}
bool RenderAccelerators(const TByteView& data, const std::string& name, TLines& lines)
{
    return AcceleratorLines(data, name, lines, false);
}
bool RenderAccelerators16(const TByteView& data, const std::string& name, TLines& lines)
{
    return AcceleratorLines(data, name, lines, true);
}
bool RenderMenu(const TByteView& data, const std::string& name, TLines& lines) { return MenuLines(data, name, lines, false); }
bool RenderMenu16(const TByteView& data, const std::string& name, TLines& lines) { return MenuLines(data, name, lines, true); }

} // namespace modulart
