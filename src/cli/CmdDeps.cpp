// deps: the modules a PE file needs, found in its folder, the given folders
// and a Wine prefix, with the functions each one lacks.
#include "cli/Cli.h"
#include "deps/Deps.h"
#include "reader/Open.h"

#include <charconv>
#include <iostream>

namespace modulart::cli {

namespace {

constexpr const char* kDepsUsage = "modulart deps FILE [--path DIR]... [--wine-prefix DIR] [--depth N] [--missing] [--json]";
constexpr int kExitMissing = 3;
constexpr unsigned kMaxDepthOption = 1000;

int RunDeps(const std::vector<std::string>& words)
{
    auto args = ParseArgs(words, kDepsUsage, {"--path", "--wine-prefix", "--depth"}, {"--missing", "--json"});
    if (!args) return kExitOk;
    const std::string& file = args->Need(0, "FILE");
    TDepsOptions options;
    // Each --path may also hold a colon-separated list of folders.
    for (const std::string& p : args->Options("--path"))
        for (size_t start = 0; start <= p.size();) {
            const size_t colon = std::min(p.find(':', start), p.size());
            if (colon > start) options.Paths.push_back(p.substr(start, colon - start));
            start = colon + 1;
        }
    options.WinePrefix = args->Option("--wine-prefix");
    if (auto d = args->Option("--depth")) {
        const char* end = d->data() + d->size();
        auto [p, ec] = std::from_chars(d->data(), end, options.MaxDepth);
        if (ec != std::errc() || p != end || options.MaxDepth > kMaxDepthOption)
            throw EUsage("--depth takes a number from 0 to " + std::to_string(kMaxDepthOption));
    }
    {
        // The reader's own words for a file it cannot open.
        TPEReader reader;
        reader.SetLoadStages(TStageSet::None());
        if (!OpenFile(reader, file)) return kExitUnusable;
    }
    TDepsResult result;
    try {
        result = ResolveDependencies(file, options);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return kExitUnusable;
    }
    std::string text;
    if (args->Flag("--json"))
        text = JsonText(DepsJson(result));
    else if (args->Flag("--missing"))
        text = DepsMissingText(result);
    else
        text = DepsTreeText(result);
    WriteOutput(std::nullopt, text);
    return result.AnythingMissing() ? kExitMissing : kExitOk;
}

const TRegisterCommand kDeps({"deps", kDepsUsage,
                              "the modules the file imports, found in its folder, --path folders and a Wine prefix; exit 3 when something is missing",
                              RunDeps});

} // namespace

} // namespace modulart::cli
