// form: the form text of one form resource.
#include "cli/Cli.h"
#include "core/Text.h"

#include <iostream>

namespace modulart::cli {

namespace {

constexpr const char* kFormUsage = "modulart form FILE NAME";

// The forms are searched by name with SameText, and the first match is written as text lines to
// standard output. A name that matches no form gives a message on stderr and the unusable exit
// code.
int RunForm(const std::vector<std::string>& words)
{
    // There are no options or flags: FILE and NAME are the two positional arguments, and both are
    // required.
    auto args = ParseArgs(words, kFormUsage, {}, {});
    if (!args) return kExitOk;
    const std::string& file = args->Need(0, "FILE");
    const std::string& name = args->Need(1, "NAME");
    TPEReader reader;
    if (!OpenFile(reader, file)) return kExitUnusable;
    // The scan stops at the first match, so a later form with the same name is never shown.
    for (uint32_t i = 0; i < reader.FormCount(); ++i) {
        if (!SameText(reader.GetFormItem(i), name)) continue;
        std::vector<std::string> lines;
        reader.GetFormSource(i, lines); // conversion errors reach main with exit 1
        std::string text;
        for (const auto& l : lines) text += l + "\n";
        WriteOutput(std::nullopt, text);
        return kExitOk;
    }
    std::cerr << "modulart form: no form named \"" << name << "\"\n";
    return kExitUnusable;
}

const TRegisterCommand kForm({"form", kFormUsage, "the form text of a form resource", RunForm});

} // namespace

} // namespace modulart::cli
