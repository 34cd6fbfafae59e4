// The stages of the load pipeline, by name: a caller says which it needs
// (TPEReader::SetLoadStages before an open, Ensure after it) and the reader
// runs those and what they build on, once each, in pipeline order.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace modulart {

// In pipeline order: a stage that builds on another comes after it.
enum class TStage : uint8_t {
    NeTables,    // the NE tables and their resource list
    LeTables,    // the LE/LX tables and their resource list
    VersionInfo, // the version information (16-bit: from the tables' resource list)
    Strings,     // the ANSI and UTF-16 string scans
    Clr,         // the CLI header and its metadata
    Exports,
    Imports,     // also delay-load; spends the name budget the exports left
    BoundImports,
    Resources,   // the PE resource directory
    Forms,       // the form resources, from the resource list
    Debug,
    Exceptions,
    LoadConfig,
    Tls,
    Classes,     // the class tables (PE32)
    PackageInfo, // package information and description, from the resource list
    Relocations,
    RichHeader,
};
inline constexpr unsigned kStageCount = static_cast<unsigned>(TStage::RichHeader) + 1;

// A set of stages.
class TStageSet {
public:
    constexpr TStageSet() = default;
    constexpr TStageSet(TStage s) : FBits(Bit(s)) {}
    static constexpr TStageSet All() { return TStageSet((1u << kStageCount) - 1); }
    static constexpr TStageSet None() { return TStageSet(0u); }
    constexpr bool Has(TStage s) const { return (FBits & Bit(s)) != 0; }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr bool Contains(TStageSet o) const { return (FBits & o.FBits) == o.FBits; }
    constexpr TStageSet operator|(TStageSet o) const { return TStageSet(FBits | o.FBits); }
    constexpr TStageSet operator-(TStageSet o) const { return TStageSet(FBits & ~o.FBits); }
    constexpr TStageSet& operator|=(TStageSet o) { FBits |= o.FBits; return *this; }
    constexpr bool operator==(const TStageSet&) const = default;
    constexpr uint32_t Bits() const { return FBits; }

private:
    explicit constexpr TStageSet(uint32_t bits) : FBits(bits) {}
    static constexpr uint32_t Bit(TStage s) { return 1u << static_cast<unsigned>(s); }
    uint32_t FBits = 0;
};

// The stages a stage builds on (directly).
TStageSet StagePrerequisites(TStage stage);
// The set with everything its stages build on, directly or not.
TStageSet WithPrerequisites(TStageSet stages);
// The stage's short name ("exports", "loadConfig", ...), as the command line
// and scripts name it; and the stage of such a name.
std::string_view StageName(TStage stage);
std::optional<TStage> StageByName(std::string_view name);

} // namespace modulart
