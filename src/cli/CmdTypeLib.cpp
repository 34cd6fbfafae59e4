// typelib: the type-library viewer's tree and declaration text, or the library as JSON.
#include "cli/Cli.h"
#include "typelib/TypeLibJson.h"
#include "report/TypeLibSource.h"

#include <charconv>
#include <iostream>

namespace modulart::cli {

namespace {

constexpr const char* kTypeLibUsage = "modulart typelib FILE [--resource INDEX] [--json]";

// Follows one of three paths: --resource loads the TYPELIB resource at INDEX from the executable;
// --json alone loads the library the path names; with neither, the viewer's own path-based loader
// runs and reports its error text.
int RunTypeLib(const std::vector<std::string>& words)
{
    using namespace modulart::typelib;
    auto args = ParseArgs(words, kTypeLibUsage, {"--resource"}, {"--json"});
    if (!args) return kExitOk;
    TObjectData data;
    data.Server = args->Need(0, "FILE");
    const std::optional<std::string> resource = args->Option("--resource");
    uint32_t index = 0;
    if (resource) {
        // The whole text must parse as an unsigned number: "3x", "-1" or a value above the 32-bit
        // range each fail here.
        const auto [end, ec] = std::from_chars(resource->data(), resource->data() + resource->size(), index);
        if (ec != std::errc() || end != resource->data() + resource->size())
            throw EUsage("INDEX must be a number: " + *resource);
    }
    if (resource || args->Flag("--json")) {
        // A chosen TYPELIB resource of an executable, or the library the path gives.
        HRESULT hr = S_OK;
        std::unique_ptr<TTypeLib> lib;
        TPEReader reader;
        // Only the resource tables are loaded, which is all a resource type library needs.
        reader.SetLoadStages(TStageSet(TStage::Resources) | TStage::NeTables | TStage::LeTables);
        if (resource) {
            if (!OpenFile(reader, data.Server)) return kExitUnusable;
            lib = LoadResourceTypeLib(reader, index, hr);
        } else {
            lib = LoadObjectTypeLib(data, hr);
        }
        // The loader sets hr on failure, and TypeLibErrorText turns it into the message shown.
        if (!lib) {
            std::cerr << TypeLibErrorText(hr) << "\n";
            return kExitUnusable;
        }
        // Only --resource without --json reaches this branch, which prints the viewer's lines for
        // the loaded library.
        if (!args->Flag("--json")) {
            std::vector<std::string> lines;
            TypeLibViewLines(data, *lib, lines);
            std::string text;
            for (const auto& l : lines) text += l + "\n";
            WriteOutput(std::nullopt, text);
            return kExitOk;
        }
        std::string text = JsonText(TypeLibToJson(*lib));
        WriteOutput(std::nullopt, text);
        return kExitOk;
    }
    // With no options, TypeLibViewLines opens the file by itself and gives its error as text.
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
                                 "the type library's tree and declaration text (--resource: a chosen TYPELIB resource; --json: its types and members)",
                                 RunTypeLib});

} // namespace

} // namespace modulart::cli
