// The text report: everything the reader holds, in a fixed layout that other
// tools and users read.
#pragma once

#include <string>
#include <vector>

namespace modulart {

class TPEReader;

// Empties the list, then appends the report's lines (UTF-8, no line ends).
void BuildReport(const TPEReader& reader, std::vector<std::string>& lines);
// The lines as the report file holds them: each ending in CR LF.
std::string ReportText(const std::vector<std::string>& lines);
// Builds the report and writes it through a temporary file and a rename.
void SaveReport(const TPEReader& reader, const std::string& path);

} // namespace modulart
