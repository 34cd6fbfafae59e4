// The rule engine over libyara: compile, then scan memory in place.
#include "match/RuleEngine.h"

#include <yara.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace modulart {

namespace {

namespace fs = std::filesystem;

// libyara's process-wide state, set up on first use and kept for the life of
// the process (its modules hold tables that every compiler and scanner use).
void EnsureEngine()
{
    // If yr_initialize fails, the exception leaves the once_flag unset, so a later compile tries
    // the startup again.
    static std::once_flag once;
    std::call_once(once, [] {
        if (yr_initialize() != ERROR_SUCCESS) throw std::runtime_error("The rule engine could not start.");
    });
}

// One rule external: its name in rules, the text RuleExternals reports, and which libyara define
// call DefineExternals uses for it.
struct TExternal {
    const char* Name;
    const char* Description;
    enum { Text, Integer, Boolean } Kind;
};

// Names here must match the ones SetExternals assigns per scan, since the compile-time definition
// is what lets a rule mention the variable at all.
constexpr TExternal kExternals[] = {
    {"modulart_file_type", "the file's kind: PE32, PE32+, NE, LE, LX, MZ (empty for anything else)", TExternal::Text},
    {"modulart_machine", "the file header's machine value of a PE file (0 for others)", TExternal::Integer},
    {"modulart_is_dotnet", "true when the file has a CLR header", TExternal::Boolean},
    {"modulart_imphash", "the import hash, lower-case hexadecimal (empty when nothing is imported)", TExternal::Text},
    {"modulart_signature_verified", "true when the Authenticode signature verifies", TExternal::Boolean},
    {"modulart_rich_linker", "the Rich header's linker entry (\"Linker1400\"), empty without one", TExternal::Text},
    {"modulart_rich_linker_build", "the build number of that linker entry (0 without one)", TExternal::Integer},
};

// Defines the externals on a compiler (with their empty values) so that rules
// may name them.
bool DefineExternals(YR_COMPILER* compiler)
{
    // Stops at the first definition the engine refuses; TCompiler's constructor turns that false
    // into an exception.
    for (const TExternal& e : kExternals) {
        int rc = ERROR_SUCCESS;
        switch (e.Kind) {
        case TExternal::Text: rc = yr_compiler_define_string_variable(compiler, e.Name, ""); break;
        case TExternal::Integer: rc = yr_compiler_define_integer_variable(compiler, e.Name, 0); break;
        case TExternal::Boolean: rc = yr_compiler_define_boolean_variable(compiler, e.Name, 0); break;
        }
        if (rc != ERROR_SUCCESS) return false;
    }
    return true;
}

// Per-scan values replace the empty defaults defined at compile time, taking each fact of this
// scan.
void SetExternals(YR_SCANNER* scanner, const TScanFacts& f)
{
    yr_scanner_define_string_variable(scanner, "modulart_file_type", f.FileType.c_str());
    yr_scanner_define_integer_variable(scanner, "modulart_machine", f.Machine);
    yr_scanner_define_boolean_variable(scanner, "modulart_is_dotnet", f.IsDotNet);
    yr_scanner_define_string_variable(scanner, "modulart_imphash", f.ImpHash.c_str());
    yr_scanner_define_boolean_variable(scanner, "modulart_signature_verified", f.SignatureVerified);
    yr_scanner_define_string_variable(scanner, "modulart_rich_linker", f.RichLinker.c_str());
    yr_scanner_define_integer_variable(scanner, "modulart_rich_linker_build", f.RichLinkerBuild);
}

// One rule source: a file on disk, or a text with a name.
struct TSource {
    std::string Name;
    bool IsFile = false;
    std::string Text;
};

// Shared by a TCompiler and the engine callback: Messages collects output (null drops it), Current
// names the source being added, and Errors counts non-warning messages so Add can compare before
// and after.
struct TCompileState {
    std::vector<TRuleMessage>* Messages = nullptr;
    const std::string* Current = nullptr;
    int Errors = 0;
};

void OnCompileMessage(int level, const char* fileName, int line, const YR_RULE*, const char* message, void* user)
{
    auto* state = static_cast<TCompileState*>(user);
    TRuleMessage m;
    // String sources come without a file name from the engine, so the name of the source being
    // added fills in; outside Add it is empty.
    m.File = fileName && *fileName ? fileName : (state->Current ? *state->Current : std::string());
    m.Line = line;
    m.Text = message ? message : "";
    m.Warning = level == YARA_ERROR_LEVEL_WARNING;
    if (!m.Warning) ++state->Errors;
    if (state->Messages) state->Messages->push_back(std::move(m));
}

class TCompiler {
public:
    explicit TCompiler(std::vector<TRuleMessage>* messages)
    {
        State.Messages = messages;
        // Every failure throws, so an existing TCompiler always holds a compiler with the callback
        // set and every external defined.
        if (yr_compiler_create(&FCompiler) != ERROR_SUCCESS) throw std::runtime_error("Out of memory for the rules.");
        yr_compiler_set_callback(FCompiler, OnCompileMessage, &State);
        if (!DefineExternals(FCompiler)) throw std::runtime_error("The rule engine refused its variables.");
    }
    ~TCompiler()
    {
        if (FCompiler) yr_compiler_destroy(FCompiler);
    }
    TCompiler(const TCompiler&) = delete;
    TCompiler& operator=(const TCompiler&) = delete;

