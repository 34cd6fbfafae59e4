// The exploit mitigations an executable was built with, as its headers, its
// load configuration, its debug directory and its signature say them.
#pragma once

#include "reader/Stages.h"

#include <string>
#include <vector>

namespace modulart {

class TPEReader;
struct TSignerDetails;
struct TTrustOptions;

enum class EMitigationState { Yes, No, NotApplicable, SignedNotVerified };

struct TMitigation {
    std::string Name;  // "ASLR", "DEP", ...
    EMitigationState State = EMitigationState::No;
    std::string Field; // the field that says so, with its value
};

// "yes", "no", "not applicable", "signed, not verified".
std::string MitigationStateText(EMitigationState state);

// The stages the list reads (the load configuration and the debug directory).
TStageSet MitigationStages();

// One entry per mitigation, in a fixed order; empty for a file without PE
// headers (NE, LE/LX, plain MZ). The signature is checked against the trust
// anchors of `trust`.
std::vector<TMitigation> Mitigations(const TPEReader& reader);
std::vector<TMitigation> Mitigations(const TPEReader& reader, const TTrustOptions& trust);
// The same with the signature already checked: the signed row is taken from
// the verdict (its Result, Present and Reason), and nothing is verified again.
std::vector<TMitigation> Mitigations(const TPEReader& reader, const TSignerDetails& verdict);

// The name of the signed row, the last of the list.
inline constexpr const char* kSignatureMitigation = "Signed and verified";

} // namespace modulart
