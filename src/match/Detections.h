// What built, packed or wraps a file, from the rule set this program carries,
// and the reader's facts that every rule scan gets as external variables.
#pragma once

#include "core/ImageHandle.h"
#include "match/RuleEngine.h"
#include "reader/Stages.h"

#include <string>
#include <vector>

namespace modulart {

class TPEReader;

// The kind of file the image is: "PE32", "PE32+", "NE", "LE", "LX", "MZ", or
// "" when it has no DOS header.
std::string FileTypeOf(const TExeImage& img);
// The stages whose results ScanFacts reads.
TStageSet ScanFactStages();
// The reader's facts for the rules but the signature's verdict (a scan checks
// the signature itself when asked: it costs a pass over a signed file).
TScanFacts ScanFacts(const TPEReader& reader);

// The reader's image scanned in place by the rules, with the reader's facts.
TRuleScan ScanReader(const TCompiledRules& rules, const TPEReader& reader, int timeoutSeconds,
                     bool checkSignature = true);

// What a scan needs of a reader, taken on the reader's thread, so that the
// scan can run on another after the reader has moved on to another file: the
// image (its handle keeps the bytes mapped) and the facts (the signature is
// checked by the scan itself, when asked).
struct TScanInput {
    TImageHandle Image;
    TScanFacts Facts;
    bool CheckSignature = false;
};
TScanInput ScanInput(const TPEReader& reader, bool checkSignature);
TRuleScan ScanImage(const TCompiledRules& rules, const TScanInput& input, int timeoutSeconds);

// The built-in rule set, compiled on first use (once per process).
const TCompiledRules& OwnRules();

// A detection: a rule of the built-in set that matched.
struct TDetection {
    std::string Kind; // packer, protector, installer, compiler, runtime
    std::string Name; // "UPX", "NSIS", "MinGW-w64"
    std::string Rule;
    std::vector<TStringMatch> Strings; // what matched, for "Show in Hex View"
};

// Time limit of a scan with the built-in rules.
constexpr int kDetectionTimeoutSeconds = 10;

// The built-in rules over the reader's file, in rule order.
std::vector<TDetection> Detections(const TPEReader& reader);
// The detections of a scan with rules that carry `kind` and `name` meta.
std::vector<TDetection> DetectionsOf(const TRuleScan& scan);
// "compiler MinGW-w64, installer NSIS" (empty for none).
std::string DetectionSummary(const std::vector<TDetection>& detections);

} // namespace modulart
