// The reader's parts that run the package-information stages and render
// forms, over the RCDATA resources of its image.
#include "reader/PEReader.h"

#include "core/Text.h"
#include "runtime/Forms.h"
#include "runtime/NativeStages.h"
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

void TPEReader::GetFormSource(uint32_t Index, std::vector<std::string>& ADest) const
{
    // Through the resource index: the window and the report render every
    // form, and a hostile file lists tens of thousands of them.
    if (const std::optional<TByteView> data = FindRCData(ImageResources(), FDFM.at(Index))) RenderForm(*data, ADest);
}

void TPEReader::ReadPackageInfo(std::vector<std::string>& dest, TPackageNameKind kind)
{
    const std::optional<TByteView> data = FindRCData(ImageResources(), "PACKAGEINFO");
    if (!data)
        throw EPEException(Format("Cannot access package information for package '%s'",
                                  std::filesystem::path(FFilename).filename().string().c_str()));
    // A fault leaves the list empty, not half filled.
    dest.clear();
    TPackageNames names = ReadPackageNames(*data, kind);
    dest = std::move(names.Names);
    FFlags = names.Flags;
}

std::string TPEReader::ReadPackageDescription() const
{
    const std::optional<TByteView> data = FindRCData(ImageResources(), "DESCRIPTION");
    return data ? PackageDescriptionText(*data) : std::string();
}

void TPEReader::ReadPackageStage()
{
    // Read for PE32 and PE32+ alike. A file without PACKAGEINFO just has
    // empty lists; that is no fault worth a diagnostic.
    if (FindRCData(ImageResources(), "PACKAGEINFO")) {
        RunStage("ReadPackageInfo", [&] { ReadPackageInfo(FRP, pnkRequiredPackage); });
        RunStage("ReadPackageInfo", [&] { ReadPackageInfo(FCU, pnkContainedUnit); });
    }
    RunStage("ReadPackageDescription", [&] { FDesc = ReadPackageDescription(); });
}

} // namespace modulart
