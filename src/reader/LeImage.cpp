/*
 * Reads the tables of a linear executable whose new header offset is known: objects, resident and
 * non-resident names, entry bundles named by ordinal, imported module names, and, for the LE
 * signature only, the Windows resource area. Header double words come through HeaderField, which
 * checks that they lie in the file. Most table offsets are relative to the new header, but the
 * non-resident names and the resource area use file offsets. ReadLeEntries takes its names from
 * out.Names, so it must run after ReadLeNames. Each reader stops or throws at fixed limits.
 */
#include "reader/LeImage.h"

#include "reader/NameTables.h"
#include "core/Text.h"

#include <algorithm>
#include <unordered_map>

namespace modulart {

namespace {

// A double word of the typed header. One that lies past the end of the file
// fails as reading it there does, so a cut header ends the stage at it.
uint32_t HeaderField(const TExeImage& image, uint32_t TLEHeader::*field)
{
    const TLEHeader& h = image.LE();
    // The field's byte offset within TLEHeader is taken from the member pointer. For a field 64
    // bytes in, with the new header at 0x80, the check covers file bytes 0xC0 to 0xC3.
    const auto offset = static_cast<uint64_t>(reinterpret_cast<const uint8_t*>(&(h.*field)) - reinterpret_cast<const uint8_t*>(&h));
    image.Bytes().Check(*image.NTHeaders() + offset, sizeof(uint32_t));
    return h.*field;
}

constexpr uint64_t kObjectSize = 24;

} // namespace

bool IsLinearHeader(const TByteView& image, uint64_t at)
{
    // With fewer than two bytes left there is no header; otherwise only the words 0x454C and
    // 0x584C count.
    if (!image.Has(at, 2)) return false;
    const uint16_t w = image.U16(at);
    return w == 0x454C || w == 0x584C;
}

std::string LeObjectFlagsText(uint32_t flags)
{
    static const struct {
        uint32_t Bit;
        const char* Text;
    } kBits[] = {{0x0001, "READABLE"},   {0x0002, "WRITABLE"},    {0x0004, "EXECUTABLE"}, {0x0008, "RESOURCE"},
                 {0x0010, "DISCARDABLE"}, {0x0020, "SHARED"},     {0x0040, "PRELOAD"},    {0x0080, "INVALID"},
                 {0x0400, "LOCKABLE"},    {0x1000, "ALIAS16:16"}, {0x2000, "BIG"},        {0x4000, "CONFORMING"},
                 {0x8000, "IOPL"}};
    std::string s;
    auto add = [&](const char* word) {
        if (!s.empty()) s += ' ';
        s += word;
    };
    for (const auto& b : kBits) {
        // The 0x0300 type field is named just before the LOCKABLE bit, so flags 0x2105 give
        // "READABLE EXECUTABLE ZEROFILLED BIG", and flags 0 give an empty string.
        if (b.Bit == 0x0400) {
            // The type field: zero-filled, resident, resident and contiguous.
            switch (flags & 0x0300) {
            case 0x0100: add("ZEROFILLED"); break;
            case 0x0200: add("RESIDENT"); break;
            case 0x0300: add("RESIDENT_CONTIGUOUS"); break;
            default: break;
            }
        }
        if (flags & b.Bit) add(b.Text);
    }
    return s;
}

std::string LeEntryTypeText(uint8_t type)
{
    switch (type) {
    case leEntry16: return "16-bit";
    case leCallGate: return "286 call gate";
    case leEntry32: return "32-bit";
    case leForwarder: return "forwarder";
    default: return Format("%u", type);
    }
}

void ReadLeObjects(const TExeImage& exe, TLeTables& out)
{
    const TByteView& image = exe.Bytes();
    const uint64_t le = *exe.NTHeaders();
    // A 0x584C signature marks the tables as LX.
    out.LX = exe.Signature() == 0x584C;
    const uint64_t table = le + HeaderField(exe, &TLEHeader::ObjectTable);
    const uint32_t count = HeaderField(exe, &TLEHeader::ObjectCount);
    // Objects beyond kMaxLeObjects are left out without an error, while an object that does not
    // fit in the file fails at the Check below.
    for (uint64_t i = 0; i < count && i < kMaxLeObjects; ++i) {
        // Objects are 24 bytes each and numbered from 1, so object 3 lies at table + 48.
        const uint64_t at = table + kObjectSize * i;
        image.Check(at, kObjectSize);
        TLeObject o;
        o.Number = static_cast<uint32_t>(i + 1);
        o.VirtualSize = image.U32(at);
        o.Base = image.U32(at + 4);
        o.Flags = image.U32(at + 8);
        o.PageMapIndex = image.U32(at + 12);
        o.PageCount = image.U32(at + 16);
        o.FlagsText = LeObjectFlagsText(o.Flags);
        out.Objects.push_back(std::move(o));
    }
}

void ReadLeNames(const TExeImage& exe, TLeTables& out)
{
    const TByteView& image = exe.Bytes();
    const uint64_t le = *exe.NTHeaders();
    // The resident names lie in the loader section up to a zero length byte.
    const uint32_t resident = HeaderField(exe, &TLEHeader::ResidentNameTable);
    // The resident table's offset is relative to the new header, and the table is bounded only by
    // the file's end.
    if (resident != 0) ReadNameTable(image, le + resident, image.Size(), true, kMaxLeNames, out.Names);
    const uint32_t nonResident = HeaderField(exe, &TLEHeader::NonResidentNameTable);
    const uint32_t size = HeaderField(exe, &TLEHeader::NonResidentNameTableSize);
    // The non-resident table's offset is a file offset, and its end is cut to the file: offset
    // 0x2000 with size 0x100 in a 0x2080-byte file reads up to 0x2080.
    if (nonResident != 0 && size != 0)
        ReadNameTable(image, nonResident, std::min<uint64_t>(static_cast<uint64_t>(nonResident) + size, image.Size()),
                      false, kMaxLeNames, out.Names);
}

void ReadLeEntries(const TExeImage& exe, TLeTables& out)
{
    const TByteView& image = exe.Bytes();
    const uint64_t le = *exe.NTHeaders();
    std::unordered_map<uint16_t, const std::string*> names;
    bool firstResident = true, firstNonResident = true;
    // The first name of each kind is skipped. The rest map ordinal to name, with the first name
    // for an ordinal winning, and the map points into out.Names, which this function leaves
    // unchanged.
    for (const TLeName& n : out.Names) {
        bool& first = n.Resident ? firstResident : firstNonResident;
        if (first) {
            first = false;
            continue;
        }
        names.emplace(n.Ordinal, &n.Name);
    }
    const uint32_t table = HeaderField(exe, &TLEHeader::EntryTable);
    if (table == 0) return;
    uint64_t at = le + table;
    uint32_t ordinal = 1;
    // A bundle is a count byte, a type byte and, unless unused, an object word, followed by count
    // fixed-size entries. Ordinals run on from bundle to bundle, and a zero count ends the table.
    while (ordinal <= 0xFFFF) {
        const uint8_t count = image.U8(at);
        if (count == 0) break;
        // The top bit of the type byte is dropped before the type is matched.
        const uint8_t type = image.U8(at + 1) & 0x7F;
        at += 2;
        // An unused bundle has only its two header bytes and skips count ordinals.
        if (type == leUnused) {
            ordinal += count;
            continue;
        }
        uint64_t size;
        switch (type) {
        case leEntry16: size = 3; break;
        case leCallGate: size = 5; break;
        case leEntry32: size = 5; break;
        case leForwarder: size = 7; break;
        default: throw EPEException(Format("Unknown entry bundle type %u", type));
        }
        const uint16_t object = image.U16(at);
        at += 2;
        // A 32-bit bundle of 3 that starts at ordinal 5 gives ordinals 5 to 7 and takes 4 + 3 × 5
        // = 19 bytes.
        for (uint8_t k = 0; k < count; ++k, ++ordinal, at += size) {
            image.Check(at, size);
            if (out.Entries.size() >= kMaxLeEntries) throw EPEException("Entry table exceeds the limits of the reader");
            TLeEntry e;
            e.Ordinal = ordinal;
            e.Type = type;
            e.Object = object;
            e.Flags = image.U8(at);
            switch (type) {
            case leEntry16: e.Offset = image.U16(at + 1); break;
            case leCallGate:
                e.Offset = image.U16(at + 1);
                e.CallGate = image.U16(at + 3);
                break;
            case leEntry32: e.Offset = image.U32(at + 1); break;
            default: // forwarder: module ordinal, then the procedure's name offset or ordinal
                e.Object = image.U16(at + 1);
                e.Offset = image.U32(at + 3);
                break;
            }
            // Within a bundle the ordinal can pass 0xFFFF, and such entries get no name.
            if (ordinal <= 0xFFFF) {
                const auto found = names.find(static_cast<uint16_t>(ordinal));
                if (found != names.end()) e.Name = *found->second;
            }
            out.Entries.push_back(std::move(e));
        }
    }
}

void ReadLeImports(const TExeImage& exe, TLeTables& out)
{
    const TByteView& image = exe.Bytes();
    const uint64_t le = *exe.NTHeaders();
    const uint32_t table = HeaderField(exe, &TLEHeader::ImportModuleTable);
    const uint32_t count = HeaderField(exe, &TLEHeader::ImportModuleCount);
    if (table == 0) return;
    uint64_t at = le + table;
    for (uint64_t i = 0; i < count && i < kMaxLeNames; ++i) {
        const uint8_t length = image.U8(at);
        // Each name is a length byte followed by that many bytes, so the next name starts 1 +
        // length further on.
        out.ImportModules.push_back(CountedName(image, at, length));
        at += 1 + length;
    }
}

void ReadLeResources(const TExeImage& exe, TResourceData& out)
{
    if (exe.Signature() != 0x454C) return; // only LE headers have the fields
    const TByteView& image = exe.Bytes();
    const uint64_t start = HeaderField(exe, &TLEHeader::WinResOffset);
    const uint64_t length = HeaderField(exe, &TLEHeader::WinResLength);
    // The area is given by a file offset and a length; a zero in either means there is none.
    if (start == 0 || length == 0) return;
    const uint64_t end = start + length;
    if (end > image.Size()) throw EPEException("Resource area runs past the end of the file");
    // A type or name: 0xFF and an ordinal word, or a zero-terminated text.
    auto idOrText = [&](uint64_t& at, uint16_t& id) -> std::string {
        if (at >= end) throw EPEException("Resource entry runs past its area");
        // The ordinal form takes three bytes and returns the number as text. The text form sets id
        // to 0 and also consumes its terminating zero.
        if (image.U8(at) == 0xFF) {
            if (at + 3 > end) throw EPEException("Resource entry runs past its area");
            id = image.U16(at + 1);
            at += 3;
            return std::to_string(id);
        }
        id = 0;
        const uint64_t from = at;
        while (at < end && image.U8(at) != 0) ++at;
        if (at >= end) throw EPEException("Resource entry runs past its area");
        ++at;
        return AnsiTextAt(image, from, at - 1 - from);
    };
    uint64_t at = start;
    // Each entry takes at least 13 bytes, so the area bounds the walk.
    while (at < end && end - at >= 13) {
        if (out.size() >= kMaxResourceEntries) throw EPEException("Resource directory exceeds the limits of the reader");
        uint16_t typeId = 0, nameId = 0;
        const std::string typeText = idOrText(at, typeId);
        const std::string name = idOrText(at, nameId);
        // After the type and the name come six bytes whose last four hold the data size. The data
        // follows at once, and the next entry starts after it.
        if (at + 6 > end) throw EPEException("Resource entry runs past its area");
        const uint64_t size = image.U32(at + 2);
        at += 6;
        if (size > end - at) throw EPEException("Resource data runs past its area");
        TResourceItem item;
        // An ordinal type is used as it is; a text type, or an ordinal of 0, goes through
        // ResourceTypeOf with the text.
        item.Typ = typeId != 0 ? typeId : ResourceTypeOf(0x80000000u, typeText);
        item.TypeName = ResourceTypeNameOf(item.Typ, typeText);
        item.Name = name;
        item.Lang.assign(1, '0'); // (a plain "0" here trips a false -Wrestrict of GCC 12 in the inlined copy)
        item.RawDataAddress = at;
        item.Offset = static_cast<uint32_t>(at);
        item.RawDataSize = static_cast<uint32_t>(size);
        out.push_back(std::move(item));
        at += size;
    }
}

} // namespace modulart
