/*
 * One table row per stage, with its name and its direct prerequisites, answers every lookup here.
 * A compile-time check keeps row i at stage i and each need on an earlier stage, so lookups index
 * the table by stage number and the closure takes one backward pass.
 */
#include "reader/Stages.h"

#include <array>

namespace modulart {

namespace {

struct TStageInfo {
    TStage Stage;
    std::string_view Name;
    TStageSet Needs;
};

// One row a stage, in pipeline order.
constexpr std::array<TStageInfo, kStageCount> kStages = {{
    {TStage::NeTables, "neTables", {}},
    {TStage::LeTables, "leTables", {}},
    {TStage::VersionInfo, "versionInfo", TStageSet(TStage::NeTables) | TStage::LeTables},
    {TStage::Strings, "strings", {}},
    {TStage::Clr, "clr", {}},
    {TStage::Exports, "exports", {}},
    {TStage::Imports, "imports", TStage::Exports},
    {TStage::BoundImports, "boundImports", {}},
    {TStage::Resources, "resources", {}},
    {TStage::Forms, "forms", TStage::Resources},
    {TStage::Debug, "debug", {}},
    {TStage::Exceptions, "exceptions", {}},
    {TStage::LoadConfig, "loadConfig", {}},
    {TStage::Tls, "tls", {}},
    {TStage::Classes, "classes", {}},
    {TStage::PackageInfo, "packageInfo", TStage::Resources},
    {TStage::Relocations, "relocations", {}},
    {TStage::RichHeader, "richHeader", {}},
}};

constexpr bool InPipelineOrder()
{
    for (unsigned i = 0; i < kStageCount; ++i) {
        // The j loop below starts at i, so a stage that needs itself fails the check too.
        if (static_cast<unsigned>(kStages[i].Stage) != i) return false;
        // A stage builds only on stages before it.
        for (unsigned j = i; j < kStageCount; ++j)
            if (kStages[i].Needs.Has(static_cast<TStage>(j))) return false;
    }
    return true;
}
// A misplaced row or a need on a later stage fails the build.
static_assert(InPipelineOrder());

} // namespace

TStageSet StagePrerequisites(TStage stage) { return kStages[static_cast<unsigned>(stage)].Needs; }

TStageSet WithPrerequisites(TStageSet stages)
{
    // Prerequisites come earlier in the order, so one pass from the last
    // stage down collects them all.
    for (unsigned i = kStageCount; i-- > 0;)
        if (stages.Has(static_cast<TStage>(i))) stages |= kStages[i].Needs;
    // Example with {VersionInfo, Imports}: at Imports (6) Exports joins, and at VersionInfo (2)
    // NeTables and LeTables join; each one added has a lower index, so the pass still reaches it.
    return stages;
}

std::string_view StageName(TStage stage) { return kStages[static_cast<unsigned>(stage)].Name; }

std::optional<TStage> StageByName(std::string_view name)
{
    for (const auto& s : kStages)
        if (s.Name == name) return s.Stage;
    return std::nullopt;
}

} // namespace modulart
