// The views over the metadata: assembly, references, types, P/Invoke,
// managed resources, attributes.
#include "runtime/DotNet.h"

#include "core/Text.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace modulart {

std::string VersionText(uint32_t major, uint32_t minor, uint32_t build, uint32_t revision)
{
    return Format("%u.%u.%u.%u", major, minor, build, revision);
}

TDotNet::TDotNet(const TExeImage& image, const TClrHeader& cli, const TMetadataRoot& root,
                 const std::vector<TMetadataStream>& streams)
    : FImage(image), FCli(cli), FRuntimeVersion(root.Version), FMd(image, root.Offset, streams)
{
    FNames = std::make_unique<TClrNames>(FMd);
    // Each CustomAttribute row is indexed by the token of its parent (column 0, a
    // HasCustomAttribute coded index). Rows whose parent fails to decode or is null are left out.
    // A parent's rows are appended in table order, so AttributesOf lists them in row order.
    for (uint32_t r = 1; r <= FMd.Rows(ETable::CustomAttribute); ++r) {
        const TCodedRef parent = FMd.Decode(ECoded::HasCustomAttribute, FMd.Cell(ETable::CustomAttribute, r, 0));
        if (parent.Valid && !parent.Null()) FAttributes[parent.Token()].push_back(r);
    }
}

std::string TDotNet::ModuleName() const
{
    // The module's name is column 1 of the Module table's first row; an empty Module table gives
    // an empty string.
    return FMd.Rows(ETable::Module) ? FMd.String(FMd.Cell(ETable::Module, 1, 1)) : std::string();
}

std::string TDotNet::Mvid() const
{
    // Column 2 of the Module row is an index into the GUID heap, so the text comes from the heap
    // and not from the row itself.
    return FMd.Rows(ETable::Module) ? FMd.GuidText(FMd.Cell(ETable::Module, 1, 2)) : std::string();
}

namespace {

std::vector<uint8_t> BlobBytes(const TMetadata& md, uint32_t offset)
{
    // The blob's bytes are copied, so the returned vector owns them independently of the metadata
    // view.
    const auto b = md.Blob(offset);
    return {b.begin(), b.end()};
}

// Access names indexed by the low three bits of method and field flags; value 7 has no name here
// and shows as "?".
const char* const kAccess[] = {
    "privatescope", "private", "private protected", "internal", "protected", "protected internal", "public", "?"};

} // namespace

std::string TDotNet::TypeFlagsText(uint32_t f)
{
    // Visibility comes from the low three bits. Indexes 1 and 2 both read "public" (top-level and
    // nested), and index 5 reads "internal" like index 0. Example: flags 0x00100181 give "public
    // static beforefieldinit".
    static const char* const kVisibility[] = {
        "internal", "public", "public", "private", "protected", "internal", "private protected", "protected internal"};
    std::string s = kVisibility[f & 7];
    // Abstract together with sealed on a type without the 0x20 interface bit is written "static",
    // as C# declares such a class. Otherwise each of the two bits is named on its own.
    if ((f & 0x80) && (f & 0x100) && !(f & 0x20))
        s += " static";
    else {
        if (f & 0x80) s += " abstract";
        if (f & 0x100) s += " sealed";
    }
    if (f & 0x1000) s += " import";
    if (f & 0x2000) s += " serializable";
    // The layout bits 0x18: 0x08 is sequential and 0x10 is explicit. Zero (auto) adds nothing, and
    // 0x18 matches neither test.
    if ((f & 0x18) == 0x08) s += " sequential";
    if ((f & 0x18) == 0x10) s += " explicit";
    if (f & 0x100000) s += " beforefieldinit";
    return s;
}

std::string TDotNet::MethodFlagsText(uint32_t f)
{
    // Each set bit appends one word after the access name. Example: 0x0096 gives "public static
    // hidebysig".
    std::string s = kAccess[f & 7];
    if (f & 0x10) s += " static";
    if (f & 0x20) s += " final";
    if (f & 0x40) s += " virtual";
    if (f & 0x80) s += " hidebysig";
    if (f & 0x100) s += " newslot";
    if (f & 0x400) s += " abstract";
    if (f & 0x800) s += " specialname";
    if (f & 0x2000) s += " pinvokeimpl";
    return s;
}

