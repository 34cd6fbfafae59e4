/*
 * Parses a version 6 API-set namespace into entries, each with a lower-case key and a list of host
 * values for particular importers. It then answers lookups by imported name and importing module.
 * The bytes come either from an image's .apiset section or from a file opened through TPEReader
 * with no load stages. Every read goes through a view cut to the namespace's declared size, and
 * any broken bound throws. The two outer functions turn that into an error text and an empty
 * result.
 */
#include "deps/ApiSet.h"

#include "core/ExeImage.h"
#include "core/Text.h"
#include "reader/PEReader.h"

#include <algorithm>

namespace modulart {

namespace {

// These are the byte sizes of the header (seven u32 fields), an entry (six) and a value (five), in
// the layout the header describes.
constexpr uint64_t kHeaderSize = 28;
constexpr uint64_t kEntrySize = 24;
constexpr uint64_t kValueSize = 20;

// A UTF-16LE name of the namespace as its code units.
std::u16string NameUnits(const TByteView& ns, uint32_t offset, uint32_t length)
{
    // The length is bounded before anything is read, and an odd byte count cannot be UTF-16. The
    // whole name range is then checked at once before any unit is read.
    if (length > kMaxApiSetNameBytes) throw EPEException("a name of " + std::to_string(length) + " bytes");
    if (length % 2) throw EPEException("a name of an odd number of bytes");
    ns.Check(offset, length);
    std::u16string units;
    units.reserve(length / 2);
    for (uint32_t i = 0; i < length; i += 2) units.push_back(static_cast<char16_t>(ns.U16(uint64_t(offset) + i)));
    return units;
}

std::string NameText(std::u16string_view units) { return Utf16ToUtf8(units); }

} // namespace

std::string ApiSetKey(std::string_view name)
{
    std::string s = LowerAscii(name);
    // For "API-MS-Win-Core-Synch-L1-2-0.dll": lower-casing, dropping ".dll", then cutting at the
    // last hyphen leaves "api-ms-win-core-synch-l1-2". A bare ".dll" is not shortened.
    if (s.size() > 4 && s.compare(s.size() - 4, 4, ".dll") == 0) s.resize(s.size() - 4);
    const size_t dash = s.rfind('-');
    // A name with no hyphen left, such as "kernel32.dll", has no key, and Find returns null for
    // it.
    if (dash == std::string::npos) return {};
    s.resize(dash);
    return s;
}

TApiSetSchema TApiSetSchema::Parse(const TByteView& bytes)
{
    const uint32_t version = bytes.U32(0);
    if (version != kApiSetNamespaceVersion) throw EPEException("version " + std::to_string(version) + " (6 expected)");
    // The 28-byte header must be present before the size, count and entry offset are read from it.
    bytes.Check(0, kHeaderSize);
    // The namespace's own size bounds every offset in it.
    const uint32_t size = bytes.U32(4);
    // A declared size smaller than the header is refused. From here on every read goes through ns,
    // the first `size` bytes, so offsets are bounded by the declared size rather than by the
    // section's length.
    if (size < kHeaderSize) throw EPEException("a size of " + std::to_string(size) + " bytes");
    const TByteView ns = bytes.Sub(0, size);
    const uint32_t count = ns.U32(12);
    const uint32_t entryOffset = ns.U32(16);
    if (count > kMaxApiSetEntries) throw EPEException(std::to_string(count) + " entries (at most " + std::to_string(kMaxApiSetEntries) + ")");
    // The whole entry array is checked in one call. The product is computed in 64 bits, so even
    // 16384 entries of 24 bytes cannot wrap.
    ns.Check(entryOffset, uint64_t(count) * kEntrySize);

    TApiSetSchema schema;
    schema.FEntries.reserve(count);
    uint64_t values = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = entryOffset + uint64_t(i) * kEntrySize;
        TApiSetEntry e;
        e.Flags = ns.U32(at);
        const uint32_t nameOffset = ns.U32(at + 4), nameLength = ns.U32(at + 8), hashedLength = ns.U32(at + 12);
        const uint32_t valueOffset = ns.U32(at + 16), valueCount = ns.U32(at + 20);
        const std::u16string name = NameUnits(ns, nameOffset, nameLength);
        // The hashed part must lie inside the name and cover whole UTF-16 units. For
        // "api-ms-win-core-synch-l1-2-1" (56 bytes) with a hashed length of 52, the key is
        // "api-ms-win-core-synch-l1-2".
        if (hashedLength > nameLength || hashedLength % 2) throw EPEException("entry " + std::to_string(i) + " with a hashed length past its name");
        e.Name = NameText(name);
        e.Key = LowerAscii(NameText(std::u16string_view(name).substr(0, hashedLength / 2)));
        // The count is kept across all entries, so many entries with a few values each still stop
        // at kMaxApiSetValues.
        values += valueCount;
        if (values > kMaxApiSetValues) throw EPEException("more than " + std::to_string(kMaxApiSetValues) + " values");
        ns.Check(valueOffset, uint64_t(valueCount) * kValueSize);
        for (uint32_t v = 0; v < valueCount; ++v) {
            const uint64_t vat = valueOffset + uint64_t(v) * kValueSize;
            TApiSetValue value;
            // In each value, offsets 4 and 8 give the importer's name and 12 and 16 the host's;
            // the flags at 0 are not kept. The importer is lower-cased so it compares directly
            // with the lower-cased importer passed to Host.
            value.Importer = LowerAscii(NameText(NameUnits(ns, ns.U32(vat + 4), ns.U32(vat + 8))));
            value.Host = NameText(NameUnits(ns, ns.U32(vat + 12), ns.U32(vat + 16)));
            e.Values.push_back(std::move(value));
        }
        // The first of entries with the same key answers, as a lookup by hash would.
        schema.FByKey.emplace(e.Key, schema.FEntries.size());
        schema.FEntries.push_back(std::move(e));
    }
    return schema;
}

