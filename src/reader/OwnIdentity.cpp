#include "reader/OwnIdentity.h"

#include "Identity.h"
#include "reader/Text.h"

namespace modulart {

const TVersionInfo& OwnVersionInfo()
{
    // A function-local static is initialised once, even when first called from several threads.
    static const TVersionInfo info = [] {
        TVersionInfo v;
        v.Major = v.ProductMajor = MODULART_VERSION_MAJOR;
        v.Minor = v.ProductMinor = MODULART_VERSION_MINOR;
        v.Release = v.ProductRelease = MODULART_VERSION_PATCH;
        v.Build = v.ProductBuild = MODULART_VERSION_TWEAK;
        v.Version = Format("%d.%d.%d.%d", v.Major, v.Minor, v.Release, v.Build);
        v.FileVersion = v.Version;
        v.ProductVersion = Format("%d.%d.%d", v.ProductMajor, v.ProductMinor, v.ProductRelease);
        v.ProductName = "Kavex Modulart";
        v.CompanyName = "Kavex";
        v.Description = "Viewer for Windows executables";
        v.Copyright = "Copyright (C) 2026 Kavex";
        v.InternalName = "kavex-modulart";
        v.OriginalFilename = "kavex-modulart";
        v.FileName = "kavex-modulart";
        v.HomePage = "https://kavex.example/modulart";
        v.EMail = "modulart@kavex.example";
        return v;
    }();
    return info;
}

} // namespace modulart
