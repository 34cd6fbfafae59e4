/*
 * Builds ordered JSON for rule matches, built-in detections and rule compiler messages.
 * ordered_json keeps keys in insertion order, so every object's fields come out in the order
 * written here. Each function takes its input by const reference and returns a fresh value. An
 * empty input vector gives an empty JSON array.
 */
#include "report/MatchJson.h"

#include "integrity/Checksums.h"

namespace modulart {

using json = nlohmann::ordered_json;

json RuleMatchJson(const TRuleMatch& m)
{
    json meta = json::object();
    // Meta entries become object keys, so when two entries share a name, the later value replaces
    // the earlier one.
    for (const TRuleMeta& e : m.Meta) meta[e.Name] = e.Value;
    json strings = json::array();
    for (const TStringMatch& s : m.Strings)
        strings.push_back({{"identifier", s.Identifier},
                           {"offset", s.Offset},
                           {"length", s.Length},
                           {"data", LowerHex(s.Data)}});
    // The object initializer fixes the key order of a match object in the output.
    return {{"rule", m.Rule},         {"namespace", m.Namespace}, {"tags", m.Tags},
            {"meta", std::move(meta)}, {"strings", std::move(strings)}, {"stringsLeftOut", m.StringsLeftOut}};
}

json DetectionsJson(const std::vector<TDetection>& detections)
{
    json list = json::array();
    for (const TDetection& d : detections) list.push_back({{"kind", d.Kind}, {"name", d.Name}, {"rule", d.Rule}});
    return list;
}

json RuleMessagesJson(const std::vector<TRuleMessage>& messages)
{
    json list = json::array();
    for (const TRuleMessage& m : messages)
        list.push_back({{"file", m.File}, {"line", m.Line}, {"warning", m.Warning}, {"message", m.Text}});
    return list;
}

} // namespace modulart