std::string TDotNet::FieldFlagsText(uint32_t f)
{
    // Same scheme as the method flags with field bits. Example: 0x0031 gives "private static
    // readonly".
    std::string s = kAccess[f & 7];
    if (f & 0x10) s += " static";
    if (f & 0x20) s += " readonly";
    if (f & 0x40) s += " const";
    if (f & 0x80) s += " notserialized";
    if (f & 0x100) s += " hasrva";
    if (f & 0x2000) s += " pinvokeimpl";
    return s;
}

TDotNetAttribute TDotNet::Attribute(uint32_t row) const
{
    TDotNetAttribute a;
    a.Row = row;
    // The attribute's type comes from column 1, the constructor's coded index; the value blob is
    // decoded separately by AttributeArgs.
    a.Type = FNames->AttributeTypeName(FMd.Cell(ETable::CustomAttribute, row, 1));
    const TCustomAttributeArgs args = FNames->AttributeArgs(row);
    a.ArgsRead = args.Ok;
    a.Text = a.Type;
    // Fixed arguments come first and named ones follow as "name = value", joined by ", " inside
    // one pair of parentheses; without arguments no parentheses are added. An unreadable value
    // shows "(...)", and ArgsRead is false.
    if (args.Ok) {
        std::vector<std::string> parts = args.Fixed;
        for (const auto& [name, value] : args.Named) parts.push_back(name + " = " + value);
        if (!parts.empty()) {
            a.Text += "(";
            for (size_t i = 0; i < parts.size(); ++i) a.Text += (i ? ", " : "") + parts[i];
            a.Text += ")";
        }
    } else {
        a.Text += "(...)";
    }
    return a;
}

std::vector<TDotNetAttribute> TDotNet::AttributesOf(uint32_t token) const
{
    std::vector<TDotNetAttribute> out;
    const auto it = FAttributes.find(token);
    if (it == FAttributes.end()) return out;
    for (uint32_t r : it->second) out.push_back(Attribute(r));
    return out;
}

TDotNetAssembly TDotNet::Assembly() const
{
    TDotNetAssembly a;
    // Only the first Assembly row is read. Without one, Present stays false and every other field
    // keeps its default.
    if (!FMd.Rows(ETable::Assembly)) return a;
    // Assembly columns: 0 hash algorithm, 1 to 4 the version parts, 5 flags, 6 public key blob, 7
    // name, 8 culture.
    const auto c = [&](unsigned col) { return FMd.Cell(ETable::Assembly, 1, col); };
    a.Present = true;
    a.HashAlgId = c(0);
    a.Version = VersionText(c(1), c(2), c(3), c(4));
    a.Flags = c(5);
    a.PublicKey = BlobBytes(FMd, c(6));
    a.Name = FMd.String(c(7));
    a.Culture = FMd.String(c(8));
    a.Attributes = AttributesOf(Token(ETable::Assembly, 1));
    return a;
}

std::vector<TDotNetAssemblyRef> TDotNet::References() const
{
    std::vector<TDotNetAssemblyRef> out;
    for (uint32_t r = 1; r <= FMd.Rows(ETable::AssemblyRef); ++r) {
        // AssemblyRef columns differ from Assembly: 0 to 3 version, 4 flags, 5 public key or token
        // blob, 6 name, 7 culture. Column 8, the hash value, is not read.
        const auto c = [&](unsigned col) { return FMd.Cell(ETable::AssemblyRef, r, col); };
        TDotNetAssemblyRef a;
        a.Row = r;
        a.Version = VersionText(c(0), c(1), c(2), c(3));
        a.Flags = c(4);
        a.PublicKeyOrToken = BlobBytes(FMd, c(5));
        a.Name = FMd.String(c(6));
        a.Culture = FMd.String(c(7));
        out.push_back(std::move(a));
    }
    return out;
}

