/*
 * Reads the tables behind a 16-bit NE header into TNeTables and the flat resource list. Each
 * reader takes the header's file offset from exe.NTHeaders() and adds the header's table offsets
 * to it; the non-resident names, segment data and resource data are located from the start of the
 * file instead. Call order matters: ReadNeEntries names entries from out.Names, so ReadNeNames
 * must run first, and ReadNeModules walks the relocation records that out.Segments locates, so
 * ReadNeSegments must precede it. Caps on names, relocation records, import text and resource
 * bytes turn oversized tables into EPEException.
 */
#include "reader/NeImage.h"

#include "reader/NameTables.h"
#include "core/Text.h"

#include <algorithm>
#include <map>
#include <unordered_map>

namespace modulart {

namespace {

// Bytes of module and imported function names in all: the module references
// and relocation records may name the same text again and again.
constexpr uint64_t kMaxNeImportTextBytes = 1u << 20;

// A stored shift of 0 is taken as 9 (512-byte sectors), so sector 3 then lies at 3 << 9 = 1536.
uint64_t SegmentShift(const TNEHeader& h) { return h.AlignmentShift == 0 ? 9 : h.AlignmentShift; }

// Both the segment and the resource reader call this before any 16-bit value is shifted into a
// file offset; a shift of 31 still passes.
void CheckShift(uint64_t shift)
{
    if (shift > 31) throw EPEException(Format("Alignment shift %u is out of range", static_cast<unsigned>(shift)));
}

} // namespace

// Bit 0 picks DATA or CODE; the MOVEABLE/FIXED and PRELOAD/LOADONCALL pairs always add a word, and
// the other bits add one only when set. Example: 0x0151 gives "DATA MOVEABLE PRELOAD RELOCINFO".
std::string NeSegmentFlagsText(uint16_t flags)
{
    const bool data = flags & kNeSegData;
    std::string s = data ? "DATA" : "CODE";
    auto add = [&](const char* word) {
        s += ' ';
        s += word;
    };
    add(flags & 0x0010 ? "MOVEABLE" : "FIXED");
    if (flags & 0x0020) add("SHAREABLE");
    add(flags & 0x0040 ? "PRELOAD" : "LOADONCALL");
    if (flags & 0x0080) add(data ? "READONLY" : "EXECUTEONLY");
    if (flags & 0x0008) add("ITERATED");
    if (flags & kNeSegRelocInfo) add("RELOCINFO");
    if (flags & 0x1000) add("DISCARDABLE");
    return s;
}

void ReadNeSegments(const TExeImage& exe, TNeTables& out)
{
    const TByteView& image = exe.Bytes();
    const uint64_t ne = *exe.NTHeaders();
    const TNEHeader& h = exe.NE();
    const uint64_t shift = SegmentShift(h);
    CheckShift(shift);
    const uint64_t table = ne + h.SegmentTable;
    // The segment table ends where the resource table begins.
    uint32_t count = h.SegmentCount;
    // The cap applies only when the resource table lies after the segment table: SegmentTable 0x40
    // and ResourceTable 0x70 allow 48 / 8 = 6 entries, even if SegmentCount claims more.
    if (h.ResourceTable > h.SegmentTable) count = std::min<uint32_t>(count, (h.ResourceTable - h.SegmentTable) / 8u);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = table + 8ull * i;
        // The whole 8-byte entry is checked before any of its fields is read.
        image.Check(at, 8);
        TNeSegment s;
        s.Number = i + 1;
        const uint16_t sector = image.U16(at);
        const uint16_t length = image.U16(at + 2);
        s.Offset = static_cast<uint64_t>(sector) << shift;
        // Sector 0 means the segment has no data in the file, so its stored length is kept; with
        // data, a stored 0 stands for 64 KiB.
        s.Length = sector == 0 ? length : (length == 0 ? 0x10000u : length);
        s.Flags = image.U16(at + 4);
        const uint16_t minAlloc = image.U16(at + 6);
        s.MinAlloc = minAlloc == 0 ? 0x10000u : minAlloc;
        s.FlagsText = NeSegmentFlagsText(s.Flags);
        // The relocation count follows the segment's data; a count outside the file reads as none.
        if (sector != 0 && (s.Flags & kNeSegRelocInfo) && image.Has(s.Offset + s.Length, 2))
            s.Relocations = image.U16(s.Offset + s.Length);
        out.Segments.push_back(std::move(s));
    }
}

