// The CLI header, the metadata root with its stream headers, and the list of
// metadata tables the "#~" stream holds.
#include "runtime/Clr.h"

#include "core/Text.h"
#include "runtime/Directories.h"

namespace modulart {

namespace {

constexpr unsigned kCLRDirectory = 14;

// Names of the tables by number; null where the number has no display name.
// The display names stop at 41; the standard also names 42 to 44.
constexpr const char* kEcmaTableNames[] = {
    "Module",           "TypeRef",         "TypeDef",          nullptr,           "Field",        nullptr,
    "MethodDef",        nullptr,           "Param",            "InterfaceImpl",   "MemberRef",    "Constant",
    "CustomAttribute",  "FieldMarshal",    "DeclSecurity",     "ClassLayout",     "FieldLayout",  "StandAloneSig",
    "EventMap",         nullptr,           "Event",            "PropertyMap",     nullptr,        "Property",
    "MethodSemantics",  "MethodImpl",      "ModuleRef",        "TypeSpec",        "ImplMap",      "FieldRVA",
    nullptr,            nullptr,           "Assembly",         "AssemblyProcessor", "AssemblyOS", "AssemblyRef",
    "AssemblyRefProcessor", "AssemblyRefOS", "File",           "ExportedType",    "ManifestResource", "NestedClass",
    "GenericParam",     "MethodSpec",      "GenericParamConstraint"};
constexpr unsigned kLastDisplayNamedTable = 41;

} // namespace

std::string GetMetadataTableEcmaName(unsigned number)
{
    if (number < std::size(kEcmaTableNames) && kEcmaTableNames[number]) return kEcmaTableNames[number];
    return {};
}

std::string GetMetadataTableName(unsigned number)
{
    if (number > kLastDisplayNamedTable || !kEcmaTableNames[number]) return {};
    return Format("%2.2u - %s", number, kEcmaTableNames[number]);
}

namespace {

// The row count of each table listed, one per set bit of Valid in table order.
void ReadMetadataTables(const TByteView& img, uint64_t tablesStream, std::vector<TMetadataTable>& out)
{
    const uint64_t valid = img.U64(tablesStream + kTablesValidOffset);
    for (unsigned i = 0; i < kMetadataTableLimit; ++i) {
        if (!(valid >> i & 1)) continue;
        TMetadataTable t;
        t.Name = GetMetadataTableName(i);
        t.Number = i;
        out.push_back(std::move(t));
    }
    // The row counts follow, one per set bit of Valid in table order; the
    // tables stay listed when their counts lie beyond the end of the file.
    uint64_t at = tablesStream + kTablesRowCountsOffset;
    for (auto& t : out) {
        t.Rows = img.U32(at);
        at += 4;
    }
}

} // namespace

void ReadCLR(const TExeImage& image, TClrResult& out)
{
    out = {};
    const TImageDataDirectory dir = image.DataDirectory(kCLRDirectory);
    if (dir.Size == 0) return;
    const uint64_t cli = image.RVAToOffset(dir.VirtualAddress);
    const TByteView& img = image.Bytes();

    // The CLI header as far as the file holds it; a header cut by the end of
    // the file ends the stage where its rows end.
    TClrHeader& header = out.Header;
    header.Offset = cli;
    header.ReadSize = ReadFieldPrefix(img, cli, ClrHeaderFields(), sizeof(TClrHeaderData), &header.Data);
    for (const TRowRead& r : ClrHeaderRowReads(header.Data.ManagedNativeHeader.VirtualAddress))
        img.Check(cli + r.Offset, r.Width);

    // The metadata root. Nothing in it is validated; every read is checked.
    // Reserved and Flags lie before fields that are read next, so a root cut
    // there ends at that next read.
    TMetadataRoot& md = out.MetadataRoot;
    const uint64_t root = image.RVAToOffset(header.Data.MetaData.VirtualAddress);
    md.Offset = root;
    md.Signature = img.U32(root);
    md.FieldCount = 1;
    const uint16_t minor = img.U16(root + 6); // the minor half was always read first
    md.MajorVersion = img.U16(root + 4);
    md.MinorVersion = minor;
    md.FieldCount = 3;
    if (img.Has(root + 8, 4)) {
        md.Reserved = img.U32(root + 8);
        md.FieldCount = 4;
    }
    const uint32_t length = img.U32(root + 12);
    md.Length = length;
    md.FieldCount = 5;
    md.Version = AnsiToUtf8(img.CStr(root + 16, length));
    md.FieldCount = 6;
    if (img.Has(root + 16 + length, 2)) {
        md.Flags = img.U16(root + 16 + length);
        md.FieldCount = 7;
    }
    const unsigned streams = img.U16(root + 18 + length);
    md.Streams = static_cast<uint16_t>(streams);
    md.FieldCount = 8;

    // Stream headers: offset, size, a zero-terminated name padded to 4 bytes.
    // Each header lies beyond the previous one's name, so the walk ends at
    // the end of the file at the latest.
    uint64_t at = root + 20 + length;
    for (unsigned i = 0; i < streams; ++i) {
        TMetadataStream s;
        s.Address = img.U32(at);
        s.Size = img.U32(at + 4);
        const std::string_view name = img.CStr(at + 8, img.Size());
        s.Name = AnsiToUtf8(name);
        const uint64_t stored = name.size() + 1;
        at += 8 + stored + (stored % 4 ? 4 - stored % 4 : 0);
        out.Streams.push_back(std::move(s));
    }

    // The last stream named "#~" holds the tables; "#-" is not recognised.
    uint32_t tables = 0;
    for (const auto& s : out.Streams)
        if (SameText(s.Name, "#~")) tables = s.Address;
    if (tables != 0) ReadMetadataTables(img, root + tables, out.Tables);
}

} // namespace modulart
