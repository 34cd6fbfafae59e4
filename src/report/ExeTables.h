// The lists of 16-bit NE and linear (LE/LX) executables as tables of text
// cells: the report's sections, the window's pages and the JSON document all
// take them from here.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace modulart {

class TPEReader;

struct TExeTable {
    std::string Caption;                 // the page's caption ("Segments")
    std::string Heading;                 // the report's section heading ("SEGMENTS")
    std::vector<std::string> Columns;    // column titles
    std::vector<bool> Numeric;           // per column: a number (right-aligned, sorted as a number)
    std::vector<std::vector<std::string>> Rows;
};

enum TExeTableKind {
    etNeSegments,
    etNeEntries,
    etNeNames,
    etNeModules,
    etLeObjects,
    etLeEntries,
    etLeNames,
    etLeImports,
    etCount
};

// The caption, heading and columns of a table, without rows (for pages made
// before a file is open); the reference stays valid.
const TExeTable& ExeTableShape(TExeTableKind kind);
// One table of the open file; no rows when the file has none of that kind.
TExeTable ExeTable(const TPEReader& reader, TExeTableKind kind);

// The tables the file has data for, in page order: Segments, Entries, Names,
// Module References for an NE file; Objects, Entries, Names, Import Modules
// for an LE or LX file; none for other files.
std::vector<TExeTable> ExeTables(const TPEReader& reader);

// Appends the report sections of those tables to lines (a blank line, the
// heading, the column titles, one line per row with columns padded).
void ExeTableReportLines(const TPEReader& reader, std::vector<std::string>& lines);

// Adds the JSON members of the NE or LE tables to doc ("segments", "entries",
// "names", "moduleReferences"; "objects", "entries", "names", "importModules");
// nothing for other files.
void AddExeTablesJson(const TPEReader& reader, nlohmann::ordered_json& doc);

} // namespace modulart