std::vector<TDotNetType> TDotNet::Types() const
{
    // The lookup maps are built once before the TypeDef walk, so each type's interfaces, field
    // RVAs, property and event ranges and accessor kinds are found by key instead of by rescanning
    // tables.
    const TClrNames& n = *FNames;
    // Properties and events by their map rows, the accessors' kinds by the
    // property or event, interfaces by class.
    std::unordered_map<uint32_t, uint32_t> propertyMap, eventMap;
    // Walked from the last row down, so when two map rows name the same parent the lower row is
    // written last and wins. With zero rows the loop does not run, because r starts at 0.
    for (uint32_t r = FMd.Rows(ETable::PropertyMap); r >= 1; --r) propertyMap[FMd.Cell(ETable::PropertyMap, r, 0)] = r;
    for (uint32_t r = FMd.Rows(ETable::EventMap); r >= 1; --r) eventMap[FMd.Cell(ETable::EventMap, r, 0)] = r;
    std::unordered_map<uint32_t, uint32_t> semantics; // association token -> the kinds of its accessors
    for (uint32_t r = 1; r <= FMd.Rows(ETable::MethodSemantics); ++r) {
        const TCodedRef a = FMd.Decode(ECoded::HasSemantics, FMd.Cell(ETable::MethodSemantics, r, 2));
        if (a.Valid && !a.Null()) semantics[a.Token()] |= FMd.Cell(ETable::MethodSemantics, r, 0);
    }
    std::unordered_map<uint32_t, std::vector<std::string>> interfaces;
    for (uint32_t r = 1; r <= FMd.Rows(ETable::InterfaceImpl); ++r) {
        const uint32_t cls = FMd.Cell(ETable::InterfaceImpl, r, 0);
        // The name is resolved in the implementing class's context, so a VAR in a generic
        // interface names that class's parameter.
        interfaces[cls].push_back(n.TypeDefOrRefName(FMd.Cell(ETable::InterfaceImpl, r, 1), {cls, 0, true}));
    }
    std::unordered_map<uint32_t, uint32_t> fieldRva;
    // Field row (column 1) maps to its RVA (column 0); a later FieldRVA row for the same field
    // overwrites an earlier one.
    for (uint32_t r = 1; r <= FMd.Rows(ETable::FieldRVA); ++r)
        fieldRva[FMd.Cell(ETable::FieldRVA, r, 1)] = FMd.Cell(ETable::FieldRVA, r, 0);

    std::vector<TDotNetType> out;
    out.reserve(FMd.Rows(ETable::TypeDef));
    for (uint32_t t = 1; t <= FMd.Rows(ETable::TypeDef); ++t) {
        TDotNetType ty;
        ty.Token = Token(ETable::TypeDef, t);
        ty.Flags = FMd.Cell(ETable::TypeDef, t, 0);
        ty.Namespace = n.TypeDefNamespace(t);
        ty.Name = n.TypeDefName(t, false);
        ty.FullName = n.TypeDefName(t, true);
        ty.RawName = n.TypeDefRawName(t);
        ty.FlagsText = TypeFlagsText(ty.Flags);
        // Qualified names serve the base type and the kind test below. Member texts use the short
        // context {t, 0, false}.
        const TSigContext ctx{t, 0, true};
        ty.BaseType = n.TypeDefOrRefName(FMd.Cell(ETable::TypeDef, t, 3), ctx);
        // Enclosing stays unset for a top-level type, because EnclosingType returns 0 for it.
        if (const uint32_t outer = n.EnclosingType(t)) ty.Enclosing = Token(ETable::TypeDef, outer);
        ty.GenericParams = n.GenericParams(ETable::TypeDef, t);
        if (auto it = interfaces.find(t); it != interfaces.end()) ty.Interfaces = it->second;
        // The interface bit decides first. The base-type tests compare qualified names, so only
        // the System types match; System.Enum and System.Delegate themselves are excluded by their
        // raw names and fall through to "class".
        if (ty.Flags & 0x20)
            ty.Kind = "interface";
        else if (ty.BaseType == "System.Enum")
            ty.Kind = "enum";
        else if (ty.BaseType == "System.ValueType" && ty.RawName != "System.Enum")
            ty.Kind = "struct";
        else if (ty.BaseType == "System.MulticastDelegate" && ty.RawName != "System.Delegate")
            ty.Kind = "delegate";
        else
            ty.Kind = "class";
        ty.Attributes = AttributesOf(ty.Token);

        // ListRange gives a half-open range of list positions owned by this TypeDef; ListRow maps
        // each position to a Field row. Rows outside the table are skipped, not reported.
        const auto fields = FMd.ListRange(ETable::TypeDef, t, ETable::Field);
        for (uint32_t p = fields.First; p < fields.End; ++p) {
            const uint32_t row = FMd.ListRow(ETable::Field, p);
            if (!FMd.HasRow(ETable::Field, row)) continue;
            TDotNetMember m;
            m.Kind = EMemberKind::Field;
            m.Token = Token(ETable::Field, row);
            m.Flags = FMd.Cell(ETable::Field, row, 0);
            m.Name = FMd.String(FMd.Cell(ETable::Field, row, 1));
            m.FlagsText = FieldFlagsText(m.Flags);
            const std::string type = n.FieldSig(FMd.Blob(FMd.Cell(ETable::Field, row, 2)), {t, 0, false});
            // A const field is written "const" only, even when it also carries the static bit.
            // Readonly is added independently. Example: flags 0x0031 with type int give "static
            // readonly int Name".
            m.Text = std::string(m.Flags & 0x40     ? "const "
                                 : (m.Flags & 0x10) ? "static "
                                                    : "") +
                     (m.Flags & 0x20 ? "readonly " : "") + type + " " + m.Name;
            // Rva is set only for fields that have a FieldRVA row.
            if (auto it = fieldRva.find(row); it != fieldRva.end()) m.Rva = it->second;
            m.Attributes = AttributesOf(m.Token);
            ty.Fields.push_back(std::move(m));
        }
        const auto methods = FMd.ListRange(ETable::TypeDef, t, ETable::MethodDef);
        for (uint32_t p = methods.First; p < methods.End; ++p) {
            const uint32_t row = FMd.ListRow(ETable::MethodDef, p);
            if (!FMd.HasRow(ETable::MethodDef, row)) continue;
            TDotNetMember m;
            m.Kind = EMemberKind::Method;
            m.Token = Token(ETable::MethodDef, row);
            // MethodDef columns used: 0 RVA, 2 flags, 3 name; column 1, the implementation flags,
            // is not read.
            m.Rva = FMd.Cell(ETable::MethodDef, row, 0);
            m.Flags = FMd.Cell(ETable::MethodDef, row, 2);
            m.Name = FMd.String(FMd.Cell(ETable::MethodDef, row, 3));
            m.FlagsText = MethodFlagsText(m.Flags);
            // The default short form is used, with parameter names from the Param table.
            m.Text = n.MethodDefText(row);
            m.Attributes = AttributesOf(m.Token);
            ty.Methods.push_back(std::move(m));
        }
        // Only types with a PropertyMap row have properties; the range belongs to the map row, not
        // to the TypeDef.
        if (auto it = propertyMap.find(t); it != propertyMap.end()) {
            const auto props = FMd.ListRange(ETable::PropertyMap, it->second, ETable::Property);
            for (uint32_t p = props.First; p < props.End; ++p) {
                const uint32_t row = FMd.ListRow(ETable::Property, p);
                if (!FMd.HasRow(ETable::Property, row)) continue;
                TDotNetMember m;
                m.Kind = EMemberKind::Property;
                m.Token = Token(ETable::Property, row);
                m.Flags = FMd.Cell(ETable::Property, row, 0);
                m.Name = FMd.String(FMd.Cell(ETable::Property, row, 1));
                const TPropertySig sig = n.PropertySig(FMd.Blob(FMd.Cell(ETable::Property, row, 2)), {t, 0, false});
                // operator[] yields 0 for a property without MethodSemantics rows, and the text
                // then ends in "{ }".
                const uint32_t kinds = semantics[m.Token];
                m.Text = (sig.Ok ? sig.Type : std::string("<bad signature>")) + " " + m.Name;
                // Indexer parameters follow the name in brackets, for example "int Item[int] {
                // get; }".
                if (!sig.Params.empty()) {
                    m.Text += "[";
                    for (size_t i = 0; i < sig.Params.size(); ++i) m.Text += (i ? ", " : "") + sig.Params[i];
                    m.Text += "]";
                }
                m.Text += std::string(" {") + (kinds & 2 ? " get;" : "") + (kinds & 1 ? " set;" : "") + " }";
                m.Attributes = AttributesOf(m.Token);
                ty.Properties.push_back(std::move(m));
            }
        }
        if (auto it = eventMap.find(t); it != eventMap.end()) {
            const auto events = FMd.ListRange(ETable::EventMap, it->second, ETable::Event);
            for (uint32_t p = events.First; p < events.End; ++p) {
                const uint32_t row = FMd.ListRow(ETable::Event, p);
                if (!FMd.HasRow(ETable::Event, row)) continue;
                TDotNetMember m;
                m.Kind = EMemberKind::Event;
                m.Token = Token(ETable::Event, row);
                m.Flags = FMd.Cell(ETable::Event, row, 0);
                m.Name = FMd.String(FMd.Cell(ETable::Event, row, 1));
                // The event's type is column 2, a TypeDefOrRef coded index, named in the declaring
                // type's context.
                m.Text = "event " + n.TypeDefOrRefName(FMd.Cell(ETable::Event, row, 2), {t, 0, false}) + " " + m.Name;
                m.Attributes = AttributesOf(m.Token);
                ty.Events.push_back(std::move(m));
            }
        }
        out.push_back(std::move(ty));
    }
    return out;
}

