/*
 * Collects facts about a reader's file (kind, machine, CLR header, import hash, Rich linker),
 * bundles them with the image handle, and runs compiled rules over the mapped bytes. ScanReader is
 * ScanInput followed by ScanImage. Splitting the two lets the facts be taken on the reader's
 * thread and the scan run elsewhere later. The signature is verified only inside ScanImage, when
 * asked. OwnRules compiles the embedded rule files once per process, and Detections runs them
 * without a signature check and keeps matches that carry kind and name meta.
 */
#include "match/Detections.h"

#include "integrity/Authenticode.h"
#include "integrity/Hashes.h"
#include "match/OwnRules.h"
#include "reader/PEReader.h"

#include <memory>
#include <mutex>

namespace modulart {

namespace {

constexpr unsigned kComDescriptorDirectory = 14;
constexpr unsigned kSecurityDirectory = 4;

} // namespace

std::string FileTypeOf(const TExeImage& img)
{
    // A PE signature without PE headers falls back to "MZ"; an unrecognised signature gives "MZ"
    // with a DOS header and "" without one.
    switch (img.Signature()) {
    case 0x4550: return img.HasPEHeaders() ? (img.Is64() ? "PE32+" : "PE32") : "MZ";
    case 0x454E: return "NE";
    case 0x454C: return "LE";
    case 0x584C: return "LX";
    default: return img.HasDosHeader() ? "MZ" : "";
    }
}

TStageSet ScanFactStages() { return TStageSet(TStage::Imports) | TStage::RichHeader; }

TScanFacts ScanFacts(const TPEReader& reader)
{
    TScanFacts f;
    const TExeImage& img = reader.ExeImage();
    f.FileType = FileTypeOf(img);
    // Non-PE images keep Machine 0, IsDotNet false and empty hash and Rich fields, the same values
    // the rule externals have by default.
    if (!img.HasPEHeaders()) return f;
    f.Machine = img.FileHeader().Machine;
    const TImageDataDirectory clr = img.DataDirectory(kComDescriptorDirectory);
    f.IsDotNet = clr.VirtualAddress != 0 && clr.Size != 0;
    // The hash is taken only when the imports stage was loaded; ScanFactStages names the stages
    // these facts need.
    if (reader.Loaded(TStage::Imports)) f.ImpHash = ImportHash(reader);
    const TRichHeader& rich = reader.RichHeader();
    // Each entry whose product name starts with "Linker" overwrites the last, so the final such
    // entry in header order wins.
    for (const TRichEntry& e : rich.Entries) {
        const std::string name = RichProductName(e.ProductId);
        if (name.rfind("Linker", 0) == 0) {
            f.RichLinker = name;
            f.RichLinkerBuild = e.Build;
        }
    }
    return f;
}

TRuleScan ScanReader(const TCompiledRules& rules, const TPEReader& reader, int timeoutSeconds, bool checkSignature)
{
    return ScanImage(rules, ScanInput(reader, checkSignature), timeoutSeconds);
}

TScanInput ScanInput(const TPEReader& reader, bool checkSignature)
{
    return {reader.Handle(), ScanFacts(reader), checkSignature};
}

TRuleScan ScanImage(const TCompiledRules& rules, const TScanInput& input, int timeoutSeconds)
{
    // A null image handle yields an empty scan: no matches, no timeout, no error.
    if (!input.Image) return {};
    // The input is const, so the signature verdict goes onto a copy of its facts.
    TScanFacts facts = input.Facts;
    const TExeImage& img = input.Image->Image();
    // Verification runs only when asked, the image has PE headers and its security directory is
    // non-empty; a VerifyImage result of 0 counts as verified, and anything else leaves the flag
    // false.
    if (input.CheckSignature && img.HasPEHeaders() && img.DataDirectory(kSecurityDirectory).Size != 0) {
        TSignerDetails details;
        facts.SignatureVerified = VerifyImage(img, details) == 0;
    }
    const TByteView& bytes = input.Image->Bytes();
    return rules.Scan({bytes.Data(), static_cast<size_t>(bytes.Size())}, facts, timeoutSeconds);
}

const TCompiledRules& OwnRules()
{
    static std::once_flag once;
    static std::shared_ptr<const TCompiledRules> rules;
    // call_once makes the compile thread-safe, and the static shared_ptr keeps the returned
    // reference valid for the whole process.
    std::call_once(once, [] {
        std::vector<TRuleSource> sources;
        for (size_t i = 0; i < kOwnRuleFileCount; ++i) sources.push_back({kOwnRuleFiles[i].Name, kOwnRuleFiles[i].Text});
        rules = CompileRuleTexts(sources);
    });
    return *rules;
}

std::vector<TDetection> DetectionsOf(const TRuleScan& scan)
{
    std::vector<TDetection> out;
    for (const TRuleMatch& m : scan.Matches) {
        std::string kind = m.MetaValue("kind"), name = m.MetaValue("name");
        // Matches missing either meta are skipped, and the rest keep scan order.
        if (kind.empty() || name.empty()) continue;
        out.push_back({std::move(kind), std::move(name), m.Rule, m.Strings});
    }
    return out;
}

std::vector<TDetection> Detections(const TPEReader& reader)
{
    // The built-in rules do not ask for the signature.
    return DetectionsOf(ScanReader(OwnRules(), reader, kDetectionTimeoutSeconds, false));
}

std::string DetectionSummary(const std::vector<TDetection>& detections)
{
    std::string out;
    for (const TDetection& d : detections) {
        // Two detections give "compiler MinGW-w64, installer NSIS"; none gives "".
        if (!out.empty()) out += ", ";
        out += d.Kind + " " + d.Name;
    }
    return out;
}

} // namespace modulart
