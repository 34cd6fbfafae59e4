// One JSON document with everything the reader found.
#pragma once

#include "reader/Stages.h"

#include <nlohmann/json.hpp>

#include <string_view>

#include <string>
#include <vector>

namespace modulart {

class TPEReader;

// The whole document, as the reader holds it (a reader opened with fewer
// stages gives their members empty).
nlohmann::ordered_json ReaderToJson(const TPEReader& reader);
// Only the named top-level members, in document order (unknown names are
// left out): for a reader opened with the stages JsonStagesFor(names).
nlohmann::ordered_json ReaderToJson(const TPEReader& reader, const std::vector<std::string>& names);

// A top-level member of the document: the stages it needs, and whether it
// needs the pass over the whole file for the digests.
struct TJsonMemberInfo {
    std::string_view Name;
    TStageSet Stages;
    bool NeedsDigests = false;
};
// Every member, in document order (the NE and LE/LX ones appear only in
// documents of such files; "entries" and "names" are theirs both).
std::vector<TJsonMemberInfo> JsonMemberTable();
// The stages the named members need, with what those build on.
TStageSet JsonStagesFor(const std::vector<std::string>& names);
bool IsJsonMember(std::string_view name);
// A name/value table as [{name, value}] in table order.
nlohmann::ordered_json NameValueRowsJson(const std::vector<std::string>& rows);

} // namespace modulart
