// Pattern rules over a file's bytes: rule files compiled once, then run over
// any number of images, each scan on the caller's thread (compiled rules are
// shared, read-only, between threads). The rules are YARA's language; the
// engine behind this interface is private to this layer.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace modulart {

// A compile error or warning, with the rule file and line it is about.
struct TRuleMessage {
    std::string File; // the rule file ("" for a text given directly)
    int Line = 0;
    std::string Text;
    bool Warning = false;
};

// A rule text and the name it is known by (its file, or a name of its own).
struct TRuleSource {
    std::string Name;
    std::string Text;
};

struct TStringMatch {
    std::string Identifier; // "$a"
    uint64_t Offset = 0;    // file offset of the match
    uint64_t Length = 0;
    std::vector<uint8_t> Data; // the matched bytes (at most kMatchDataLimit of them)
};

struct TRuleMeta {
    std::string Name;
    std::string Value; // integers and booleans as text ("12", "true")
};

struct TRuleMatch {
    std::string Rule;
    std::string Namespace;
    std::vector<std::string> Tags;
    std::vector<TRuleMeta> Meta;
    std::vector<TStringMatch> Strings; // in string order, then offset order
    uint64_t StringsLeftOut = 0;       // matches beyond kStringMatchLimit
    // The value of a meta entry, or "" without one.
    std::string MetaValue(std::string_view name) const;
};

// What this program's reader knows of the file, handed to the rules as
// external variables (see RuleExternals).
struct TScanFacts {
    std::string FileType;        // "PE32", "PE32+", "NE", "LE", "LX", "MZ" or ""
    int64_t Machine = 0;         // the file header's machine value (PE), else 0
    bool IsDotNet = false;       // a CLR header is present
    std::string ImpHash;         // lower-case hexadecimal, "" when the file imports nothing
    bool SignatureVerified = false;
    std::string RichLinker;      // product name of the Rich header's linker entry ("Linker1400"), or ""
    int64_t RichLinkerBuild = 0; // its build number
};

struct TRuleScan {
    std::vector<TRuleMatch> Matches;
    bool TimedOut = false;
    std::string Error; // a scan that failed for another reason
};

constexpr size_t kMatchDataLimit = 64;
constexpr size_t kStringMatchLimit = 1000; // per rule

// The external variables rules may use, with the value each has when no
// facts are given: name and a description.
std::vector<std::pair<std::string, std::string>> RuleExternals();

class TCompiledRules {
public:
    virtual ~TCompiledRules() = default;
    // Errors and warnings of the compile; a source with errors is left out,
    // the others are compiled.
    virtual const std::vector<TRuleMessage>& Messages() const = 0;
    virtual bool HasErrors() const = 0;
    virtual size_t RuleCount() const = 0;
    // Scans the bytes in place; timeoutSeconds 0: no limit.
    virtual TRuleScan Scan(std::span<const uint8_t> bytes, const TScanFacts& facts, int timeoutSeconds) const = 0;
};

// Compiles rule files; a folder stands for every .yar and .yara file below
// it, in name order. Each file gets a namespace of its own (its path), so
// that rules of the same name in two files do not clash. Never null: an
// unreadable file is a message.
std::shared_ptr<const TCompiledRules> CompileRuleFiles(const std::vector<std::string>& paths);
// The same over texts (each named source is its own namespace).
std::shared_ptr<const TCompiledRules> CompileRuleTexts(const std::vector<TRuleSource>& sources);

// The rule files a path stands for (a file: itself; a folder: its rule files).
std::vector<std::string> RuleFilesOf(const std::string& path);

// "file:line: error: text"
std::string RuleMessageText(const TRuleMessage& message);

// The most bytes a hex string is made of in the window (64 KiB).
constexpr size_t kYaraHexLimit = 64 * 1024;
// Bytes as a rule's hex string: "{ 4D 5A 90 00 }" (upper case, one space
// between bytes; "{ }" for none).
std::string YaraHexString(std::span<const uint8_t> bytes);

} // namespace modulart
