// Geometry of a live dialog built from a parsed template: dialog units to
// pixels as the platform's dialog manager converts them, the font the
// template asks for, and what each control is (its predefined class and
// style, or one of the common controls met in real files).
#pragma once

#include "resources/DialogTemplate.h"

#include <string>

namespace modulart {

// The dialog's base units: the average width of the 52 letters A-Z and a-z
// in the dialog's font (rounded as the platform does) and the font's height.
struct TDialogBaseUnits {
    int X = 8;
    int Y = 16;
};
// `lettersWidth` is the width in pixels of "A".."Z" followed by "a".."z".
TDialogBaseUnits DialogBaseUnits(int lettersWidth, int fontHeight);

// MulDiv: value * numerator / denominator, rounded half away from zero.
int MulDivRound(int value, int numerator, int denominator);

struct TPixelRect {
    int X = 0, Y = 0, Width = 0, Height = 0;
};
// A template rectangle in dialog units as pixels: x and width by X / 4, y and
// height by Y / 8, each on its own.
TPixelRect DialogUnitsToPixels(int x, int y, int cx, int cy, const TDialogBaseUnits& units);

// The font a dialog asks for: the template's typeface and size with
// DS_SETFONT, otherwise the system font.
struct TDialogFont {
    bool System = true;
    std::string Face; // "MS Shell Dlg" and the like; empty for the system font
    int PointSize = 0;
    int Weight = 400;
    bool Italic = false;
};
TDialogFont DialogFontOf(const TDialogTemplate& dialog);

enum class TControlKind {
    PushButton,
    DefPushButton,
    CheckBox,
    ThreeState,
    RadioButton,
    GroupBox,
    Edit,
    MultiLineEdit,
    StaticText,
    StaticIcon,
    StaticImage, // bitmap, enhanced metafile or owner-drawn static
    StaticFrame,
    StaticRect,
    StaticEtched,
    ListBox,
    ComboBox,
    ScrollBarH,
    ScrollBarV,
    ListView,
    TreeView,
    TabControl,
    ProgressBar,
    TrackBar,
    UpDown,
    DatePicker,
    RichEdit,
    Link,
    Custom // a class we do not know: a labelled frame
};

// The control kind by its class (name or atom, case ignored) and style.
TControlKind ControlKindOf(const TDialogControl& control);
// "PushButton", "CheckBox", ... as --render-dialog prints them.
const char* ControlKindName(TControlKind kind);
// Text alignment of a static text: 0 left, 1 centre, 2 right.
int StaticAlignment(uint32_t style);

// Window styles the live dialog honours.
constexpr uint32_t kWsVisible = 0x10000000;
constexpr uint32_t kWsDisabled = 0x08000000;
constexpr uint32_t kWsBorder = 0x00800000;
constexpr uint32_t kWsCaption = 0x00C00000;
constexpr uint32_t kWsVScroll = 0x00200000;
constexpr uint32_t kWsHScroll = 0x00100000;

} // namespace modulart
