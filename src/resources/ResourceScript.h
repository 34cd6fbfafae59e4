// Resource-script text of standard resources: string tables, accelerators,
// menus, message tables and plain text. Each renderer reads only the
// resource's bytes (and its name), empties the caller's list and appends one
// entry per output line; reading stops at the end of the data, keeping the
// lines produced so far. The renderers return whether they read the
// structure to its natural end: false when the data ended before it (a read
// would have run past the data, or a string lacks its terminating zero) or a
// bound (menu nesting, the message table's entry total) cut the text short.
// Bytes after a complete structure, such as alignment padding, are ignored.
#pragma once

#include "core/ByteView.h"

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
// of the data; the text before the zero, as UTF-8. `terminated` tells whether
// the zero was there.
std::string ReadResString(TByteCursor& cursor);
std::string ReadResString(TByteCursor& cursor, bool& terminated);
// Removes characters up to the blank (controls and blanks) at both ends.
std::string TrimControls(std::string_view s);

bool RenderStringTable(const TByteView& data, const std::string& name, TLines& lines);
// An accelerator table ends with the entry flagged last (0x80).
bool RenderAccelerators(const TByteView& data, const std::string& name, TLines& lines);
// Classic menus as the resource compiler's MENU; extended ones (header version
// 1) as its MENUEX form. A menu ends with the last item of its top level.
bool RenderMenu(const TByteView& data, const std::string& name, TLines& lines);
// The same of a 16-bit program's resources: 8-bit strings in the file's ANSI
// code page, string tables with a length byte before each string,
// accelerators in five-byte entries, menu items with 8-bit texts.
bool RenderStringTable16(const TByteView& data, const std::string& name, TLines& lines);
bool RenderAccelerators16(const TByteView& data, const std::string& name, TLines& lines);
bool RenderMenu16(const TByteView& data, const std::string& name, TLines& lines);
// A zero-terminated 8-bit string from the cursor (to the end of the data), as UTF-8.
std::string ReadAnsiResString(TByteCursor& cursor);
std::string ReadAnsiResString(TByteCursor& cursor, bool& terminated);
bool RenderMessageTable(const TByteView& data, TLines& lines);
// The whole resource as text: a byte-order mark selects UTF-8, UTF-16LE or
// UTF-16BE; without one the bytes are Windows-1252. It always reads the
// whole data, so it has no completeness to report.
void RenderText(const TByteView& data, TLines& lines);

} // namespace modulart

namespace modulart {

class TExeImage;
struct TResourceItem;

// The text view of a resource of the image, with the renderer its type calls
// for: menus, dialogs, string tables, accelerators and message tables as
// resource script, every other type as text. Returns whether the text is
// complete (the renderer read its structure to the end).
bool RenderResourceText(const TExeImage& image, const TResourceItem& item, TLines& lines);
// The same answer without keeping the text: true at once for the types shown
// as plain text, which always read the whole data.
bool ResourceTextComplete(const TExeImage& image, const TResourceItem& item);
// What the text view, the search results and `modulart resource --as text`
// say of a text that is not complete.
inline constexpr const char* kIncompleteTextNote = "The resource's data ends before its text is complete";
// Whether the image's resources use the 16-bit layouts (an NE file or a
// virtual device driver).
bool NarrowResources(const TExeImage& image);

} // namespace modulart
