/*
 * Builds the NE and LE header tables as string grids, each a TExeTable with a title, a heading,
 * column names, per-column numeric flags and rows, and renders them as report text. It also writes
 * the same data as raw JSON values. MakeTable sends a table kind to one builder. ExeTableShape
 * caches, per kind, a table built from empty inputs, so a caller gets the columns even when the
 * file has no such tables. ExeTable falls back to that shape when the reader lacks the matching
 * family. ExeTables keeps only tables with rows, and ExeTableReportLines pads those into aligned
 * columns.
 */
#include "report/ExeTables.h"

#include "reader/PEReader.h"
#include "core/Text.h"

#include <algorithm>

namespace modulart {

using json = nlohmann::ordered_json;

namespace {

// Fixed-width upper-case hex: Hex4(0x1A) gives "001A" and Hex8(0x1A) gives "0000001A"; wider
// values print every digit.
std::string Hex4(uint32_t v) { return Format("%4.4X", v); }
std::string Hex8(uint64_t v) { return Format("%8.8llX", static_cast<unsigned long long>(v)); }
std::string Dec(uint64_t v) { return std::to_string(v); }

TExeTable NeSegments(const TNeTables& t)
{
    // The numeric flags run parallel to the columns; ExeTableReportLines right-aligns the cells of
    // flagged columns and left-aligns the rest.
    TExeTable table{"Segments", "SEGMENTS",
                    {"Number", "Offset", "Length", "Flags", "Type", "Min. allocation", "Relocations"},
                    {true, true, true, true, false, true, true},
                    {}};
    for (const TNeSegment& s : t.Segments)
        table.Rows.push_back({Dec(s.Number), Hex8(s.Offset), Dec(s.Length), Hex4(s.Flags), s.FlagsText,
                              Dec(s.MinAlloc), (s.Flags & kNeSegRelocInfo) ? Dec(s.Relocations) : std::string()});
    return table;
}

TExeTable NeEntries(const TNeTables& t)
{
    TExeTable table{"Entries", "ENTRIES",
                    {"Ordinal", "Segment", "Offset", "Flags", "Kind", "Name"},
                    {true, true, true, true, false, false},
                    {}};
    for (const TNeEntry& e : t.Entries)
        table.Rows.push_back({Dec(e.Ordinal), Dec(e.Segment), Hex4(e.Offset), Format("%2.2X", e.Flags),
                              e.Movable ? "movable" : "fixed", e.Name});
    return table;
}

TExeTable NeNames(const TNeTables& t)
{
    TExeTable table{"Names", "NAMES", {"Name", "Ordinal", "Table"}, {false, true, false}, {}};
    for (const TNeName& n : t.Names)
        table.Rows.push_back({n.Name, Dec(n.Ordinal), n.Resident ? "resident" : "non-resident"});
    return table;
}

TExeTable NeModules(const TNeTables& t)
{
    TExeTable table{"Module References", "MODULE REFERENCES", {"Module", "Function", "Ordinal"},
                    {false, false, true}, {}};
    for (const TNeModule& m : t.Modules) {
        // A module with no functions still gets one row with empty cells, so every referenced
        // module appears.
        if (m.Functions.empty()) table.Rows.push_back({m.Name, "", ""});
        for (const TNeImportFunction& f : m.Functions)
            table.Rows.push_back({m.Name, f.Name, f.Name.empty() ? Dec(f.Ordinal) : std::string()});
    }
    return table;
}

TExeTable LeObjects(const TLeTables& t)
{
    TExeTable table{"Objects", "OBJECTS",
                    {"Number", "Virtual size", "Base", "Flags", "Type", "Page map index", "Pages"},
                    {true, true, true, true, false, true, true},
                    {}};
    for (const TLeObject& o : t.Objects)
        table.Rows.push_back({Dec(o.Number), Dec(o.VirtualSize), Hex8(o.Base), Hex8(o.Flags), o.FlagsText,
                              Dec(o.PageMapIndex), Dec(o.PageCount)});
    return table;
}

TExeTable LeEntries(const TLeTables& t)
{
    TExeTable table{"Entries", "ENTRIES",
                    {"Ordinal", "Kind", "Object", "Offset", "Flags", "Name"},
                    {true, false, true, true, true, false},
                    {}};
    for (const TLeEntry& e : t.Entries)
        table.Rows.push_back({Dec(e.Ordinal), LeEntryTypeText(e.Type), Dec(e.Object), Hex8(e.Offset),
                              Format("%2.2X", e.Flags), e.Name});
    return table;
}

TExeTable LeNames(const TLeTables& t)
{
    TExeTable table{"Names", "NAMES", {"Name", "Ordinal", "Table"}, {false, true, false}, {}};
    for (const TLeName& n : t.Names)
        table.Rows.push_back({n.Name, Dec(n.Ordinal), n.Resident ? "resident" : "non-resident"});
    return table;
}

TExeTable LeImports(const TLeTables& t)
{
    TExeTable table{"Import Modules", "IMPORT MODULES", {"Number", "Module"}, {true, false}, {}};
    // Modules are numbered by position, starting at 1.
    for (size_t i = 0; i < t.ImportModules.size(); ++i) table.Rows.push_back({Dec(i + 1), t.ImportModules[i]});
    return table;
}

// Kinds up to etNeModules read the NE tables and the rest read the LE tables; the default branch
// serves etLeImports and any value not listed.
TExeTable MakeTable(TExeTableKind kind, const TNeTables& ne, const TLeTables& le)
{
    switch (kind) {
    case etNeSegments: return NeSegments(ne);
    case etNeEntries: return NeEntries(ne);
    case etNeNames: return NeNames(ne);
    case etNeModules: return NeModules(ne);
    case etLeObjects: return LeObjects(le);
    case etLeEntries: return LeEntries(le);
    case etLeNames: return LeNames(le);
    default: return LeImports(le);
    }
}

} // namespace

const TExeTable& ExeTableShape(TExeTableKind kind)
{
    // Built once, on the first call, from default-constructed tables, so every shape has its
    // columns and no rows. at() throws std::out_of_range for a kind at or past etCount.
    static const std::vector<TExeTable> shapes = [] {
        std::vector<TExeTable> v;
        for (int k = 0; k < etCount; ++k) v.push_back(MakeTable(static_cast<TExeTableKind>(k), {}, {}));
        return v;
    }();
    return shapes.at(static_cast<size_t>(kind));
}

TExeTable ExeTable(const TPEReader& reader, TExeTableKind kind)
{
    // Relies on every NE kind coming before every LE kind in the enumeration, with etNeModules the
    // last NE kind.
    const bool ne = kind <= etNeModules;
    // When the file lacks that family of tables, the caller gets a copy of the empty shape rather
    // than an error.
    if (ne ? !reader.HasNeTables() : !reader.HasLeTables()) return ExeTableShape(kind);
    return MakeTable(kind, reader.NeTables(), reader.LeTables());
}

std::vector<TExeTable> ExeTables(const TPEReader& reader)
{
    std::vector<TExeTable> tables;
    for (int k = 0; k < etCount; ++k) {
        TExeTable t = ExeTable(reader, static_cast<TExeTableKind>(k));
        // Tables without rows are dropped, which leaves out every kind of a family the file does
        // not have.
        if (!t.Rows.empty()) tables.push_back(std::move(t));
    }
    return tables;
}

void ExeTableReportLines(const TPEReader& reader, std::vector<std::string>& lines)
{
    for (const TExeTable& t : ExeTables(reader)) {
        // Each column is as wide as its longest cell, the header included.
        std::vector<size_t> widths(t.Columns.size());
        for (size_t c = 0; c < t.Columns.size(); ++c) widths[c] = t.Columns[c].size();
        for (const auto& row : t.Rows)
            for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
        auto line = [&](const std::vector<std::string>& cells) {
            // Each line begins with one space and each cell adds one more before it, so the first
            // column sits two spaces in.
            std::string s = " ";
            for (size_t c = 0; c < cells.size(); ++c) {
                const size_t pad = widths[c] - cells[c].size();
                s += ' ';
                // Numeric cells are padded on the left and text cells on the right, except in the
                // last column. For example, the cell "12" in a numeric column five wide becomes "
                // 12".
                if (t.Numeric[c]) s.append(pad, ' ');
                s += cells[c];
                if (!t.Numeric[c] && c + 1 < cells.size()) s.append(pad, ' ');
            }
            while (!s.empty() && s.back() == ' ') s.pop_back();
            lines.push_back(std::move(s));
        };
        // Each table is preceded by a blank line and its heading, then its column names as the
        // first row.
        lines.emplace_back();
        lines.push_back(t.Heading);
        line(t.Columns);
        for (const auto& row : t.Rows) line(row);
    }
}

void AddExeTablesJson(const TPEReader& reader, json& doc)
{
    // The NE tables take precedence: when a reader has both families, only the NE members are
    // written.
    if (reader.HasNeTables()) {
        const TNeTables& t = reader.NeTables();
        json segments = json::array();
        for (const TNeSegment& s : t.Segments)
            segments.push_back({{"number", s.Number},
                                {"offset", s.Offset},
                                {"length", s.Length},
                                {"flags", s.Flags},
                                {"flagsText", s.FlagsText},
                                {"minAlloc", s.MinAlloc},
                                {"relocations", s.Relocations}});
        doc["segments"] = std::move(segments);
        json entries = json::array();
        for (const TNeEntry& e : t.Entries)
            entries.push_back({{"ordinal", e.Ordinal},
                               {"segment", e.Segment},
                               {"offset", e.Offset},
                               {"flags", e.Flags},
                               {"movable", e.Movable},
                               {"name", e.Name}});
        doc["entries"] = std::move(entries);
        json names = json::array();
        for (const TNeName& n : t.Names)
            names.push_back({{"name", n.Name}, {"ordinal", n.Ordinal}, {"resident", n.Resident}});
        doc["names"] = std::move(names);
        json modules = json::array();
        for (const TNeModule& m : t.Modules) {
            json functions = json::array();
            for (const TNeImportFunction& f : m.Functions)
                functions.push_back({{"name", f.Name}, {"ordinal", f.Ordinal}});
            modules.push_back({{"name", m.Name}, {"functions", std::move(functions)}});
        }
        doc["moduleReferences"] = std::move(modules);
        // resourceShift is written only for NE files.
        doc["resourceShift"] = t.ResourceShift;
    } else if (reader.HasLeTables()) {
        const TLeTables& t = reader.LeTables();
        json objects = json::array();
        for (const TLeObject& o : t.Objects)
            objects.push_back({{"number", o.Number},
                               {"virtualSize", o.VirtualSize},
                               {"base", o.Base},
                               {"flags", o.Flags},
                               {"flagsText", o.FlagsText},
                               {"pageMapIndex", o.PageMapIndex},
                               {"pageCount", o.PageCount}});
        doc["objects"] = std::move(objects);
        json entries = json::array();
        for (const TLeEntry& e : t.Entries)
            entries.push_back({{"ordinal", e.Ordinal},
                               {"type", LeEntryTypeText(e.Type)},
                               {"object", e.Object},
                               {"offset", e.Offset},
                               {"flags", e.Flags},
                               {"name", e.Name}});
        doc["entries"] = std::move(entries);
        json names = json::array();
        for (const TLeName& n : t.Names)
            names.push_back({{"name", n.Name}, {"ordinal", n.Ordinal}, {"resident", n.Resident}});
        doc["names"] = std::move(names);
        doc["importModules"] = t.ImportModules;
    }
}

} // namespace modulart
