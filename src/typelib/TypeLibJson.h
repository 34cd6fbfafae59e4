// A type library as one JSON value: the library, its types and their members.
#pragma once

#include "typelib/TypeLib.h"

#include <nlohmann/json.hpp>

namespace modulart::typelib {

// Schema: {library: {name, helpString, helpFile, guid, version, lcid},
//          types: [{index, name, kind, helpString, guid, flags, flagsText, version, alias (type text),
//                   implTypes: [names], vars: [{memberId, name, helpString, varKind, type, value}],
//                   functions: [{memberId, name, helpString, funcKind, invokeKind, result,
//                                params: [{name, type, flags, default}]}]}
//                  | {index, error}]}
nlohmann::ordered_json TypeLibToJson(const TTypeLib& lib);

} // namespace modulart::typelib
