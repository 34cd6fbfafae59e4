// The RCDATA resources the form and package readers take their bytes from,
// in resource-list order.
#pragma once

#include "core/ByteView.h"
#include "resources/Resources.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace modulart {

struct TRCDataItem {
    std::string Name; // the resource's name, UTF-8
    TByteView Data;   // its bytes that lie in the file
};

// Every resource item of type RCDATA (10), in resource-list order; one entry
// per language of a name.
std::vector<TRCDataItem> RCDataItems(const TByteView& image, const TResourceData& items);

// The data of the first RCDATA item whose name matches, ignoring ASCII case
// (through the list's index).
std::optional<TByteView> FindRCData(const TImageResources& resources, std::string_view name);

} // namespace modulart
