// The form and package-information stages over the RCDATA resources.
#include "runtime/NativeStages.h"

#include "core/Text.h"
#include "runtime/Forms.h"
#include "runtime/PackageInfo.h"
#include "runtime/ResourceSource.h"

namespace modulart {

// Starts from an empty result, so names left from an earlier call are dropped. A form name is
// listed once for each RCDATA entry IsFormStream accepts, so a name held in several languages can
// appear more than once.
void ReadForms(const TExeImage& image, const TResourceData& resources, TFormsResult& out)
{
    out = {};
    for (const TRCDataItem& item : RCDataItems(image.Bytes(), resources))
        if (IsFormStream(item.Data)) out.Names.push_back(item.Name);
}

// The callback keeps only names of the requested kind and ignores unit flags. A fault raised
// inside ParsePackageInfo leaves this function, so no partial list is returned.
TPackageNames ReadPackageNames(const TByteView& packageInfo, TPackageNameKind kind)
{
    TPackageNames out;
    out.Flags = ParsePackageInfo(packageInfo, [&](const std::string& name, TPackageNameKind k, uint8_t) {
        if (k == kind) out.Names.push_back(name);
    });
    return out;
}

} // namespace modulart
