// The .NET metadata views as JSON, report sections and command-line text,
// shared by `modulart dotnet`, the JSON member "dotnet", the report and the
// window.
#pragma once

#include "report/ReportOut.h"
#include "runtime/DotNet.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace modulart {

class TPEReader;

// The metadata of the reader's file (the CLR stage must have run); null
// when the file has no tables stream.
std::unique_ptr<TDotNet> OpenDotNet(const TPEReader& reader);

// The public key token of a reference (its token, or computed from a full
// key) and of the assembly, as lower-case hex; empty when none.
std::string ReferenceToken(const TDotNetAssemblyRef& ref);
std::string AssemblyToken(const TDotNetAssembly& assembly);

// The views as JSON:
//   assembly: null or {name, version, culture, flags, hashAlgId, publicKey (hex), publicKeyToken, attributes}
//   references: [{name, version, culture, flags, publicKeyToken}]
//   types: [{token, namespace, name, fullName, kind, flags, flagsText, baseType, enclosing, genericParams,
//            interfaces, attributes: [text], fields, methods, properties, events: [{token, name, text,
//            flags, flagsText, rva}]}]
//   pinvoke: [{module, entryPoint, callingConvention, charSet, setLastError, flags, memberToken, member}]
//   resources: [{name, public, implementation, offset, size, fileOffset (null unless embedded), resourcesFile,
//                entries: [{name, type, value, offset, size}], error}]
//   userStrings: [{offset, text}]
//   tables: [{number, name, rows, rowsRead, rowSize, offset, sorted}]
//   table: {number, name, columns: [names], rows: [[cell texts]]}
nlohmann::ordered_json DotNetAssemblyJson(const TDotNet& net);
nlohmann::ordered_json DotNetReferencesJson(const TDotNet& net);
nlohmann::ordered_json DotNetTypesJson(const TDotNet& net);
nlohmann::ordered_json DotNetPInvokeJson(const TDotNet& net);
nlohmann::ordered_json DotNetResourcesJson(const TDotNet& net);
nlohmann::ordered_json DotNetUserStringsJson(const TDotNet& net);
nlohmann::ordered_json DotNetTablesJson(const TDotNet& net);
nlohmann::ordered_json DotNetTableJson(const TDotNet& net, unsigned table);
nlohmann::ordered_json DotNetHeapsJson(const TDotNet& net);
nlohmann::ordered_json DotNetDiagnosticsJson(const TDotNet& net);
// {module, mvid, runtimeVersion, assembly, references, types, pinvoke,
//  resources, userStrings, tables, heaps, diagnostics: [{offset, message}]}
nlohmann::ordered_json DotNetJson(const TDotNet& net);
// Adds "dotnet": that object, or null for a file without metadata tables.
void DotNetMemberJson(const TPEReader& reader, nlohmann::ordered_json& doc);

// The report's sections .NET ASSEMBLY, .NET REFERENCES, .NET TYPES,
// .NET P/INVOKE, .NET RESOURCES (and .NET METADATA DIAGNOSTICS when the
// reading met faults); nothing for a file without metadata tables.
void DotNetReportLines(const TPEReader& reader, TReportOut& out);

// Lines of the command-line views (tab-separated fields).
std::vector<std::string> DotNetSummaryLines(const TDotNet& net);
std::vector<std::string> DotNetTypeLines(const TDotNet& net);
std::vector<std::string> DotNetReferenceLines(const TDotNet& net);
std::vector<std::string> DotNetPInvokeLines(const TDotNet& net);
std::vector<std::string> DotNetResourceLines(const TDotNet& net);
std::vector<std::string> DotNetUserStringLines(const TDotNet& net);
std::vector<std::string> DotNetTableLines(const TDotNet& net, unsigned table);

} // namespace modulart
