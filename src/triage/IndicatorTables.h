// The tables behind the indicators: section names that packers and
// protectors give their sections, imported functions grouped by what they
// let a program do, and the functions that load other code at run time.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace modulart::indicators {

struct TPackerSection {
    const char* Name; // compared ignoring ASCII case
    const char* Tool;
};
std::span<const TPackerSection> PackerSections();

// A behaviour and the functions that show it. A "telling" function is rare
// in ordinary programs; a "common" one is used by many for good reasons.
struct TBehaviour {
    const char* Name; // "process injection", ...
    unsigned WarnAt;  // telling functions that make it a warning; 0: never more than a notice
};
enum class EStrength : uint8_t { Common, Telling };
struct TBehaviourFunction {
    const char* Function; // without an A/W suffix
    uint8_t Behaviour;    // index into Behaviours()
    EStrength Strength;
};
std::span<const TBehaviour> Behaviours();
std::span<const TBehaviourFunction> BehaviourFunctions();

// Functions that load modules or find functions in them at run time, and
// the memory functions an unpacking stub needs beside them.
enum class ELoaderRole : uint8_t { Loader, Resolver, Support };
struct TLoaderFunction {
    const char* Function; // without an A/W suffix
    ELoaderRole Role;
};
std::span<const TLoaderFunction> LoaderFunctions();

// Registry keys that name programs to start (run keys, services, logon,
// debugger redirection): a path holding one of these is a notice.
std::span<const std::string_view> AutostartKeys();
// Hosts of XML namespaces (manifests, schemas): URLs on them name a format,
// not a place the program reaches.
std::span<const std::string_view> NamespaceUrlPrefixes();

} // namespace modulart::indicators
