// The reader's form and package-information stages over the RCDATA resources.
#include "reader/PEReader.h"
#include "reader/Text.h"
#include "runtime/Forms.h"
#include "runtime/PackageInfo.h"
#include "runtime/ResourceSource.h"

#include <filesystem>

namespace modulart {

void TPEReader::ClearNativeResults()
{
    FRP.clear();
    FCU.clear();
    FFlags = 0;
    FDesc.clear();
    FDFM.clear();
    FCL.clear();
}

void TPEReader::ReadForms()
{
    for (const TRCDataItem& item : RCDataItems(*this))
        if (IsFormStream(item.Data)) FDFM.push_back(item.Name);
}

void TPEReader::GetFormSource(uint32_t Index, std::vector<std::string>& ADest) const
{
    // Through the resource index: the window and the report render every
    // form, and a hostile file lists tens of thousands of them.
    if (const std::optional<TByteView> data = FindRCData(*this, FDFM.at(Index))) RenderForm(*data, ADest);
}

void TPEReader::ReadPackageInfo(std::vector<std::string>& dest, TPackageNameKind kind)
{
    const std::optional<TByteView> data = FindRCData(*this, "PACKAGEINFO");
    if (!data)
        throw EPEException(Format("Cannot access package information for package '%s'",
                                  std::filesystem::path(FFilename).filename().string().c_str()));
    // A fault leaves the list empty, not half filled.
    dest.clear();
    std::vector<std::string> names;
    const int32_t flags = ParsePackageInfo(*data, [&](const std::string& name, TPackageNameKind k, uint8_t) {
        if (k == kind) names.push_back(name);
    });
    dest = std::move(names);
    FFlags = flags;
}

std::string TPEReader::ReadPackageDescription() const
{
    const std::optional<TByteView> data = FindRCData(*this, "DESCRIPTION");
    return data ? PackageDescriptionText(*data) : std::string();
}

void TPEReader::ReadPackageStage()
{
    // Read for PE32 and PE32+ alike. A file without PACKAGEINFO just has
    // empty lists; that is no fault worth a diagnostic.
    if (FindRCData(*this, "PACKAGEINFO")) {
        RunStage("ReadPackageInfo", [&] { ReadPackageInfo(FRP, pnkRequiredPackage); });
        RunStage("ReadPackageInfo", [&] { ReadPackageInfo(FCU, pnkContainedUnit); });
    }
    RunStage("ReadPackageDescription", [&] { FDesc = ReadPackageDescription(); });
}

} // namespace modulart
