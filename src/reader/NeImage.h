// The tables of a 16-bit new executable (NE) behind its header: segments,
// entry points, resident and non-resident names, module references with the
// functions the relocation records import, and the resource table read into
// the reader's flat resource list. Every walk reads through TByteView and is
// bounded by the bytes its table may span; a fault is raised after the items
// met so far were appended.
#pragma once

#include "core/ByteView.h"
#include "core/HeaderTypes.h"
#include "core/ExeImage.h"
#include "resources/Resources.h"

#include <cstdint>
#include <string>
#include <vector>

namespace modulart {

// Segment flag bits.
constexpr uint16_t kNeSegData = 0x0001;
constexpr uint16_t kNeSegRelocInfo = 0x0100;

struct TNeSegment {
    uint32_t Number = 0;    // 1-based
    uint64_t Offset = 0;    // file offset of the data (sector << alignment shift); 0: no data in the file
    uint32_t Length = 0;    // bytes in the file (a stored 0 with data: 64 KiB)
    uint16_t Flags = 0;
    uint32_t MinAlloc = 0;  // bytes to allocate (a stored 0: 64 KiB)
    uint32_t Relocations = 0; // relocation records after the data, when the segment has them
    std::string FlagsText;
};

struct TNeEntry {
    uint32_t Ordinal = 0;
    uint8_t Segment = 0;    // 1-based segment number
    uint16_t Offset = 0;
    uint8_t Flags = 0;      // 1: exported, 2: uses the shared data segment
    bool Movable = false;
    std::string Name;       // from the resident or non-resident names, when one names the ordinal
};

struct TNeName {
    std::string Name;       // UTF-8
    uint16_t Ordinal = 0;
    bool Resident = true;
};

struct TNeImportFunction {
    std::string Name;       // imported by name; empty when by ordinal
    uint16_t Ordinal = 0;
};

struct TNeModule {
    std::string Name;
    std::vector<TNeImportFunction> Functions; // in order of the first relocation naming them
};

struct TNeTables {
    std::vector<TNeSegment> Segments;
    std::vector<TNeEntry> Entries;
    std::vector<TNeName> Names;     // resident first (the module name leads), then non-resident (the description leads)
    std::vector<TNeModule> Modules; // in module reference order
    uint16_t ResourceShift = 0;
    bool Empty() const { return Segments.empty() && Entries.empty() && Names.empty() && Modules.empty(); }
};

// Limits of the walks.
constexpr uint64_t kMaxNeNames = 1u << 16;
constexpr uint64_t kMaxNeRelocations = 1u << 20;

// The text of a segment's flags ("CODE MOVEABLE PRELOAD ...").
std::string NeSegmentFlagsText(uint16_t flags);

// Each reads one table of the NE file the image holds, from the fields of its
// typed header.
void ReadNeSegments(const TExeImage& image, TNeTables& out);
void ReadNeNames(const TExeImage& image, TNeTables& out);
// Names the entries from the name lists already read.
void ReadNeEntries(const TExeImage& image, TNeTables& out);
// The module names, then the functions the segments' relocation records import.
void ReadNeModules(const TExeImage& image, TNeTables& out);
// The resource table as resource items (Typ 1..24 for the numbered standard
// types, TypeName, Name, Lang "0", Offset and RawDataAddress the file offset,
// RawDataSize the length << shift); sets tables.ResourceShift.
void ReadNeResources(const TExeImage& image, TNeTables& tables, TResourceData& out);

} // namespace modulart
