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

    auto hex = [&](const char* name, uint32_t v) { out.Header.push_back(Format("%s=0x%8.8X", name, v)); };
    out.Header.push_back(Format("%s=%d.%d", "Version", img.U16(cli + 4), img.U16(cli + 6)));
    const uint32_t metadata = img.U32(cli + 8);
    hex("Metadata virtual address", metadata);
    hex("Metadata size", img.U32(cli + 12));
    hex("Flags", img.U32(cli + 16));
    // The field at 20 is a token, or an RVA when the native entry point flag is set.
    hex("Entry point token", img.U32(cli + 20));
    hex("Entry point RVA", img.U32(cli + 20));
    hex("Resources virtual address", img.U32(cli + 24));
    hex("Resources size", img.U32(cli + 28));
    hex("StrongNameSignature virtual address", img.U32(cli + 32));
    hex("StrongNameSignature size", img.U32(cli + 36));
    hex("CodeManagerTable virtual address", img.U32(cli + 40));
    hex("CodeManagerTable size", img.U32(cli + 44));
    hex("VTableFixups virtual address", img.U32(cli + 48));
    hex("VTableFixups size", img.U32(cli + 52));
    hex("ExportAddressTableJumps virtual address", img.U32(cli + 56));
    hex("ExportAddressTableJumps size", img.U32(cli + 60));
    const uint32_t nativeHeader = img.U32(cli + 64);
    hex("ManagedNativeHeader virtual address", nativeHeader);
    hex("ManagedNativeHeader size", nativeHeader == 0 ? 0 : img.U32(cli + 68));
    // The same eight bytes under their older names.
    hex("EEInfoTable virtual address", img.U32(cli + 64));
    hex("EEInfoTable size", img.U32(cli + 68));

    // The metadata root. Nothing in it is validated; every read is checked.
    const uint64_t root = image.RVAToOffset(metadata);
    out.MetadataHeader.push_back(Format("%s=0x%8.8X", "Signature", img.U32(root)));
    out.MetadataHeader.push_back(Format("%s=%d.%d", "Version", img.U16(root + 4), img.U16(root + 6)));
    const uint32_t length = img.U32(root + 12);
    out.MetadataHeader.push_back(Format("%s=%s", "Version string", AnsiToUtf8(img.CStr(root + 16, length)).c_str()));
    const unsigned streams = img.U16(root + 18 + length);
    out.MetadataHeader.push_back(Format("%s=%d", "Streams", streams));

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
