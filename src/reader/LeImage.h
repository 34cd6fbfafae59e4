// The tables of a linear executable (LE: virtual device drivers and DOS
// extender programs; LX: OS/2 and DOS extender programs) behind its header:
// objects, entry points, resident and non-resident names and the import
// module names. Every walk reads through TByteView and is bounded; a fault is
// raised after the items met so far were appended.
#pragma once

#include "core/ByteView.h"
#include "core/ExeImage.h"
#include "resources/Resources.h"

#include <cstdint>
#include <string>
#include <vector>

namespace modulart {

struct TLeObject {
    uint32_t Number = 0; // 1-based
    uint32_t VirtualSize = 0;
    uint32_t Base = 0;   // relocation base address
    uint32_t Flags = 0;
    uint32_t PageMapIndex = 0; // 1-based index of the first page map entry
    uint32_t PageCount = 0;
    std::string FlagsText;
};

// Entry bundle types.
enum TLeEntryType : uint8_t { leUnused = 0, leEntry16 = 1, leCallGate = 2, leEntry32 = 3, leForwarder = 4 };

struct TLeEntry {
    uint32_t Ordinal = 0;
    uint8_t Type = 0;     // TLeEntryType
    uint16_t Object = 0;  // object number; for a forwarder the module ordinal
    uint32_t Offset = 0;  // offset in the object; for a forwarder the procedure name offset or ordinal
    uint8_t Flags = 0;    // 1: exported, 2: shared data (16-bit), parameter word count above
    uint16_t CallGate = 0;
    std::string Name;     // from the name tables, when one names the ordinal
};

struct TLeName {
    std::string Name;
    uint16_t Ordinal = 0;
    bool Resident = true;
};

struct TLeTables {
    bool LX = false;
    std::vector<TLeObject> Objects;
    std::vector<TLeEntry> Entries;
    std::vector<TLeName> Names;           // resident (module name first), then non-resident
    std::vector<std::string> ImportModules;
    bool Empty() const { return Objects.empty() && Entries.empty() && Names.empty() && ImportModules.empty(); }
};

constexpr uint64_t kMaxLeObjects = 1u << 16;
constexpr uint64_t kMaxLeNames = 1u << 16;
constexpr uint64_t kMaxLeEntries = 1u << 16;

// "READABLE WRITABLE EXECUTABLE ..." of an object's flags.
std::string LeObjectFlagsText(uint32_t flags);
// "16-bit", "286 call gate", "32-bit", "forwarder".
std::string LeEntryTypeText(uint8_t type);

// Whether the file has an LE or LX header at `at` (the word there).
bool IsLinearHeader(const TByteView& image, uint64_t at);

// Each reads one table of the linear executable (LE or LX) the image holds,
// from the fields of its typed header.
void ReadLeObjects(const TExeImage& image, TLeTables& out);
void ReadLeNames(const TExeImage& image, TLeTables& out);
void ReadLeEntries(const TExeImage& image, TLeTables& out);
void ReadLeImports(const TExeImage& image, TLeTables& out);
// A virtual device driver (LE) may carry Windows resources, usually just its
// version information: the header's resource offset (from the start of the
// file) and length name an area of 16-bit resource file entries, each a type
// and a name (0xFF and a word, or a zero-terminated text), a flags word, the
// data's size as a double word, then the data. Appends one item per entry.
void ReadLeResources(const TExeImage& image, TResourceData& out);

} // namespace modulart
