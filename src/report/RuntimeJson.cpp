#include "report/RuntimeJson.h"

#include "reader/PEReader.h"
#include "report/Json.h"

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

} // namespace modulart