std::vector<TDotNetPInvoke> TDotNet::PInvokes() const
{
    std::vector<TDotNetPInvoke> out;
    for (uint32_t r = 1; r <= FMd.Rows(ETable::ImplMap); ++r) {
        TDotNetPInvoke p;
        p.Row = r;
        p.Flags = static_cast<uint16_t>(FMd.Cell(ETable::ImplMap, r, 0));
        // MethodDef targets get the full text with parameter names; any other forwarded member
        // goes through MemberText. An undecodable or null index shows the raw cell value.
        const TCodedRef member = FMd.Decode(ECoded::MemberForwarded, FMd.Cell(ETable::ImplMap, r, 1));
        if (member.Valid && !member.Null()) {
            p.MemberToken = member.Token();
            p.Member = member.Table == ETable::MethodDef ? FNames->MethodDefText(member.Row)
                                                         : FNames->MemberText(member.Token());
        } else {
            p.Member = Format("<bad member 0x%X>", FMd.Cell(ETable::ImplMap, r, 1));
        }
        p.EntryPoint = FMd.String(FMd.Cell(ETable::ImplMap, r, 2));
        const uint32_t scope = FMd.Cell(ETable::ImplMap, r, 3);
        // Column 3 is a ModuleRef row. An out-of-range row is diagnosed at the ImplMap row's file
        // offset and shown as a placeholder instead of being read.
        if (FMd.HasRow(ETable::ModuleRef, scope))
            p.Module = FMd.String(FMd.Cell(ETable::ModuleRef, scope, 0));
        else {
            FMd.Diagnose(FMd.RowOffset(ETable::ImplMap, r),
                         Format("ImplMap[%u] names ModuleRef[%u], past the table's %u rows", r, scope,
                                FMd.Rows(ETable::ModuleRef)));
            p.Module = Format("<bad ModuleRef[%u]>", scope);
        }
        static const char* const kCharSet[] = {"", "ansi", "unicode", "auto"};
        // The character set is in bits 1 and 2 and the calling convention in bits 8 to 10.
        // Example: flags 0x0104 give "unicode" and "winapi", and SetLastError is false because
        // 0x40 is clear.
        p.CharSet = kCharSet[(p.Flags >> 1) & 3];
        static const char* const kCallConv[] = {"", "winapi", "cdecl", "stdcall", "thiscall", "fastcall", "", ""};
        p.CallingConvention = kCallConv[(p.Flags >> 8) & 7];
        p.SetLastError = (p.Flags & 0x40) != 0;
        out.push_back(std::move(p));
    }
    return out;
}

