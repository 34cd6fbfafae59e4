// Item records of the export and import lists.
#pragma once

#include <cstdint>
#include <optional>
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

// The symbol records below keep what the tables say, field by field, where
// the display lists above keep the text the pages and the report show.

// One used slot of the export address table.
struct TExportRecord {
    uint32_t Ordinal = 0;                 // Base + index in the address table, all 32 bits
    uint32_t Rva = 0;                     // the slot's value
    std::vector<std::string> Names;       // every readable name whose name-ordinal entry points at the slot,
                                          // in name-table order (UTF-8); empty for an export by ordinal only
    std::optional<std::string> Forwarder; // the forwarder text ("NTDLL.RtlAllocateHeap") when Rva lies
                                          // inside the export directory; none when it cannot be read
    bool operator==(const TExportRecord&) const = default;
};
using TExportRecords = std::vector<TExportRecord>;

// Where an imported module's descriptor was found: the import directory, with
// TimeDateStamp 0 (Normal) or not (Bound: the address table was bound to the
// module's addresses when the file was built or installed), or the delay-load
// import directory.
enum class EImportKind : uint8_t { Normal, DelayLoad, Bound };

// One entry of an import lookup (or name) table.
struct TImportFunctionRecord {
    std::optional<std::string> Name; // by name (UTF-8); none for an import by ordinal or an unreadable entry
    std::optional<uint16_t> Hint;    // by name: the hint of the hint/name entry
    std::optional<uint16_t> Ordinal; // by ordinal: the low 16 bits of the entry
    uint32_t SlotRva = 0;            // the entry's slot in the (delay) import address table
    bool operator==(const TImportFunctionRecord&) const = default;
};

// One descriptor of the import or delay-load import directory with every entry
// of its table, repeats and unnamed ones included.
struct TImportModuleRecord {
    std::string Name; // UTF-8
    EImportKind Kind = EImportKind::Normal;
    uint32_t IatRva = 0; // the (delay) import address table; 0 when the descriptor ends before it
    std::vector<TImportFunctionRecord> Functions;
    bool operator==(const TImportModuleRecord&) const = default;
};
using TImportModuleRecords = std::vector<TImportModuleRecord>;

// A module named by the bound import directory, and the modules it forwards to.
struct TBoundForwarderRecord {
    std::string Name; // UTF-8
    uint32_t TimeDateStamp = 0;
    bool operator==(const TBoundForwarderRecord&) const = default;
};
struct TBoundImportRecord {
    std::string Name; // UTF-8
    uint32_t TimeDateStamp = 0;
    std::vector<TBoundForwarderRecord> Forwarders;
    bool operator==(const TBoundImportRecord&) const = default;
};
using TBoundImportRecords = std::vector<TBoundImportRecord>;

// Limits that keep hostile export and import tables from exhausting time or memory.
// Names longer than this are cut.
constexpr uint64_t kMaxSymbolNameLength = 4096;
// Bytes of names one stage may collect in all; beyond it the stage ends.
constexpr uint64_t kMaxSymbolNameBytes = 64ull << 20;
// Records one symbol list may hold (exports, import functions, bound import
// entries); beyond it the stage ends. Far above any real file.
constexpr uint64_t kMaxSymbolRecords = 1ull << 20;

} // namespace modulart
