// yara: the user's rules over files and folders; detect: the built-in rule set
// over one file.
#include "cli/Cli.h"
#include "core/ImageHandle.h"
#include "match/Detections.h"
#include "reader/Open.h"
#include "report/MatchJson.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>

namespace modulart::cli {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Rule paths come first and the targets follow, with "--" optionally separating them. RunYara
// explains how the two are told apart when there is no "--".
constexpr const char* kYaraUsage =
    "modulart yara RULES... [--] FILE|DIR... [--json] [--strings] [--timeout SECONDS]";
constexpr const char* kDetectUsage = "modulart detect FILE [--json]";
// The time-out, in seconds, for each file's scan when --timeout is not given.
constexpr int kDefaultRuleTimeout = 60;

// Compares the extension case-insensitively, so "Rules.YAR" counts as a rule file, while a path
// with no extension does not.
bool HasRuleExtension(const std::string& path)
{
    std::string ext = fs::path(path).extension().string();
    // The lambda takes unsigned char so that std::tolower gets a valid argument for bytes above
    // 0x7F.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".yar" || ext == ".yara";
}

// One file's scan: through the reader, so that the rules get its facts; a
// file the reader cannot take is scanned as plain bytes.
struct TFileScan {
    std::string Path;
    // The rules' result for this file: its matches, its own error text and whether it timed out.
    TRuleScan Scan;
    // Set only when the file could be neither opened by the reader nor mapped as bytes. Such a
    // file has no matches.
    std::string Error; // the file could not be read at all
};

// The file is first tried as an executable, so the rules get the reader's facts. Otherwise it is
// mapped and scanned as plain bytes with empty facts. A failed map that leaves no message is not
// treated as an error: the rules then run over an empty span.
TFileScan ScanFile(const TCompiledRules& rules, const std::string& path, int timeout)
{
    TFileScan out{path, {}, {}};
    TPEReader reader;
    // Loads only the stages that ScanFactStages names, which are the ones the scan's facts are
    // drawn from.
    reader.SetLoadStages(ScanFactStages());
    if (OpenExecutable(reader, path)) {
        out.Scan = ScanReader(rules, reader, timeout);
        return out;
    }
    std::string error;
    const TImageHandle image = TImageData::Map(path, error);
    if (!image && !error.empty()) {
        out.Error = error;
        return out;
    }
    const std::span<const uint8_t> bytes =
        image ? std::span<const uint8_t>(image->Bytes().Data(), static_cast<size_t>(image->Bytes().Size()))
              : std::span<const uint8_t>();
    out.Scan = rules.Scan(bytes, TScanFacts{}, timeout);
    return out;
}

// Data counts as printable when every byte lies in 0x20..0x7E. Empty data passes that test and
// gives an empty string. For example, {0x41, 0x00} gives "41 00".
std::string HexText(const std::vector<uint8_t>& data)
{
    // As the yara program shows a match: the text when it is printable, else hexadecimal.
    const bool printable =
        std::all_of(data.begin(), data.end(), [](uint8_t c) { return c >= 0x20 && c < 0x7F; });
    if (printable) return std::string(data.begin(), data.end());
    std::string out;
    char buf[4];
    for (uint8_t c : data) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    // Removes the space left after the last byte.
    if (!out.empty()) out.pop_back();
    return out;
}

int RunYara(const std::vector<std::string>& words)
{
    // Rules and targets: split at "--" when given; else the leading .yar/.yara
    // files are the rules, or, when there is none, the first argument alone.
    std::vector<std::string> head = words, tail;
    // Everything before "--" goes to ParseArgs, so anything after it, even a word that looks like
    // an option, is taken as a target.
    bool split = false;
    if (auto dash = std::find(words.begin(), words.end(), "--"); dash != words.end()) {
        head.assign(words.begin(), dash);
        tail.assign(dash + 1, words.end());
        split = true;
    }
    auto args = ParseArgs(head, kYaraUsage, {"--timeout"}, {"--json", "--strings"});
    if (!args) return kExitOk;
    std::vector<std::string> rulePaths, targets;
    const std::vector<std::string>& pos = args->Positional();
    if (split) {
        rulePaths = pos;
        targets = tail;
    } else {
        // For example, "a.yar b.YARA x.exe dir" gives two rule files and two targets. "rules.txt
        // x.exe" has no rule extension, so the first word alone, rules.txt, is the rules. "a.yar
        // b.yar" leaves no target and fails below.
        size_t n = 0;
        while (n < pos.size() && HasRuleExtension(pos[n])) ++n;
        if (n == 0 && !pos.empty()) n = 1;
        rulePaths.assign(pos.begin(), pos.begin() + static_cast<std::ptrdiff_t>(n));
        targets.assign(pos.begin() + static_cast<std::ptrdiff_t>(n), pos.end());
    }
    if (rulePaths.empty()) throw EUsage("missing RULES");
    if (targets.empty()) throw EUsage("missing FILE or DIR");
    int timeout = kDefaultRuleTimeout;
    if (auto t = args->Option("--timeout")) {
        char* end = nullptr;
        // The whole value must be a base-10 number from 0 to 86400 seconds. "5s", "" and "-1" are
        // all refused.
        const long v = std::strtol(t->c_str(), &end, 10);
        if (end == t->c_str() || *end || v < 0 || v > 86400) throw EUsage("bad value for --timeout");
        timeout = static_cast<int>(v);
    }

    const auto rules = CompileRuleFiles(rulePaths);
    for (const TRuleMessage& m : rules->Messages()) std::cerr << RuleMessageText(m) << "\n";
    // The command gives up only when compiling left no rules at all. Rules that compiled alongside
    // errors still run, but the exit code is then unusable, because failed starts true.
    if (rules->RuleCount() == 0 && rules->HasErrors()) return kExitUnusable;

    std::vector<std::string> files;
    for (const std::string& t : targets) CollectFiles(t, files);
    const bool asJson = args->Flag("--json"), strings = args->Flag("--strings");
    bool failed = rules->HasErrors();
    json list = json::array();
    for (const std::string& file : files) {
        const TFileScan r = ScanFile(*rules, file, timeout);
        // A file that could not be read, hit a scan error or timed out marks the run as failed,
        // yet it is still listed in the output like any other.
        if (!r.Error.empty() || !r.Scan.Error.empty() || r.Scan.TimedOut) {
            failed = true;
            std::cerr << file << ": "
                      << (!r.Error.empty() ? r.Error : r.Scan.TimedOut ? "the scan timed out" : r.Scan.Error) << "\n";
        }
        // JSON entries are gathered and written once as a single document after the loop, whereas
        // text is written file by file as each scan finishes.
        if (asJson) {
            json matches = json::array();
            for (const TRuleMatch& m : r.Scan.Matches) matches.push_back(RuleMatchJson(m));
            json entry = {{"path", file}, {"matches", std::move(matches)}, {"timedOut", r.Scan.TimedOut}};
            const std::string error = !r.Error.empty() ? r.Error : r.Scan.Error;
            // The reader's error takes precedence over the scan's. A time-out alone leaves "error"
            // null with "timedOut" true.
            entry["error"] = error.empty() ? json(nullptr) : json(error);
            list.push_back(std::move(entry));
            continue;
        }
        std::string text;
        for (const TRuleMatch& m : r.Scan.Matches) {
            text += m.Rule + " " + file + "\n";
            if (!strings) continue;
            char at[32];
            for (const TStringMatch& s : m.Strings) {
                // Each string match is written as a lower-case hex offset and a colon, then the
                // identifier and the data, e.g. "0x1a:$s: MZ".
                std::snprintf(at, sizeof at, "0x%llx:", static_cast<unsigned long long>(s.Offset));
                text += at + s.Identifier + ": " + HexText(s.Data) + "\n";
            }
        }
        WriteOutput(std::nullopt, text);
    }
    if (asJson) {
        json doc = {{"rules", rules->RuleCount()}, {"messages", RuleMessagesJson(rules->Messages())}, {"files", std::move(list)}};
        WriteOutput(std::nullopt, JsonText(doc));
    }
    // The exit code is 0 only when every rule file compiled cleanly and every file was read and
    // scanned in time. Matches do not affect it.
    return failed ? kExitUnusable : kExitOk;
}

// Runs the built-in rules over one file. It exits 0 whether or not anything is detected, and only
// a file that cannot be opened gives the unusable exit code.
int RunDetect(const std::vector<std::string>& words)
{
    auto args = ParseArgs(words, kDetectUsage, {}, {"--json"});
    if (!args) return kExitOk;
    const std::string& file = args->Need(0, "FILE");
    TPEReader reader;
    reader.SetLoadStages(ScanFactStages());
    if (!OpenFile(reader, file)) return kExitUnusable;
    const std::vector<TDetection> list = Detections(reader);
    std::string text;
    if (args->Flag("--json")) {
        text = JsonText(DetectionsJson(list));
    } else {
        // One tab-separated line per detection: kind, name, then the rule that named it.
        for (const TDetection& d : list) text += d.Kind + "\t" + d.Name + "\t" + d.Rule + "\n";
    }
    WriteOutput(std::nullopt, text);
    return kExitOk;
}

const TRegisterCommand kYara({"yara", kYaraUsage,
                              "YARA rule files or folders over files and folders: one line per match (rule, file)",
                              RunYara});
const TRegisterCommand kDetect({"detect", kDetectUsage,
                                "packers, protectors, installers, compilers and runtimes the built-in rules name: "
                                "kind, name, rule a line",
                                RunDetect});

} // namespace

} // namespace modulart::cli
