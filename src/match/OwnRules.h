// The rule set this program carries (rules/*.yar, built into the program).
#pragma once

#include <cstddef>

namespace modulart {

struct TEmbeddedRuleFile {
    const char* Name; // "rules/packers.yar"
    const char* Text;
};

extern const TEmbeddedRuleFile kOwnRuleFiles[];
extern const size_t kOwnRuleFileCount;

} // namespace modulart
