// Records of the managed-code metadata: the streams that follow the metadata
// root and the tables the "#~" stream says are present.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace modulart {

struct TMetadataStream {
    std::string Name;     // as stored, Windows-1252 as UTF-8 ("#~", "#Strings", ...)
    uint32_t Address = 0; // offset of the stream from the metadata root, as stored
    uint32_t Size = 0;    // as stored
};

struct TMetadataTable {
    std::string Name;                 // display name ("02 - TypeDef"); empty for numbers without one
    std::vector<std::string> Members; // no stage fills it
    unsigned Number = 0;              // table number, 0 to 62
    std::optional<uint32_t> Rows;     // row count from the "#~" header; none when it lies past the end
};

// The display name of table n ("00 - Module" ...), empty for the numbers
// that have none (3, 5, 7, 19, 22, 30, 31, 42 and up).
std::string GetMetadataTableName(unsigned number);
// The table's name in the ECMA-335 standard ("Module" ... "GenericParamConstraint"),
// empty for the numbers the standard leaves undefined.
std::string GetMetadataTableEcmaName(unsigned number);

// Sizes read from the tables stream: the Valid mask lies at offset 8, the
// row counts (one 32-bit count per set bit of Valid) start at offset 24.
constexpr uint64_t kTablesValidOffset = 8;
constexpr uint64_t kTablesRowCountsOffset = 24;
// Table numbers listed: 0 to 62 (bit 63 is not examined).
constexpr unsigned kMetadataTableLimit = 63;

} // namespace modulart
