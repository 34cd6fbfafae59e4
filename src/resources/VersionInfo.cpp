#include "resources/VersionInfo.h"

#include "reader/PEReader.h"
#include "reader/Text.h"

namespace modulart {

void TVersionInformation::SetFileName(const std::string& fileName)
{
    if (!FFilename.empty() && SameText(FFilename, fileName)) return;
    FFilename = fileName;
    RefreshData();
}

void TVersionInformation::Clear()
{
    FValid = false;
    FFVN = {};
    FPVN = {};
    FFF = {};
    FOS = 0;
    FType = 0;
    FVI.clear();
    FRL.clear();
}

void TVersionInformation::RefreshData()
{
    Clear();
    // The version block is found through the resource directory, which a
    // later stage of the reader provides.
}

TTranslation TVersionInformation::ResourceLanguage() const
{
    if (FRL.empty()) return {};
    return TTranslation{static_cast<uint16_t>(FRL.front().Lang), static_cast<uint16_t>(FRL.front().CodePage)};
}

std::string TVersionInformation::Value(std::string_view name) const
{
    if (FVI.empty()) return {};
    for (const auto& v : FVI.front().Values)
        if (SameText(v.Name, name)) return v.Value;
    return {};
}

std::string FileTypeText(uint32_t fileType)
{
    switch (fileType) {
    case 1: return "Application";
    case 2: return "Dynamic Link Library";
    case 3: return "Driver";
    case 4: return "Font";
    case 5: return "Virtual Device";
    case 7: return "Static Link Library ";
    default: return "Unknown";
    }
}

std::string FileOSText(uint32_t fileOS)
{
    switch (fileOS) {
    case 1: return "Win16";
    case 4: return "Win32";
    case 0x10000: return "DOS";
    case 0x10001: return "Win16(DOS)";
    case 0x10004: return "Win32(DOS)";
    case 0x40000:
    case 0x40004: return "Win32(NT)";
    default: return "Unknown";
    }
}

} // namespace modulart