    // Adds one source; false when it had errors (the compiler is then spent).
    bool Add(const TSource& source)
    {
        // Current points at the source's name only while the engine parses it, so messages from
        // that parse can be attributed to it.
        State.Current = &source.Name;
        const int before = State.Errors;
        if (source.IsFile) {
            std::FILE* f = std::fopen(source.Name.c_str(), "rb");
            // An unopenable file becomes an error message of its own, counted like an engine
            // error, and the compiler is not touched.
            if (!f) {
                if (State.Messages) State.Messages->push_back({source.Name, 0, "Cannot open the rule file.", false});
                ++State.Errors;
                return false;
            }
            // The engine reads the whole file during this call, so it can be closed right after;
            // the path serves as both the message file name and the namespace.
            yr_compiler_add_file(FCompiler, f, source.Name.c_str(), source.Name.c_str());
            std::fclose(f);
        } else {
            // The source's name is its namespace, so equal rule names in two sources do not clash.
            yr_compiler_add_string(FCompiler, source.Text.c_str(), source.Name.c_str());
        }
        State.Current = nullptr;
        // Only new errors from this source make it fail; warnings do not.
        return State.Errors == before;
    }

    // Null when the engine cannot build the rule set; otherwise the caller owns the result, and
    // TYaraRules destroys it.
    YR_RULES* Take()
    {
        YR_RULES* rules = nullptr;
        if (yr_compiler_get_rules(FCompiler, &rules) != ERROR_SUCCESS) return nullptr;
        return rules;
    }

