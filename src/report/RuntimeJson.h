// The JSON members of the managed-code metadata and of the load
// configuration, TLS, debug and exception directories.
#pragma once

#include "core/HeaderTypes.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <span>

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

// The fields of a typed structure that `has` accepts, as an object from the
// field's name in the structure to its value (a JSON number): a version's two
// parts each under its own name, the elements of an array field (e_res,
// e_res2, e32_res3) as one array of numbers.
nlohmann::ordered_json FieldsJson(const void* data, std::span<const TFieldDescriptor> fields,
                                  const std::function<bool(const TFieldDescriptor&)>& has);

// Adds the typed structures, after every other member of the document:
//   clrHeaderFields: {Cb, MajorRuntimeVersion, MinorRuntimeVersion, MetaDataVirtualAddress, MetaDataSize,
//                     Flags, EntryPointToken, ResourcesVirtualAddress, ..., ManagedNativeHeaderSize: number}
//                    the fields the file holds ({} without a CLI header)
//   metadataRoot: null or {offset (file offset: the streams' offsets are relative to it), signature,
//                 majorVersion, minorVersion, version, flags, streams (the count)}, the members read
//   loadConfigFields: {Size, TimeDateStamp, MajorVersion, ..., GuardFlags, ..., GuardMemcpyFunctionPointer:
//                      number}, the fields of the layout (PE32 or PE32+) that the structure's Size covers
//                      and the file holds, with the Size itself; named as in the Windows headers, the code
//                      integrity fields as CodeIntegrityFlags, CodeIntegrityCatalog, ...
//   tlsFields: {StartAddressOfRawData, EndAddressOfRawData, AddressOfIndex, AddressOfCallBacks,
//               SizeOfZeroFill, Characteristics: number}
//   tlsCallbacks: [rva], the callback array up to its zero entry (at most 4096), each address less
//                 the image base
// Every value is a JSON number, 64-bit fields too.
void AddRuntimeFieldsJson(const TPEReader& reader, nlohmann::ordered_json& doc);

} // namespace modulart
