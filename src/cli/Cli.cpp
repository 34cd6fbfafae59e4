/*
 * Turns a command's words into options and positional words, keeps the table of commands, and
 * holds helpers shared by the commands: opening a file, gathering paths, splitting lists and
 * writing text or JSON. A command calls ParseArgs first, which returns nullopt once it has printed
 * the usage for a help word, and then reads its TArgs through Option, Options, Flag and Need. Each
 * command source registers itself through a static TRegisterCommand, which fills the one table
 * that Commands returns.
 */
#include "cli/Cli.h"

#include "core/FileWriter.h"
#include "reader/Open.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>

namespace modulart::cli {

TArgs::TArgs(const std::vector<std::string>& words, const std::vector<std::string>& valued,
             const std::vector<std::string>& flags)
{
    auto has = [](const std::vector<std::string>& v, const std::string& s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    };
    // A help word sets FHelp but the loop goes on, so an unknown option after "-h" still throws. A
    // valued option always takes the next word, even one starting with '-': "-o --json" gives -o
    // the value "--json".
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "-h" || w == "--help") {
            FHelp = true;
        } else if (has(valued, w)) {
            if (i + 1 >= words.size()) throw EUsage("option " + w + " needs a value");
            FOptions[w] = words[++i];
            // FOptions keeps only the last value, while FRepeated keeps every value in order:
            // "--path a --path b" gives Option "b" and Options {"a","b"}.
            FRepeated[w].push_back(FOptions[w]);
        } else if (has(flags, w)) {
            // A flag is stored with an empty value, so Flag is also true for a valued option that
            // was given.
            FOptions[w] = "";
        } else if (w.size() > 1 && w[0] == '-') {
            throw EUsage("unknown option " + w);
        } else {
            FPositional.push_back(w);
        }
    }
}

std::optional<std::string> TArgs::Option(const std::string& name) const
{
    auto it = FOptions.find(name);
    if (it == FOptions.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> TArgs::Options(const std::string& name) const
{
    auto it = FRepeated.find(name);
    return it == FRepeated.end() ? std::vector<std::string>{} : it->second;
}

bool TArgs::Flag(const std::string& name) const { return FOptions.count(name) != 0; }

const std::string& TArgs::Need(size_t n, const char* what) const
{
    if (n >= FPositional.size()) throw EUsage(std::string("missing ") + what);
    return FPositional[n];
}

std::optional<TArgs> ParseArgs(const std::vector<std::string>& words, const char* usage,
                               const std::vector<std::string>& valued, const std::vector<std::string>& flags)
{
    TArgs args(words, valued, flags);
    if (args.Help()) {
        std::cout << "Usage: " << usage << "\n";
        return std::nullopt;
    }
    return args;
}

static std::map<std::string, TCommand>& Registry()
{
    // A function-local static is built on first use, so registrations from static objects in other
    // files find it ready.
    static std::map<std::string, TCommand> commands;
    return commands;
}

// A second command with the same name replaces the first.
TRegisterCommand::TRegisterCommand(TCommand command) { Registry()[command.Name] = std::move(command); }

const std::map<std::string, TCommand>& Commands() { return Registry(); }

bool OpenFile(TPEReader& reader, const std::string& fileName)
{
    const TOpenResult opened = OpenExecutable(reader, fileName);
    if (!opened) std::cerr << opened.Error << "\n";
    return opened.Ok();
}

void CollectFiles(const std::string& path, std::vector<std::string>& out)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // With an error code, a path that cannot be checked counts as no folder and is appended
    // unchanged.
    if (!fs::is_directory(path, ec)) {
        out.push_back(path);
        return;
    }
    std::vector<std::string> found;
    // The walk stops at its first error and keeps the files found until then.
    for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) found.push_back(it->path().string());
    std::sort(found.begin(), found.end());
    out.insert(out.end(), found.begin(), found.end());
}

std::vector<std::string> SplitList(const std::string& s)
{
    std::vector<std::string> out;
    std::stringstream ss(s);
    // For "a,,b," getline yields "a", "", "b"; the empty item is skipped, giving {"a","b"}.
    for (std::string item; std::getline(ss, item, ',');)
        if (!item.empty()) out.push_back(item);
    return out;
}

void WriteOutput(const std::optional<std::string>& out, std::string_view text)
{
    if (out) {
        WriteFileAtomic(*out, text);
    } else {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
}

std::string JsonText(const nlohmann::ordered_json& value)
{
    return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

} // namespace modulart::cli
