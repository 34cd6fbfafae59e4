// Records of the debug and exception directories, and the texts the Debug
// page shows for a CodeView or Misc entry.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace modulart {

// A GUID as stored in the file: a 32-bit part, two 16-bit parts (all
// little-endian) and eight single bytes.
using TGuid = std::array<uint8_t, 16>;

// The registry text form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case
// digits, the bytes read as a standard little-endian GUID.
std::string GuidText(const TGuid& guid);

constexpr uint32_t kCodeViewNB10 = 0x3031424E; // "NB10"
constexpr uint32_t kCodeViewRSDS = 0x53445352; // "RSDS"
constexpr uint32_t kDebugTypeCodeView = 2;
constexpr uint32_t kDebugTypeMisc = 4;
constexpr uint64_t kDebugEntrySize = 28;
constexpr uint64_t kExceptionEntrySize = 12;
// File names in CodeView and Misc records are read up to a zero byte, at most
// this many bytes (many entries may point at the same unterminated bytes).
constexpr uint64_t kMaxDebugFileName = 1024;
// Entries read from one debug directory; the rest are left out with a
// diagnostic (real files have a handful).
constexpr uint64_t kMaxDebugEntries = 65536;

struct TDebugItem {
    uint32_t Typ = 0;
    uint32_t Characteristics = 0;
    int64_t TimeStamp = 0; // seconds since 1970 (UnixTimeToDateTime)
    uint16_t MajorVersion = 0;
    uint16_t MinorVersion = 0;
    std::string TypeName;
    uint32_t SizeOfData = 0;
    uint32_t AddressOfRawData = 0;
    uint32_t PointerToRawData = 0;
    uint32_t Signature = 0; // CodeView entries: the record's first four bytes
    TGuid GUID{};           // "RSDS" records: as stored
    uint32_t Age = 0;       // "NB10" and "RSDS" records
    std::string PDBFilename; // CodeView: the program database; Misc: the DBG file
};

struct TExceptionItem {
    int64_t StartingAddress = 0;
    int64_t EndingAddress = 0;
    int64_t EndOfPrologue = 0;
};

// "COFF", "CodeView", ... or "unknown 0x%8.8X".
std::string GetDebugTypeName(uint32_t typ);

// The four bytes of a CodeView signature in file order as characters ("RSDS",
// "NB10"), up to the first zero byte.
std::string CodeViewSignatureText(uint32_t signature);

// The rows the Debug page shows for the chosen entry, as (property, value):
// CodeView entries "Signature", "GUID" (only for "RSDS"), "Age", "PDB Filename";
// Misc entries "DBG Filename"; none for other types.
std::vector<std::pair<std::string, std::string>> DebugDetailRows(const TDebugItem& item);

// The columns of the Debug page's list for an entry: type name, size
// (decimal), raw data address, pointer to raw data, flags, time stamp, version.
std::vector<std::string> DebugListColumns(const TDebugItem& item);

} // namespace modulart