const TApiSetEntry* TApiSetSchema::Find(std::string_view name) const
{
    const std::string key = ApiSetKey(name);
    if (key.empty()) return nullptr;
    auto it = FByKey.find(key);
    return it == FByKey.end() ? nullptr : &FEntries[it->second];
}

std::string TApiSetSchema::Host(std::string_view name, std::string_view importer) const
{
    const TApiSetEntry* e = Find(name);
    if (!e) return {};
    // For an entry with values {"" -> a.dll, "b.exe" -> c.dll}, importer "B.EXE" gets c.dll and
    // any other importer gets a.dll. Only the first value with an empty importer serves as the
    // default.
    const std::string who = LowerAscii(importer);
    const TApiSetValue* fallback = nullptr;
    for (const TApiSetValue& v : e->Values) {
        if (!v.Importer.empty() && v.Importer == who) return v.Host;
        if (v.Importer.empty() && !fallback) fallback = &v;
    }
    return fallback ? fallback->Host : std::string();
}

std::optional<TApiSetSchema> ApiSetSchemaOfImage(const TExeImage& image, std::string& error)
{
    const int index = image.FindSection(".apiset");
    if (!image.HasPEHeaders() || index < 0) {
        error = "no .apiset section";
        return std::nullopt;
    }
    const TImageSectionHeader& s = image.Sections()[static_cast<size_t>(index)];
    const TByteView& bytes = image.Bytes();
    // A section whose raw data starts past the file has nothing to parse. One that runs past the
    // end is parsed over the bytes the file actually holds.
    if (s.PointerToRawData >= bytes.Size()) {
        error = "its .apiset section lies past the end of the file";
        return std::nullopt;
    }
    const uint64_t size = std::min<uint64_t>(s.SizeOfRawData, bytes.Size() - s.PointerToRawData);
    try {
        return TApiSetSchema::Parse(bytes.Sub(s.PointerToRawData, size));
    } catch (const EReadError&) {
        error = "its namespace reads past the end of the .apiset section";
    } catch (const EPEException& e) {
        error = std::string("its namespace is bad: ") + e.what();
    }
    return std::nullopt;
}

std::optional<TApiSetSchema> ReadApiSetSchemaFile(const std::string& path, std::string& error)
{
    try {
        TPEReader reader;
        // No load stages are needed, because the section's bytes are read straight from the image.
        reader.SetLoadStages(TStageSet::None());
        reader.SetFileName(path);
        if (!reader.Valid()) {
            error = "not a PE image";
            return std::nullopt;
        }
        return ApiSetSchemaOfImage(reader.ExeImage(), error);
    } catch (const std::exception& e) {
        error = e.what();
    }
    return std::nullopt;
}

} // namespace modulart
