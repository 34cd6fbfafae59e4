// dotnet: the .NET metadata views of a managed file.
#include "cli/Cli.h"
#include "core/Text.h"
#include "report/DotNetViews.h"

#include <iostream>

namespace modulart::cli {

namespace {

// The usage line, shared by ParseArgs, which shows it on a usage error, and by the command's
// registration at the end of the file.
constexpr const char* kDotNetUsage = "modulart dotnet FILE [--types | --refs | --pinvoke | --resources | --us | "
                                     "--table NAME | --il METHOD_TOKEN] [--json]";

// All options are checked before the file is opened, so a usage error never costs a load. Then
// only the CLR stage is loaded, the one view named is chosen (the summary when none is), and its
// lines or its JSON document go to standard output.
int RunDotNet(const std::vector<std::string>& words)
{
    // The first list names the options that take a value, and the second names the bare flags. An
    // empty result means ParseArgs has already answered the call itself, so the command ends with
    // exit 0.
    auto args = ParseArgs(words, kDotNetUsage, {"--table", "--il"},
                          {"--types", "--refs", "--pinvoke", "--resources", "--us", "--json"});
    if (!args) return kExitOk;
    const std::string& file = args->Need(0, "FILE");
    const char* const kViews[] = {"--types", "--refs", "--pinvoke", "--resources", "--us"};
    // Counts the view selectors given. Two or more is a usage error, and none selects the summary
    // in the final else branch.
    int chosen = 0;
    for (const char* v : kViews) chosen += args->Flag(v) ? 1 : 0;
    chosen += args->Option("--table") ? 1 : 0;
    chosen += args->Option("--il") ? 1 : 0;
    if (chosen > 1)
        throw EUsage("Only one of --types, --refs, --pinvoke, --resources, --us, --table, --il can be given");
    std::optional<unsigned> table;
    if (const auto name = args->Option("--table")) {
        // TableByName gives no value for a name it does not know, and that is reported as a usage
        // error.
        table = TableByName(*name);
        if (!table) throw EUsage("Unknown metadata table \"" + *name + "\"");
    }
    std::optional<uint32_t> method;
    if (const auto token = args->Option("--il")) {
        // Whatever ParseOffset accepts must still fit 32 bits. For example, "--il 5" becomes
        // 0x00000005 and then 0x06000005 below, while 0x0A000001 keeps its high byte and is
        // refused at the row check further down.
        const auto v = ParseOffset(*token);
        if (!v || *v > 0xFFFFFFFF) throw EUsage("--il needs a method token such as 0x06000001");
        method = static_cast<uint32_t>(*v);
        if ((*method >> 24) == 0) *method |= 0x06000000; // a bare row number names a MethodDef
    }

    TPEReader reader;
    // Only the CLR stage is asked for, since every view here reads the .NET metadata alone.
    reader.SetLoadStages(TStage::Clr);
    if (!OpenFile(reader, file)) return kExitUnusable;
    const auto net = OpenDotNet(reader);
    if (!net) {
        std::cerr << "The file has no .NET metadata\n";
        return kExitUnusable;
    }
    const bool asJson = args->Flag("--json");
    std::vector<std::string> lines;
    nlohmann::ordered_json doc;
    if (args->Flag("--types"))
        asJson ? void(doc = DotNetTypesJson(*net)) : void(lines = DotNetTypeLines(*net));
    else if (args->Flag("--refs"))
        asJson ? void(doc = DotNetReferencesJson(*net)) : void(lines = DotNetReferenceLines(*net));
    else if (args->Flag("--pinvoke"))
        asJson ? void(doc = DotNetPInvokeJson(*net)) : void(lines = DotNetPInvokeLines(*net));
    else if (args->Flag("--resources"))
        asJson ? void(doc = DotNetResourcesJson(*net)) : void(lines = DotNetResourceLines(*net));
    else if (args->Flag("--us"))
        asJson ? void(doc = DotNetUserStringsJson(*net)) : void(lines = DotNetUserStringLines(*net));
    else if (table)
        asJson ? void(doc = DotNetTableJson(*net, *table)) : void(lines = DotNetTableLines(*net, *table));
    else if (method) {
        // The token must name the MethodDef table (high byte 0x06), and its low 24 bits must be a
        // row that exists. For example, 0x06000005 checks row 5.
        if (!net->Md().HasRow(ETable::MethodDef, *method & 0xFFFFFF) || (*method >> 24) != 0x06) {
            std::cerr << Format("There is no method 0x%8.8X\n", *method);
            return kExitUnusable;
        }
        // The IL listing is produced as lines in both modes. With --json it is wrapped in an
        // object together with the token, and it is not passed through a JSON view builder.
        lines = net->IlListing(*method);
        if (asJson) doc = {{"token", *method}, {"lines", lines}};
    } else {
        asJson ? void(doc = DotNetJson(*net)) : void(lines = DotNetSummaryLines(*net));
    }
    std::string text;
    if (asJson) {
        text = JsonText(doc);
    } else {
        // Each line is ended with a newline, so an empty view writes nothing at all.
        for (const std::string& l : lines) text += l + "\n";
    }
    // With no output name given, the text is written to standard output.
    WriteOutput(std::nullopt, text);
    return kExitOk;
}

const TRegisterCommand
    kDotNet({"dotnet", kDotNetUsage,
             "the .NET metadata: assembly, references, types, P/Invoke, managed resources, user strings, tables, IL",
             RunDotNet});

} // namespace

} // namespace modulart::cli
