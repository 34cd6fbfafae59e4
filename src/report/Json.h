// One JSON document with everything the reader found.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace modulart {

class TPEReader;

nlohmann::ordered_json ReaderToJson(const TPEReader& reader);
// A name/value table as [{name, value}] in table order.
nlohmann::ordered_json NameValueRowsJson(const std::vector<std::string>& rows);

} // namespace modulart