namespace {

// The 7-bit encoded integers and length-prefixed strings of the
// System.Resources format.
struct TResCursor {
    std::span<const uint8_t> B;
    size_t Pos = 0;
    // Failed is sticky: once set, Has returns false, so every later read returns 0 or an empty
    // string without advancing.
    bool Failed = false;
    bool Has(size_t n)
    {
        // Pos is compared with the size before subtracting, so the remaining-byte count cannot
        // wrap when a caller has set Pos past the end.
        if (Pos > B.size() || B.size() - Pos < n) Failed = true;
        return !Failed;
    }
    // Reads n bytes little-endian. On a shortfall it returns 0 and leaves Pos where it was.
    uint64_t Fixed(unsigned n)
    {
        if (!Has(n)) return 0;
        uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i) v |= static_cast<uint64_t>(B[Pos + i]) << (8 * i);
        Pos += n;
        return v;
    }
    // Seven bits per byte, low group first, while the high bit is set. Bytes 0x96 0x01 give 0x16 |
    // 1 << 7 = 150. A continuation bit on the fifth byte marks the value as failed.
    uint32_t Int7()
    {
        uint32_t v = 0;
        for (unsigned shift = 0; shift < 35; shift += 7) {
            if (!Has(1)) return 0;
            const uint8_t b = B[Pos++];
            v |= static_cast<uint32_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) return v;
        }
        Failed = true;
        return 0;
    }
    // The prefix counts bytes, and the bytes are copied as they are.
    std::string Utf8String()
    {
        const uint32_t n = Int7();
        if (!Has(n)) return {};
        std::string s(reinterpret_cast<const char*>(B.data() + Pos), n);
        Pos += n;
        return s;
    }
    // The prefix counts bytes. n / 2 little-endian UTF-16 units are decoded, and an odd last byte
    // is skipped but not decoded.
    std::string Utf16String()
    {
        const uint32_t n = Int7();
        if (!Has(n)) return {};
        std::u16string u(n / 2, u'\0');
        for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<char16_t>(B[Pos + 2 * i] | B[Pos + 2 * i + 1] << 8);
        Pos += n;
        return Utf16ToUtf8(u);
    }
};

