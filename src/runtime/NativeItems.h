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

struct TImageSectionHeader;

// RVA to image offset by the rule of TPEReader::RVAToOffset, in logarithmic
// time: the class scan converts every fourth address of the code section.
class TSectionMap {
public:
    explicit TSectionMap(const std::vector<TImageSectionHeader>& sections);
    uint64_t Offset(uint64_t rva) const;
    // Index of the section holding the RVA, -1 when none does.
    int SectionOf(uint64_t rva) const;

private:
    struct TSegment {
        uint64_t Low, High; // [Low, High)
        int Section;        // the first section in the table spanning it
    };
    const std::vector<TImageSectionHeader>& FSections;
    std::vector<TSegment> FSegments;
};

} // namespace modulart
