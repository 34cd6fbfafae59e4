// One JSON document with everything the reader found.
#pragma once

#include <nlohmann/json.hpp>

namespace modulart {

class TPEReader;

nlohmann::ordered_json ReaderToJson(const TPEReader& reader);

} // namespace modulart