// Names by version-2 type code 0 to 16. Codes 0x20 and 0x21 and user types from 0x40 up are
// handled separately below.
constexpr const char* kResTypeNames[] = {"null",  "string", "bool",    "char",     "byte",    "sbyte",
                                         "short", "ushort", "int",     "uint",     "long",    "ulong",
                                         "float", "double", "decimal", "DateTime", "TimeSpan"};

} // namespace

// Returns false only when the magic number does not match. Otherwise it returns true, with error
// describing the first fault and the entries read before it kept. base is the file offset of
// bytes[0], so entry offsets are file offsets.
bool ReadResourcesFile(std::span<const uint8_t> bytes, uint64_t base, std::vector<TDotNetResourceEntry>& entries,
                       std::string& error)
{
    TResCursor c{bytes};
    if (c.Fixed(4) != 0xBEEFCACE) return false;
    c.Fixed(4); // the resource manager header's version
    // The reader header's own length; its contents are skipped unread.
    const uint32_t skip = static_cast<uint32_t>(c.Fixed(4));
    if (!c.Has(skip)) {
        error = "The .resources header runs past the resource's end";
        return true;
    }
    c.Pos += skip;
    const uint32_t version = static_cast<uint32_t>(c.Fixed(4));
    const uint32_t count = static_cast<uint32_t>(c.Fixed(4));
    const uint32_t typeCount = static_cast<uint32_t>(c.Fixed(4));
    // Each type name takes at least one byte and each entry eight bytes of hash and position
    // arrays, so larger counts cannot fit; the test also bounds the vectors built below.
    if (c.Failed || typeCount > bytes.size() || count > bytes.size() / 8) {
        error = "The .resources header holds counts past the resource's end";
        return true;
    }
    std::vector<std::string> types;
    for (uint32_t i = 0; i < typeCount && !c.Failed; ++i) types.push_back(c.Utf8String());
    // Rounds up to a multiple of 8; for example 37 becomes 40.
    c.Pos = (c.Pos + 7) & ~size_t{7}; // padded to 8 bytes
    const size_t hashes = c.Pos;
    const size_t positions = hashes + static_cast<size_t>(count) * 4;
    // The hash array and then the position array, four bytes per entry, precede the data-section
    // offset; the hashes are never read. The Fixed read succeeding shows that both arrays lie
    // within bytes.
    c.Pos = positions + static_cast<size_t>(count) * 4;
    const uint32_t dataSection = static_cast<uint32_t>(c.Fixed(4));
    const size_t names = c.Pos;
    if (c.Failed) {
        error = "The .resources name table runs past the resource's end";
        return true;
    }
    // Values of other types are serialized objects without a length: each
    // runs up to the next value (or the end).
    std::vector<uint64_t> starts;
    // The first pass gathers every value's start so that a value without a length can be sized by
    // the next start. Entries whose name cannot be read are left out here and stop the second
    // pass.
    for (uint32_t i = 0; i < count; ++i) {
        TResCursor n{bytes, names + TByteView::Le32(bytes.data() + positions + 4 * i)};
        n.Utf16String();
        if (!n.Failed) starts.push_back(static_cast<uint64_t>(dataSection) + static_cast<uint32_t>(n.Fixed(4)));
    }
    std::sort(starts.begin(), starts.end());
    // The second pass builds the entries in position-array order. The first entry whose name or
    // offset cannot be read ends the walk with an error.
    for (uint32_t i = 0; i < count; ++i) {
        TResCursor n{bytes, names + TByteView::Le32(bytes.data() + positions + 4 * i)};
        TDotNetResourceEntry e;
        e.Name = n.Utf16String();
        const uint32_t dataOffset = static_cast<uint32_t>(n.Fixed(4));
        if (n.Failed) {
            error = Format("Entry %u of the .resources file lies past its end", i);
            return true;
        }
        TResCursor v{bytes, static_cast<size_t>(dataSection) + dataOffset};
        const uint32_t code = v.Int7();
        std::string typeName;
        // In version 1, the code indexes the type-name table. 0xFFFFFFFF and 0x7FFFFFFF mean null.
        // String, Int32 and Boolean are recognised by name prefix and mapped to codes 1, 8 and 2;
        // any other name gets 0xFFFF, which falls to the default size rule.
        uint32_t kind = code; // version 2's type codes; version 1 names the type
        if (version == 1) {
            kind = 0xFFFF;
            if (code == 0xFFFFFFFF || code == 0x7FFFFFFF)
                kind = 0;
            else if (code < types.size()) {
                typeName = types[code];
                if (typeName.rfind("System.String", 0) == 0)
                    kind = 1;
                else if (typeName.rfind("System.Int32", 0) == 0)
                    kind = 8;
                else if (typeName.rfind("System.Boolean", 0) == 0)
                    kind = 2;
            }
        }
        // The shown type falls back to the version-1 name or to "type 0x…" with the raw code when
        // no table entry applies.
        if (kind < std::size(kResTypeNames))
            e.Type = kResTypeNames[kind];
        else if (kind == 0x20)
            e.Type = "byte[]";
        else if (kind == 0x21)
            e.Type = "Stream";
        else if (kind >= 0x40 && kind - 0x40 < types.size())
            e.Type = types[kind - 0x40];
        else
            e.Type = typeName.empty() ? Format("type 0x%X", code) : typeName;
        // Offset points past the type code at the value's own bytes.
        e.Offset = base + v.Pos;
        const size_t start = v.Pos;
        switch (kind) {
        case 0: e.Value = "null"; break;
        case 1: e.Value = v.Utf8String(); break;
        case 2: e.Value = v.Fixed(1) ? "true" : "false"; break;
        // A char is one 16-bit unit appended as UTF-8.
        case 3: e.Value.clear(), AppendUtf8(e.Value, static_cast<uint32_t>(v.Fixed(2))); break;
        case 4: e.Value = std::to_string(static_cast<uint8_t>(v.Fixed(1))); break;
        case 5: e.Value = std::to_string(static_cast<int8_t>(v.Fixed(1))); break;
        case 6: e.Value = std::to_string(static_cast<int16_t>(v.Fixed(2))); break;
        case 7: e.Value = std::to_string(static_cast<uint16_t>(v.Fixed(2))); break;
        case 8: e.Value = std::to_string(static_cast<int32_t>(v.Fixed(4))); break;
        case 9: e.Value = std::to_string(static_cast<uint32_t>(v.Fixed(4))); break;
        case 10: e.Value = std::to_string(static_cast<int64_t>(v.Fixed(8))); break;
        case 11: e.Value = std::to_string(v.Fixed(8)); break;
        case 12: {
            const uint32_t bits = static_cast<uint32_t>(v.Fixed(4));
            float f;
            std::memcpy(&f, &bits, 4);
            e.Value = Format("%g", static_cast<double>(f));
            break;
        }
        case 13: {
            const uint64_t bits = v.Fixed(8);
            double d;
            std::memcpy(&d, &bits, 8);
            e.Value = Format("%g", d);
            break;
        }
        // Decimal's 16 bytes are skipped, and its Value stays empty.
        case 14: v.Fixed(8), v.Fixed(8); break;
        // DateTime and TimeSpan show their raw 64-bit integer.
        case 15:
        case 16: e.Value = std::to_string(static_cast<int64_t>(v.Fixed(8))); break;
        // A 32-bit length precedes the bytes, and Offset is moved past it. A length beyond the
        // remaining bytes makes Has mark the value failed, so it shows "<cut>".
        case 0x20:
        case 0x21: {
            const uint32_t len = static_cast<uint32_t>(v.Fixed(4));
            e.Offset = base + v.Pos;
            if (v.Has(len)) v.Pos += len;
            e.Value = Format("%u bytes", len);
            break;
        }
        // Runs to the first start strictly after Pos, or to the end of bytes. Example: starts
        // {0x10, 0x40} and a value at 0x14 give "44 bytes". When nothing lies ahead, Value stays
        // empty.
        default: {
            const auto next = std::upper_bound(starts.begin(), starts.end(), static_cast<uint64_t>(v.Pos));
            const uint64_t end = std::min<uint64_t>(next == starts.end() ? bytes.size() : *next, bytes.size());
            if (end > v.Pos) {
                e.Value = Format("%llu bytes", static_cast<unsigned long long>(end - v.Pos));
                v.Pos = static_cast<size_t>(end);
            }
            break;
        }
        }
        // Size counts the bytes consumed after the type code, including a partial read.
        e.Size = static_cast<uint32_t>(v.Pos - start);
        // Only the first failing value sets the error; later entries are still read.
        if (v.Failed) {
            e.Value = "<cut>";
            if (error.empty())
                error = Format("The value of \"%s\" runs past the end of the .resources file", e.Name.c_str());
        }
        entries.push_back(std::move(e));
    }
    return true;
}

