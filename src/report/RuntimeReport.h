// Report sections of the managed-code metadata and of the load
// configuration, TLS, debug and exception directories. Each appends nothing
// when the reader holds nothing for it.
#pragma once

#include <string>
#include <vector>

namespace modulart {

class TPEReader;

// CLR HEADER, METADATA HEADER, METADATA STREAMS.
void ClrReportLines(const TPEReader& reader, std::vector<std::string>& out);
// .NET METADATA.
void MetadataTableReportLines(const TPEReader& reader, std::vector<std::string>& out);
// LOAD CONFIG.
void LoadConfigReportLines(const TPEReader& reader, std::vector<std::string>& out);
// THREAD LOCAL STORAGE.
void TLSReportLines(const TPEReader& reader, std::vector<std::string>& out);
// DEBUG.
void DebugReportLines(const TPEReader& reader, std::vector<std::string>& out);
// EXCEPTIONS.
void ExceptionReportLines(const TPEReader& reader, std::vector<std::string>& out);

} // namespace modulart
