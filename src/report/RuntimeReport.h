// Report sections of the managed-code metadata and of the load
// configuration, TLS, debug and exception directories. Each appends nothing
// when the reader holds nothing for it.
#pragma once

#include "report/ReportOut.h"

namespace modulart {

class TPEReader;

// CLR HEADER, METADATA HEADER, METADATA STREAMS.
void ClrReportLines(const TPEReader& reader, TReportOut& out);
// .NET METADATA.
void MetadataTableReportLines(const TPEReader& reader, TReportOut& out);
// LOAD CONFIG.
void LoadConfigReportLines(const TPEReader& reader, TReportOut& out);
// THREAD LOCAL STORAGE.
void TLSReportLines(const TPEReader& reader, TReportOut& out);
// DEBUG.
void DebugReportLines(const TPEReader& reader, TReportOut& out);
// EXCEPTIONS.
void ExceptionReportLines(const TPEReader& reader, TReportOut& out);

} // namespace modulart
