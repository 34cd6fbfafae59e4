// checksums and verify: the file's four checksums, and its Authenticode signature.
#include "cli/Cli.h"
#include "integrity/Checksums.h"

#include <iostream>

namespace modulart::cli {

namespace {

constexpr const char* kChecksumsUsage = "modulart checksums FILE";

int RunChecksums(const std::vector<std::string>& words)
{
    auto args = ParseArgs(words, kChecksumsUsage, {}, {});
    if (!args) return kExitOk;
    const std::string& file = args->Need(0, "FILE");
    TNameValueTable rows;
    try {
        rows = FileChecksumRows(file);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return kExitUnusable;
    }
    std::string text;
    for (const auto& r : rows) text += r + "\n";
    WriteOutput(std::nullopt, text);
    return kExitOk;
}

const TRegisterCommand kChecksums({"checksums", kChecksumsUsage, "the four checksum rows as NAME=VALUE", RunChecksums});

} // namespace

} // namespace modulart::cli
