// The tables stream and the heaps, placed over the image by the layout of
// ECMA-335 Partition II (II.24.2.2 to II.24.2.6 and II.22).
#include "runtime/Metadata.h"

#include "core/Text.h"

#include <algorithm>
#include <cstring>

namespace modulart {

namespace {

using C = EColumn;
// Both helpers turn an enumerator into the byte a column schema keeps in its Ref field; ReadTables
// and CellText cast that byte back to a table or coded-index number.
constexpr uint8_t T(ETable t) { return static_cast<uint8_t>(t); }
constexpr uint8_t K(ECoded c) { return static_cast<uint8_t>(c); }

// Each use defines a constexpr array of column schemas in row order, so a column's position in its
// array is the column number that Cell, CellText and kLists use.
#define COLS(name, ...) constexpr TColumnSchema name[] = {__VA_ARGS__};
// The column order matters beyond layout: kLists reads TypeDef columns 4 and 5 as FieldList and
// MethodList, and MethodDef column 5 as ParamList, so inserting or moving a column here would
// point those lists at the wrong cells.
COLS(kModule, {"Generation", C::U16}, {"Name", C::String}, {"Mvid", C::Guid}, {"EncId", C::Guid},
     {"EncBaseId", C::Guid})
COLS(kTypeRef, {"ResolutionScope", C::Coded, K(ECoded::ResolutionScope)}, {"TypeName", C::String},
     {"TypeNamespace", C::String})
COLS(kTypeDef, {"Flags", C::U32}, {"TypeName", C::String}, {"TypeNamespace", C::String},
     {"Extends", C::Coded, K(ECoded::TypeDefOrRef)}, {"FieldList", C::Table, T(ETable::Field)},
     {"MethodList", C::Table, T(ETable::MethodDef)})
COLS(kFieldPtr, {"Field", C::Table, T(ETable::Field)})
COLS(kField, {"Flags", C::U16}, {"Name", C::String}, {"Signature", C::Blob})
COLS(kMethodPtr, {"Method", C::Table, T(ETable::MethodDef)})
COLS(kMethodDef, {"RVA", C::U32}, {"ImplFlags", C::U16}, {"Flags", C::U16}, {"Name", C::String}, {"Signature", C::Blob},
     {"ParamList", C::Table, T(ETable::Param)})
COLS(kParamPtr, {"Param", C::Table, T(ETable::Param)})
COLS(kParam, {"Flags", C::U16}, {"Sequence", C::U16}, {"Name", C::String})
COLS(kInterfaceImpl, {"Class", C::Table, T(ETable::TypeDef)}, {"Interface", C::Coded, K(ECoded::TypeDefOrRef)})
COLS(kMemberRef, {"Class", C::Coded, K(ECoded::MemberRefParent)}, {"Name", C::String}, {"Signature", C::Blob})
COLS(kConstant, {"Type", C::U16}, {"Parent", C::Coded, K(ECoded::HasConstant)}, {"Value", C::Blob})
COLS(kCustomAttribute, {"Parent", C::Coded, K(ECoded::HasCustomAttribute)},
     {"Type", C::Coded, K(ECoded::CustomAttributeType)}, {"Value", C::Blob})
COLS(kFieldMarshal, {"Parent", C::Coded, K(ECoded::HasFieldMarshal)}, {"NativeType", C::Blob})
COLS(kDeclSecurity, {"Action", C::U16}, {"Parent", C::Coded, K(ECoded::HasDeclSecurity)}, {"PermissionSet", C::Blob})
COLS(kClassLayout, {"PackingSize", C::U16}, {"ClassSize", C::U32}, {"Parent", C::Table, T(ETable::TypeDef)})
COLS(kFieldLayout, {"Offset", C::U32}, {"Field", C::Table, T(ETable::Field)})
COLS(kStandAloneSig, {"Signature", C::Blob})
COLS(kEventMap, {"Parent", C::Table, T(ETable::TypeDef)}, {"EventList", C::Table, T(ETable::Event)})
COLS(kEventPtr, {"Event", C::Table, T(ETable::Event)})
COLS(kEvent, {"EventFlags", C::U16}, {"Name", C::String}, {"EventType", C::Coded, K(ECoded::TypeDefOrRef)})
COLS(kPropertyMap, {"Parent", C::Table, T(ETable::TypeDef)}, {"PropertyList", C::Table, T(ETable::Property)})
COLS(kPropertyPtr, {"Property", C::Table, T(ETable::Property)})
COLS(kProperty, {"Flags", C::U16}, {"Name", C::String}, {"Type", C::Blob})
COLS(kMethodSemantics, {"Semantics", C::U16}, {"Method", C::Table, T(ETable::MethodDef)},
     {"Association", C::Coded, K(ECoded::HasSemantics)})
COLS(kMethodImpl, {"Class", C::Table, T(ETable::TypeDef)}, {"MethodBody", C::Coded, K(ECoded::MethodDefOrRef)},
     {"MethodDeclaration", C::Coded, K(ECoded::MethodDefOrRef)})
COLS(kModuleRef, {"Name", C::String})
COLS(kTypeSpec, {"Signature", C::Blob})
COLS(kImplMap, {"MappingFlags", C::U16}, {"MemberForwarded", C::Coded, K(ECoded::MemberForwarded)},
     {"ImportName", C::String}, {"ImportScope", C::Table, T(ETable::ModuleRef)})
COLS(kFieldRVA, {"RVA", C::U32}, {"Field", C::Table, T(ETable::Field)})
COLS(kEncLog, {"Token", C::U32}, {"FuncCode", C::U32})
COLS(kEncMap, {"Token", C::U32})
COLS(kAssembly, {"HashAlgId", C::U32}, {"MajorVersion", C::U16}, {"MinorVersion", C::U16}, {"BuildNumber", C::U16},
     {"RevisionNumber", C::U16}, {"Flags", C::U32}, {"PublicKey", C::Blob}, {"Name", C::String}, {"Culture", C::String})
COLS(kAssemblyProcessor, {"Processor", C::U32})
COLS(kAssemblyOS, {"OSPlatformID", C::U32}, {"OSMajorVersion", C::U32}, {"OSMinorVersion", C::U32})
COLS(kAssemblyRef, {"MajorVersion", C::U16}, {"MinorVersion", C::U16}, {"BuildNumber", C::U16},
     {"RevisionNumber", C::U16}, {"Flags", C::U32}, {"PublicKeyOrToken", C::Blob}, {"Name", C::String},
     {"Culture", C::String}, {"HashValue", C::Blob})
COLS(kAssemblyRefProcessor, {"Processor", C::U32}, {"AssemblyRef", C::Table, T(ETable::AssemblyRef)})
COLS(kAssemblyRefOS, {"OSPlatformID", C::U32}, {"OSMajorVersion", C::U32}, {"OSMinorVersion", C::U32},
     {"AssemblyRef", C::Table, T(ETable::AssemblyRef)})
COLS(kFile, {"Flags", C::U32}, {"Name", C::String}, {"HashValue", C::Blob})
COLS(kExportedType, {"Flags", C::U32}, {"TypeDefId", C::U32}, {"TypeName", C::String}, {"TypeNamespace", C::String},
     {"Implementation", C::Coded, K(ECoded::Implementation)})
COLS(kManifestResource, {"Offset", C::U32}, {"Flags", C::U32}, {"Name", C::String},
     {"Implementation", C::Coded, K(ECoded::Implementation)})
COLS(kNestedClass, {"NestedClass", C::Table, T(ETable::TypeDef)}, {"EnclosingClass", C::Table, T(ETable::TypeDef)})
COLS(kGenericParam, {"Number", C::U16}, {"Flags", C::U16}, {"Owner", C::Coded, K(ECoded::TypeOrMethodDef)},
     {"Name", C::String})
COLS(kMethodSpec, {"Method", C::Coded, K(ECoded::MethodDefOrRef)}, {"Instantiation", C::Blob})
COLS(kGenericParamConstraint, {"Owner", C::Table, T(ETable::GenericParam)},
     {"Constraint", C::Coded, K(ECoded::TypeDefOrRef)})
#undef COLS

struct TTableSchema {
    // Shown by TableName and matched by TableByName.
    const char* Name;
    // Drives both the row layout in ReadTables and the formatting in CellText.
    std::span<const TColumnSchema> Columns;
};

// The position of each entry is its table number: TableColumns, TableName, ReadTables and Cell all
// index this array by the number, so the entries must stay in the order of the ETable values.
constexpr TTableSchema kTables[kKnownTableCount] = {
    {"Module", kModule},
    {"TypeRef", kTypeRef},
    {"TypeDef", kTypeDef},
    {"FieldPtr", kFieldPtr},
    {"Field", kField},
    {"MethodPtr", kMethodPtr},
    {"MethodDef", kMethodDef},
    {"ParamPtr", kParamPtr},
    {"Param", kParam},
    {"InterfaceImpl", kInterfaceImpl},
    {"MemberRef", kMemberRef},
    {"Constant", kConstant},
    {"CustomAttribute", kCustomAttribute},
    {"FieldMarshal", kFieldMarshal},
    {"DeclSecurity", kDeclSecurity},
    {"ClassLayout", kClassLayout},
    {"FieldLayout", kFieldLayout},
    {"StandAloneSig", kStandAloneSig},
    {"EventMap", kEventMap},
    {"EventPtr", kEventPtr},
    {"Event", kEvent},
    {"PropertyMap", kPropertyMap},
    {"PropertyPtr", kPropertyPtr},
    {"Property", kProperty},
    {"MethodSemantics", kMethodSemantics},
    {"MethodImpl", kMethodImpl},
    {"ModuleRef", kModuleRef},
    {"TypeSpec", kTypeSpec},
    {"ImplMap", kImplMap},
    {"FieldRVA", kFieldRVA},
    {"EncLog", kEncLog},
    {"EncMap", kEncMap},
    {"Assembly", kAssembly},
    {"AssemblyProcessor", kAssemblyProcessor},
    {"AssemblyOS", kAssemblyOS},
    {"AssemblyRef", kAssemblyRef},
    {"AssemblyRefProcessor", kAssemblyRefProcessor},
    {"AssemblyRefOS", kAssemblyRefOS},
    {"File", kFile},
    {"ExportedType", kExportedType},
    {"ManifestResource", kManifestResource},
    {"NestedClass", kNestedClass},
    {"GenericParam", kGenericParam},
    {"MethodSpec", kMethodSpec},
    {"GenericParamConstraint", kGenericParamConstraint},
};

// The tables of each coded index by tag; -1 for tags that name none.
struct TCodedSchema {
    // Shown by CodedIndexName in the text of a bad cell.
    const char* Name;
    // How many low bits of a stored value hold the tag; the rest is the row.
    unsigned Bits;
    // Sized for the longest list, HasCustomAttribute with 22 tags; unused trailing slots are
    // zero-filled and never read, because Count bounds every loop.
    std::array<int8_t, 22> Tables;
    // The number of tags in use; a tag at or above it names no table in Decode.
    unsigned Count;
};

// Narrows a table number to the int8_t kept in Tables, where -1 marks a tag with no table.
constexpr int8_t t(ETable x) { return static_cast<int8_t>(x); }
using E = ETable;
// Indexed by the ECoded value, so the order must follow that enum. Example for TypeDefOrRef (2
// bits): a stored 0x0009 has tag 1, which is TypeRef, and row 0x9 >> 2 = 2. CustomAttributeType
// keeps tags 0, 1 and 4 unused, so values with those tags decode as naming no row.
const TCodedSchema kCoded[] = {
    {"TypeDefOrRef", 2, {t(E::TypeDef), t(E::TypeRef), t(E::TypeSpec)}, 3},
    {"HasConstant", 2, {t(E::Field), t(E::Param), t(E::Property)}, 3},
    {"HasCustomAttribute",
     5,
     {t(E::MethodDef),        t(E::Field),        t(E::TypeRef),
      t(E::TypeDef),          t(E::Param),        t(E::InterfaceImpl),
      t(E::MemberRef),        t(E::Module),       t(E::DeclSecurity),
      t(E::Property),         t(E::Event),        t(E::StandAloneSig),
      t(E::ModuleRef),        t(E::TypeSpec),     t(E::Assembly),
      t(E::AssemblyRef),      t(E::File),         t(E::ExportedType),
      t(E::ManifestResource), t(E::GenericParam), t(E::GenericParamConstraint),
      t(E::MethodSpec)},
     22},
    {"HasFieldMarshal", 1, {t(E::Field), t(E::Param)}, 2},
    {"HasDeclSecurity", 2, {t(E::TypeDef), t(E::MethodDef), t(E::Assembly)}, 3},
    {"MemberRefParent", 3, {t(E::TypeDef), t(E::TypeRef), t(E::ModuleRef), t(E::MethodDef), t(E::TypeSpec)}, 5},
    {"HasSemantics", 1, {t(E::Event), t(E::Property)}, 2},
    {"MethodDefOrRef", 1, {t(E::MethodDef), t(E::MemberRef)}, 2},
    {"MemberForwarded", 1, {t(E::Field), t(E::MethodDef)}, 2},
    {"Implementation", 2, {t(E::File), t(E::AssemblyRef), t(E::ExportedType)}, 3},
    {"CustomAttributeType", 3, {-1, -1, t(E::MethodDef), t(E::MemberRef), -1}, 5},
    {"ResolutionScope", 2, {t(E::Module), t(E::ModuleRef), t(E::AssemblyRef), t(E::TypeRef)}, 4},
    {"TypeOrMethodDef", 1, {t(E::TypeDef), t(E::MethodDef)}, 2},
};

} // namespace

// A number past the known tables gives an empty span, which makes Cell and CellText treat every
// column of it as absent.
std::span<const TColumnSchema> TableColumns(unsigned table)
{
    if (table < kKnownTableCount) return kTables[table].Columns;
    return {};
}

// An unknown number n is shown as "Table0x" followed by n in two hex digits, so diagnostics can
// still name a table that ReadTables skipped.
std::string TableName(unsigned table)
{
    if (table < kKnownTableCount) return kTables[table].Name;
    return Format("Table0x%2.2X", table);
}

// Known names are tried first through SameText. Failing that, a number parsed by ParseOffset is
// accepted when below kTableBitCount, even if no schema exists for it.
std::optional<unsigned> TableByName(std::string_view name)
{
    for (unsigned i = 0; i < kKnownTableCount; ++i)
        if (SameText(name, kTables[i].Name)) return i;
    if (auto n = ParseOffset(name); n && *n < kTableBitCount) return static_cast<unsigned>(*n);
    return std::nullopt;
}

// No range check: the caller must pass one of the ECoded values that kCoded covers.
const char* CodedIndexName(ECoded coded) { return kCoded[static_cast<unsigned>(coded)].Name; }

// Reads a compressed unsigned integer and returns its value with the number of bytes it took. A
// first byte 0xxxxxxx holds the value itself; 10xxxxxx adds one more byte (0x81 0x23 gives 0x123,
// size 2); 110xxxxx adds three more. A first byte 111xxxxx, an offset at or past the end, or too
// few bytes left give nullopt.
std::optional<TCompressed> ReadCompressed(std::span<const uint8_t> data, size_t at)
{
    if (at >= data.size()) return std::nullopt;
    const uint8_t b = data[at];
    if ((b & 0x80) == 0) return TCompressed{b, 1};
    if ((b & 0xC0) == 0x80) {
        // The subtraction cannot wrap because the first check already made at smaller than the
        // size.
        if (data.size() - at < 2) return std::nullopt;
        return TCompressed{static_cast<uint32_t>((b & 0x3F) << 8 | data[at + 1]), 2};
    }
    if ((b & 0xE0) == 0xC0) {
        if (data.size() - at < 4) return std::nullopt;
        return TCompressed{
            static_cast<uint32_t>((b & 0x1F) << 24 | data[at + 1] << 16 | data[at + 2] << 8 | data[at + 3]), 4};
    }
    return std::nullopt;
}

// Although the method is const, it records into FDiag; once kMaxMdDiagnostics entries are held,
// further messages are only counted in FDropped, so a corrupt image cannot grow the list without
// bound.
void TMetadata::Diagnose(uint64_t offset, std::string message) const
{
    if (FDiag.size() >= kMaxMdDiagnostics) {
        ++FDropped;
        return;
    }
    FDiag.push_back({offset, std::move(message)});
}

// Looks up a stream by exact name, keeping the last match. When `uncompressed` is given, "#-" also
// matches, and the flag records whether the stream finally chosen was "#-", so "#~" and "#-"
// compete and the later one wins. The heap is Present even when its bytes could not be placed, and
// StoredSize keeps the declared size while Bytes may be shorter.
TMdHeap TMetadata::FindHeap(const std::vector<TMetadataStream>& streams, std::string_view name, bool* uncompressed)
{
    // The last stream of a name counts, as for the table list.
    const TMetadataStream* found = nullptr;
    for (const auto& s : streams) {
        // Only the tables lookup passes `uncompressed`, so heap lookups never take "#-".
        const bool tables = uncompressed && s.Name == "#-";
        if (s.Name != name && !tables) continue;
        found = &s;
        if (uncompressed) *uncompressed = tables;
    }
    TMdHeap heap;
    if (!found) return heap;
    heap.Present = true;
    heap.StoredSize = found->Size;
    // Stream addresses are relative to the metadata root, which FRoot gives as a file offset.
    const uint64_t at = FRoot + found->Address;
    // A stream starting exactly at the end of the file passes and gets an empty view.
    if (at > FImage.Size()) {
        Diagnose(at, Format("The stream \"%s\" starts past the end of the file", found->Name.c_str()));
        return heap;
    }
    uint64_t size = found->Size;
    // A stream that runs past the file is cut to the bytes that exist, with a diagnostic, rather
    // than dropped.
    if (FImage.Size() - at < size) {
        Diagnose(at, Format("The stream \"%s\" (0x%X bytes) runs past the end of the file", found->Name.c_str(),
                            found->Size));
        size = FImage.Size() - at;
    }
    heap.Bytes = FImage.Sub(at, size);
    return heap;
}

// Without a tables stream the constructor returns before finding the heaps or setting FPresent.
// ReadTables must run before PlaceLists, which reads row counts and cells that ReadTables placed.
TMetadata::TMetadata(const TExeImage& image, uint64_t rootOffset, const std::vector<TMetadataStream>& streams)
    : FImage(image.Bytes()), FRoot(rootOffset)
{
    FTables = FindHeap(streams, "#~", &FUncompressed);
    if (!FTables.Present) return;
    FStrings = FindHeap(streams, "#Strings");
    FUS = FindHeap(streams, "#US");
    FGuid = FindHeap(streams, "#GUID");
    FBlob = FindHeap(streams, "#Blob");
    FPresent = true;
    ReadTables();
    PlaceLists();
}

// The header is 24 bytes: versions at 4 and 5, heap-size flags at 6, the valid mask at 8 and the
// sorted mask at 16. A 4-byte row count then follows for each set bit of the valid mask, in bit
// order, and the rows of the present tables follow back to back in the same order.
void TMetadata::ReadTables()
{
    const TByteView& s = FTables.Bytes;
    if (!s.Has(0, 24)) {
        Diagnose(s.Base(), "The tables stream ends before its header");
        FPresent = false;
        return;
    }
    FMajor = s.U8(4);
    FMinor = s.U8(5);
    FHeapSizes = s.U8(6);
    FValid = s.U64(8);
    FSorted = s.U64(16);
    uint64_t at = 24;
    for (unsigned i = 0; i < kTableBitCount; ++i) {
        if (!(FValid >> i & 1)) continue;
        FInfo[i].Present = true;
        FInfo[i].Sorted = (FSorted >> i & 1) != 0;
        if (!s.Has(at, 4)) {
            Diagnose(s.Base() + at,
                     Format("The row count of table %s lies past the end of the tables stream", TableName(i).c_str()));
            // The valid mask is cut to the bits below i; failing at table 3, for example, keeps
            // the mask 0x7 and marks tables 3 and up absent.
            FValid &= (i == 0 ? 0 : (uint64_t{1} << i) - 1); // the tables before it stand
            for (unsigned j = i; j < kTableBitCount; ++j) FInfo[j].Present = false;
            break;
        }
        FInfo[i].Rows = s.U32(at);
        at += 4;
    }
    // Some writers put 4 more bytes after the counts and say so with bit 0x20.
    if (FHeapSizes & 0x20) at += 4;

    // Column widths: heap indexes by the heap-size flags, table indexes by
    // the target's row count, coded indexes by the largest of their tables.
    auto tableWidth = [&](unsigned table) { return FInfo[table].Rows < 0x10000 ? 2u : 4u; };
    // A coded index is 2 bytes when the largest row count among its tables fits into the bits left
    // after the tag. For TypeDefOrRef (2 tag bits), up to 0x3FFF rows keep it at 2 bytes, and
    // 0x4000 make it 4. Tags that name no table are skipped.
    auto codedWidth = [&](unsigned coded) {
        const TCodedSchema& c = kCoded[coded];
        uint32_t most = 0;
        for (unsigned k = 0; k < c.Count; ++k)
            if (c.Tables[k] >= 0) most = std::max(most, FInfo[static_cast<unsigned>(c.Tables[k])].Rows);
        return most < (1u << (16 - c.Bits)) ? 2u : 4u;
    };
    // Tables are laid out in bit order, each starting where the previous one's rows ended, so a
    // wrong row size for one table shifts all the tables after it.
    for (unsigned i = 0; i < kTableBitCount; ++i) {
        TMdTableInfo& info = FInfo[i];
        if (!info.Present) continue;
        if (i >= kKnownTableCount) {
            // Its row size is unknown, so nothing after it can be placed;
            // the standard tables all come before it.
            Diagnose(s.Base(), Format("The tables stream holds table %s, which the standard does not define; it and "
                                      "the tables after it are not read",
                                      TableName(i).c_str()));
            break;
        }
        // Offsets and widths are kept as bytes; every known row fits, since each column is 2 or 4
        // bytes wide.
        unsigned offset = 0, c = 0;
        for (const TColumnSchema& col : kTables[i].Columns) {
            unsigned w = 2;
            switch (col.Kind) {
            case C::U16: w = 2; break;
            case C::U32: w = 4; break;
            // Flag bits 1, 2 and 4 widen string, GUID and blob heap indexes to 4 bytes.
            case C::String: w = (FHeapSizes & 1) ? 4 : 2; break;
            case C::Guid: w = (FHeapSizes & 2) ? 4 : 2; break;
            case C::Blob: w = (FHeapSizes & 4) ? 4 : 2; break;
            case C::Table: w = tableWidth(col.Ref); break;
            case C::Coded: w = codedWidth(col.Ref); break;
            }
            info.ColumnOffset[c] = static_cast<uint8_t>(offset);
            info.ColumnWidth[c] = static_cast<uint8_t>(w);
            offset += w;
            ++c;
        }
        info.RowSize = offset;
        // Offset is absolute in the file, so Cell can read through FImage directly.
        info.Offset = s.Base() + at;
        // Every known table has at least one column, so RowSize is never zero here. Example:
        // RowSize 6, 20 bytes left and 5 rows declared gives 3 rows read and a diagnostic.
        const uint64_t left = at <= s.Size() ? s.Size() - at : 0;
        const uint64_t fit = left / info.RowSize;
        info.RowsRead = static_cast<uint32_t>(std::min<uint64_t>(info.Rows, fit));
        if (info.RowsRead < info.Rows)
            Diagnose(info.Offset, Format("Table %s has %u rows, %u of them lie inside the tables stream",
                                         TableName(i).c_str(), info.Rows, info.RowsRead));
        at += static_cast<uint64_t>(info.RowsRead) * info.RowSize;
        // After a short table, `at` moves to the stream's end, so every later table reads zero
        // rows instead of rows placed over the wrong bytes.
        if (info.RowsRead < info.Rows) at = s.Size();
    }
}

// Rows are 1-based and not checked here; row 0 would wrap to a huge offset, so callers check with
// HasRow first, as Cell does.
uint64_t TMetadata::RowOffset(ETable t, uint32_t row) const
{
    const TMdTableInfo& info = Table(t);
    return info.Offset + static_cast<uint64_t>(row - 1) * info.RowSize;
}

// Gives 0 for an unknown table, a row HasRow rejects, or a column past the schema, so callers
// cannot tell such a cell from a stored zero. The cell is read with the width ReadTables computed
// for it.
uint32_t TMetadata::Cell(ETable t, uint32_t row, unsigned column) const
{
    const unsigned n = static_cast<unsigned>(t);
    if (n >= kKnownTableCount || !HasRow(t, row) || column >= kTables[n].Columns.size()) return 0;
    const TMdTableInfo& info = FInfo[n];
    const uint64_t at = RowOffset(t, row) + info.ColumnOffset[column];
    return info.ColumnWidth[column] == 2 ? FImage.U16(at) : FImage.U32(at);
}

// The low Bits bits pick the table and the rest is the row. Example for HasCustomAttribute (5
// bits): 0x42 has tag 2, which is TypeRef, and row 2. Row 0 is a null reference and counts as
// valid, whatever the tag's table. A tag naming no table returns with only Row set.
TCodedRef TMetadata::Decode(ECoded coded, uint32_t value) const
{
    const TCodedSchema& c = kCoded[static_cast<unsigned>(coded)];
    TCodedRef r;
    const uint32_t tag = value & ((1u << c.Bits) - 1);
    r.Row = value >> c.Bits;
    if (tag >= c.Count || c.Tables[tag] < 0) return r;
    r.Table = static_cast<ETable>(c.Tables[tag]);
    r.Valid = r.Row == 0 || HasRow(r.Table, r.Row);
    return r;
}

// Offset 0 into a missing or empty heap is the empty string without a diagnostic. Any other offset
// past the heap gives placeholder text so a table can still be shown. CStr is given the heap's
// size as its limit.
std::string TMetadata::String(uint32_t offset) const
{
    const TByteView& h = FStrings.Bytes;
    if (offset == 0 && h.Empty()) return {};
    if (offset >= h.Size()) {
        Diagnose(h.Base(), Format("A string offset (0x%X) lies past the end of the \"#Strings\" heap (0x%llX bytes)",
                                  offset, static_cast<unsigned long long>(h.Size())));
        return Format("<bad string 0x%X>", offset);
    }
    return std::string(h.CStr(offset, h.Size()));
}

// A blob is a compressed length followed by that many bytes; the returned span leaves out the
// length prefix. Example: the bytes 03 61 62 63 at offset 0x10 give the 3 bytes at 0x11. The
// subtraction cannot wrap because ReadCompressed only succeeds when its prefix fits in the heap.
std::span<const uint8_t> TMetadata::Blob(uint32_t offset) const
{
    const TByteView& h = FBlob.Bytes;
    if (offset == 0 && h.Empty()) return {};
    const auto all = h.Bytes(0, h.Size());
    const auto len = ReadCompressed(all, offset);
    if (!len || all.size() - offset - len->Size < len->Value) {
        Diagnose(h.Base() + std::min<uint64_t>(offset, h.Size()),
                 Format("A blob at 0x%X runs past the end of the \"#Blob\" heap (0x%llX bytes)", offset,
                        static_cast<unsigned long long>(h.Size())));
        return {};
    }
    return all.subspan(offset + len->Size, len->Value);
}

// The file offset of a blob's content, or 0 when the blob does not fit. A real content offset is
// never 0, because the prefix comes before it, which is why CellText can use 0 to mean a blob that
// does not fit.
uint64_t TMetadata::BlobOffset(uint32_t offset) const
{
    const TByteView& h = FBlob.Bytes;
    const auto all = h.Bytes(0, h.Size());
    const auto len = ReadCompressed(all, offset);
    if (!len || all.size() - offset - len->Size < len->Value) return 0;
    return h.Base() + offset + len->Size;
}

// GUID indexes are 1-based with 16 bytes each, so index 2 covers heap bytes 16 to 31, and index 0
// means none and gives the empty string. The first three fields are read little-endian and the
// last eight bytes are printed in the order stored.
std::string TMetadata::GuidText(uint32_t index) const
{
    if (index == 0) return {};
    const TByteView& h = FGuid.Bytes;
    const uint64_t at = static_cast<uint64_t>(index - 1) * 16;
    if (!h.Has(at, 16)) {
        Diagnose(h.Base(), Format("A GUID index (%u) lies past the end of the \"#GUID\" heap", index));
        return Format("<bad GUID %u>", index);
    }
    const uint8_t* g = h.Data() + at;
    return Format("{%8.8X-%4.4X-%4.4X-%2.2X%2.2X-%2.2X%2.2X%2.2X%2.2X%2.2X%2.2X}", TByteView::Le32(g),
                  TByteView::Le16(g + 4), TByteView::Le16(g + 6), g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
}

namespace {

// Pairs the bytes low byte first; an odd last byte is dropped by the halving.
std::string Utf16Text(std::span<const uint8_t> bytes)
{
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return Utf16ToUtf8(units);
}

} // namespace

// The stored length counts the UTF-16 bytes plus one final flag byte, so clearing bit 0 keeps only
// the text. Example: length 7 gives 6 bytes, that is 3 code units.
std::optional<std::string> TMetadata::UserString(uint32_t offset) const
{
    const TByteView& h = FUS.Bytes;
    const auto all = h.Bytes(0, h.Size());
    const auto len = ReadCompressed(all, offset);
    if (!len || all.size() - offset - len->Size < len->Value) {
        Diagnose(h.Base() + std::min<uint64_t>(offset, h.Size()),
                 Format("A user string at 0x%X runs past the end of the \"#US\" heap", offset));
        return std::nullopt;
    }
    // UTF-16 code units, then one byte that says whether any needs special handling.
    return Utf16Text(all.subspan(offset + len->Size, len->Value & ~1u));
}

// Lists every entry with its heap offset, the same offset UserString takes.
std::vector<TUserString> TMetadata::UserStrings() const
{
    std::vector<TUserString> out;
    const TByteView& h = FUS.Bytes;
    const auto all = h.Bytes(0, h.Size());
    // Offset 0 holds the empty string; each entry moves the walk on by at
    // least one byte, so it ends at the heap's end.
    size_t at = 1;
    while (at < all.size()) {
        const auto len = ReadCompressed(all, at);
        if (!len) {
            Diagnose(h.Base() + at, Format("The \"#US\" heap holds a bad length at 0x%zX", at));
            break;
        }
        if (len->Value == 0) { // padding at the end
            at += len->Size;
            continue;
        }
        // No wrap here: a successful ReadCompressed leaves at plus its size within the heap.
        if (all.size() - at - len->Size < len->Value) {
            Diagnose(h.Base() + at, Format("A user string at 0x%zX runs past the end of the \"#US\" heap", at));
            break;
        }
        out.push_back({static_cast<uint32_t>(at), Utf16Text(all.subspan(at + len->Size, len->Value & ~1u))});
        at += len->Size + len->Value;
    }
    return out;
}

namespace {

// One list column: Owner's Column holds the first Target row of a run, and Ptr is the indirection
// table used when it has rows.
struct TListColumn {
    ETable Owner;
    unsigned Column;
    ETable Target;
    ETable Ptr;
};
// The order here fixes which FListStarts vector each list uses, as found by ListIndex.
constexpr TListColumn kLists[5] = {
    {ETable::TypeDef, 4, ETable::Field, ETable::FieldPtr},
    {ETable::TypeDef, 5, ETable::MethodDef, ETable::MethodPtr},
    {ETable::MethodDef, 5, ETable::Param, ETable::ParamPtr},
    {ETable::EventMap, 1, ETable::Event, ETable::EventPtr},
    {ETable::PropertyMap, 1, ETable::Property, ETable::PropertyPtr},
};

} // namespace

// Gives -1 when the pair is not one of the lists.
int TMetadata::ListIndex(ETable owner, ETable target) const
{
    for (int i = 0; i < 5; ++i)
        if (kLists[i].Owner == owner && kLists[i].Target == target) return i;
    return -1;
}

// For each list, starts[r-1] is owner row r's first position and starts[rows] is one past the
// last. Values are clamped into last..count+1, so ranges never go backwards or past the end, and
// only the first bad value of each list is reported. Example: count 10 and stored starts 1, 4, 3,
// 12 give 1, 4, 4, 11 with an end of 11; only the 3 is reported.
void TMetadata::PlaceLists()
{
    for (int i = 0; i < 5; ++i) {
        const TListColumn& l = kLists[i];
        // When the Ptr table has rows, positions count its rows rather than the target's.
        const uint32_t count = Rows(l.Ptr) != 0 ? Rows(l.Ptr) : Rows(l.Target);
        const uint32_t rows = Rows(l.Owner);
        std::vector<uint32_t>& starts = FListStarts[i];
        starts.resize(static_cast<size_t>(rows) + 1);
        uint32_t last = 1;
        bool reported = false;
        for (uint32_t r = 1; r <= rows; ++r) {
            uint32_t v = Cell(l.Owner, r, l.Column);
            if ((v < last || v > count + 1) && !reported) {
                Diagnose(RowOffset(l.Owner, r),
                         Format("%s[%u] starts its %s list at %u, outside the %u..%u that follow the rows before it",
                                TableName(static_cast<unsigned>(l.Owner)).c_str(), r,
                                TableName(static_cast<unsigned>(l.Target)).c_str(), v, last, count + 1));
                reported = true;
            }
            v = std::min(std::max(v, last), count + 1);
            starts[r - 1] = v;
            last = v;
        }
        // The end never comes before the last start, so the final owner's range stays
        // non-negative.
        starts[rows] = std::max(last, count + 1);
    }
}

// Returns the half-open range of list positions for one owner row, or an empty range when the pair
// is not a list or the row is absent. The positions still go through ListRow to become target
// rows.
TMetadata::TRange TMetadata::ListRange(ETable owner, uint32_t row, ETable target) const
{
    const int i = ListIndex(owner, target);
    if (i < 0 || !HasRow(owner, row)) return {};
    const std::vector<uint32_t>& starts = FListStarts[static_cast<size_t>(i)];
    if (starts.size() <= row) return {};
    return {starts[row - 1], starts[row]};
}

// Maps a list position to a target row: itself when the Ptr table is empty, otherwise the row the
// Ptr table names. A target outside the four first named falls through to PropertyPtr, and a
// position past the Ptr table gives 0 from Cell.
uint32_t TMetadata::ListRow(ETable target, uint32_t position) const
{
    const ETable ptr = target == ETable::Field       ? ETable::FieldPtr
                       : target == ETable::MethodDef ? ETable::MethodPtr
                       : target == ETable::Param     ? ETable::ParamPtr
                       : target == ETable::Event     ? ETable::EventPtr
                                                     : ETable::PropertyPtr;
    if (Rows(ptr) == 0) return position;
    return Cell(ptr, position, 0);
}

// Formats one cell for display by its column kind; any heap index or reference that cannot be
// resolved is recorded as a diagnostic and shown as a "<bad ...>" placeholder.
std::string TMetadata::CellText(unsigned t, uint32_t row, unsigned column) const
{
    if (t >= kKnownTableCount || column >= kTables[t].Columns.size()) return {};
    const TColumnSchema& col = kTables[t].Columns[column];
    const uint32_t v = Cell(t, row, column);
    switch (col.Kind) {
    case C::U16: return Format("0x%4.4X", v);
    case C::U32: return Format("0x%8.8X", v);
    case C::String: return String(v);
    case C::Guid: return GuidText(v);
    case C::Blob: {
        // Blob index 0 is shown as empty without checking the heap.
        if (v == 0) return "(empty)";
        const uint64_t at = BlobOffset(v);
        // 0 is BlobOffset's sign that the blob does not fit; Blob would report the same, so it is
        // only called once BlobOffset has succeeded.
        if (at == 0) {
            Diagnose(FBlob.Bytes.Base(), Format("A blob at 0x%X runs past the end of the \"#Blob\" heap", v));
            return Format("<bad blob 0x%X>", v);
        }
        return Format("blob 0x%X (%zu bytes)", v, Blob(v).size());
    }
    case C::Table: {
        const ETable target = static_cast<ETable>(col.Ref);
        // List columns may point one past the end.
        if (v > Rows(target) + 1) {
            Diagnose(RowOffset(static_cast<ETable>(t), row),
                     Format("%s[%u].%s (%u) lies past the %u rows of %s", TableName(t).c_str(), row, col.Name, v,
                            Rows(target), TableName(col.Ref).c_str()));
            return Format("<bad %s[%u]>", TableName(col.Ref).c_str(), v);
        }
        return Format("%s[%u]", TableName(col.Ref).c_str(), v);
    }
    case C::Coded: {
        // A reference that is valid but null, row 0, is shown as "(null)" rather than as a row of
        // a table.
        const TCodedRef r = Decode(static_cast<ECoded>(col.Ref), v);
        if (!r.Valid) {
            Diagnose(RowOffset(static_cast<ETable>(t), row),
                     Format("%s[%u].%s (0x%X) names no row", TableName(t).c_str(), row, col.Name, v));
            return Format("<bad %s 0x%X>", CodedIndexName(static_cast<ECoded>(col.Ref)), v);
        }
        if (r.Null()) return "(null)";
        return Format("%s[%u]", TableName(static_cast<unsigned>(r.Table)).c_str(), r.Row);
    }
    }
    return {};
}

} // namespace modulart