void ReadNeNames(const TExeImage& exe, TNeTables& out)
{
    const TByteView& image = exe.Bytes();
    const uint64_t ne = *exe.NTHeaders();
    const TNEHeader& h = exe.NE();
    // The resident names end at the module reference table when that follows them.
    const uint64_t resident = ne + h.ResidentNameTable;
    // Without a following module reference table, only the image end and the zero length byte stop
    // the resident names.
    const uint64_t residentEnd = h.ModuleReferenceTable > h.ResidentNameTable ? ne + h.ModuleReferenceTable : image.Size();
    ReadNameTable(image, resident, std::min<uint64_t>(residentEnd, image.Size()), true, kMaxNeNames, out.Names);
    if (h.NonResidentNamesTable != 0 && h.NonResidentNamesSize != 0) {
        // This offset counts from the start of the file, not from the NE header; both tables
        // append to out.Names in turn, marked by Resident.
        const uint64_t at = h.NonResidentNamesTable;
        ReadNameTable(image, at, std::min<uint64_t>(at + h.NonResidentNamesSize, image.Size()), false, kMaxNeNames, out.Names);
    }
}

void ReadNeEntries(const TExeImage& exe, TNeTables& out)
{
    const TByteView& image = exe.Bytes();
    const uint64_t ne = *exe.NTHeaders();
    const TNEHeader& h = exe.NE();
    // Names by ordinal; the first entry of each table names the module.
    std::unordered_map<uint16_t, const std::string*> names;
    bool firstResident = true, firstNonResident = true;
    for (const TNeName& n : out.Names) {
        bool& first = n.Resident ? firstResident : firstNonResident;
        if (first) {
            first = false;
            continue;
        }
        names.emplace(n.Ordinal, &n.Name);
    }
    uint64_t at = ne + h.EntryTable;
    const uint64_t end = std::min<uint64_t>(at + h.EntryTableSize, image.Size());
    // Ordinals run from 1 across all bundles; an unused bundle (type 0) only advances them by its
    // count.
    uint32_t ordinal = 1;
    while (at < end) {
        const uint8_t count = image.U8(at);
        if (count == 0) break;
        const uint8_t type = image.U8(at + 1);
        at += 2;
        if (type == 0) { // unused ordinals
            ordinal += count;
            continue;
        }
        // Type 0xFF marks movable entries of 6 bytes (flags, two skipped bytes, segment, offset
        // word); any other type is the segment number of fixed 3-byte entries (flags, offset
        // word).
        const uint64_t size = type == 0xFF ? 6 : 3;
        for (uint8_t k = 0; k < count; ++k, ++ordinal) {
            // A truncated bundle throws after its earlier entries were appended.
            if (at + size > end) throw EPEException("Entry table runs past its end");
            TNeEntry e;
            e.Ordinal = ordinal;
            e.Flags = image.U8(at);
            e.Movable = type == 0xFF;
            if (e.Movable) {
                e.Segment = image.U8(at + 3);
                e.Offset = image.U16(at + 4);
            } else {
                e.Segment = type;
                e.Offset = image.U16(at + 1);
            }
            // The ordinal counter can pass 0xFFFF after many bundles; such entries never receive a
            // name, since the names carry 16-bit ordinals.
            if (ordinal <= 0xFFFF) {
                const auto found = names.find(static_cast<uint16_t>(ordinal));
                if (found != names.end()) e.Name = *found->second;
            }
            out.Entries.push_back(std::move(e));
            at += size;
        }
    }
}

void ReadNeModules(const TExeImage& exe, TNeTables& out)
{
    const TByteView& image = exe.Bytes();
    const uint64_t ne = *exe.NTHeaders();
    const TNEHeader& h = exe.NE();
    const uint64_t refs = ne + h.ModuleReferenceTable;
    const uint64_t names = ne + h.ImportedNamesTable;
    uint64_t textBytes = 0;
    // The offset is relative to the imported names table; every lookup adds its length to
    // textBytes, so a text named again and again counts each time.
    auto importedName = [&](uint16_t offset) {
        const uint8_t length = image.U8(names + offset);
        textBytes += length;
        if (textBytes > kMaxNeImportTextBytes) throw EPEException("Imported names exceed the limits of the reader");
        return CountedName(image, names + offset, length);
    };
    // The references end where the imported names begin.
    uint32_t count = h.ModuleReferenceCount;
    // References are words: ModuleReferenceTable 0x100 and ImportedNamesTable 0x108 allow at most
    // 4 modules.
    if (h.ImportedNamesTable >= h.ModuleReferenceTable)
        count = std::min<uint32_t>(count, (h.ImportedNamesTable - h.ModuleReferenceTable) / 2u);
    for (uint32_t i = 0; i < count; ++i) {
        TNeModule m;
        m.Name = importedName(image.U16(refs + 2ull * i));
        out.Modules.push_back(std::move(m));
    }
    // Without modules, no relocation record can name an import.
    if (out.Modules.empty()) return;

    // The imports the relocation records name, once per module and function.
    std::vector<std::map<std::pair<uint16_t, std::string>, bool>> seen(out.Modules.size());
    uint64_t records = 0;
    for (const TNeSegment& s : out.Segments) {
        if (s.Offset == 0 || !(s.Flags & kNeSegRelocInfo) || s.Relocations == 0) continue;
        // The records start after the 2-byte count word that ReadNeSegments read behind the data.
        const uint64_t first = s.Offset + s.Length + 2;
        for (uint32_t r = 0; r < s.Relocations; ++r) {
            if (++records > kMaxNeRelocations) throw EPEException("Relocation records exceed the limits of the reader");
            const uint64_t at = first + 8ull * r;
            image.Check(at, 8);
            // Only kinds 1 (import by ordinal) and 2 (import by name) from the low two flag bits
            // are kept; other records are skipped.
            const uint8_t kind = image.U8(at + 1) & 3;
            if (kind != 1 && kind != 2) continue;
            const uint16_t module = image.U16(at + 4);
            const uint16_t value = image.U16(at + 6);
            // The module word is a 1-based index into the reference table; 0 or a value beyond it
            // is ignored.
            if (module == 0 || module > out.Modules.size()) continue;
            TNeImportFunction f;
            if (kind == 1)
                f.Ordinal = value;
            else
                f.Name = importedName(value);
            // A repeat of a pair already seen for this module is dropped, so Functions keeps
            // first-seen order.
            if (!seen[module - 1u].emplace(std::make_pair(f.Ordinal, f.Name), true).second) continue;
            out.Modules[module - 1u].Functions.push_back(std::move(f));
        }
    }
}