    TCompileState State;

private:
    YR_COMPILER* FCompiler = nullptr;
};

// An integer meta 12 gives "12"; a boolean, kept in the integer field, gives "true" or "false"; a
// null string gives "".
std::string MetaText(const YR_META* meta)
{
    switch (meta->type) {
    case META_TYPE_INTEGER: return std::to_string(meta->integer);
    case META_TYPE_BOOLEAN: return meta->integer ? "true" : "false";
    default: return meta->string ? meta->string : "";
    }
}

struct TScanState {
    TRuleScan* Out = nullptr;
};

int OnScanMessage(YR_SCAN_CONTEXT* context, int message, void* data, void* user)
{
    // Only matching-rule messages produce output; private rules can serve other rules' conditions
    // but are never reported.
    if (message != CALLBACK_MSG_RULE_MATCHING) return CALLBACK_CONTINUE;
    auto* state = static_cast<TScanState*>(user);
    const YR_RULE* rule = static_cast<const YR_RULE*>(data);
    if (RULE_IS_PRIVATE(rule)) return CALLBACK_CONTINUE;
    TRuleMatch m;
    m.Rule = rule->identifier ? rule->identifier : "";
    m.Namespace = rule->ns && rule->ns->name ? rule->ns->name : "";
    const char* tag = nullptr;
    yr_rule_tags_foreach(rule, tag) m.Tags.emplace_back(tag);
    const YR_META* meta = nullptr;
    yr_rule_metas_foreach(rule, meta) m.Meta.push_back({meta->identifier ? meta->identifier : "", MetaText(meta)});
    const YR_STRING* string = nullptr;
    yr_rule_strings_foreach(rule, string)
    {
        // The engine keeps its matches in a notebook that does not align
        // them: each is copied out before its fields are read.
        const YR_MATCH* next = context->matches[string->idx].head;
        while (next) {
            YR_MATCH match;
            std::memcpy(&match, next, sizeof match);
            next = match.next;
            if (match.is_private) continue;
            // After kStringMatchLimit kept matches, later ones only bump StringsLeftOut: 1005
            // non-private matches keep 1000 and report 5. Private matches are neither kept nor
            // counted.
            if (m.Strings.size() >= kStringMatchLimit) {
                ++m.StringsLeftOut;
                continue;
            }
            TStringMatch s;
            s.Identifier = string->identifier ? string->identifier : "";
            // Negative lengths clamp to 0, and Data keeps at most kMatchDataLimit (64) bytes even
            // when the match is longer.
            s.Offset = static_cast<uint64_t>(match.base + match.offset);
            s.Length = static_cast<uint64_t>(std::max(match.match_length, 0));
            const size_t n = std::min<size_t>(static_cast<size_t>(std::max(match.data_length, 0)), kMatchDataLimit);
            if (match.data && n) s.Data.assign(match.data, match.data + n);
            m.Strings.push_back(std::move(s));
        }
    }
    state->Out->Matches.push_back(std::move(m));
    return CALLBACK_CONTINUE;
}

class TYaraRules final : public TCompiledRules {
public:
    TYaraRules(const std::vector<TSource>& sources, std::vector<TRuleMessage> early)
    {
        EnsureEngine();
        if (!early.empty()) {
            // Paths that gave no rule file at all.
            FErrors = true;
            FMessages = std::move(early);
        }
        // Usually every source compiles: one compiler takes them all. When one
        // has errors, each is tried alone to find which, and the others are
        // compiled together.
        std::vector<TRuleMessage> messages;
        {
            // Fast path: one compiler for all sources, stopping at the first that fails. On
            // failure this attempt's messages are dropped, because each source is recompiled alone
            // below and reports there.
            TCompiler all(&messages);
            bool ok = true;
            // A compiler that has seen an error takes no more sources.
            for (size_t i = 0; i < sources.size() && ok; ++i) ok = all.Add(sources[i]);
            if (ok) {
                FRules = all.Take();
                FMessages.insert(FMessages.end(), messages.begin(), messages.end());
                Count();
                return;
            }
        }
        std::vector<const TSource*> good;
        // Slow path: each source in a fresh compiler, its messages going straight into FMessages.
        // With sources A, B, C and B broken, good holds A and C, FErrors is set, and A and C are
        // compiled together.
        for (const TSource& s : sources) {
            TCompiler alone(&FMessages);
            if (alone.Add(s)) good.push_back(&s);
        }
        FErrors = true;
        if (good.empty()) return;
        // Messages are dropped here because the per-source pass has already recorded them.
        TCompiler rest(nullptr);
        for (const TSource* s : good) rest.Add(*s);
        FRules = rest.Take();
        Count();
    }
    ~TYaraRules() override
    {
        if (FRules) yr_rules_destroy(FRules);
    }

    const std::vector<TRuleMessage>& Messages() const override { return FMessages; }
    bool HasErrors() const override { return FErrors; }
    size_t RuleCount() const override { return FCount; }

