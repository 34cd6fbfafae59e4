/*
 * Picks the renderer a resource's type and the image's layout call for, and reports whether the
 * rendered text is complete. RenderResourceText cuts the resource's bytes from the image and
 * dispatches on the type number. ResourceTextComplete gives the same answer more cheaply: it skips
 * plain-text types and parses dialogs without writing text.
 */
#include "resources/ResourceScript.h"

#include "core/ExeImage.h"
#include "resources/DialogTemplate.h"
#include "resources/Resources.h"

namespace modulart {

bool NarrowResources(const TExeImage& image) { return image.Signature() == 0x454E || image.Signature() == 0x454C; }

namespace {

// The types shown as resource script; every other type is plain text.
bool HasScriptText(int32_t typ) { return typ == 4 || typ == 5 || typ == 6 || typ == 9 || typ == 11; }

} // namespace

bool RenderResourceText(const TExeImage& image, const TResourceItem& item, TLines& lines)
{
    const TByteView data = ResourceBytes(image.Bytes(), item);
    const bool narrow = NarrowResources(image);
    switch (item.Typ) {
    // Type numbers match ResourceTypeName's table: 4 MENU, 5 DIALOG, 6 STRING, 9 ACCELERATOR, 11
    // MESSAGETABLE; message tables use one renderer for both layouts.
    case 4: return (narrow ? RenderMenu16 : RenderMenu)(data, item.Name, lines);
    case 5: return narrow ? RenderDialog16(data, item.Name, lines) : RenderDialog(data, item.Name, lines);
    case 6: return (narrow ? RenderStringTable16 : RenderStringTable)(data, item.Name, lines);
    case 9: return (narrow ? RenderAccelerators16 : RenderAccelerators)(data, item.Name, lines);
    case 11: return RenderMessageTable(data, lines);
    default: RenderText(data, lines); return true;
    }
}

bool ResourceTextComplete(const TExeImage& image, const TResourceItem& item)
{
    if (!HasScriptText(item.Typ)) return true;
    // A dialog's text is complete when its template is: the parse alone tells.
    if (item.Typ == 5) return ParseDialogTemplate(ResourceBytes(image.Bytes(), item), NarrowResources(image)).ReadToEnd;
    // Menus, string tables, accelerators and message tables are rendered into a local list that is
    // thrown away; only the returned flag is kept.
    TLines lines;
    return RenderResourceText(image, item, lines);
}

} // namespace modulart
