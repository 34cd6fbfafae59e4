// Dialog templates (type 5) in both layouts, classic DIALOG and extended
// DIALOGEX: the parsed template, its resource-script text, and the style names.
#pragma once

#include "core/ByteView.h"
#include "resources/ResourceScript.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace modulart {

// A name-or-ordinal field of a template (menu, window class, control class or title).
struct TDialogNameOrId {
    bool IsOrdinal = false;
    uint16_t Ordinal = 0;
    std::string Name; // empty when the field holds just a zero unit
};

struct TDialogControl {
    uint32_t HelpID = 0; // extended layout only
    uint32_t Style = 0;
    uint32_t ExStyle = 0;
    int16_t X = 0, Y = 0, CX = 0, CY = 0;
    uint32_t Id = 0; // 16 bits in the classic layout
    TDialogNameOrId Class;
    TDialogNameOrId Title;
    std::string ClassName; // a predefined atom's name, or the class name
    std::string TitleText; // the ordinal in decimal, or the text
    uint16_t CreationDataSize = 0;
    bool TitleRead = false; // class and title read: the control has its line
    bool Complete = false;  // its creation data and padding were read too
};

struct TDialogTemplate {
    bool Extended = false;
    bool HeaderRead = false; // the fixed part lay inside the data
    uint16_t Version = 0, Signature = 0;
    uint32_t HelpID = 0;
    uint32_t Style = 0;
    uint32_t ExStyle = 0;
    uint16_t ItemCount = 0;
    int16_t X = 0, Y = 0, CX = 0, CY = 0;
    std::optional<TDialogNameOrId> Menu, WindowClass; // set once read
    std::optional<std::string> Caption;               // set once read
    bool HasFont = false;                             // DS_SETFONT
    bool FontRead = false;
    uint16_t PointSize = 0, Weight = 0;
    uint8_t Italic = 0, Charset = 0;
    std::string Typeface;
    std::vector<TDialogControl> Controls;
    bool EndedNormally = false; // every control read, or the data ended between controls
    // The whole template lay inside the data: every control the count
    // promises, with its creation data (the padding after the last one may
    // be missing).
    bool ReadToEnd = false;
};

// Parses as far as the data allows; never reads past its end.
TDialogTemplate ParseDialogTemplate(const TByteView& data);
// The same of the 16-bit layout: a byte of control count, 8-bit strings, a
// class byte 0x80..0x85 for the predefined classes, no extended styles, no
// alignment.
TDialogTemplate ParseDialogTemplate16(const TByteView& data);
// Either layout: the 16-bit one when narrow.
inline TDialogTemplate ParseDialogTemplate(const TByteView& data, bool narrow)
{
    return narrow ? ParseDialogTemplate16(data) : ParseDialogTemplate(data);
}
// The template's resource-script lines, as far as it could be read; true
// when the template was read to its end (ReadToEnd).
bool RenderDialog(const TDialogTemplate& dialog, const std::string& name, TLines& lines);
bool RenderDialog(const TByteView& data, const std::string& name, TLines& lines);
bool RenderDialog16(const TByteView& data, const std::string& name, TLines& lines);

std::string DialogStyleText(uint32_t style, uint32_t exStyle);
std::string DialogClassName(uint16_t atom);
// False when the template's style has DS_CONTROL (0x400).
bool CanDisplayDialog(const TByteView& data);

} // namespace modulart
