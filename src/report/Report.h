// The text report: everything the reader holds, in a fixed layout that other
// tools and users read.
#pragma once

#include "reader/FileParts.h"
#include "report/ReportOut.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace modulart {

class TPEReader;

// Writes the report's lines (UTF-8) to out, one after another.
void WriteReport(const TPEReader& reader, TReportOut& out);
// The same with the CHECKSUMS section's rows given (DigestRows: "CRC32=...",
// ..., the hash rows, "SHA256=..."), when the caller has them already (summed
// beside the load, or in the background).
void WriteReport(const TPEReader& reader, TReportOut& out, const std::vector<std::string>& checksumRows);
// What the report takes from work done beside it: the file's checksum rows,
// and, when already made, the hash rows that follow them (empty when
// ChecksumRows holds them, as DigestRows makes them) and the parts of the
// file with their entropy (made while the report is written when absent).
struct TReportInputs {
    std::vector<std::string> ChecksumRows;
    std::optional<std::vector<std::string>> HashRows;
    std::optional<std::vector<TPartEntropy>> Parts;
    // The present (seconds since 1970) the INDICATORS section judges time
    // stamps by; the clock when unset.
    std::optional<int64_t> Now;
};
void WriteReport(const TPEReader& reader, TReportOut& out, const TReportInputs& inputs);
// Empties the list, then appends the report's lines (no line ends).
void BuildReport(const TPEReader& reader, std::vector<std::string>& lines);
// The lines as the report file holds them: each ending in CR LF.
std::string ReportText(const std::vector<std::string>& lines);
// The report as the report file holds it, written straight into one text.
std::string ReportFileText(const TPEReader& reader);
std::string ReportFileText(const TPEReader& reader, const std::vector<std::string>& checksumRows);
// The report of the named file, opened by `open` (which says whether the
// file can be reported on): the checksums are summed over the mapped file
// while the reader loads it. False when `open` is (no text).
bool ReportOfFile(TPEReader& reader, const std::string& fileName, const std::function<bool(TPEReader&)>& open,
                  std::string& text);
// The same written to out as it is made (nothing written when `open` is false).
bool ReportOfFile(TPEReader& reader, const std::string& fileName, const std::function<bool(TPEReader&)>& open,
                  TReportOut& out);
// Builds the report and writes it through a temporary file and a rename.
void SaveReport(const TPEReader& reader, const std::string& path);

} // namespace modulart
