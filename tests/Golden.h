// Golden texts of the tests: report sections of corpus files compared with
// files under tests/golden.
#pragma once

#include <string>
#include <vector>

namespace testutil {

// The named sections (heading and lines) of a corpus file's report, in
// report order, without the empty lines between sections.
std::string ReportSectionsOf(const std::string& corpusRelative, const std::vector<std::string>& headings);
// Expects text to equal tests/golden/NAME; MODULART_UPDATE_GOLDEN=1 writes it anew.
void ExpectGolden(const std::string& name, const std::string& text);

} // namespace testutil
