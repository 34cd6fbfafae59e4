#include "reader/PEReader.h"
#include "resources/DialogTemplate.h"
#include "resources/ResourceScript.h"

namespace modulart {

bool NarrowResources(const TPEReader& reader) { return reader.Signature() == 0x454E || reader.Signature() == 0x454C; }

namespace {

// The types shown as resource script; every other type is plain text.
bool HasScriptText(int32_t typ) { return typ == 4 || typ == 5 || typ == 6 || typ == 9 || typ == 11; }

} // namespace

bool RenderResourceText(const TPEReader& reader, const TResourceItem& item, TLines& lines)
{
    const TByteView data = reader.ResourceBytes(item);
    const bool narrow = NarrowResources(reader);
    switch (item.Typ) {
    case 4: return (narrow ? RenderMenu16 : RenderMenu)(data, item.Name, lines);
    case 5: return narrow ? RenderDialog16(data, item.Name, lines) : RenderDialog(data, item.Name, lines);
    case 6: return (narrow ? RenderStringTable16 : RenderStringTable)(data, item.Name, lines);
    case 9: return (narrow ? RenderAccelerators16 : RenderAccelerators)(data, item.Name, lines);
    case 11: return RenderMessageTable(data, lines);
    default: RenderText(data, lines); return true;
    }
}

bool ResourceTextComplete(const TPEReader& reader, const TResourceItem& item)
{
    if (!HasScriptText(item.Typ)) return true;
    // A dialog's text is complete when its template is: the parse alone tells.
    if (item.Typ == 5) return ParseDialogTemplate(reader.ResourceBytes(item), NarrowResources(reader)).ReadToEnd;
    TLines lines;
    return RenderResourceText(reader, item, lines);
}

} // namespace modulart
