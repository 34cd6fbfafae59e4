// search: the search tool's hits, one a line.
#include "cli/Cli.h"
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
    // One line per hit: line breaks and tabs inside the data are written as \r, \n and \t.
    auto oneLine = [](const std::string& s) {
        std::string o;
        for (char c : s) {
            if (c == '\r') o += "\\r";
            else if (c == '\n') o += "\\n";
            else if (c == '\t') o += "\\t";
            else if (c == '\\') o += "\\\\";
            else o += c;
        }
        return o;
    };
    std::string out;
    for (const TSearchResult& hit : SearchText(reader, text))
        out += oneLine(hit.Resource.Name) + "\t" + oneLine(hit.Resource.TypeName) + "\t" + SearchPositionText(hit) + "\t" +
               oneLine(hit.Data) + "\n";
    WriteOutput(std::nullopt, out);
    return kExitOk;
}

const TRegisterCommand kSearch({"search", kSearchUsage,
                                "one line per hit: resource, type, \"index, position\", data, tab-separated", RunSearch});

} // namespace

} // namespace modulart::cli
