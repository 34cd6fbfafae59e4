// Resource-script text of standard resources: string tables, accelerators,
// menus, message tables and plain text. Each renderer reads only the
// resource's bytes (and its name), empties the caller's list and appends one
// entry per output line; reading stops at the end of the data, keeping the
// lines produced so far.
#pragma once

#include "reader/ByteView.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace modulart {

using TLines = std::vector<std::string>;

// "VK_" and the key's name; empty for codes without a name.
// Popups nested deeper than this end the menu's text: every level indents
// the lines below it, so a hostile nesting would grow the text with the
// square of its depth.
constexpr size_t kMaxMenuNesting = 64;

std::string VirtualKeyName(unsigned code);
// ", GRAYED, CHECKED" style text of a classic menu item's flags; empty when none.
std::string MenuFlagsText(uint16_t flags);
// UTF-16 units from the cursor up to and including a zero unit, or to the end
// of the data; the text before the zero, as UTF-8.
std::string ReadResString(TByteCursor& cursor);
// Removes characters up to the blank (controls and blanks) at both ends.
std::string TrimControls(std::string_view s);

void RenderStringTable(const TByteView& data, const std::string& name, TLines& lines);
void RenderAccelerators(const TByteView& data, const std::string& name, TLines& lines);
// Classic menus as the resource compiler's MENU; extended ones (header version
// 1) as its MENUEX form.
void RenderMenu(const TByteView& data, const std::string& name, TLines& lines);
// The same of a 16-bit program's resources: 8-bit strings in the file's ANSI
// code page, string tables with a length byte before each string,
// accelerators in five-byte entries, menu items with 8-bit texts.
void RenderStringTable16(const TByteView& data, const std::string& name, TLines& lines);
void RenderAccelerators16(const TByteView& data, const std::string& name, TLines& lines);
void RenderMenu16(const TByteView& data, const std::string& name, TLines& lines);
// A zero-terminated 8-bit string from the cursor (to the end of the data), as UTF-8.
std::string ReadAnsiResString(TByteCursor& cursor);
void RenderMessageTable(const TByteView& data, TLines& lines);
// The whole resource as text: a byte-order mark selects UTF-8, UTF-16LE or
// UTF-16BE; without one the bytes are Windows-1252.
void RenderText(const TByteView& data, TLines& lines);

} // namespace modulart

namespace modulart {

class TPEReader;
struct TResourceItem;

// The text view of a resource, with the renderer its type calls for: menus,
// dialogs, string tables, accelerators and message tables as resource script,
// every other type as text.
void RenderResourceText(const TPEReader& reader, const TResourceItem& item, TLines& lines);
// Whether the reader's resources use the 16-bit layouts (an NE file or a
// virtual device driver).
bool NarrowResources(const TPEReader& reader);

} // namespace modulart
