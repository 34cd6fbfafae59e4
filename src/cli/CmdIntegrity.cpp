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
    // The sums start as soon as the reader has mapped the file, the ranges of
    // the Authenticode hash read from its headers and hashed in the same pass,
    // while the reader's load (for the import and Rich header hashes) runs
    // beside them. A file that does not load still gets its four rows; one
    // that cannot be mapped gets them (or the message why not) from the file.
    TPEReader reader;
    reader.SetLoadStages(TStageSet(TStage::Imports) | TStage::RichHeader); // the import and Rich header hashes
    std::future<TChecksums> sums;
    reader.SetOnMapped([&sums](std::span<const uint8_t> bytes) { sums = StartFileDigests(bytes); });
    try {
        reader.SetFileName(file);
    } catch (const std::exception&) {
    }
    reader.SetOnMapped(nullptr);
    TNameValueTable rows;
    if (sums.valid()) {
        TChecksums done = sums.get();
        rows = ChecksumRows(done);
        try {
            const TNameValueTable more = FinishFileDigests(reader, std::move(done)).HashRows;
            rows.insert(rows.end(), more.begin(), more.end());
        } catch (const std::exception&) {
        }
    } else {
        try {
            rows = FileChecksumRows(file);
        } catch (const std::exception& e) {
            std::cerr << e.what() << "\n";
            return kExitUnusable;
        }
    }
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
    reader.SetLoadStages(TStage::VersionInfo); // the company name of an unverified file's label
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
