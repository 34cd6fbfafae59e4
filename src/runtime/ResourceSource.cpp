#include "runtime/ResourceSource.h"

#include "reader/PEReader.h"

namespace modulart {

std::vector<TRCDataItem> RCDataItems(const TByteView& image, const TResourceData& items)
{
    std::vector<TRCDataItem> out;
    for (const TResourceItem& r : items)
        if (r.Typ == 10) out.push_back({r.Name, ResourceBytes(image, r)});
    return out;
}

std::vector<TRCDataItem> RCDataItems(const TPEReader& reader) { return RCDataItems(reader.Image(), reader.ResourceItems()); }

std::optional<TByteView> FindRCData(const TPEReader& reader, std::string_view name)
{
    const int64_t index = reader.FindResource(10, name);
    if (index < 0) return std::nullopt;
    return reader.ResourceBytes(reader.ResourceItems()[static_cast<size_t>(index)]);
}

} // namespace modulart
