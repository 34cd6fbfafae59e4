/*
 * Converts parsed dialog templates into layout facts. It computes base units from font metrics,
 * pixel rectangles from dialog units, the font to draw with, and a control kind from the control's
 * class and style bits. DialogBaseUnits must be computed first and passed to DialogUnitsToPixels,
 * which scales through MulDivRound. ControlKindOf maps a control to a kind, ControlKindName maps
 * the kind to a fixed name, and StaticAlignment reads a static control's alignment from its style.
 */
#include "resources/DialogLayout.h"

#include "core/Text.h"

#include <cstdlib>

namespace modulart {

TDialogBaseUnits DialogBaseUnits(int lettersWidth, int fontHeight)
{
    TDialogBaseUnits u;
    // The average width of the 52 letters, rounded: (width / 26 + 1) / 2.
    if (lettersWidth > 0) u.X = (lettersWidth / 26 + 1) / 2;
    if (fontHeight > 0) u.Y = fontHeight;
    // A letters width under 26 gives (0 + 1) / 2 = 0, so this floor keeps X at 1 at least, as it
    // does for a non-positive width.
    if (u.X <= 0) u.X = 1;
    return u;
}

int MulDivRound(int value, int numerator, int denominator)
{
    // A zero denominator returns -1 instead of dividing.
    if (denominator == 0) return -1;
    // The product is taken in long long, so int times int cannot overflow before the division.
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = std::llabs(static_cast<long long>(denominator)) / 2;
    const bool negative = (product < 0) != (denominator < 0);
    // Rounds half away from zero: it divides the absolute values with half the divisor added, then
    // restores the sign. Example: 7 * 6 / 4 gives (42 + 2) / 4 = 11, and -7 * 6 / 4 gives -11.
    const long long q = (std::llabs(product) + half) / std::llabs(static_cast<long long>(denominator));
    return static_cast<int>(negative ? -q : q);
}

TPixelRect DialogUnitsToPixels(int x, int y, int cx, int cy, const TDialogBaseUnits& units)
{
    // Horizontal values scale by X/4 and vertical values by Y/8. Example: x = 10 with X = 7 gives
    // (70 + 2) / 4 = 18 pixels.
    return {MulDivRound(x, units.X, 4), MulDivRound(y, units.Y, 8), MulDivRound(cx, units.X, 4),
            MulDivRound(cy, units.Y, 8)};
}

TDialogFont DialogFontOf(const TDialogTemplate& dialog)
{
    TDialogFont font;
    // A template without a font, or whose font was not read, keeps the default TDialogFont.
    if (!dialog.HasFont || !dialog.FontRead) return font;
    // Point size 0x7FFF asks for the message-box font: the system font here.
    if (dialog.PointSize == 0x7FFF || dialog.PointSize == 0) return font;
    font.System = false;
    font.Face = dialog.Typeface;
    font.PointSize = dialog.PointSize;
    // Weight and italic come only from extended templates; a weight of 0 there falls back to 400.
    font.Weight = dialog.Extended && dialog.Weight != 0 ? dialog.Weight : 400;
    font.Italic = dialog.Extended && dialog.Italic != 0;
    return font;
}

TControlKind ControlKindOf(const TDialogControl& control)
{
    const uint32_t style = control.Style;
    std::string cls = control.ClassName;
    // An ordinal class replaces the name through DialogClassName, so both forms take the same
    // tests below.
    if (control.Class.IsOrdinal) cls = DialogClassName(control.Class.Ordinal);
    if (SameText(cls, "BUTTON")) {
        // Only the low four style bits decide. Example: style 0x50010003 has low nibble 3, which
        // gives CheckBox; values with no case, 0 among them, give PushButton.
        switch (style & 0xF) {
        case 1: return TControlKind::DefPushButton;
        case 2: case 3: return TControlKind::CheckBox;
        case 4: case 9: return TControlKind::RadioButton;
        case 5: case 6: return TControlKind::ThreeState;
        case 7: return TControlKind::GroupBox;
        case 0xF: return TControlKind::DefPushButton; // default command link
        default: return TControlKind::PushButton;
        }
    }
    // Style bit 0x4 alone selects the multi-line kind.
    if (SameText(cls, "EDIT")) return (style & 0x4) ? TControlKind::MultiLineEdit : TControlKind::Edit;
    if (SameText(cls, "STATIC")) {
        // Static kinds use the low five bits. Example: 0x0E gives StaticImage, and 0x00 or 0x01
        // give StaticText.
        switch (style & 0x1F) {
        case 3: return TControlKind::StaticIcon;
        case 4: case 5: case 6: return TControlKind::StaticRect;
        case 7: case 8: case 9: return TControlKind::StaticFrame;
        case 0xD: case 0xE: case 0xF: return TControlKind::StaticImage;
        case 0x10: case 0x11: case 0x12: return TControlKind::StaticEtched;
        default: return TControlKind::StaticText;
        }
    }
    if (SameText(cls, "LISTBOX")) return TControlKind::ListBox;
    if (SameText(cls, "COMBOBOX") || SameText(cls, "ComboBoxEx32")) return TControlKind::ComboBox;
    // Style bit 0x1 selects the vertical scroll bar.
    if (SameText(cls, "SCROLLBAR")) return (style & 0x1) ? TControlKind::ScrollBarV : TControlKind::ScrollBarH;
    if (SameText(cls, "SysListView32")) return TControlKind::ListView;
    if (SameText(cls, "SysTreeView32")) return TControlKind::TreeView;
    if (SameText(cls, "SysTabControl32")) return TControlKind::TabControl;
    if (SameText(cls, "msctls_progress32")) return TControlKind::ProgressBar;
    if (SameText(cls, "msctls_trackbar32")) return TControlKind::TrackBar;
    if (SameText(cls, "msctls_updown32")) return TControlKind::UpDown;
    if (SameText(cls, "SysDateTimePick32")) return TControlKind::DatePicker;
    if (SameText(cls, "RICHEDIT") || SameText(cls, "RichEdit20A") || SameText(cls, "RichEdit20W") ||
        SameText(cls, "RichEdit50W") || SameText(cls, "RICHEDIT50W"))
        return TControlKind::RichEdit;
    if (SameText(cls, "SysLink")) return TControlKind::Link;
    // Any class not matched above, unknown or custom registered ones included, is Custom.
    return TControlKind::Custom;
}

const char* ControlKindName(TControlKind kind)
{
    switch (kind) {
    case TControlKind::PushButton: return "PushButton";
    case TControlKind::DefPushButton: return "DefPushButton";
    case TControlKind::CheckBox: return "CheckBox";
    case TControlKind::ThreeState: return "ThreeState";
    case TControlKind::RadioButton: return "RadioButton";
    case TControlKind::GroupBox: return "GroupBox";
    case TControlKind::Edit: return "Edit";
    case TControlKind::MultiLineEdit: return "MultiLineEdit";
    case TControlKind::StaticText: return "StaticText";
    case TControlKind::StaticIcon: return "StaticIcon";
    case TControlKind::StaticImage: return "StaticImage";
    case TControlKind::StaticFrame: return "StaticFrame";
    case TControlKind::StaticRect: return "StaticRect";
    case TControlKind::StaticEtched: return "StaticEtched";
    case TControlKind::ListBox: return "ListBox";
    case TControlKind::ComboBox: return "ComboBox";
    case TControlKind::ScrollBarH: return "ScrollBarH";
    case TControlKind::ScrollBarV: return "ScrollBarV";
    case TControlKind::ListView: return "ListView";
    case TControlKind::TreeView: return "TreeView";
    case TControlKind::TabControl: return "TabControl";
    case TControlKind::ProgressBar: return "ProgressBar";
    case TControlKind::TrackBar: return "TrackBar";
    case TControlKind::UpDown: return "UpDown";
    case TControlKind::DatePicker: return "DatePicker";
    case TControlKind::RichEdit: return "RichEdit";
    case TControlKind::Link: return "Link";
    case TControlKind::Custom: return "Custom";
    }
    // Reached only for a value outside the enumerators, which also gets "Custom".
    return "Custom";
}

int StaticAlignment(uint32_t style)
{
    // Only the low five bits count: 1 and 2 are returned as they are and every other value gives
    // 0, so an image style 0x0E reads as 0.
    switch (style & 0x1F) {
    case 1: return 1;
    case 2: return 2;
    default: return 0;
    }
}

} // namespace modulart
