/*
 * Builds the JSON members for the managed-code metadata and the load configuration, TLS, debug and
 * exception directories from what the reader has already parsed. AddRuntimeJson copies the
 * reader's row tables and record lists into arrays and objects. The ordered_json type keeps
 * members in insertion order, so the order of the assignments fixes the document's layout.
 * FieldsJson turns a raw structure and its field descriptor table into one object, and a `has`
 * predicate decides which fields appear. AddRuntimeFieldsJson runs it on the CLI header, load
 * configuration and TLS directory, and writes the metadata root by hand.
 */
#include "report/RuntimeJson.h"

#include "reader/PEReader.h"
#include "report/Json.h"

#include <cstring>
#include <utility>

namespace modulart {

using json = nlohmann::ordered_json;

void AddRuntimeJson(const TPEReader& reader, json& doc)
{
    json streams = json::array();
    for (const auto& s : reader.MetadataStreams())
        streams.push_back({{"name", s.Name}, {"address", s.Address}, {"size", s.Size}});
    json tables = json::array();
    for (const auto& t : reader.MetadataTables())
        tables.push_back({{"number", t.Number},
                          {"name", t.Name},
                          {"ecmaName", GetMetadataTableEcmaName(t.Number)},
                          {"rows", t.Rows ? json(*t.Rows) : json(nullptr)},
                          {"members", t.Members}});
    // Assigning a top-level key replaces any member of that name; a new key goes at the end, so
    // calling AddRuntimeJson before AddRuntimeFieldsJson keeps the typed structures last.
    doc["clr"] = {{"header", NameValueRowsJson(reader.CLRHeaderRows())},
                  {"metadataHeader", NameValueRowsJson(reader.MetadataHeaderRows())},
                  {"streams", streams},
                  {"tables", tables}};
    doc["loadConfig"] = NameValueRowsJson(reader.LoadConfigRows());
    doc["tls"] = NameValueRowsJson(reader.TLSRows());

    json debug = json::array();
    for (const auto& d : reader.Debugs())
        debug.push_back({{"typ", d.Typ},
                         {"typeName", d.TypeName},
                         {"characteristics", d.Characteristics},
                         {"timeStamp", d.TimeStamp},
                         {"majorVersion", d.MajorVersion},
                         {"minorVersion", d.MinorVersion},
                         {"sizeOfData", d.SizeOfData},
                         {"addressOfRawData", d.AddressOfRawData},
                         {"pointerToRawData", d.PointerToRawData},
                         {"signature", d.Signature},
                         {"guid", GuidText(d.GUID)},
                         {"age", d.Age},
                         {"pdbFilename", d.PDBFilename}});
    doc["debug"] = std::move(debug);

    json exceptions = json::array();
    for (const auto& e : reader.Exceptions())
        exceptions.push_back({{"startingAddress", e.StartingAddress},
                              {"endingAddress", e.EndingAddress},
                              {"endOfPrologue", e.EndOfPrologue}});
    doc["exceptions"] = std::move(exceptions);
}

json FieldsJson(const void* data, std::span<const TFieldDescriptor> fields,
                const std::function<bool(const TFieldDescriptor&)>& has)
{
    // An array's elements are neighbours in the table under one name; the
    // whole table decides, so a structure cut short inside an array keeps it one.
    auto sharesName = [&](size_t i, size_t j) {
        // The j < fields.size() test stops the look-ahead at the last field; the look-behind is
        // guarded by the caller's i > 0.
        return j < fields.size() && std::strcmp(FieldName(fields[i]), FieldName(fields[j])) == 0;
    };
    json j = json::object();
    for (size_t i = 0; i < fields.size(); ++i) {
        const TFieldDescriptor& f = fields[i];
        if (!has(f)) continue;
        // A split version that has a second name becomes two members; one without MinorName falls
        // through to the plain branches below.
        if (IsSplitVersion(f) && f.MinorName) {
            j[FieldName(f)] = MajorValue(data, f);
            j[f.MinorName] = MinorValue(data, f);
        } else if ((i > 0 && sharesName(i, i - 1)) || sharesName(i, i + 1)) {
            // push_back on a member that is not set yet makes it an array. The neighbour test
            // looks at the whole descriptor table, not only at accepted fields: if `has` drops all
            // but one element of e_res, that element still lands in a one-element array. Example:
            // four e_res descriptors at 5..8 each match a neighbour, so all four values go into
            // e_res in order.
            j[FieldName(f)].push_back(FieldValue(data, f));
        } else {
            j[FieldName(f)] = FieldValue(data, f);
        }
    }
    return j;
}

void AddRuntimeFieldsJson(const TPEReader& reader, json& doc)
{
    const TClrHeader& clr = reader.ClrHeader();
    doc["clrHeaderFields"] = FieldsJson(&clr.Data, ClrHeaderFields(), [&](const TFieldDescriptor& f) { return clr.Has(f); });

    const TMetadataRoot& root = reader.MetadataRoot();
    // FieldCount is how many of the root's members were read. At 0 the root is null, and each
    // later member is added only once the count reaches its threshold.
    if (root.FieldCount == 0) {
        doc["metadataRoot"] = nullptr;
    } else {
        json j = {{"offset", root.Offset}, {"signature", root.Signature}};
        if (root.FieldCount >= 2) j["majorVersion"] = root.MajorVersion;
        if (root.FieldCount >= 3) j["minorVersion"] = root.MinorVersion;
        if (root.FieldCount >= 6) j["version"] = root.Version;
        if (root.FieldCount >= 7) j["flags"] = root.Flags;
        if (root.FieldCount >= 8) j["streams"] = root.Streams;
        doc["metadataRoot"] = std::move(j);
    }

    const TLoadConfig& config = reader.LoadConfig();
    // The descriptor layout follows Is64, and Covers decides field by field what the structure's
    // Size and the file hold.
    doc["loadConfigFields"] = FieldsJson(config.Data(), LoadConfigFields(config.Is64),
                                         [&](const TFieldDescriptor& f) { return config.Covers(f); });

    const TTlsDirectory& tls = reader.TlsDirectory();
    doc["tlsFields"] = FieldsJson(tls.Data(), TlsFields(tls.Is64), [&](const TFieldDescriptor& f) { return tls.Has(f); });
    doc["tlsCallbacks"] = tls.Callbacks;
}

} // namespace modulart
