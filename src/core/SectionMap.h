// Address lookups through the section table.
#pragma once

#include <cstdint>
#include <vector>

namespace modulart {

struct TImageSectionHeader;

// The sections' address ranges, sorted once when the section table is read,
// so that an RVA finds its section in logarithmic time however many sections
// the file declares (up to 65535). Where ranges overlap, the first section in
// the table wins, as a scan of the table in order finds it. The map keeps its
// own copy of what it needs.
class TSectionMap {
public:
    TSectionMap() = default;
    explicit TSectionMap(const std::vector<TImageSectionHeader>& sections);
    uint64_t Offset(uint64_t rva) const;
    // Index of the section holding the RVA, -1 when none does.
    int SectionOf(uint64_t rva) const;

private:
    struct TSegment {
        uint64_t Low, High; // [Low, High)
        int Section;        // the first section in the table spanning it
        int64_t Delta;      // file offset minus RVA in that section
    };
    std::vector<TSegment> FSegments;
};

} // namespace modulart
