// The program's own identity record, filled at build time from the project.
#pragma once

#include <string>

namespace modulart {

struct TVersionInfo {
    std::string FileName, FileVersion, Version, ProductName, CompanyName, Description, Comments, Copyright,
        Trademarks, InternalName, OriginalFilename, ProductVersion, HomePage, EMail;
    int Major = 0, Minor = 0, Release = 0, Build = 0;
    int ProductMajor = 0, ProductMinor = 0, ProductRelease = 0, ProductBuild = 0;
    bool SpecialBuild = false, PreRelease = false;
};

const TVersionInfo& OwnVersionInfo();

// What --version prints, for both programs: "PROGRAM (Product) Version" and
// the copyright line.
std::string VersionText(const char* program);

} // namespace modulart
