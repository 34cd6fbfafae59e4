/*
 * Picks the RCDATA (type 10) items out of a resource list: either all of them with their bytes, or
 * the first one the list's name index finds.
 */
#include "runtime/ResourceSource.h"

namespace modulart {

std::vector<TRCDataItem> RCDataItems(const TByteView& image, const TResourceData& items)
{
    std::vector<TRCDataItem> out;
    for (const TResourceItem& r : items)
        if (r.Typ == 10) out.push_back({r.Name, ResourceBytes(image, r)});
    return out;
}

std::optional<TByteView> FindRCData(const TImageResources& resources, std::string_view name)
{
    const int64_t index = resources.Index.Find(10, name);
    // A negative index means no RCDATA item has that name.
    if (index < 0) return std::nullopt;
    return resources.Bytes(resources.Items[static_cast<size_t>(index)]);
}

} // namespace modulart
