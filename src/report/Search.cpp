/*
 * Searches the text the reader extracted. Each resource is first rendered into lines by its type,
 * then imports, exports, units, classes, packages and strings are searched as plain lists.
 * TCollector holds the upper-cased search text and appends one hit per matching line, with the
 * line index, the 1-based character position of the first match and whether the resource text was
 * complete. SearchText reuses one line buffer for every source and clears it before each list it
 * builds itself.
 */
#include "report/Search.h"

#include "reader/PEReader.h"
#include "core/Text.h"
#include "resources/ResourceScript.h"
#include "runtime/Forms.h"

namespace modulart {

bool SearchableLines(const TPEReader& reader, const TResourceItem& item, std::vector<std::string>& lines)
{
    lines.clear();
    switch (item.Typ) {
    case 4:
    case 5:
    case 6:
    case 11:
    case 23:
    case 24:
    // These types go to the resource-script renderer, whose return value passes on whether the
    // rendered text is complete.
    case 125: return RenderResourceText(reader.ExeImage(), item, lines);
    case 10:
        // Only form resources: RCDATA that begins with the form signature.
        RenderForm(reader.ResourceBytes(item), lines);
        return true;
    // Other types leave the list empty from the clear above, so they give no hits and count as
    // complete.
    default: return true;
    }
}

namespace {

struct TCollector {
    std::string Wanted; // upper-cased
    TSearchResults& Hits;

    template <typename List>
    void Collect(const List& lines, const TResourceItem& item, bool complete = true)
    {
        if (Wanted.empty()) return;
        for (size_t i = 0; i < lines.size(); ++i) {
            // Both sides are upper-cased only in ASCII, so a-z fold and every other byte must
            // match exactly. Only the first match in a line is reported.
            const size_t p = UpperAscii(lines[i]).find(Wanted);
            if (p == std::string::npos) continue;
            // The position counts characters, not the bytes of their UTF-8 form.
            size_t chars = 0;
            // Bytes of the form 10xxxxxx are UTF-8 continuation bytes and are not counted.
            // Example: in "éab" (C3 A9 61 62), searching "A" gives p = 2; only C3 counts, so chars
            // = 1 and Position = 2.
            for (size_t k = 0; k < p; ++k) chars += (static_cast<unsigned char>(lines[i][k]) & 0xC0) != 0x80;
            Hits.push_back({item, static_cast<int32_t>(i), static_cast<int32_t>(chars + 1), std::string(lines[i]), complete});
        }
    }
    template <typename List>
    void Collect(const List& lines, const char* name, const char* typeName)
    {
        TResourceItem item;
        item.Name = name;
        item.TypeName = typeName;
        Collect(lines, item);
    }
};

} // namespace

TSearchResults SearchText(const TPEReader& reader, std::string_view text)
{
    TSearchResults hits;
    TCollector c{UpperAscii(text), hits};
    std::vector<std::string> lines;
    for (const TResourceItem& item : reader.ResourceItems()) {
        bool complete = true;
        try {
            complete = SearchableLines(reader, item, lines);
        } catch (const std::exception&) {
            // Collect is skipped, so any partial lines left by a failed render never produce hits.
            continue; // a resource that cannot be rendered has no text
        }
        c.Collect(lines, item, complete);
    }
    for (const TImportItem& module : reader.Imports()) {
        lines.clear();
        for (const auto& f : module.Functions) lines.push_back(f.Name);
        TResourceItem item;
        item.Name = module.Name;
        item.TypeName = "Import";
        c.Collect(lines, item);
    }
    lines.clear();
    for (const auto& e : reader.Exports()) lines.push_back(e.Name);
    c.Collect(lines, "Name", "Export");
    c.Collect(reader.Units(), "Name", "Unit");
    lines.clear();
    for (const auto& cl : reader.Classes()) lines.push_back(cl.Name);
    // Class names are reported under the type name "Unit", the same as units.
    c.Collect(lines, "Name", "Unit");
    c.Collect(reader.Packages(), "Packages", "Generic");
    c.Collect(reader.Strings(), "Strings", "Generic");
    c.Collect(reader.UnicodeStrings(), "Unicode Strings", "Generic");
    return hits;
}

std::string SearchPositionText(const TSearchResult& hit) { return Format("%d, %d", hit.Index, hit.Position); }

} // namespace modulart
