// One JSON document with everything the reader found.
#pragma once

#include "integrity/Hashes.h"
#include "reader/Stages.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <optional>
#include <string_view>

#include <string>
#include <vector>

namespace modulart {

class TDigestsBesideLoad;
class TJsonOut;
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
    // The file's digests being summed beside the load (the checksums member
    // waits for them); else that member sums them.
    TDigestsBesideLoad* Digests = nullptr;
};
// The whole document (names null) or the named members, with the additions.
nlohmann::ordered_json ReaderToJson(const TPEReader& reader, const std::vector<std::string>* names, const TJsonOptions& options);
// The same document written to out value by value (null when no member is
// made); the text sinks write it without building it.
void WriteJson(const TPEReader& reader, const std::vector<std::string>* names, const TJsonOptions& options, TJsonOut& out);
// Only its members, into the object open in out.
void WriteJsonMembers(const TPEReader& reader, const std::vector<std::string>* names, const TJsonOptions& options,
                      TJsonOut& out);
// Whether WriteJson writes the named members in the order named (each once;
// the members a row makes together count as out of order).
bool JsonWritesInOrder(const std::vector<std::string>& names);
// Whether the members (names null: all) include those that need the digests.
bool JsonNeedsDigests(const std::vector<std::string>* names);

// The file digests summed over the mapped file on a thread of their own while
// the reader loads it: made before the reader opens the file, finished once
// it has (nothing when the file was never mapped). Going away unfinished, it
// stops the pass and waits for it.
class TDigestsBesideLoad {
public:
    explicit TDigestsBesideLoad(TPEReader& reader);
    ~TDigestsBesideLoad();
    TDigestsBesideLoad(const TDigestsBesideLoad&) = delete;
    TDigestsBesideLoad& operator=(const TDigestsBesideLoad&) = delete;
    std::optional<TFileDigests> Finish();

private:
    TPEReader& Reader;
    std::atomic<bool> Cancel{false};
    std::future<TChecksums> Sums;
};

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
