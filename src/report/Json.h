// One JSON document with everything the reader found.
#pragma once

#include "reader/Stages.h"

#include <nlohmann/json.hpp>

#include <string_view>

#include <string>
#include <vector>

namespace modulart {

class TPEReader;
struct TManifest;

// The whole document, as the reader holds it (a reader opened with fewer
// stages gives their members empty).
nlohmann::ordered_json ReaderToJson(const TPEReader& reader);
// Only the named top-level members, in document order (unknown names are
// left out): for a reader opened with the stages JsonStagesFor(names).
nlohmann::ordered_json ReaderToJson(const TPEReader& reader, const std::vector<std::string>& names);

// What is added only when asked for, each a pass of its own over the bytes:
// Fuzzy: checksums.SSDEEP (ssdeep's hash text, null when it cannot be
// computed); PartHashes: sections[i].hashes, resources[i].hashes and
// overlay.hashes, each {md5, sha256} (lower-case hexadecimal) or null for a
// section or resource none of whose data lies in the file.
struct TJsonOptions {
    bool Fuzzy = false;
    bool PartHashes = false;
};
// The whole document (names null) or the named members, with the additions.
nlohmann::ordered_json ReaderToJson(const TPEReader& reader, const std::vector<std::string>* names, const TJsonOptions& options);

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
// One manifest as the member "manifest" shows it (without "others").
nlohmann::ordered_json ManifestJson(const TManifest& manifest);
// A name/value table as [{name, value}] in table order.
nlohmann::ordered_json NameValueRowsJson(const std::vector<std::string>& rows);

} // namespace modulart
