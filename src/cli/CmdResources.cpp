// resources and resource: the resource list, and one resource as hex dump lines or raw bytes.
#include "cli/Cli.h"
#include "reader/Text.h"
#include "resources/HexDump.h"
#include "resources/ResourceScript.h"

#include <charconv>
#include <iostream>

namespace modulart::cli {

namespace {

constexpr const char* kResourcesUsage = "modulart resources FILE";
constexpr const char* kResourceUsage = "modulart resource FILE INDEX [--as hex|text|raw] [-o OUT]";

int RunResources(const std::vector<std::string>& words)
{
    auto args = ParseArgs(words, kResourcesUsage, {}, {});
    if (!args) return kExitOk;
    TPEReader reader;
    if (!OpenFile(reader, args->Need(0, "FILE"))) return kExitUnusable;
    std::string text;
    for (uint32_t i = 0; i < reader.ResourceCount(); ++i) {
        const TResourceItem& r = reader.ResourceItems()[i];
        text += Format("%u\t%s\t%s\t%s\t%u\t0x%8.8X\t%u\n", i, r.TypeName.c_str(), r.Name.c_str(), r.Lang.c_str(), r.CodePage,
                       r.Offset, r.RawDataSize);
    }
    WriteOutput(std::nullopt, text);
    return kExitOk;
}

int RunResource(const std::vector<std::string>& words)
{
    auto args = ParseArgs(words, kResourceUsage, {"--as", "-o"}, {});
    if (!args) return kExitOk;
    const std::string& file = args->Need(0, "FILE");
    const std::string& indexText = args->Need(1, "INDEX");
    uint32_t index = 0;
    const auto [end, ec] = std::from_chars(indexText.data(), indexText.data() + indexText.size(), index);
    if (ec != std::errc() || end != indexText.data() + indexText.size()) throw EUsage("INDEX must be a number: " + indexText);
    const std::string as = args->Option("--as").value_or("hex");
    if (as != "hex" && as != "text" && as != "raw") throw EUsage("unknown view " + as + " (hex, text or raw)");

    TPEReader reader;
    if (!OpenFile(reader, file)) return kExitUnusable;
    if (index >= reader.ResourceCount())
        throw EUsage(Format("no resource %u: the file has %u", index, reader.ResourceCount()));
    const TByteView bytes = reader.ResourceBytes(reader.ResourceItems()[index]);
    if (as == "raw") {
        WriteOutput(args->Option("-o"), std::string_view(reinterpret_cast<const char*>(bytes.Data()), bytes.Size()));
        return kExitOk;
    }
    std::vector<std::string> lines;
    if (as == "text") {
        RenderResourceText(reader, reader.ResourceItems()[index], lines);
    } else {
        if (bytes.Size() > kMaxHexDumpBytes) std::cerr << "Resource is too big and it will be truncated for viewing.\n";
        HexDumpLines(bytes, lines);
    }
    std::string text;
    for (const auto& l : lines) {
        text += l;
        text += '\n';
    }
    WriteOutput(args->Option("-o"), text);
    return kExitOk;
}

const TRegisterCommand kResources({"resources", kResourcesUsage,
                                   "one line per resource: index, type, name, language, code page, offset, size", RunResources});
const TRegisterCommand kResource({"resource", kResourceUsage, "one resource as hex dump lines, resource-script text or raw bytes", RunResource});

} // namespace

} // namespace modulart::cli
