// report, json and strings: the whole analysis as text, as JSON, or the strings alone.
#include "cli/Cli.h"
#include "report/Json.h"
#include "report/JsonOut.h"
#include "report/Report.h"

#include <cstdio>

namespace modulart::cli {

namespace {

constexpr const char* kReportUsage = "modulart report FILE [-o OUT]";
constexpr const char* kJsonUsage = "modulart json FILE [--fields LIST] [--fuzzy] [--part-hashes]";
constexpr const char* kStringsUsage = "modulart strings FILE [--unicode]";

int RunReport(const std::vector<std::string>& words)
{
    auto args = ParseArgs(words, kReportUsage, {"-o"}, {});
    if (!args) return kExitOk;
    const std::string& file = args->Need(0, "FILE");
    TPEReader reader;
    const auto open = [&](TPEReader& r) { return OpenFile(r, file); };
    if (const auto to = args->Option("-o")) {
        std::string text;
        if (!ReportOfFile(reader, file, open, text)) return kExitUnusable;
        WriteOutput(to, text);
        return kExitOk;
    }
    // To standard output the report goes as it is made.
    TReportStream out(stdout);
    if (!ReportOfFile(reader, file, open, out)) return kExitUnusable;
    out.Flush();
    return kExitOk;
}

int RunJson(const std::vector<std::string>& words)
{
    auto args = ParseArgs(words, kJsonUsage, {"--fields"}, {"--fuzzy", "--part-hashes"});
    if (!args) return kExitOk;
    // With --fields only the named members are built, and only the stages
    // they need run.
    std::optional<std::vector<std::string>> fields;
    if (const auto list = args->Option("--fields")) {
        fields = SplitList(*list);
        for (const auto& f : *fields)
            if (!IsJsonMember(f)) throw EUsage("Unknown member in --fields: " + f);
    }
    TPEReader reader;
    if (fields) reader.SetLoadStages(JsonStagesFor(*fields));
    const std::vector<std::string>* names = fields ? &*fields : nullptr;
    // The digests are summed over the mapped file while the reader loads it.
    std::optional<TDigestsBesideLoad> beside;
    if (JsonNeedsDigests(names)) beside.emplace(reader);
    if (!OpenFile(reader, args->Need(0, "FILE"))) return kExitUnusable;
    // --fuzzy and --part-hashes add what costs a pass of its own.
    const TJsonOptions options{args->Flag("--fuzzy"), args->Flag("--part-hashes"), beside ? &*beside : nullptr};
    // The text goes out as it is written.
    const std::unique_ptr<TJsonOut> out = JsonFileOut(stdout, EJsonStyle::Pretty);
    WriteJson(reader, names, options, *out);
    out->Flush();
    std::fputs("\n", stdout);
    std::fflush(stdout);
    return kExitOk;
}

int RunStrings(const std::vector<std::string>& words)
{
    auto args = ParseArgs(words, kStringsUsage, {}, {"--unicode"});
    if (!args) return kExitOk;
    // The load leaves the strings out; the one kind asked for is scanned here.
    TPEReader reader;
    reader.SetLoadStages(TStageSet::None());
    if (!OpenFile(reader, args->Need(0, "FILE"))) return kExitUnusable;
    reader.WriteStrings(args->Flag("--unicode"), stdout);
    std::fflush(stdout);
    return kExitOk;
}

const TRegisterCommand kReport({"report", kReportUsage, "the text report, byte for byte as the window saves it", RunReport});
const TRegisterCommand kJson({"json", kJsonUsage, "one JSON document with everything the reader found", RunJson});
const TRegisterCommand kStrings({"strings", kStringsUsage, "the ANSI (or UTF-16) strings, one a line", RunStrings});

} // namespace

} // namespace modulart::cli
