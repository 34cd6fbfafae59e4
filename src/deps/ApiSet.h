// The API-set schema: which module hosts each API-set name (api-ms-win-*,
// ext-ms-*). Windows 10 and later, and Wine, keep it in the .apiset section
// of apisetschema.dll as a namespace of version 6:
//
//   header  {Version, Size, Flags, Count, EntryOffset, HashOffset, HashFactor}
//   entry   {Flags, NameOffset, NameLength, HashedLength, ValueOffset, ValueCount}
//   value   {Flags, NameOffset, NameLength, ValueOffset, ValueLength}
//
// every field a u32, names UTF-16LE without a terminator, every offset
// relative to the start of the namespace. An entry's name is matched by its
// first HashedLength bytes: the name without its last "-N" version part, so
// that api-ms-win-core-synch-l1-2-0 finds the entry api-ms-win-core-synch-l1-2-1.
// A value with an empty name is the default host; a value named after the
// importing module overrides it for that module.
//
// The namespace is read in full through the bounds-checked reader; counts and
// lengths are bounded (kMaxApiSetEntries, kMaxApiSetValues,
// kMaxApiSetNameBytes) and a namespace that breaks a bound or reads past its
// end is refused as a whole.
#pragma once

#include "core/ByteView.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace modulart {

class TExeImage;

constexpr uint32_t kApiSetNamespaceVersion = 6;
// Entries of one schema (Windows 11 has about 1000, Wine 8 about 500).
constexpr uint32_t kMaxApiSetEntries = 1u << 14;
// Values of all entries together (most entries have one).
constexpr uint32_t kMaxApiSetValues = 1u << 14;
// Bytes of one name (an API-set name or a module name).
constexpr uint32_t kMaxApiSetNameBytes = 1024;

struct TApiSetValue {
    std::string Importer; // lower case; empty: the default host
    std::string Host;     // as written; empty: no host
};

struct TApiSetEntry {
    std::string Name;     // as written, without ".dll"
    std::string Key;      // lower case: the part matched (the name without its last "-N")
    uint32_t Flags = 0;   // 1: sealed
    std::vector<TApiSetValue> Values;
};

class TApiSetSchema {
public:
    // Reads a version 6 namespace from the bytes it starts at (the .apiset
    // section). Raises EPEException (EReadError for a read past the end) for
    // a namespace that cannot be read.
    static TApiSetSchema Parse(const TByteView& bytes);

    const std::vector<TApiSetEntry>& Entries() const { return FEntries; }
    // The entry an imported module name refers to ("API-MS-Win-Core-Synch-L1-2-0.dll"
    // or without ".dll"); null when none or when the name is no API-set name.
    const TApiSetEntry* Find(std::string_view name) const;
    // The host of the name for the importing module (a file name, case
    // ignored): the importer's own value, else the default; empty when the
    // schema holds no host for it.
    std::string Host(std::string_view name, std::string_view importer) const;

private:
    std::vector<TApiSetEntry> FEntries;
    std::unordered_map<std::string, size_t> FByKey;
};

// The schema in an image's .apiset section; nothing when the image has no
// such section or its namespace cannot be read, with the reason in `error`.
std::optional<TApiSetSchema> ApiSetSchemaOfImage(const TExeImage& image, std::string& error);
// The same for a file (apisetschema.dll).
std::optional<TApiSetSchema> ReadApiSetSchemaFile(const std::string& path, std::string& error);

// The part of an imported name an entry is matched by: lower case, without
// ".dll" and the last "-N"; empty when the name has no hyphen left.
std::string ApiSetKey(std::string_view name);

} // namespace modulart
