// The .NET metadata read to the end: the tables stream ("#~", or "#-" with
// its pointer tables) with every table of ECMA-335 Partition II, each column
// at its heap-index or coded-index width, and the heaps "#Strings", "#US",
// "#GUID" and "#Blob". Nothing is copied: the tables are read in place over
// the image; a cell is read when asked for. Every count, index and offset
// from the file is checked: a bad one becomes a diagnostic and a marked text
// ("<bad ...>"), never a fault.
#pragma once

#include "core/ByteView.h"
#include "core/ExeImage.h"
#include "runtime/Clr.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace modulart {

// Table numbers of the standard.
enum class ETable : uint8_t {
    Module = 0,
    TypeRef,
    TypeDef,
    FieldPtr,
    Field,
    MethodPtr,
    MethodDef,
    ParamPtr,
    Param,
    InterfaceImpl,
    MemberRef,
    Constant,
    CustomAttribute,
    FieldMarshal,
    DeclSecurity,
    ClassLayout,
    FieldLayout,
    StandAloneSig,
    EventMap,
    EventPtr,
    Event,
    PropertyMap,
    PropertyPtr,
    Property,
    MethodSemantics,
    MethodImpl,
    ModuleRef,
    TypeSpec,
    ImplMap,
    FieldRVA,
    EncLog,
    EncMap,
    Assembly,
    AssemblyProcessor,
    AssemblyOS,
    AssemblyRef,
    AssemblyRefProcessor,
    AssemblyRefOS,
    File,
    ExportedType,
    ManifestResource,
    NestedClass,
    GenericParam,
    MethodSpec,
    GenericParamConstraint,
};
constexpr unsigned kKnownTableCount = 45;
constexpr unsigned kTableBitCount = 64;

// The coded indexes: a tag in the low bits names the table.
enum class ECoded : uint8_t {
    TypeDefOrRef,
    HasConstant,
    HasCustomAttribute,
    HasFieldMarshal,
    HasDeclSecurity,
    MemberRefParent,
    HasSemantics,
    MethodDefOrRef,
    MemberForwarded,
    Implementation,
    CustomAttributeType,
    ResolutionScope,
    TypeOrMethodDef,
};

enum class EColumn : uint8_t { U16, U32, String, Guid, Blob, Table, Coded };

struct TColumnSchema {
    const char* Name;
    EColumn Kind;
    uint8_t Ref = 0; // the table (Table) or the coded index (Coded)
};

// The columns of table n (empty for numbers the standard leaves undefined)
// and its name ("TypeDef"; "Table0x2D" for undefined numbers).
std::span<const TColumnSchema> TableColumns(unsigned table);
std::string TableName(unsigned table);
// The table of a name ("TypeDef", case ignored, or its number in decimal or 0x hex).
std::optional<unsigned> TableByName(std::string_view name);
const char* CodedIndexName(ECoded coded);

// A metadata token: table in the high byte, 1-based row in the low 24 bits.
constexpr uint32_t Token(ETable t, uint32_t row) { return static_cast<uint32_t>(t) << 24 | (row & 0xFFFFFF); }
constexpr ETable TokenTable(uint32_t token) { return static_cast<ETable>(token >> 24); }
constexpr uint32_t TokenRow(uint32_t token) { return token & 0xFFFFFF; }

// A row a coded index points at; Valid false when its tag or row is out of
// range. Row 0 (a null reference) is valid with Null set.
struct TCodedRef {
    ETable Table = ETable::Module;
    uint32_t Row = 0;
    bool Valid = false;
    bool Null() const { return Row == 0; }
    uint32_t Token() const { return modulart::Token(Table, Row); }
};

struct TMdDiagnostic {
    uint64_t Offset = 0; // image offset the fault refers to
    std::string Message;
};

struct TMdTableInfo {
    uint32_t Rows = 0;     // as the header says; the rows read are RowsRead
    uint32_t RowsRead = 0; // the rows that lie inside the stream
    uint64_t Offset = 0;   // image offset of row 1
    uint32_t RowSize = 0;
    std::array<uint8_t, 10> ColumnOffset{};
    std::array<uint8_t, 10> ColumnWidth{};
    bool Present = false; // its Valid bit is set
    bool Sorted = false;  // its Sorted bit is set
};

struct TMdHeap {
    TByteView Bytes; // the heap's bytes inside the file (cut at the file's end)
    bool Present = false;
    uint32_t StoredSize = 0;
};

struct TUserString {
    uint32_t Offset = 0; // in the "#US" heap (the token is 0x70000000 | Offset)
    std::string Text;    // UTF-8
};

class TMetadata {
public:
    // Reads the tables stream header and places every table; the heaps are
    // located by their stream headers. A file without metadata gives one
    // with Present() false.
    TMetadata() = default;
    TMetadata(const TExeImage& image, uint64_t rootOffset, const std::vector<TMetadataStream>& streams);

