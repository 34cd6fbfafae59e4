// search: the search tool's hits, one a line.
#include "cli/Cli.h"
#include "core/Text.h"
#include "report/Search.h"

namespace modulart::cli {

namespace {

constexpr const char* kSearchUsage = "modulart search FILE TEXT";

int RunSearch(const std::vector<std::string>& words)
{
    auto args = ParseArgs(words, kSearchUsage, {}, {});
    if (!args) return kExitOk;
    const std::string& file = args->Need(0, "FILE");
    const std::string& text = args->Need(1, "TEXT");
    TPEReader reader;
    if (!OpenFile(reader, file)) return kExitUnusable;
    // One line per hit: line breaks and tabs inside the fields are written as \r, \n and \t.
    std::string out;
    for (const TSearchResult& hit : SearchText(reader, text))
        out += OneLineField(hit.Resource.Name) + "\t" + OneLineField(hit.Resource.TypeName) + "\t" + SearchPositionText(hit) +
               "\t" + OneLineField(hit.Data) + "\n";
    WriteOutput(std::nullopt, out);
    return kExitOk;
}

const TRegisterCommand kSearch({"search", kSearchUsage,
                                "one line per hit: resource, type, \"index, position\", data, tab-separated", RunSearch});

} // namespace

} // namespace modulart::cli
