// Rule matches and detections as JSON, for the document, the yara command and
// the batch scan.
#pragma once

#include "match/Detections.h"
#include "match/RuleEngine.h"

#include <nlohmann/json.hpp>

namespace modulart {

// {rule, namespace, tags, meta: {name: value}, strings: [{identifier, offset,
// length, data (the matched bytes, lower-case hexadecimal, at most 64)}],
// stringsLeftOut}
nlohmann::ordered_json RuleMatchJson(const TRuleMatch& match);
// [{kind, name, rule}]
nlohmann::ordered_json DetectionsJson(const std::vector<TDetection>& detections);
// file:line: error: text, as objects {file, line, warning, message}
nlohmann::ordered_json RuleMessagesJson(const std::vector<TRuleMessage>& messages);

} // namespace modulart