    TRuleScan Scan(std::span<const uint8_t> bytes, const TScanFacts& facts, int timeoutSeconds) const override
    {
        TRuleScan out;
        // A set with no rules (every source failed, or Take returned null) scans to an empty
        // result with no error.
        if (!FRules) return out;
        YR_SCANNER* scanner = nullptr;
        if (yr_scanner_create(FRules, &scanner) != ERROR_SUCCESS) {
            out.Error = "Out of memory for the scan.";
            return out;
        }
        // state lives on the stack; the callback only runs inside yr_scanner_scan_mem below.
        TScanState state{&out};
        yr_scanner_set_callback(scanner, OnScanMessage, &state);
        // Negative timeouts become 0, the "no limit" value of the interface.
        yr_scanner_set_timeout(scanner, std::max(timeoutSeconds, 0));
        SetExternals(scanner, facts);
        // An empty span may carry a null pointer; a static byte gives the engine a valid address
        // while the size stays 0.
        static const uint8_t kNothing = 0;
        const int rc = yr_scanner_scan_mem(scanner, bytes.empty() ? &kNothing : bytes.data(), bytes.size());
        yr_scanner_destroy(scanner);
        if (rc == ERROR_SCAN_TIMEOUT) {
            out.TimedOut = true;
        } else if (rc == ERROR_INSUFFICIENT_MEMORY) {
            out.Error = "Out of memory for the scan.";
        } else if (rc == ERROR_EXEC_STACK_OVERFLOW) {
            out.Error = "A rule's condition is nested too deeply.";
        } else if (rc != ERROR_SUCCESS && rc != ERROR_TOO_MANY_MATCHES) {
            out.Error = "The scan failed (engine error " + std::to_string(rc) + ").";
        }
        return out;
    }

private:
    void Count()
    {
        if (!FRules) return;
        const YR_RULE* rule = nullptr;
        // Counts every rule in the compiled set, private ones included, unlike scan results.
        yr_rules_foreach(FRules, rule)++ FCount;
    }

    YR_RULES* FRules = nullptr;
    std::vector<TRuleMessage> FMessages;
    bool FErrors = false;
    size_t FCount = 0;
};

bool IsRuleFile(const fs::path& p)
{
    std::string ext = p.extension().string();
    // The extension is lower-cased first, so "Rules.YAR" is accepted.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".yar" || ext == ".yara";
}

} // namespace

std::string TRuleMatch::MetaValue(std::string_view name) const
{
    // The first meta entry of that name wins; a missing one gives "".
    for (const TRuleMeta& m : Meta)
        if (m.Name == name) return m.Value;
    return {};
}

std::vector<std::pair<std::string, std::string>> RuleExternals()
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const TExternal& e : kExternals) out.emplace_back(e.Name, e.Description);
    return out;
}

std::vector<std::string> RuleFilesOf(const std::string& path)
{
    std::error_code ec;
    // A path that is not a directory, including one that does not exist or cannot be checked, is
    // returned as itself, so a bad path surfaces later as "Cannot open the rule file."
    if (!fs::is_directory(path, ec)) return {path};
    std::vector<std::string> files;
    // Permission-denied folders are skipped, and any other iteration error ends the walk with what
    // was found so far; the result is sorted by full path string.
    for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && IsRuleFile(it->path())) files.push_back(it->path().string());
    std::sort(files.begin(), files.end());
    return files;
}

std::shared_ptr<const TCompiledRules> CompileRuleFiles(const std::vector<std::string>& paths)
{
    std::vector<TSource> sources;
    std::vector<TRuleMessage> early;
    for (const std::string& p : paths) {
        std::vector<std::string> files = RuleFilesOf(p);
        // Only a folder can give an empty list, since any other path returns itself.
        if (files.empty()) early.push_back({p, 0, "The folder holds no .yar or .yara file.", false});
        for (std::string& f : files) sources.push_back({std::move(f), true, {}});
    }
    return std::make_shared<TYaraRules>(sources, std::move(early));
}

std::shared_ptr<const TCompiledRules> CompileRuleTexts(const std::vector<TRuleSource>& texts)
{
    std::vector<TSource> sources;
    for (const TRuleSource& t : texts) sources.push_back({t.Name, false, t.Text});
    // Texts never produce early messages; an empty list compiles to a set with zero rules and no
    // errors.
    return std::make_shared<TYaraRules>(sources, std::vector<TRuleMessage>{});
}

std::string YaraHexString(std::span<const uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // Each byte takes three characters (" XX") plus "{" and " }": { 0x4D, 0x5A } gives "{ 4D 5A
    // }", no bytes give "{ }".
    text.reserve(4 + bytes.size() * 3);
    text += '{';
    for (const uint8_t b : bytes) {
        text += ' ';
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    text += " }";
    return text;
}

std::string RuleMessageText(const TRuleMessage& m)
{
    std::string out = m.File.empty() ? std::string("(rules)") : m.File;
    if (m.Line > 0) out += ":" + std::to_string(m.Line);
    out += m.Warning ? ": warning: " : ": error: ";
    return out + m.Text;
}

} // namespace modulart
