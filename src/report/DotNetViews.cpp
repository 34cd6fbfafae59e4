/*
 * Presents the .NET metadata of a file in three forms: ordered JSON objects, sections appended to
 * the report, and tab-separated lines for the command-line views. OpenDotNet builds the TDotNet
 * object from the reader's CLR header, metadata root and streams, and every view reads from that
 * object. The views cover its assembly, references, types, P/Invokes, resources, user strings,
 * tables, heaps and diagnostics. DotNetJson gathers all the JSON views into one object. The text
 * forms print an empty public key token as "null" and an empty culture as "neutral", while the
 * JSON keeps the raw culture and turns empty strings into null.
 */
#include "report/DotNetViews.h"

#include "core/Text.h"
#include "integrity/StrongName.h"
#include "reader/PEReader.h"

#include <map>

namespace modulart {

using json = nlohmann::ordered_json;

// Null comes back in two cases: when the reader has no metadata streams, no object is built at
// all, and when the built object does not report Present, it is dropped. Callers test for null
// before using any view.
std::unique_ptr<TDotNet> OpenDotNet(const TPEReader& reader)
{
    if (reader.MetadataStreams().empty()) return nullptr;
    auto net = std::make_unique<TDotNet>(reader.ExeImage(), reader.ClrHeader(), reader.MetadataRoot(),
                                         reader.MetadataStreams());
    if (!net->Present()) return nullptr;
    return net;
}

// A reference holds either a full public key or a token in the same field; when FullKey() is true
// the token is derived with PublicKeyToken, otherwise the stored bytes are printed as they are.
std::string ReferenceToken(const TDotNetAssemblyRef& ref)
{
    return HexBytes(ref.FullKey() ? PublicKeyToken(ref.PublicKeyOrToken) : ref.PublicKeyOrToken);
}

// The assembly's token is always derived from its public key.
std::string AssemblyToken(const TDotNetAssembly& assembly) { return HexBytes(PublicKeyToken(assembly.PublicKey)); }

namespace {

// Empty strings become JSON null, so these members never hold "".
json Nullable(const std::string& s) { return s.empty() ? json(nullptr) : json(s); }

json AttributesJson(const std::vector<TDotNetAttribute>& list)
{
    json a = json::array();
    for (const auto& x : list) a.push_back(x.Text);
    return a;
}

json MembersJson(const std::vector<TDotNetMember>& list)
{
    json a = json::array();
    for (const auto& m : list) {
        json j = {{"token", m.Token}, {"name", m.Name}, {"text", m.Text}, {"flags", m.Flags}};
        // Only fields and methods carry flagsText and rva; property and event entries lack both
        // keys rather than holding null.
        if (m.Kind == EMemberKind::Field || m.Kind == EMemberKind::Method) j["flagsText"] = m.FlagsText;
        if (m.Kind == EMemberKind::Field || m.Kind == EMemberKind::Method) j["rva"] = m.Rva;
        j["attributes"] = AttributesJson(m.Attributes);
        a.push_back(std::move(j));
    }
    return a;
}

// Used only by the text forms; the JSON views write the culture string unchanged, empty included.
std::string CultureText(const std::string& c) { return c.empty() ? "neutral" : c; }

} // namespace

json DotNetAssemblyJson(const TDotNet& net)
{
    // When the assembly row is not Present, the whole "assembly" member becomes null instead of an
    // object with empty fields.
    const TDotNetAssembly a = net.Assembly();
    if (!a.Present) return nullptr;
    return {{"name", a.Name},
            {"version", a.Version},
            {"culture", a.Culture},
            {"flags", a.Flags},
            {"hashAlgId", a.HashAlgId},
            {"publicKey", HexBytes(a.PublicKey)},
            {"publicKeyToken", Nullable(AssemblyToken(a))},
            {"attributes", AttributesJson(a.Attributes)}};
}

json DotNetReferencesJson(const TDotNet& net)
{
    json a = json::array();
    for (const auto& r : net.References())
        a.push_back({{"name", r.Name},
                     {"version", r.Version},
                     {"culture", r.Culture},
                     {"flags", r.Flags},
                     {"publicKeyToken", Nullable(ReferenceToken(r))}});
    return a;
}

json DotNetTypesJson(const TDotNet& net)
{
    json a = json::array();
    for (const auto& t : net.Types()) {
        // Because of the truth test, an Enclosing value of zero is written as null and any other
        // value as the number.
        a.push_back({{"token", t.Token},
                     {"namespace", t.Namespace},
                     {"name", t.Name},
                     {"fullName", t.FullName},
                     {"kind", t.Kind},
                     {"flags", t.Flags},
                     {"flagsText", t.FlagsText},
                     {"baseType", Nullable(t.BaseType)},
                     {"enclosing", t.Enclosing ? json(t.Enclosing) : json(nullptr)},
                     {"genericParams", t.GenericParams},
                     {"interfaces", t.Interfaces},
                     {"attributes", AttributesJson(t.Attributes)},
                     {"fields", MembersJson(t.Fields)},
                     {"methods", MembersJson(t.Methods)},
                     {"properties", MembersJson(t.Properties)},
                     {"events", MembersJson(t.Events)}});
    }
    return a;
}

json DotNetPInvokeJson(const TDotNet& net)
{
    json a = json::array();
    for (const auto& p : net.PInvokes())
        a.push_back({{"module", p.Module},
                     {"entryPoint", p.EntryPoint},
                     {"callingConvention", p.CallingConvention},
                     {"charSet", p.CharSet},
                     {"setLastError", p.SetLastError},
                     {"flags", p.Flags},
                     {"memberToken", p.MemberToken},
                     {"member", p.Member}});
    return a;
}

json DotNetResourcesJson(const TDotNet& net)
{
    json a = json::array();
    for (const auto& r : net.Resources()) {
        json entries = json::array();
        for (const auto& e : r.Entries)
            entries.push_back(
                {{"name", e.Name}, {"type", e.Type}, {"value", e.Value}, {"offset", e.Offset}, {"size", e.Size}});
        // fileOffset is a number only for an embedded resource with a nonzero DataOffset; every
        // other resource gets null.
        a.push_back({{"name", r.Name},
                     {"public", r.Public},
                     {"implementation", r.Implementation},
                     {"offset", r.Offset},
                     {"size", r.Size},
                     {"fileOffset", r.Embedded && r.DataOffset ? json(r.DataOffset) : json(nullptr)},
                     {"resourcesFile", r.IsResourcesFile},
                     {"entries", std::move(entries)},
                     {"error", Nullable(r.Error)}});
    }
    return a;
}

json DotNetUserStringsJson(const TDotNet& net)
{
    json a = json::array();
    // Offsets here are raw heap offsets; DotNetUserStringLines ORs 0x70000000 into them, and this
    // view does not.
    for (const auto& s : net.Md().UserStrings()) a.push_back({{"offset", s.Offset}, {"text", s.Text}});
    return a;
}

json DotNetTablesJson(const TDotNet& net)
{
    json a = json::array();
    const TMetadata& md = net.Md();
    // Each bit index below kTableBitCount is tried, and only tables marked Present are listed;
    // "number" is that index.
    for (unsigned t = 0; t < kTableBitCount; ++t) {
        const TMdTableInfo& info = md.Table(t);
        if (!info.Present) continue;
        a.push_back({{"number", t},
                     {"name", TableName(t)},
                     {"rows", info.Rows},
                     {"rowsRead", info.RowsRead},
                     {"rowSize", info.RowSize},
                     {"offset", info.Offset},
                     {"sorted", info.Sorted}});
    }
    return a;
}

// The columns always come from TableColumns, but rows are read only for a table number below
// kKnownTableCount. Any other number gives a count of 0, so the result keeps its column names with
// an empty rows array. Rows are numbered from 1 through the count inclusive.
json DotNetTableJson(const TDotNet& net, unsigned table)
{
    const TMetadata& md = net.Md();
    json columns = json::array();
    for (const auto& c : TableColumns(table)) columns.push_back(c.Name);
    json rows = json::array();
    const unsigned ncol = static_cast<unsigned>(TableColumns(table).size());
    const uint32_t count = table < kKnownTableCount ? md.Rows(static_cast<ETable>(table)) : 0;
    for (uint32_t r = 1; r <= count; ++r) {
        json row = json::array();
        for (unsigned c = 0; c < ncol; ++c) row.push_back(md.CellText(table, r, c));
        rows.push_back(std::move(row));
    }
    return {{"number", table}, {"name", TableName(table)}, {"columns", std::move(columns)}, {"rows", std::move(rows)}};
}

json DotNetHeapsJson(const TDotNet& net)
{
    const TMetadata& md = net.Md();
    json a = json::array();
    // The null pointer marks the tables stream, which is listed first and always. Its name is
    // chosen at run time, "#-" when the metadata is uncompressed and "#~" otherwise, so the
    // literal beside the null is never printed. Its offset and size come from TablesOffset and
    // TablesSize. The four heaps follow in this order, and each is skipped when it is not Present.
    const std::pair<const char*, const TMdHeap*> heaps[] = {{"#~", nullptr},
                                                            {"#Strings", &md.StringsHeap()},
                                                            {"#US", &md.UserStringsHeap()},
                                                            {"#GUID", &md.GuidHeap()},
                                                            {"#Blob", &md.BlobHeap()}};
    for (const auto& [name, heap] : heaps) {
        if (!heap) {
            a.push_back(
                {{"name", md.Uncompressed() ? "#-" : "#~"}, {"offset", md.TablesOffset()}, {"size", md.TablesSize()}});
            continue;
        }
        if (!heap->Present) continue;
        // A heap's offset is the Base of its byte range.
        a.push_back({{"name", name}, {"offset", heap->Bytes.Base()}, {"size", heap->Bytes.Size()}});
    }
    return a;
}

json DotNetDiagnosticsJson(const TDotNet& net)
{
    json a = json::array();
    for (const auto& d : net.Md().Diagnostics()) a.push_back({{"offset", d.Offset}, {"message", d.Message}});
    return a;
}

json DotNetJson(const TDotNet& net)
{
    // The object starts as null and becomes an object on the first assignment; ordered_json keeps
    // the members in the order they are set here.
    json j;
    j["module"] = net.ModuleName();
    j["mvid"] = net.Mvid();
    j["runtimeVersion"] = net.RuntimeVersion();
    j["assembly"] = DotNetAssemblyJson(net);
    j["references"] = DotNetReferencesJson(net);
    j["types"] = DotNetTypesJson(net);
    j["pinvoke"] = DotNetPInvokeJson(net);
    j["resources"] = DotNetResourcesJson(net);
    j["userStrings"] = DotNetUserStringsJson(net);
    j["tables"] = DotNetTablesJson(net);
    j["heaps"] = DotNetHeapsJson(net);
    // Last, so that the faults met while making the views above are in it.
    j["diagnostics"] = DotNetDiagnosticsJson(net);
    return j;
}

// The "dotnet" member is always added, as null when OpenDotNet finds no usable metadata.
void DotNetMemberJson(const TPEReader& reader, json& doc)
{
    const auto net = OpenDotNet(reader);
    doc["dotnet"] = net ? DotNetJson(*net) : json(nullptr);
}

// --- text

namespace {

// Only the member counts are printed, in the order fields, methods, properties, events.
std::string Members(const TDotNetType& t)
{
    return Format("fields %zu, methods %zu, properties %zu, events %zu", t.Fields.size(), t.Methods.size(),
                  t.Properties.size(), t.Events.size());
}

} // namespace

// Appends nothing when OpenDotNet returns null. Otherwise a blank line and the heading come first.
// The assembly rows appear only when the assembly is Present, while Module and MVID are always
// printed. Each later section appears only when it has items, again after a blank line.
void DotNetReportLines(const TPEReader& reader, TReportOut& out)
{
    const auto net = OpenDotNet(reader);
    if (!net) return;
    const TDotNetAssembly a = net->Assembly();
    out.emplace_back();
    out.emplace_back(".NET ASSEMBLY");
    if (a.Present) {
        out.push_back(Format("  %-18s %s", "Name:", a.Name.c_str()));
        out.push_back(Format("  %-18s %s", "Version:", a.Version.c_str()));
        out.push_back(Format("  %-18s %s", "Culture:", CultureText(a.Culture).c_str()));
        const std::string token = AssemblyToken(a);
        // An empty token prints as "null", matching the JSON view's null.
        out.push_back(Format("  %-18s %s", "Public key token:", token.empty() ? "null" : token.c_str()));
        for (const auto& x : a.Attributes) out.push_back(Format("  %-18s %s", "Attribute:", x.Text.c_str()));
    }
    out.push_back(Format("  %-18s %s", "Module:", net->ModuleName().c_str()));
    out.push_back(Format("  %-18s %s", "MVID:", net->Mvid().c_str()));

    // Each collection is fetched once into a local, then both tested for emptiness and iterated
    // from that copy.
    const auto refs = net->References();
    if (!refs.empty()) {
        out.emplace_back();
        out.emplace_back(".NET REFERENCES");
        for (const auto& r : refs) {
            const std::string token = ReferenceToken(r);
            out.push_back(Format("  %-40s %-16s %-10s %s", r.Name.c_str(), r.Version.c_str(),
                                 CultureText(r.Culture).c_str(), token.empty() ? "null" : token.c_str()));
        }
    }
    const auto types = net->Types();
    if (!types.empty()) {
        out.emplace_back();
        out.emplace_back(".NET TYPES");
        for (const auto& t : types)
            out.push_back(Format("  0x%8.8X %-50s %-9s %-28s %s", t.Token, t.FullName.c_str(), t.Kind.c_str(),
                                 t.FlagsText.c_str(), Members(t).c_str()));
    }
    const auto pinvoke = net->PInvokes();
    if (!pinvoke.empty()) {
        out.emplace_back();
        out.emplace_back(".NET P/INVOKE");
        for (const auto& p : pinvoke)
            out.push_back(Format("  %-20s %-30s %-8s %-7s %s", p.Module.c_str(), p.EntryPoint.c_str(),
                                 p.CallingConvention.c_str(), p.CharSet.c_str(), p.Member.c_str()));
    }
    const auto resources = net->Resources();
    if (!resources.empty()) {
        out.emplace_back();
        out.emplace_back(".NET RESOURCES");
        for (const auto& r : resources) {
            out.push_back(Format("  %-40s %-7s %-20s 0x%8.8X %u", r.Name.c_str(), r.Public ? "public" : "private",
                                 r.Implementation.c_str(), r.Offset, r.Size));
            // Resource entries are indented under their resource; their names and values go
            // through OneLineField, while the resource name here does not.
            for (const auto& e : r.Entries)
                out.push_back(Format("    %-36s %-12s %s", OneLineField(e.Name).c_str(), e.Type.c_str(),
                                     OneLineField(e.Value).c_str()));
        }
    }
    // Diagnostics come last, after the views above were built from the same metadata object.
    if (!net->Md().Diagnostics().empty()) {
        out.emplace_back();
        out.emplace_back(".NET METADATA DIAGNOSTICS");
        for (const auto& d : net->Md().Diagnostics())
            out.push_back(Format("  0x%8.8llX %s", static_cast<unsigned long long>(d.Offset), d.Message.c_str()));
    }
}

// The assembly line joins the name, version, culture and token in the form "Name, Version=...,
// Culture=..., PublicKeyToken=...". It is followed by the module, MVID, runtime, one tables-stream
// line, one line per present table and one line per diagnostic.
std::vector<std::string> DotNetSummaryLines(const TDotNet& net)
{
    std::vector<std::string> lines;
    const TDotNetAssembly a = net.Assembly();
    if (a.Present) {
        const std::string token = AssemblyToken(a);
        lines.push_back("Assembly\t" + a.Name + ", Version=" + a.Version + ", Culture=" + CultureText(a.Culture) +
                        ", PublicKeyToken=" + (token.empty() ? "null" : token));
    }
    lines.push_back("Module\t" + net.ModuleName());
    lines.push_back("MVID\t" + net.Mvid());
    lines.push_back("Runtime\t" + net.RuntimeVersion());
    // The heap-sizes value prints as at least two hex digits.
    lines.push_back(Format("Tables stream\t%s, version %u.%u, heap sizes 0x%2.2X",
                           net.Md().Uncompressed() ? "#-" : "#~", net.Md().MajorVersion(), net.Md().MinorVersion(),
                           net.Md().HeapSizes()));
    for (unsigned t = 0; t < kTableBitCount; ++t) {
        const TMdTableInfo& info = net.Md().Table(t);
        if (info.Present) lines.push_back(Format("Table\t%s\t%u rows", TableName(t).c_str(), info.Rows));
    }
    for (const auto& d : net.Md().Diagnostics())
        lines.push_back(
            Format("Diagnostic\t0x%8.8llX\t%s", static_cast<unsigned long long>(d.Offset), d.Message.c_str()));
    return lines;
}

std::vector<std::string> DotNetTypeLines(const TDotNet& net)
{
    // By namespace, then in table order.
    std::map<std::string, std::vector<const TDotNetType*>> byNamespace;
    // The types are kept in a named local because the map below stores pointers into this vector;
    // it must live until the lines are built.
    const auto types = net.Types();
    // std::map sorts namespaces by string order, so the empty namespace comes first and prints as
    // "namespace -". Within each namespace, push_back keeps table order.
    for (const auto& t : types) byNamespace[t.Namespace].push_back(&t);
    std::vector<std::string> lines;
    for (const auto& [ns, list] : byNamespace) {
        lines.push_back(ns.empty() ? "namespace -" : "namespace " + ns);
        for (const TDotNetType* t : list) {
            std::string head =
                Format("  0x%8.8X\t%s %s %s", t->Token, t->FlagsText.c_str(), t->Kind.c_str(), t->Name.c_str());
            // A base type is shown only for a class, and only when it is neither empty nor
            // "System.Object".
            if (!t->BaseType.empty() && t->Kind == "class" && t->BaseType != "System.Object")
                head += " : " + t->BaseType;
            lines.push_back(head);
            for (const auto& x : t->Attributes) lines.push_back("    [" + x.Text + "]");
            // Members print group by group (fields, methods, properties, then events), each as its
            // token followed by its Text.
            for (const auto* group : {&t->Fields, &t->Methods, &t->Properties, &t->Events})
                for (const auto& m : *group) lines.push_back(Format("    0x%8.8X\t", m.Token) + m.Text);
        }
    }
    return lines;
}

std::vector<std::string> DotNetReferenceLines(const TDotNet& net)
{
    std::vector<std::string> lines;
    for (const auto& r : net.References()) {
        const std::string token = ReferenceToken(r);
        lines.push_back(r.Name + "\t" + r.Version + "\t" + CultureText(r.Culture) + "\t" +
                        (token.empty() ? "null" : token));
    }
    return lines;
}

std::vector<std::string> DotNetPInvokeLines(const TDotNet& net)
{
    std::vector<std::string> lines;
    for (const auto& p : net.PInvokes())
        lines.push_back(p.Module + "\t" + p.EntryPoint + "\t" + p.CallingConvention + "\t" + p.CharSet + "\t" +
                        p.Member);
    return lines;
}

std::vector<std::string> DotNetResourceLines(const TDotNet& net)
{
    std::vector<std::string> lines;
    for (const auto& r : net.Resources()) {
        lines.push_back(OneLineField(r.Name) + "\t" + (r.Public ? "public" : "private") + "\t" + r.Implementation +
                        "\t" + Format("0x%8.8X\t%u", r.Offset, r.Size));
        for (const auto& e : r.Entries)
            lines.push_back("  " + OneLineField(e.Name) + "\t" + e.Type + "\t" + OneLineField(e.Value));
        // A resource's error comes after its entries, marked with "  ! ".
        if (!r.Error.empty()) lines.push_back("  ! " + r.Error);
    }
    return lines;
}

std::vector<std::string> DotNetUserStringLines(const TDotNet& net)
{
    std::vector<std::string> lines;
    for (const auto& s : net.Md().UserStrings())
        lines.push_back(Format("0x%8.8X\t", 0x70000000u | s.Offset) + OneLineField(s.Text));
    return lines;
}

// The header line starts with "Row" and each data line with its 1-based row number. Row counts
// follow the same rule as DotNetTableJson, so an unknown table number gives the header line alone.
std::vector<std::string> DotNetTableLines(const TDotNet& net, unsigned table)
{
    std::vector<std::string> lines;
    std::string head = "Row";
    for (const auto& c : TableColumns(table)) head += std::string("\t") + c.Name;
    lines.push_back(head);
    const unsigned ncol = static_cast<unsigned>(TableColumns(table).size());
    const uint32_t count = table < kKnownTableCount ? net.Md().Rows(static_cast<ETable>(table)) : 0;
    for (uint32_t r = 1; r <= count; ++r) {
        std::string line = std::to_string(r);
        for (unsigned c = 0; c < ncol; ++c) line += "\t" + OneLineField(net.Md().CellText(table, r, c));
        lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace modulart