    bool Present() const { return FPresent; }
    const TByteView& Image() const { return FImage; }
    uint64_t RootOffset() const { return FRoot; }
    // The tables stream's own fields.
    uint8_t MajorVersion() const { return FMajor; }
    uint8_t MinorVersion() const { return FMinor; }
    uint8_t HeapSizes() const { return FHeapSizes; }
    uint64_t Valid() const { return FValid; }
    uint64_t SortedMask() const { return FSorted; }
    bool Uncompressed() const { return FUncompressed; } // "#-"
    uint64_t TablesOffset() const { return FTables.Bytes.Base(); }
    uint64_t TablesSize() const { return FTables.Bytes.Size(); }

    const TMdTableInfo& Table(unsigned t) const { return FInfo[t < kTableBitCount ? t : 0]; }
    const TMdTableInfo& Table(ETable t) const { return FInfo[static_cast<unsigned>(t)]; }
    // Rows readable in a table (0 for absent ones).
    uint32_t Rows(ETable t) const { return FInfo[static_cast<unsigned>(t)].RowsRead; }
    bool HasRow(ETable t, uint32_t row) const { return row >= 1 && row <= Rows(t); }
    // A cell's stored value (row 1-based); 0 for a row or column out of range.
    uint32_t Cell(ETable t, uint32_t row, unsigned column) const;
    uint32_t Cell(unsigned t, uint32_t row, unsigned column) const { return Cell(static_cast<ETable>(t), row, column); }
    // The image offset of a row (row 1-based, readable).
    uint64_t RowOffset(ETable t, uint32_t row) const;

    TCodedRef Decode(ECoded coded, uint32_t value) const;

    // Heaps. A bad offset or index gives a marked text and a diagnostic.
    const TMdHeap& StringsHeap() const { return FStrings; }
    const TMdHeap& UserStringsHeap() const { return FUS; }
    const TMdHeap& GuidHeap() const { return FGuid; }
    const TMdHeap& BlobHeap() const { return FBlob; }
    std::string String(uint32_t offset) const;
    bool StringValid(uint32_t offset) const { return offset == 0 || offset < FStrings.Bytes.Size(); }
    // The blob's bytes; empty (and a diagnostic) when its length runs past the heap.
    std::span<const uint8_t> Blob(uint32_t offset) const;
    // The image offset of a blob's data (after its length); 0 when unreadable.
    uint64_t BlobOffset(uint32_t offset) const;
    std::string GuidText(uint32_t index) const;
    // A user string by its offset; nullopt when the offset is bad.
    std::optional<std::string> UserString(uint32_t offset) const;
    // Every user string in heap order.
    std::vector<TUserString> UserStrings() const;

    // A cell as text: numbers as hex, heap cells by their content (blobs by
    // offset and length), indexes as "Table[row]" ("<bad ...>" when out of range).
    std::string CellText(unsigned t, uint32_t row, unsigned column) const;

    // Row lists (the fields and methods of a type, the params of a method,
    // the events and properties of a map row): the positions [first, end) of
    // the target table's rows, read through the pointer tables of an
    // uncompressed stream with ListRow. Lists that go backwards or past the
    // end are cut, so the lists of all rows together never hold more
    // positions than the target has rows.
    struct TRange {
        uint32_t First = 1, End = 1;
    };
    TRange ListRange(ETable owner, uint32_t row, ETable target) const;
    // The row of the target table that list position i (from ListRange) means.
    uint32_t ListRow(ETable target, uint32_t position) const;

    const std::vector<TMdDiagnostic>& Diagnostics() const { return FDiag; }
    void Diagnose(uint64_t offset, std::string message) const;
    // Diagnostics beyond the cap are counted, not kept.
    uint64_t DroppedDiagnostics() const { return FDropped; }

private:
    void ReadTables();
    void PlaceLists();
    int ListIndex(ETable owner, ETable target) const;
    TMdHeap FindHeap(const std::vector<TMetadataStream>& streams, std::string_view name, bool* uncompressed = nullptr);

    TByteView FImage;
    uint64_t FRoot = 0;
    bool FPresent = false;
    bool FUncompressed = false;
    uint8_t FMajor = 0, FMinor = 0, FHeapSizes = 0;
    uint64_t FValid = 0, FSorted = 0;
    TMdHeap FTables, FStrings, FUS, FGuid, FBlob;
    std::array<TMdTableInfo, kTableBitCount> FInfo{};
    std::array<std::vector<uint32_t>, 5> FListStarts; // per list column: each row's first position, then the end
    mutable std::vector<TMdDiagnostic> FDiag;
    mutable uint64_t FDropped = 0;
};

// Compressed unsigned integer of a signature or blob length (ECMA-335 II.23.2):
// the value and the bytes it took; nullopt when the bytes end or the first
// byte is not a valid lead byte.
struct TCompressed {
    uint32_t Value = 0;
    unsigned Size = 0;
};
std::optional<TCompressed> ReadCompressed(std::span<const uint8_t> data, size_t at);

// Limit on kept diagnostics.
constexpr size_t kMaxMdDiagnostics = 200;

} // namespace modulart
