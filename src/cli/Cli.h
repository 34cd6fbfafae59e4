// The command-line tool's commands: each source file registers its own.
#pragma once

#include <nlohmann/json.hpp>

#include "reader/PEReader.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace modulart::cli {

// Exit statuses of the tool.
constexpr int kExitOk = 0;
constexpr int kExitUnusable = 1;
constexpr int kExitUsage = 2;

// A usage error: its message goes to stderr with the command's usage, exit 2.
struct EUsage : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The arguments of one command: positional words and options.
class TArgs {
public:
    // `valued` names the options that take a value ("-o", "--as", ...);
    // `flags` those that stand alone. Anything else starting with '-' is a usage error.
    TArgs(const std::vector<std::string>& words, const std::vector<std::string>& valued,
          const std::vector<std::string>& flags);
    const std::vector<std::string>& Positional() const { return FPositional; }
    // The value of an option given once (the last one when given more often).
    std::optional<std::string> Option(const std::string& name) const;
    // Every value of an option, in the order given.
    std::vector<std::string> Options(const std::string& name) const;
    bool Flag(const std::string& name) const;
    bool Help() const { return FHelp; }
    // The n-th positional word, or a usage error naming what is missing.
    const std::string& Need(size_t n, const char* what) const;

private:
    std::vector<std::string> FPositional;
    std::map<std::string, std::string> FOptions;
    std::map<std::string, std::vector<std::string>> FRepeated;
    bool FHelp = false;
};

struct TCommand {
    std::string Name;
    std::string Usage;   // "modulart report FILE [-o OUT]"
    std::string Summary; // one line
    std::function<int(const std::vector<std::string>&)> Run;
};

// Registers a command at start-up (one static object per command source).
struct TRegisterCommand {
    explicit TRegisterCommand(TCommand command);
};
const std::map<std::string, TCommand>& Commands();

// Parses a command's words; prints the usage and returns nullopt for -h/--help.
std::optional<TArgs> ParseArgs(const std::vector<std::string>& words, const char* usage,
                               const std::vector<std::string>& valued, const std::vector<std::string>& flags);

// Opens FILE (OpenExecutable); on failure prints what failed on stderr and returns false.
bool OpenFile(TPEReader& reader, const std::string& fileName);
// Writes text to stdout, or through a temporary file and rename to -o OUT.
void WriteOutput(const std::optional<std::string>& out, std::string_view text);
// A JSON value as the commands print it: two-space indent, bad UTF-8 as
// U+FFFD, a line end after it.
std::string JsonText(const nlohmann::ordered_json& value);
// The path, or the regular files below it when it is a folder (each folder's
// files sorted; symbolic links to folders are not followed, so the walk
// always ends), appended to out.
void CollectFiles(const std::string& path, std::vector<std::string>& out);
// The items of a comma-separated list (empty items left out).
std::vector<std::string> SplitList(const std::string& s);

} // namespace modulart::cli
