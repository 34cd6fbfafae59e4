// The sample executable ./run.sh shows when no file is given: a PE32+ GUI
// program written field by field, with something on every page of the
// viewer.
#pragma once

#include "core/OwnIdentity.h"

#include <cstdint>
#include <vector>

namespace modulart::sample {

// The bytes of the sample; its version resource carries the identity given
// (the program's own, or a fixed one in the tests).
std::vector<uint8_t> BuildSampleImage(const TVersionInfo& identity);

} // namespace modulart::sample
