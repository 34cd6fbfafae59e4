// checksums and verify: the file's checksums and hashes, and its Authenticode signature.
#include "cli/Cli.h"
#include "core/Text.h"
#include "integrity/Authenticode.h"
#include "integrity/Checksums.h"
#include "integrity/FuzzyHash.h"
#include "integrity/Hashes.h"
#include "reader/FileParts.h"

#include <fstream>
#include <future>

#include <iostream>

namespace modulart::cli {

namespace {

constexpr const char* kChecksumsUsage = "modulart checksums FILE [--fuzzy] [--parts]";

// One line per part of the file: name, offset, size, MD5, SHA-256, entropy.
std::string PartLines(const TPEReader& reader)
{
    const std::vector<TDigestPart> parts = DigestParts(reader);
    std::vector<TByteRange> ranges;
    for (const TDigestPart& p : parts) ranges.push_back(p.Range);
    const TByteView& img = reader.Image();
    const std::span<const uint8_t> bytes = img.Bytes(0, img.Size());
    const std::vector<TPartDigests> digests = PartDigests(bytes, ranges);
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) {
        const TByteRange& r = parts[i].Range;
        const double entropy = ShannonEntropy(img.Bytes(r.Offset, r.Size));
        text += Format("%s\t0x%08llX\t%llu\t%s\t%s\t%.3f\n", OneLineField(parts[i].Name).c_str(),
                       static_cast<unsigned long long>(r.Offset), static_cast<unsigned long long>(r.Size),
                       LowerHex(digests[i].MD5).c_str(), LowerHex(digests[i].SHA256).c_str(), entropy);
    }
    return text;
}

int RunChecksums(const std::vector<std::string>& words)
{
    auto args = ParseArgs(words, kChecksumsUsage, {}, {"--fuzzy", "--parts"});
    if (!args) return kExitOk;
    const std::string& file = args->Need(0, "FILE");
    const bool fuzzy = args->Flag("--fuzzy"), parts = args->Flag("--parts");
    // The sums start as soon as the reader has mapped the file, the ranges of
    // the Authenticode hash read from its headers and hashed in the same pass,
    // while the reader's load (for the import and Rich header hashes) runs
    // beside them. A file that does not load still gets its checksum rows;
    // one that cannot be mapped gets them (or the message why not) from the
    // file. The fuzzy hash and the parts' digests, when asked for, follow.
    TPEReader reader;
    // the import and Rich header hashes; the resource list for the parts
    reader.SetLoadStages(TStageSet(TStage::Imports) | TStage::RichHeader | (parts ? TStageSet(TStage::Resources) : TStageSet()));
    std::future<TChecksums> sums;
    reader.SetOnMapped([&sums](std::span<const uint8_t> bytes) { sums = StartFileDigests(bytes); });
    try {
        reader.SetFileName(file);
    } catch (const std::exception&) {
    }
    reader.SetOnMapped(nullptr);
    TNameValueTable rows;
    const bool mapped = sums.valid();
    if (mapped) {
        TFileDigests digests{sums.get(), {}, {}};
        try {
            digests.HashRows = FinishFileDigests(reader, digests.Sums).HashRows;
        } catch (const std::exception&) {
        }
        // The fuzzy hash runs over the same mapped bytes, after the pass.
        if (fuzzy) digests.Fuzzy = FuzzyHash(reader.Image().Bytes(0, reader.Image().Size()));
        rows = DigestRows(digests);
    } else {
        try {
            rows = FileChecksumRows(file);
            if (const std::string h = fuzzy ? FileFuzzyHash(file) : std::string(); !h.empty()) rows.push_back("SSDEEP=" + h);
        } catch (const std::exception& e) {
            std::cerr << e.what() << "\n";
            return kExitUnusable;
        }
    }
    std::string text;
    for (const auto& r : rows) text += r + "\n";
    if (parts && mapped) {
        try {
            text += PartLines(reader);
        } catch (const std::exception&) {
        }
    }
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
const TRegisterCommand kChecksums({"checksums", kChecksumsUsage, "the checksum rows (and an executable's hashes) as NAME=VALUE; --fuzzy adds ssdeep's, --parts the parts' digests", RunChecksums});

} // namespace

} // namespace modulart::cli
