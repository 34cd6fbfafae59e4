/*
 * Turns a section table into sorted, non-overlapping address segments, each naming the section
 * that owns it and the offset delta, so SectionOf and Offset answer by binary search.
 */
#include "core/SectionMap.h"

#include "core/HeaderTypes.h"

#include <algorithm>
#include <set>

namespace modulart {

TSectionMap::TSectionMap(const std::vector<TImageSectionHeader>& sections)
{
    // The same spans as SectionOfRVA: a section whose VirtualSize is 0 spans
    // its raw data; where spans overlap, the first section in the table wins.
    std::vector<std::pair<uint64_t, int>> events; // (address, +index+1 start / -index-1 end)
    for (size_t i = 0; i < sections.size(); ++i) {
        const TImageSectionHeader& s = sections[i];
        const uint64_t span = s.VirtualSize != 0 ? s.VirtualSize : s.SizeOfRawData;
        if (span == 0) continue;
        // Indexes are shifted by one so section 0 still carries a sign: positive marks a start,
        // negative an end.
        events.push_back({s.VirtualAddress, static_cast<int>(i) + 1});
        events.push_back({static_cast<uint64_t>(s.VirtualAddress) + span, -static_cast<int>(i) - 1});
    }
    std::sort(events.begin(), events.end());
    // An ordered set, so its first element is the lowest index, the table's earliest section.
    std::set<int> active;
    for (size_t k = 0; k < events.size();) {
        const uint64_t at = events[k].first;
        for (; k < events.size() && events[k].first == at; ++k) {
            if (events[k].second > 0)
                active.insert(events[k].second - 1);
            else
                active.erase(-events[k].second - 1);
        }
        // Every event at one address is applied before a segment runs to the next address; section
        // 0 at 0x1000 spanning 0x2000 and section 1 at 0x2000 spanning 0x2000 give 0x1000–0x2000
        // and 0x2000–0x3000 for section 0, then 0x3000–0x4000 for section 1.
        if (k < events.size() && !active.empty()) {
            const TImageSectionHeader& s = sections[static_cast<size_t>(*active.begin())];
            FSegments.push_back({at, events[k].first, *active.begin(),
                                 static_cast<int64_t>(s.PointerToRawData) - static_cast<int64_t>(s.VirtualAddress)});
        }
    }
}

int TSectionMap::SectionOf(uint64_t rva) const
{
    // Finds the first segment starting above rva; the one before it is the only candidate.
    auto it = std::upper_bound(FSegments.begin(), FSegments.end(), rva,
                               [](uint64_t a, const TSegment& s) { return a < s.Low; });
    if (it == FSegments.begin()) return -1;
    --it;
    return rva < it->High ? it->Section : -1;
}

uint64_t TSectionMap::Offset(uint64_t rva) const
{
    auto it = std::upper_bound(FSegments.begin(), FSegments.end(), rva,
                               [](uint64_t a, const TSegment& s) { return a < s.Low; });
    // An address in no segment comes back unchanged.
    if (it == FSegments.begin() || rva >= std::prev(it)->High) return rva;
    return rva + static_cast<uint64_t>(std::prev(it)->Delta); // wraps as the unsigned sum did
}

} // namespace modulart
