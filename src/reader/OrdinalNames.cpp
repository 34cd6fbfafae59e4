// The ordinal-name lookup over the generated table.
#include "reader/OrdinalNames.h"

#include "core/Text.h"

#include <algorithm>
#include <string>

namespace modulart {

const char* OrdinalImportName(std::string_view module, uint16_t ordinal)
{
    // Anything up to the last slash or backslash is dropped, so "C:\sys\WS2_32" becomes "WS2_32".
    const size_t slash = module.find_last_of("\\/");
    if (slash != std::string_view::npos) module.remove_prefix(slash + 1);
    std::string key = LowerAscii(module);
    // The table keys end in ".dll", so "ws2_32" becomes "ws2_32.dll".
    if (!key.ends_with(".dll")) key += ".dll";
    const TOrdinalName* begin = kOrdinalNames;
    const TOrdinalName* end = kOrdinalNames + kOrdinalNameCount;
    // A binary search, correct only because the table is sorted by module, then ordinal.
    const TOrdinalName* it = std::lower_bound(begin, end, std::make_pair(std::string_view(key), ordinal),
                                              [](const TOrdinalName& e, const std::pair<std::string_view, uint16_t>& k) {
                                                  const int c = std::string_view(e.Module).compare(k.first);
                                                  return c < 0 || (c == 0 && e.Ordinal < k.second);
                                              });
    // lower_bound yields the first line not below the key, so an exact match is checked.
    if (it == end || key != it->Module || it->Ordinal != ordinal) return nullptr;
    return it->Name;
}

} // namespace modulart
