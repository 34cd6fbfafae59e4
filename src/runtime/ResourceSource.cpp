#include "runtime/ResourceSource.h"

#include "reader/PEReader.h"

namespace modulart {

std::vector<TRCDataItem> RCDataItems(const TPEReader& reader)
{
    std::vector<TRCDataItem> out;
    for (const TResourceItem& r : reader.ResourceItems())
        if (r.Typ == 10) out.push_back({r.Name, reader.ResourceBytes(r)});
    return out;
}

std::optional<TByteView> FindRCData(const TPEReader& reader, std::string_view name)
{
    const int64_t index = reader.FindResource(10, name);
    if (index < 0) return std::nullopt;
    return reader.ResourceBytes(reader.ResourceItems()[static_cast<size_t>(index)]);
}

} // namespace modulart
