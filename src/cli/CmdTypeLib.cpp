// typelib: the type-library viewer's tree and declaration text, or the library as JSON.
#include "cli/Cli.h"
#include "typelib/TypeLibJson.h"
#include "typelib/TypeLibSource.h"

#include <iostream>

namespace modulart::cli {

namespace {

constexpr const char* kTypeLibUsage = "modulart typelib FILE [--json]";

int RunTypeLib(const std::vector<std::string>& words)
{
    using namespace modulart::typelib;
    auto args = ParseArgs(words, kTypeLibUsage, {}, {"--json"});
    if (!args) return kExitOk;
    TObjectData data;
    data.Server = args->Need(0, "FILE");
    if (args->Flag("--json")) {
        HRESULT hr = S_OK;
        std::unique_ptr<TTypeLib> lib = LoadObjectTypeLib(data, hr);
        if (!lib) {
            std::cerr << TypeLibErrorText(hr) << "\n";
            return kExitUnusable;
        }
        std::string text =
            TypeLibToJson(*lib).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
        WriteOutput(std::nullopt, text);
        return kExitOk;
    }
    std::vector<std::string> lines;
    std::string error;
    if (!TypeLibViewLines(data, lines, error)) {
        std::cerr << error << "\n";
        return kExitUnusable;
    }
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    WriteOutput(std::nullopt, text);
    return kExitOk;
}

const TRegisterCommand kTypeLib({"typelib", kTypeLibUsage,
                                 "the type library's tree and declaration text (--json: its types and members)",
                                 RunTypeLib});

} // namespace

} // namespace modulart::cli
