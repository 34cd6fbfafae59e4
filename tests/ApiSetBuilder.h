// An API-set namespace (version 6) built field by field, as the .apiset
// section of apisetschema.dll holds it: the header, the entries, their values,
// then the UTF-16LE names and an empty hash table.
#pragma once

#include "PEBuilder.h"

#include <string>
#include <vector>

namespace testpe {

struct ApiSetValueSpec {
    std::string Importer; // empty: the default host
    std::string Host;
};

struct ApiSetEntrySpec {
    std::string Name; // without ".dll"; matched without its last "-N"
    std::vector<ApiSetValueSpec> Values;
};

// Offsets of the header fields and of the first entry's fields, for the
// tests that spoil them.
constexpr uint32_t kApiSetVersionAt = 0, kApiSetSizeAt = 4, kApiSetCountAt = 12, kApiSetEntriesAt = 28;
constexpr uint32_t kApiSetEntryNameOffsetAt = kApiSetEntriesAt + 4, kApiSetEntryHashedAt = kApiSetEntriesAt + 12,
                   kApiSetEntryValueCountAt = kApiSetEntriesAt + 20;

inline Bytes ApiSetNamespace(const std::vector<ApiSetEntrySpec>& entries)
{
    size_t valueCount = 0;
    for (const auto& e : entries) valueCount += e.Values.size();
    const uint32_t valuesAt = kApiSetEntriesAt + static_cast<uint32_t>(24 * entries.size());
    uint32_t namesAt = valuesAt + static_cast<uint32_t>(20 * valueCount);
    Bytes b(namesAt);
    // Appends a name, returns its offset and length in bytes.
    auto name = [&](const std::string& s) {
        const uint32_t at = static_cast<uint32_t>(b.size());
        for (char c : s) b.push_back(static_cast<uint8_t>(c)), b.push_back(0);
        return std::make_pair(at, static_cast<uint32_t>(2 * s.size()));
    };
    uint32_t value = valuesAt;
    for (size_t i = 0; i < entries.size(); ++i) {
        const uint32_t at = kApiSetEntriesAt + static_cast<uint32_t>(24 * i);
        const auto [no, nl] = name(entries[i].Name);
        const size_t dash = entries[i].Name.rfind('-');
        const uint32_t hashed = dash == std::string::npos ? nl : static_cast<uint32_t>(2 * dash);
        b.Put32(at, 1).Put32(at + 4, no).Put32(at + 8, nl).Put32(at + 12, hashed);
        b.Put32(at + 16, value).Put32(at + 20, static_cast<uint32_t>(entries[i].Values.size()));
        for (const ApiSetValueSpec& v : entries[i].Values) {
            const auto [ino, inl] = name(v.Importer);
            const auto [hno, hnl] = name(v.Host);
            b.Put32(value + 4, inl ? ino : 0).Put32(value + 8, inl).Put32(value + 12, hnl ? hno : 0).Put32(value + 16, hnl);
            value += 20;
        }
    }
    const uint32_t hashAt = static_cast<uint32_t>(b.size());
    b.resize(b.size() + 8 * entries.size());
    b.Put32(kApiSetVersionAt, 6).Put32(kApiSetSizeAt, static_cast<uint32_t>(b.size())).Put32(8, 0);
    b.Put32(kApiSetCountAt, static_cast<uint32_t>(entries.size())).Put32(16, kApiSetEntriesAt).Put32(20, hashAt).Put32(24, 31);
    return b;
}

} // namespace testpe
