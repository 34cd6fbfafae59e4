// mitigations: the exploit mitigations the file was built with; indicators:
// the findings that say why a file looks odd.
#include "cli/Cli.h"
#include "report/Json.h"
#include "core/Text.h"
#include "triage/Indicators.h"
#include "triage/Mitigations.h"

#include <iostream>

namespace modulart::cli {

namespace {

constexpr const char* kMitigationsUsage = "modulart mitigations FILE [--json]";

// Loads only the mitigation stages, then prints either the JSON array or one tab-separated line
// per mitigation; a file that cannot be opened gives kExitUnusable.
int RunMitigations(const std::vector<std::string>& words)
{
    auto args = ParseArgs(words, kMitigationsUsage, {}, {"--json"});
    if (!args) return kExitOk;
    const std::string& file = args->Need(0, "FILE");
    TPEReader reader;
    // The stages are chosen before the file is opened, so the open loads no more than the
    // mitigations need.
    reader.SetLoadStages(MitigationStages());
    if (!OpenFile(reader, file)) return kExitUnusable;
    std::string text;
    if (args->Flag("--json")) {
        // The same array as the JSON document's member.
        text = JsonText(ReaderToJson(reader, std::vector<std::string>{"mitigations"})["mitigations"]);
    } else {
        for (const TMitigation& m : Mitigations(reader))
            text += m.Name + "\t" + MitigationStateText(m.State) + "\t" + m.Field + "\n";
    }
    WriteOutput(std::nullopt, text);
    return kExitOk;
}

// The name, usage, summary and handler kept in the command table; main looks the command up by
// this name and lists its usage and summary in the help.
const TRegisterCommand kMitigations({"mitigations", kMitigationsUsage,
                                     "the exploit mitigations, one a line: name, yes/no/not applicable, the field that says so",
                                     RunMitigations});

constexpr const char* kIndicatorsUsage = "modulart indicators FILE [--json]";

// Same pattern as RunMitigations, with the indicator stages and the "indicators" member.
int RunIndicators(const std::vector<std::string>& words)
{
    auto args = ParseArgs(words, kIndicatorsUsage, {}, {"--json"});
    if (!args) return kExitOk;
    const std::string& file = args->Need(0, "FILE");
    TPEReader reader;
    reader.SetLoadStages(IndicatorStages());
    if (!OpenFile(reader, file)) return kExitUnusable;
    std::string text;
    if (args->Flag("--json")) {
        // The same array as the JSON document's member.
        text = JsonText(ReaderToJson(reader, std::vector<std::string>{"indicators"})["indicators"]);
    } else {
        // Offset and size print as 0x and at least eight hex digits, so 4096 gives 0x00001000; the
        // message goes through OneLineField so that each finding stays on one line.
        for (const TIndicator& x : Indicators(reader))
            text += std::string(IndicatorSeverityText(x.Severity)) + "\t" + std::string(IndicatorCategoryText(x.Category)) +
                    "\t" + Format("0x%08llX\t0x%08llX", static_cast<unsigned long long>(x.Offset),
                                  static_cast<unsigned long long>(x.Size)) +
                    "\t" + OneLineField(x.Message) + "\n";
    }
    WriteOutput(std::nullopt, text);
    return kExitOk;
}

const TRegisterCommand kIndicators({"indicators", kIndicatorsUsage,
                                    "the findings that say why the file looks odd, one a line: severity, category, "
                                    "offset, size, message",
                                    RunIndicators});

} // namespace

} // namespace modulart::cli
