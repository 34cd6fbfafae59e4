// checksums and verify: the file's four checksums, and its Authenticode signature.
#include "cli/Cli.h"
#include "integrity/Authenticode.h"
#include "integrity/Checksums.h"
#include "integrity/Hashes.h"

#include <fstream>
#include <future>

#include <iostream>

namespace modulart::cli {

namespace {

constexpr const char* kChecksumsUsage = "modulart checksums FILE";

int RunChecksums(const std::vector<std::string>& words)
{
    auto args = ParseArgs(words, kChecksumsUsage, {}, {});
    if (!args) return kExitOk;
    const std::string& file = args->Need(0, "FILE");
    // The hashes of an executable follow the four rows; any other file has the
    // four rows only. They need the reader's load, which runs beside the sums.
    auto analystHashes = [file]() -> TNameValueTable {
        try {
            TPEReader reader;
            reader.SetLoadStrings(false);
            reader.SetFileName(file);
            return AnalystHashRows(reader);
        } catch (const std::exception&) {
            return {};
        }
    };
    std::future<TNameValueTable> hashes;
    try {
        hashes = std::async(std::launch::async, analystHashes);
    } catch (const std::system_error&) {
        hashes = std::async(std::launch::deferred, analystHashes); // no thread: after the sums
    }
    TNameValueTable rows;
    try {
        rows = FileChecksumRows(file);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return kExitUnusable;
    }
    const TNameValueTable more = hashes.get();
    rows.insert(rows.end(), more.begin(), more.end());
    std::string text;
    for (const auto& r : rows) text += r + "\n";
    WriteOutput(std::nullopt, text);
    return kExitOk;
}

constexpr const char* kVerifyUsage = "modulart verify FILE [--trust PEM]";

int RunVerify(const std::vector<std::string>& words)
{
    auto args = ParseArgs(words, kVerifyUsage, {"--trust"}, {});
    if (!args) return kExitOk;
    const std::string& file = args->Need(0, "FILE");
    TTrustOptions trust;
    if (auto pem = args->Option("--trust")) {
        if (!std::ifstream(*pem)) throw EUsage("Cannot read the trust file \"" + *pem + "\"");
        trust.TrustFiles.push_back(*pem);
    }
    TPEReader reader;
    if (!OpenFile(reader, file)) return kExitUnusable;
    TSignerDetails details;
    const int32_t result = VerifyImage(reader, details, trust);
    std::string text = SignerLabel(reader, result, details.SignerName) + "\n";
    for (const auto& line : SignerDetailLines(details)) text += line + "\n";
    WriteOutput(std::nullopt, text);
    return result == vrVerified ? kExitOk : kExitUnusable;
}

const TRegisterCommand kVerify({"verify", kVerifyUsage, "the signature label, then the signer details; exit 0 only when verified", RunVerify});
const TRegisterCommand kChecksums({"checksums", kChecksumsUsage, "the checksum rows (and an executable's hashes) as NAME=VALUE", RunChecksums});

} // namespace

} // namespace modulart::cli
