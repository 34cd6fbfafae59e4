// Records of the package information, form and class readers of the native
// compiler family's programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace modulart {

// A class table found in the code section: its address (ImageBase + RVA, as
// the class references in the code hold it) and the class name it points to.
struct TClassItem {
    uint32_t Address = 0;
    std::string Name;
};

// Kinds of the names a PACKAGEINFO resource lists.
enum TPackageNameKind : int {
    pnkContainedUnit = 0,
    pnkRequiredPackage = 1,
    pnkPackageFile = 2,
};

} // namespace modulart
