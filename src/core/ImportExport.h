// Item records of the export and import lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace modulart {

// One exported function, or one function taken from an imported module.
struct TExportItem {
    std::string Name;      // UTF-8
    uint16_t Ordinal = 0;  // export: Base + index; import: hint or ordinal
    uint32_t Address = 0;  // export: the address-table slot; import: the thunk's RVA or ordinal value
    bool ByOrdinal = false; // import: taken by ordinal (Name is then the ordinal value in hex)
};
using TExportData = std::vector<TExportItem>;

// One imported module with the functions taken from it, in the order first met.
struct TImportItem {
    std::string Name; // UTF-8
    TExportData Functions;
};
using TImportData = std::vector<TImportItem>;

// One thunk of the import directory (not the delay-load one) in file order,
// repeats included: the function Functions[Function] of module Module.
struct TImportRef {
    uint32_t Module = 0;
    uint32_t Function = 0;
};

// Limits that keep hostile export and import tables from exhausting time or memory.
// Names longer than this are cut.
constexpr uint64_t kMaxSymbolNameLength = 4096;
// Bytes of names one stage may collect in all; beyond it the stage ends.
constexpr uint64_t kMaxSymbolNameBytes = 64ull << 20;

} // namespace modulart
