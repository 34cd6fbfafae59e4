// mitigations: the exploit mitigations the file was built with.
#include "cli/Cli.h"
#include "report/Json.h"
#include "triage/Mitigations.h"

#include <iostream>

namespace modulart::cli {

namespace {

constexpr const char* kMitigationsUsage = "modulart mitigations FILE [--json]";

int RunMitigations(const std::vector<std::string>& words)
{
    auto args = ParseArgs(words, kMitigationsUsage, {}, {"--json"});
    if (!args) return kExitOk;
    const std::string& file = args->Need(0, "FILE");
    TPEReader reader;
    reader.SetLoadStages(MitigationStages());
    if (!OpenFile(reader, file)) return kExitUnusable;
    std::string text;
    if (args->Flag("--json")) {
        // The same array as the JSON document's member.
        text = ReaderToJson(reader, std::vector<std::string>{"mitigations"})["mitigations"].dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    } else {
        for (const TMitigation& m : Mitigations(reader))
            text += m.Name + "\t" + MitigationStateText(m.State) + "\t" + m.Field + "\n";
    }
    WriteOutput(std::nullopt, text);
    return kExitOk;
}

const TRegisterCommand kMitigations({"mitigations", kMitigationsUsage,
                                     "the exploit mitigations, one a line: name, yes/no/not applicable, the field that says so",
                                     RunMitigations});

} // namespace

} // namespace modulart::cli
