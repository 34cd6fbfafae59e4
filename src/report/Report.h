// The text report: everything the reader holds, in a fixed layout that other
// tools and users read.
#pragma once

#include "report/ReportOut.h"

#include <string>
#include <vector>

namespace modulart {

class TPEReader;

// Writes the report's lines (UTF-8) to out, one after another.
void WriteReport(const TPEReader& reader, TReportOut& out);
// Empties the list, then appends the report's lines (no line ends).
void BuildReport(const TPEReader& reader, std::vector<std::string>& lines);
// The lines as the report file holds them: each ending in CR LF.
std::string ReportText(const std::vector<std::string>& lines);
// The report as the report file holds it, written straight into one text.
std::string ReportFileText(const TPEReader& reader);
// Builds the report and writes it through a temporary file and a rename.
void SaveReport(const TPEReader& reader, const std::string& path);

} // namespace modulart
