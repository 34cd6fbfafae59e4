#include "runtime/ResourceSource.h"

#include "reader/PEReader.h"
#include "reader/Text.h"

namespace modulart {

std::vector<TRCDataItem> RCDataItems(const TPEReader& reader)
{
    // To be filled from the resource list (the items with Typ 10 and a view of
    // their data) once the resource stage is part of the reader.
    return {};
}

std::optional<TByteView> FindRCData(const TPEReader& reader, std::string_view name)
{
    for (const TRCDataItem& item : RCDataItems(reader))
        if (SameText(item.Name, name)) return item.Data;
    return std::nullopt;
}

} // namespace modulart
