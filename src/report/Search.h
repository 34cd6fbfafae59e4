// The search tool: finds a text in what the reader extracted (the renderings
// of menus, dialogs, string tables, message tables, forms and text
// resources, imported and exported names, units, classes, packages, and the
// strings), one hit per line that holds it.
#pragma once

#include "resources/Resources.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace modulart {

class TPEReader;

struct TSearchResult {
    // For hits outside resources only Name and TypeName are set.
    TResourceItem Resource;
    int32_t Index = 0;    // 0-based line of the searched list
    int32_t Position = 0; // 1-based character position of the first match
    std::string Data;     // the whole line, as found
    // False when the resource's text stopped before the end of its structure
    // (the data ended early): the hit's line is there, later ones may be missing.
    bool TextComplete = true;
};
using TSearchResults = std::vector<TSearchResult>;

// The lines a resource is searched in, by its type; empty for types that are
// not searched (accelerators among them). Returns whether the text is
// complete, as the resource renderers tell it (a form converts whole or
// raises). May raise on damaged data.
bool SearchableLines(const TPEReader& reader, const TResourceItem& item, std::vector<std::string>& lines);
// Every hit, in the order found. Letters a to z are matched ignoring case,
// every other character exactly; an empty text finds nothing.
TSearchResults SearchText(const TPEReader& reader, std::string_view text);
// "%d, %d" of a hit's line index and position, as the result list shows it.
std::string SearchPositionText(const TSearchResult& hit);

} // namespace modulart
