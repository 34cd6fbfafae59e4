// Indicators: the findings that say why an executable looks odd, each with a
// severity, a category, a message in plain words and the bytes it is about.
// They come from the headers and the section table, the imports, the strings,
// the content (entropy, embedded executables, TLS callbacks, the Rich header,
// the debug directory) and the certificate table.
#pragma once

#include "reader/Stages.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace modulart {

class TPEReader;
class TByteView;
class TExeImage;
struct TTrustOptions;

// Info: worth knowing, common in ordinary programs. Notice: unusual, with
// innocent explanations. Warning: what ordinary programs do not do.
enum class EIndicatorSeverity : uint8_t { Info, Notice, Warning };

// The categories, in the order the findings are listed.
enum class EIndicatorCategory : uint8_t { Headers, Sections, Imports, Strings, Content, Signature };

struct TIndicator {
    EIndicatorSeverity Severity = EIndicatorSeverity::Info;
    EIndicatorCategory Category = EIndicatorCategory::Headers;
    std::string Message;
    uint64_t Offset = 0; // file offset of the bytes the finding is about; 0 with Size 0 when none
    uint64_t Size = 0;
};

// "info", "notice", "warning".
std::string_view IndicatorSeverityText(EIndicatorSeverity severity);
// "headers", "sections", "imports", "strings", "content", "signature".
std::string_view IndicatorCategoryText(EIndicatorCategory category);

// What the signature check said, when the caller has checked already (the
// result of VerifyImage and its reason).
struct TSignatureVerdict {
    int32_t Result = 0;
    std::string Reason;
};

struct TIndicatorOptions {
    // The present, in seconds since 1970, for "a time stamp in the future";
    // the clock is read once when unset.
    std::optional<int64_t> Now;
    // The signature's verdict when known; checked here (against the trust
    // anchors of Trust, or the default ones) when not.
    std::optional<TSignatureVerdict> Signature;
    const TTrustOptions* Trust = nullptr;
    // At most this many findings of one kind (strings of one kind, sections
    // of one finding, ...); the rest are counted in one "... and N more".
    size_t MaxPerKind = 100;
    // When it turns true the work stops early and the list is to be thrown away.
    const std::atomic<bool>* Cancel = nullptr;
};

// The stages the findings read (imports, strings, resources, debug, TLS,
// the Rich header).
TStageSet IndicatorStages();

// The findings, grouped by category in the order above, in the order they
// were found within each. Empty for a file without PE headers (NE, LE/LX,
// plain MZ). Parts whose stage did not run are left out.
std::vector<TIndicator> Indicators(const TPEReader& reader);
std::vector<TIndicator> Indicators(const TPEReader& reader, const TIndicatorOptions& options);

// The file checksum as the loader's check computes it: the 16-bit words of
// the file with end-around carry, the checksum field left out, plus the
// file's length.
uint32_t ComputePEChecksum(const TExeImage& image);

// Sections with an entropy above this (bits per byte) look packed or encrypted.
constexpr double kHighEntropy = 7.2;
// Parts smaller than this are not judged by their entropy: a few hundred
// bytes cannot show it.
constexpr uint64_t kMinEntropyBytes = 1024;
// A section's virtual size is "far beyond" its raw size when it is at least
// this many times as large and larger by at least kLargeGrowthBytes.
constexpr uint64_t kVirtualGrowthFactor = 10;
constexpr uint64_t kLargeGrowthBytes = 256 * 1024;
// Base64 runs this long or longer are listed.
constexpr size_t kMinBase64Run = 64;

// The matchers of the string findings, each over one string: every match as
// its start and length within the text. Bounded by the text's length.
struct TTextMatch {
    size_t Start = 0;
    size_t Length = 0;
};
std::vector<TTextMatch> FindUrls(std::string_view text);
std::vector<TTextMatch> FindIPv4(std::string_view text);
std::vector<TTextMatch> FindIPv6(std::string_view text);
std::vector<TTextMatch> FindEmails(std::string_view text);
std::vector<TTextMatch> FindRegistryPaths(std::string_view text);
std::vector<TTextMatch> FindFilePaths(std::string_view text);
std::vector<TTextMatch> FindBase64(std::string_view text);

} // namespace modulart