std::vector<TDotNetResource> TDotNet::Resources() const
{
    std::vector<TDotNetResource> out;
    const TByteView& img = FImage.Bytes();
    const uint32_t resRva = FCli.Data.Resources.VirtualAddress;
    // The file offset of the CLI header's resources; nullopt when the RVA is 0 or does not map
    // into the file.
    const auto resAt = resRva ? FImage.RVAToFileOffset(resRva) : std::nullopt;
    for (uint32_t r = 1; r <= FMd.Rows(ETable::ManifestResource); ++r) {
        TDotNetResource res;
        res.Row = r;
        res.Offset = FMd.Cell(ETable::ManifestResource, r, 0);
        // The low three bits are the visibility; 1 is public.
        res.Public = (FMd.Cell(ETable::ManifestResource, r, 1) & 7) == 1;
        res.Name = FMd.String(FMd.Cell(ETable::ManifestResource, r, 2));
        const uint32_t implValue = FMd.Cell(ETable::ManifestResource, r, 3);
        // A null Implementation means the data is embedded in this image. File and AssemblyRef
        // targets are named by their name columns, and anything else is shown by its row number.
        const TCodedRef impl = FMd.Decode(ECoded::Implementation, implValue);
        if (!impl.Valid) {
            res.Implementation = Format("<bad Implementation 0x%X>", implValue);
        } else if (impl.Null()) {
            res.Implementation = "embedded";
            res.Embedded = true;
        } else if (impl.Table == ETable::File) {
            res.Implementation = "file " + FMd.String(FMd.Cell(ETable::File, impl.Row, 1));
        } else if (impl.Table == ETable::AssemblyRef) {
            res.Implementation = "assembly " + FMd.String(FMd.Cell(ETable::AssemblyRef, impl.Row, 6));
        } else {
            res.Implementation = Format("ExportedType[%u]", impl.Row);
        }
        if (res.Embedded) {
            // A 32-bit length, then the bytes, at the offset into the CLI header's resources.
            const uint64_t at = resAt ? *resAt + res.Offset : 0;
            if (!resAt || !img.Has(at, 4)) {
                res.Error = Format("The resource's data (offset 0x%X) lies outside the file", res.Offset);
                FMd.Diagnose(FMd.RowOffset(ETable::ManifestResource, r), res.Error);
            } else {
                res.Size = img.U32(at);
                res.DataOffset = at + 4;
                // SizeRead is clipped to the file, so a truncated resource is still parsed over
                // the bytes that are present.
                res.SizeRead = static_cast<uint32_t>(std::min<uint64_t>(res.Size, img.Size() - res.DataOffset));
                if (res.SizeRead < res.Size) {
                    res.Error = Format("The resource's %u bytes run past the end of the file", res.Size);
                    FMd.Diagnose(at, res.Error);
                }
                std::string error;
                res.IsResourcesFile =
                    ReadResourcesFile(img.Bytes(res.DataOffset, res.SizeRead), res.DataOffset, res.Entries, error);
                // A truncation error set above takes precedence over the parse error.
                if (!error.empty() && res.Error.empty()) res.Error = error;
            }
        }
        out.push_back(std::move(res));
    }
    return out;
}

std::vector<std::string> TDotNet::IlListing(uint32_t methodToken) const
{
    // Only MethodDef tokens have a listing; any other token gives a one-line comment instead.
    if (TokenTable(methodToken) != ETable::MethodDef) return {Format("// 0x%8.8X is no MethodDef token", methodToken)};
    return MethodIlListing(FImage, *FNames, TokenRow(methodToken));
}

} // namespace modulart
