/*
 * Builds a corpus file's report, keeps only the requested sections, and compares texts with stored
 * golden files, rewriting those files on request.
 */
#include "Golden.h"

#include "TestUtil.h"
#include "core/FileWriter.h"
#include "report/Report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>

namespace testutil {

std::string ReportSectionsOf(const std::string& corpusRelative, const std::vector<std::string>& headings)
{
    // Fixes the C locale so that number formatting in the report does not depend on the
    // environment.
    std::setlocale(LC_ALL, "C");
    modulart::TPEReader reader;
    reader.SetFileName(CorpusPath(corpusRelative));
    std::vector<std::string> lines;
    modulart::BuildReport(reader, lines);
    std::string out;
    bool in = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const bool heading = i > 0 && lines[i - 1].empty() && !lines[i].empty() && lines[i][0] != ' ';
        if (heading) in = std::find(headings.begin(), headings.end(), lines[i]) != headings.end();
        if (in && !lines[i].empty()) out += lines[i] + "\n";
    }
    return out;
}

void ExpectGolden(const std::string& name, const std::string& text)
{
    const std::string path = std::string(MODULART_SOURCE_DIR) + "/tests/golden/" + name;
    // When the variable is set, the file is written first, so the comparison below then matches.
    if (std::getenv("MODULART_UPDATE_GOLDEN")) modulart::WriteFileAtomic(path, text);
    EXPECT_EQ(text, ReadFile(path)) << name;
}

} // namespace testutil
