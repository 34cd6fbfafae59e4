// modulart: the command-line face of the reader.
#include "cli/Cli.h"
#include "core/OwnIdentity.h"

#include <clocale>
#include <iostream>

using namespace modulart::cli;

static void PrintUsage(std::ostream& os)
{
    os << "Usage: modulart COMMAND FILE [OPTIONS]\n\nCommands:\n";
    for (const auto& [name, cmd] : Commands()) os << "  " << cmd.Usage << "\n      " << cmd.Summary << "\n";
    os << "\nEvery command accepts -h/--help. Exit status: 0 success, 1 file not usable, 2 usage error.\n"
          "modulart --version prints the product and its version.\n";
}

// Chooses the command by its first word and hands it the remaining words.
int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        // With no words at all, the usage goes to standard error with the usage status; an
        // explicit help request prints it to standard output with success.
        PrintUsage(std::cerr);
        return kExitUsage;
    }
    if (args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
        PrintUsage(std::cout);
        return kExitOk;
    }
    if (args[0] == "--version") {
        std::cout << modulart::VersionText("modulart");
        return kExitOk;
    }
    auto it = Commands().find(args[0]);
    if (it == Commands().end()) {
        std::cerr << "modulart: unknown command \"" << args[0] << "\"\n\n";
        PrintUsage(std::cerr);
        return kExitUsage;
    }
    const TCommand& cmd = it->second;
    std::vector<std::string> rest(args.begin() + 1, args.end());
    try {
        // A usage error prints the message followed by the command's usage line and gives
        // kExitUsage (2); any other std::exception gives kExitUnusable (1), matching the exit
        // statuses the help text names.
        return cmd.Run(rest);
    } catch (const EUsage& e) {
        std::cerr << "modulart " << cmd.Name << ": " << e.what() << "\nUsage: " << cmd.Usage << "\n";
        return kExitUsage;
    } catch (const std::exception& e) {
        std::cerr << "modulart " << cmd.Name << ": " << e.what() << "\n";
        return kExitUnusable;
    }
}
