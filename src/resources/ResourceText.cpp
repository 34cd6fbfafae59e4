#include "reader/PEReader.h"
#include "resources/DialogTemplate.h"
#include "resources/ResourceScript.h"

namespace modulart {

bool NarrowResources(const TPEReader& reader) { return reader.Signature() == 0x454E || reader.Signature() == 0x454C; }

void RenderResourceText(const TPEReader& reader, const TResourceItem& item, TLines& lines)
{
    const TByteView data = reader.ResourceBytes(item);
    const bool narrow = NarrowResources(reader);
    switch (item.Typ) {
    case 4: (narrow ? RenderMenu16 : RenderMenu)(data, item.Name, lines); break;
    case 5: narrow ? RenderDialog16(data, item.Name, lines) : RenderDialog(data, item.Name, lines); break;
    case 6: (narrow ? RenderStringTable16 : RenderStringTable)(data, item.Name, lines); break;
    case 9: (narrow ? RenderAccelerators16 : RenderAccelerators)(data, item.Name, lines); break;
    case 11: RenderMessageTable(data, lines); break;
    default: RenderText(data, lines); break;
    }
}

} // namespace modulart
