/*
 * Fills the program's version record once from build-time macros and formats the --version text
 * from it.
 */
#include "core/OwnIdentity.h"

#include "Identity.h"
#include "core/Text.h"

namespace modulart {

const TVersionInfo& OwnVersionInfo()
{
    // A function-local static built by a lambda on the first call; later calls return the same
    // record.
    static const TVersionInfo info = [] {
        TVersionInfo v;
        v.Major = v.ProductMajor = MODULART_VERSION_MAJOR;
        v.Minor = v.ProductMinor = MODULART_VERSION_MINOR;
        v.Release = v.ProductRelease = MODULART_VERSION_PATCH;
        v.Build = v.ProductBuild = MODULART_VERSION_TWEAK;
        v.Version = Format("%d.%d.%d.%d", v.Major, v.Minor, v.Release, v.Build);
        v.FileVersion = v.Version;
        v.ProductVersion = Format("%d.%d.%d", v.ProductMajor, v.ProductMinor, v.ProductRelease);
        v.ProductName = MODULART_PRODUCT_NAME;
        v.CompanyName = MODULART_COMPANY_NAME;
        v.Description = MODULART_DESCRIPTION;
        v.Copyright = MODULART_COPYRIGHT;
        v.InternalName = "kavex-modulart";
        v.OriginalFilename = "kavex-modulart";
        v.FileName = "kavex-modulart";
        v.HomePage = MODULART_HOME_PAGE;
        v.EMail = MODULART_EMAIL;
        return v;
    }();
    return info;
}

std::string VersionText(const char* program)
{
    const TVersionInfo& self = OwnVersionInfo();
    return Format("%s (%s) %s\n%s\n", program, self.ProductName.c_str(), self.Version.c_str(), self.Copyright.c_str());
}

} // namespace modulart
