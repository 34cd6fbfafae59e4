// The JSON members of the managed-code metadata and of the load
// configuration, TLS, debug and exception directories.
#pragma once

#include <nlohmann/json.hpp>

namespace modulart {

class TPEReader;

// Adds to the document:
//   clr: {header, metadataHeader: [{name, value}] rows in table order,
//         streams: [{name, address, size}],
//         tables: [{number, name, ecmaName, rows (null when past the end of the file), members}]}
//   loadConfig, tls: [{name, value}] rows in table order
//   debug: [{typ, typeName, characteristics, timeStamp (seconds since 1970), majorVersion,
//            minorVersion, sizeOfData, addressOfRawData, pointerToRawData, signature,
//            guid (registry text), age, pdbFilename}]
//   exceptions: [{startingAddress, endingAddress, endOfPrologue}]
void AddRuntimeJson(const TPEReader& reader, nlohmann::ordered_json& doc);

} // namespace modulart
