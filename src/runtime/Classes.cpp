// The class list: the class tables the native compiler family keeps in the
// code section, found by their self pointer.
#include "reader/PEReader.h"

#include <algorithm>
#include <optional>
#include <set>

namespace modulart {

namespace {

// Offsets, relative to a class table, of the entries the scan checks.
constexpr int64_t kSelfPtr = -88;
constexpr int64_t kIntfTable = -84;
constexpr int64_t kAutoTable = -80;
constexpr int64_t kInitTable = -76;
constexpr int64_t kTypeInfo = -72;
constexpr int64_t kFieldTable = -68;
constexpr int64_t kMethodTable = -64;
constexpr int64_t kDynamicTable = -60;
constexpr int64_t kClassName = -56;

bool IsNameStart(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(uint8_t c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

} // namespace

TSectionMap::TSectionMap(const std::vector<TImageSectionHeader>& sections) : FSections(sections)
{
    // The same spans as SectionOfRVA: a section whose VirtualSize is 0 spans
    // its raw data; where spans overlap, the first section in the table wins.
    std::vector<std::pair<uint64_t, int>> events; // (address, +index+1 start / -index-1 end)
    for (size_t i = 0; i < sections.size(); ++i) {
        const TImageSectionHeader& s = sections[i];
        const uint64_t span = s.VirtualSize != 0 ? s.VirtualSize : s.SizeOfRawData;
        if (span == 0) continue;
        events.push_back({s.VirtualAddress, static_cast<int>(i) + 1});
        events.push_back({static_cast<uint64_t>(s.VirtualAddress) + span, -static_cast<int>(i) - 1});
    }
    std::sort(events.begin(), events.end());
    std::set<int> active;
    for (size_t k = 0; k < events.size();) {
        const uint64_t at = events[k].first;
        for (; k < events.size() && events[k].first == at; ++k) {
            if (events[k].second > 0)
                active.insert(events[k].second - 1);
            else
                active.erase(-events[k].second - 1);
        }
        if (k < events.size() && !active.empty()) FSegments.push_back({at, events[k].first, *active.begin()});
    }
}

int TSectionMap::SectionOf(uint64_t rva) const
{
    auto it = std::upper_bound(FSegments.begin(), FSegments.end(), rva,
                               [](uint64_t a, const TSegment& s) { return a < s.Low; });
    if (it == FSegments.begin()) return -1;
    --it;
    return rva < it->High ? it->Section : -1;
}

uint64_t TSectionMap::Offset(uint64_t rva) const
{
    const int index = SectionOf(rva);
    if (index < 0) return rva;
    const TImageSectionHeader& s = FSections[static_cast<size_t>(index)];
    return rva - s.VirtualAddress + s.PointerToRawData;
}

void TPEReader::ReadClasses()
{
    if (FIs64 || !FNTHeaders) return;
    uint64_t header = 0;
    if (!SectionExists("CODE", &header) && !SectionExists(".text", &header)) return;
    const TImageSectionHeader* section = nullptr;
    for (size_t i = 0; i < FSectionOffsets.size(); ++i)
        if (FSectionOffsets[i] == header) section = &FSections[i];
    if (!section) return;

    const uint64_t imageBase = FImage.Z32(*FNTHeaders + 24 + 28);
    const uint64_t start = imageBase + section->VirtualAddress;
    if (section->SizeOfRawData < 4) return;
    const uint64_t end = start + section->SizeOfRawData - 4;

    // Values at image addresses, read through the RVA conversion; an address
    // outside the image gives nothing. The conversion goes through a sorted
    // map, so that many sections cannot slow the scan down.
    const TSectionMap map(FSections);
    const auto valueAt = [&](uint64_t address) -> std::optional<uint32_t> {
        if (address < imageBase) return std::nullopt;
        const uint64_t off = map.Offset(address - imageBase);
        if (!FImage.Has(off, 4)) return std::nullopt;
        return FImage.U32(off);
    };
    const auto nameAt = [&](uint64_t address) -> std::optional<std::string> {
        if (address < imageBase) return std::nullopt;
        const uint64_t off = map.Offset(address - imageBase);
        if (!FImage.Has(off, 1)) return std::nullopt;
        const uint8_t length = FImage.U8(off);
        if (length == 0 || !FImage.Has(off + 1, length)) return std::nullopt;
        const uint8_t* p = FImage.Data() + off + 1;
        if (!IsNameStart(p[0])) return std::nullopt;
        for (unsigned i = 1; i < length; ++i)
            if (!IsNameChar(p[i])) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(p), length);
    };

    // Only positions whose bytes lie in the file can hold a self pointer:
    // the scan never runs longer than the file is.
    const uint64_t fileBytes = FImage.Size() > section->PointerToRawData ? FImage.Size() - section->PointerToRawData : 0;
    const uint64_t last = std::min(end, start + fileBytes);
    for (uint64_t p = start; p < last; p += 4) {
        const std::optional<uint32_t> v = valueAt(p);
        if (!v || *v != p - kSelfPtr) continue;
        const uint64_t t = *v;
        const auto inRange = [&](int64_t offset, uint64_t low) {
            const std::optional<uint32_t> x = valueAt(t + offset);
            return x && (*x == 0 || (*x >= low && *x <= end));
        };
        if (!inRange(kClassName, t) || !inRange(kDynamicTable, t) || !inRange(kMethodTable, t) ||
            !inRange(kFieldTable, t))
            continue;
        if (!inRange(kTypeInfo, start) || !inRange(kInitTable, start) || !inRange(kAutoTable, start) ||
            !inRange(kIntfTable, start))
            continue;
        const uint32_t namePtr = *valueAt(t + kClassName);
        if (namePtr == 0) continue;
        std::optional<std::string> name = nameAt(namePtr);
        if (!name) continue;
        FCL.push_back({static_cast<uint32_t>(t), std::move(*name)});
    }
}

} // namespace modulart