void ReadNeResources(const TExeImage& exe, TNeTables& tables, TResourceData& out)
{
    const TByteView& image = exe.Bytes();
    const uint64_t ne = *exe.NTHeaders();
    const TNEHeader& h = exe.NE();
    // OS/2 programs keep their resources as segments; a table that spans no
    // bytes holds none.
    if (h.TargetOS == 1 || h.ResourceTable == h.ResidentNameTable) return;
    const uint64_t table = ne + h.ResourceTable;
    // Without a following resident name table, only the image end bounds the resource table.
    const uint64_t end = h.ResidentNameTable > h.ResourceTable ? ne + h.ResidentNameTable : image.Size();
    // The table's first word is the alignment shift for every resource offset and length.
    const uint16_t shift = image.U16(table);
    tables.ResourceShift = shift;
    CheckShift(shift);
    // With the high bit set the id is a number shown in decimal (0x8003 gives "3"); otherwise it
    // is the offset of a counted name from the table start.
    auto nameAt = [&](uint16_t id) -> std::string {
        if (id & 0x8000) return std::to_string(id & 0x7FFF);
        return CountedName(image, table + id, image.U8(table + id));
    };
    uint64_t at = table + 2;
    uint64_t dataBytes = 0;
    while (at + 2 <= end) {
        const uint16_t typeId = image.U16(at);
        if (typeId == 0) break;
        const uint16_t count = image.U16(at + 2);
        // A type header is 8 bytes: type id, count and 4 bytes that are not read.
        at += 8;
        TResourceItem proto;
        const std::string typeText = nameAt(typeId);
        // Named types pass their offset with bit 31 set, together with their text, to
        // ResourceTypeOf.
        if (typeId & 0x8000)
            proto.Typ = typeId & 0x7FFF;
        else
            proto.Typ = ResourceTypeOf(0x80000000u | typeId, typeText);
        proto.TypeName = ResourceTypeNameOf(proto.Typ, typeText);
        proto.Lang.assign(1, '0'); // (a plain "0" here trips a false -Wrestrict of GCC 12 in the inlined copy)
        // Each resource entry is 12 bytes: offset, length, a word not read, id, and 4 more bytes
        // not read.
        for (uint16_t k = 0; k < count; ++k, at += 12) {
            if (at + 12 > end) throw EPEException("Resource table runs past its end");
            if (out.size() >= kMaxResourceEntries) throw EPEException("Resource directory exceeds the limits of the reader");
            TResourceItem item = proto;
            // With shift 4, a stored offset of 0x0123 gives file offset 0x1230.
            const uint64_t offset = static_cast<uint64_t>(image.U16(at)) << shift;
            const uint64_t length = static_cast<uint64_t>(image.U16(at + 2)) << shift;
            item.Name = nameAt(image.U16(at + 6));
            item.RawDataAddress = offset;
            // Offset and RawDataSize are clamped to 32 bits, while RawDataAddress keeps the full
            // offset.
            item.Offset = static_cast<uint32_t>(std::min<uint64_t>(offset, UINT32_MAX));
            item.RawDataSize = static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX));
            // Only bytes inside the file count toward the total, trimmed at the file end, and the
            // sum is checked against MaxResourceDataBytes after every entry.
            if (offset < image.Size()) dataBytes += std::min<uint64_t>(length, image.Size() - offset);
            if (dataBytes > MaxResourceDataBytes(image.Size()))
                throw EPEException("Resource directory exceeds the limits of the reader");
            out.push_back(std::move(item));
        }
    }
}

} // namespace modulart
