/*
 * Scans a parsed PE image for signs of packing, tampering and unusual behaviour, and returns them
 * as findings with a severity, a category and a byte range. Indicators runs its passes in a fixed
 * order (headers, sections, imports and strings when the reader loaded them, content, signature),
 * and every pass adds to one TCollector. The collector caps each keyed kind, turns the excess into
 * one summary per kind, clamps ranges to the file and orders the result by category. A shared
 * cancel flag is polled between passes and inside long loops; the findings gathered before a stop
 * are still returned. The string matchers at the end are reached through kStringKinds.
 */
#include "triage/Indicators.h"

#include "core/Text.h"
#include "integrity/Authenticode.h"
#include "reader/FileParts.h"
#include "reader/OrdinalNames.h"
#include "reader/PEReader.h"
#include "triage/IndicatorTables.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace modulart {

namespace {

using EInd = EIndicatorSeverity;
using ECat = EIndicatorCategory;

// Section characteristics.
constexpr uint32_t kScnCntCode = 0x00000020;
constexpr uint32_t kScnMemExecute = 0x20000000;
constexpr uint32_t kScnMemWrite = 0x80000000;
// File header Characteristics: a DLL.
constexpr uint16_t kFileDll = 0x2000;
// Subsystems: native (drivers), and the EFI ones (10 to 13), which import nothing.
constexpr uint16_t kSubsystemNative = 1;
// The debug entry whose presence says the time stamps are hashes of the build.
constexpr uint32_t kDebugTypeRepro = 16;
constexpr unsigned kDirImport = 1;
// Data directory indexes. The security entry's address is a file offset, not an RVA, and
// SignatureFindings uses it that way.
constexpr unsigned kDirSecurity = 4;
// WIN_CERTIFICATE: a PKCS#7 SignedData entry.
constexpr uint16_t kCertTypePkcs = 0x0002;
// A time stamp up to a day ahead of the clock is not "in the future": time zones.
constexpr int64_t kClockSlack = 24 * 60 * 60;
// Where an embedded header's e_lfanew may point at most.
constexpr uint32_t kMaxEmbeddedLfanew = 0x10000;
// The section entropy reads at most this many times the file's size.
constexpr uint64_t kEntropyBudgetFactor = 4;
// The texts of string findings are cut to this many characters.
constexpr size_t kMaxShownText = 200;

// A null Cancel pointer means the run cannot be stopped. The flag is only polled, so a pass stops
// at its next check, not at once.
bool Cancelled(const TIndicatorOptions& o) { return o.Cancel && o.Cancel->load(std::memory_order_relaxed); }

// The findings, at most MaxPerKind of one kind; the rest counted for one
// summary finding per kind.
class TCollector {
public:
    // With maxPerKind 0, every keyed finding goes into its kind's summary and none is listed.
    explicit TCollector(size_t maxPerKind) : FMax(maxPerKind) {}

    // `kind` names the finding's kind, `plural` how the summary counts it ("URLs").
    void Add(std::string_view kind, std::string_view plural, TIndicator x)
    {
        // operator[] creates the kind on its first use with Shown and More at 0.
        TKind& k = FKinds[std::string(kind)];
        if (k.Shown < FMax) {
            ++k.Shown;
            FList.push_back(std::move(x));
            return;
        }
        // The summary's plural, category and order come from the first finding that overflows.
        // Order numbers kinds as they overflow, so summaries follow that order rather than the
        // map's alphabetical one.
        if (k.More == 0) {
            k.Plural = plural;
            k.Category = x.Category;
            k.Order = FOrder++;
        }
        ++k.More;
        // The summary takes the greatest severity value among the findings it stands for.
        k.Severity = std::max(k.Severity, x.Severity);
    }
    // Unkeyed findings are never capped and never appear in a summary.
    void Add(TIndicator x) { FList.push_back(std::move(x)); }

    // The findings in category order, each one's bytes cut to the file.
    std::vector<TIndicator> Finish(uint64_t fileSize)
    {
        // A range that starts past the end becomes 0/0. Otherwise its size is cut to the file:
        // with fileSize 0x1000, offset 0xF00 and size 0x400, the size becomes 0x100. Offset <
        // fileSize here, so the subtraction cannot wrap.
        for (TIndicator& x : FList) {
            if (x.Offset >= fileSize) x.Offset = x.Size = 0;
            x.Size = std::min(x.Size, fileSize - x.Offset);
        }
        // Summaries are built after the clamping and carry offset 0 and size 0.
        std::vector<const TKind*> more;
        for (const auto& [name, k] : FKinds)
            if (k.More) more.push_back(&k);
        std::sort(more.begin(), more.end(), [](const TKind* a, const TKind* b) { return a->Order < b->Order; });
        for (const TKind* k : more)
            FList.push_back(
                {k->Severity, k->Category, Format("... and %zu more %s", k->More, k->Plural.c_str()), 0, 0});
        // The sort is stable, so within a category findings keep pass order and then Add order.
        // Summaries were appended last, so each comes after the listed findings of its category.
        std::stable_sort(FList.begin(), FList.end(),
                         [](const TIndicator& a, const TIndicator& b) { return a.Category < b.Category; });
        // Call this once, after the last Add: the list is moved out.
        return std::move(FList);
    }

private:
    // Per-kind bookkeeping. Shown counts listed findings and More counts dropped ones; Plural,
    // Category, Severity and Order describe that kind's summary.
    struct TKind {
        size_t Shown = 0, More = 0, Order = 0;
        std::string Plural;
        ECat Category = ECat::Headers;
        EInd Severity = EInd::Info;
    };
    size_t FMax;
    // The next Order handed to a kind that overflows.
    size_t FOrder = 0;
    std::map<std::string, TKind> FKinds;
    std::vector<TIndicator> FList;
};

// ---- Small helpers over the image.

struct TOptionalFields {
    // The optional-header fields the passes need, read from either header width into common types.
    uint32_t EntryPoint = 0, SectionAlignment = 0, SizeOfImage = 0, SizeOfHeaders = 0, CheckSum = 0;
    uint16_t Subsystem = 0;
};

// Picks the 64-bit or 32-bit optional header by Is64. Both layouts supply the same six values.
TOptionalFields OptionalFields(const TExeImage& img)
{
    TOptionalFields f;
    if (img.Is64()) {
        const TOptionalHeader64& o = img.Optional64();
        f = {o.AddressOfEntryPoint, o.SectionAlignment, o.SizeOfImage, o.SizeOfHeaders, o.CheckSum, o.Subsystem};
    } else {
        const TOptionalHeader32& o = img.Optional32();
        f = {o.AddressOfEntryPoint, o.SectionAlignment, o.SizeOfImage, o.SizeOfHeaders, o.CheckSum, o.Subsystem};
    }
    return f;
}

// Offsets of optional-header fields common to both widths.
constexpr uint64_t kOptEntryPoint = 16, kOptSizeOfImage = 56, kOptSizeOfHeaders = 60;

// Alignment 0 returns v unchanged. Example: v 0x1234 with a 0x1000 gives 0x2000, and v 0x2000
// stays 0x2000.
uint64_t AlignUp(uint64_t v, uint64_t a) { return a ? (v + a - 1) / a * a : v; }

// The section's mapped size: a VirtualSize of 0 maps SizeOfRawData.
uint64_t MappedSize(const TImageSectionHeader& s) { return s.VirtualSize ? s.VirtualSize : s.SizeOfRawData; }

// Either the execute memory flag or the contains-code flag makes a section count as executable.
bool Executable(const TImageSectionHeader& s) { return (s.Characteristics & (kScnMemExecute | kScnCntCode)) != 0; }
bool Writable(const TImageSectionHeader& s) { return (s.Characteristics & kScnMemWrite) != 0; }

// The section's raw bytes that lie in the file.
std::optional<TByteRange> RawRange(const TExeImage& img, const TImageSectionHeader& s)
{
    // Returns nothing when the section has no raw bytes or they start at or past the end.
    // Otherwise the size is cut to the file: for a 0x1000-byte file, pointer 0xC00 and
    // SizeOfRawData 0x800, the range is 0xC00 plus 0x400.
    const uint64_t size = img.Bytes().Size();
    if (s.SizeOfRawData == 0 || s.PointerToRawData >= size) return std::nullopt;
    return TByteRange{s.PointerToRawData, std::min<uint64_t>(s.SizeOfRawData, size - s.PointerToRawData)};
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// The 1-based index and the quoted name, e.g. 2 (".data").
std::string SectionLabel(const TExeImage& img, size_t i)
{
    return Format("%zu (", i + 1) + Quoted(SectionName(img.Sections()[i])) + ")";
}

// A name without its A or W suffix ("CreateServiceW" -> "CreateService"),
// where the letter before it is lower case or a digit.
std::string_view FoldSuffix(std::string_view name)
{
    // Names shorter than three characters are kept. A name whose letter before the final A is
    // upper case, such as "SHA", is kept too.
    if (name.size() < 3) return name;
    const char last = name.back(), before = name[name.size() - 2];
    if ((last == 'A' || last == 'W') && ((before >= 'a' && before <= 'z') || (before >= '0' && before <= '9')))
        return name.substr(0, name.size() - 1);
    return name;
}

// At most `most` names, then " and N more". Fourteen names with most 12 give twelve names and "
// and 2 more"; an empty vector gives "".
std::string Joined(const std::vector<std::string>& names, size_t most = 12)
{
    std::string out;
    for (size_t i = 0; i < names.size() && i < most; ++i) out += (i ? ", " : "") + names[i];
    if (names.size() > most) out += Format(" and %zu more", names.size() - most);
    return out;
}

// ---- Headers and sections.

void HeaderFindings(const TPEReader& reader, int64_t now, TCollector& c)
{
    // NTHeaders and OptionalHeaderOffset are dereferenced without a check: Indicators runs this
    // pass only after HasPEHeaders holds.
    const TExeImage& img = reader.ExeImage();
    const uint64_t nt = *img.NTHeaders();
    const uint64_t opt = *img.OptionalHeaderOffset();
    const TOptionalFields f = OptionalFields(img);
    const auto& sections = img.Sections();

    // The checksum: Windows checks it for drivers and boot modules only, so
    // a wrong one is a notice except there.
    if (f.CheckSum != 0) {
        // Only a nonzero stored CheckSum is checked. A wrong one is a warning for the native
        // subsystem and a notice for every other.
        const uint32_t computed = ComputePEChecksum(img);
        if (computed != f.CheckSum)
            c.Add({f.Subsystem == kSubsystemNative ? EInd::Warning : EInd::Notice, ECat::Headers,
                   Format("The optional header's CheckSum 0x%08X is wrong: the file sums to 0x%08X", f.CheckSum,
                          computed),
                   img.ChecksumFieldOffset(), 4});
    }

    // The time stamp. With a reproducible build's debug entry it is a hash.
    const uint32_t stamp = img.FileHeader().TimeDateStamp;
    bool repro = false;
    // The stamp counts as a hash when any debug entry has the reproducible type.
    for (const TDebugItem& d : reader.Debugs()) repro = repro || d.Typ == kDebugTypeRepro;
    // nt + 8 is TimeDateStamp: 4 signature bytes, then Machine and NumberOfSections. A stamp of 0
    // is reported even in a reproducible build. The future check allows a day of slack: with now
    // T, a stamp of T + 90000 is reported and T + 80000 is not.
    if (stamp == 0)
        c.Add({EInd::Info, ECat::Headers, "The file header's TimeDateStamp is 0", nt + 8, 4});
    else if (!repro && static_cast<int64_t>(stamp) > now + kClockSlack)
        c.Add({EInd::Notice, ECat::Headers,
               "The file header's TimeDateStamp lies in the future: " + DateTimeText(stamp), nt + 8, 4});

    // Without sections, the size and entry point checks have nothing to compare with, and
    // SectionOffsets().back() below would read an empty vector.
    if (sections.empty()) return;

    // SizeOfImage against the sections' end.
    uint64_t end = 0;
    // Example: sections at 0x1000 (mapped size 0x234) and 0x2000 (mapped size 0x10) end at 0x2010,
    // which aligns up to 0x3000 with SectionAlignment 0x1000. SizeOfImage 0x2800 gives no finding,
    // 0x2000 a warning and 0x4000 a notice.
    for (const TImageSectionHeader& s : sections)
        end = std::max<uint64_t>(end, uint64_t{s.VirtualAddress} + MappedSize(s));
    const uint64_t alignedEnd = AlignUp(end, f.SectionAlignment);
    // Too small is a warning. Too large is checked only with a nonzero SectionAlignment, against
    // the aligned end.
    if (f.SizeOfImage < end)
        c.Add({EInd::Warning, ECat::Headers,
               Format("SizeOfImage 0x%X ends before the sections do (at 0x%llX)", f.SizeOfImage,
                      static_cast<unsigned long long>(end)),
               opt + kOptSizeOfImage, 4});
    else if (f.SectionAlignment && f.SizeOfImage > alignedEnd)
        c.Add({EInd::Notice, ECat::Headers,
               Format("SizeOfImage 0x%X is larger than the sections need (0x%llX)", f.SizeOfImage,
                      static_cast<unsigned long long>(alignedEnd)),
               opt + kOptSizeOfImage, 4});

    // SizeOfHeaders against the section table and the first section's data.
    const uint64_t tableEnd = img.SectionOffsets().back() + sizeof(TImageSectionHeader);
    // UINT64_MAX stands for "no section has raw data"; the notice below is skipped then.
    uint64_t firstRaw = UINT64_MAX;
    // Sections with no raw size or a zero file pointer do not mark where the raw data starts.
    for (const TImageSectionHeader& s : sections)
        if (s.SizeOfRawData && s.PointerToRawData) firstRaw = std::min<uint64_t>(firstRaw, s.PointerToRawData);
    if (f.SizeOfHeaders < tableEnd)
        c.Add({EInd::Warning, ECat::Headers,
               Format("SizeOfHeaders 0x%X ends inside the headers: the section table ends at 0x%llX", f.SizeOfHeaders,
                      static_cast<unsigned long long>(tableEnd)),
               opt + kOptSizeOfHeaders, 4});
    else if (f.SizeOfHeaders > firstRaw && firstRaw != UINT64_MAX)
        c.Add({EInd::Notice, ECat::Headers,
               Format("SizeOfHeaders 0x%X reaches into the sections' raw data, which starts at 0x%llX", f.SizeOfHeaders,
                      static_cast<unsigned long long>(firstRaw)),
               opt + kOptSizeOfHeaders, 4});

    // The entry point.
    const bool dll = (img.FileHeader().Characteristics & kFileDll) != 0;
    // AddressOfEntryPoint lies at +16 in both optional header widths.
    const uint64_t epField = opt + kOptEntryPoint;
    // A DLL may have no entry point, so 0 is a finding only for a program. Either way the section
    // checks below have nothing to test.
    if (f.EntryPoint == 0) {
        if (!dll)
            c.Add({EInd::Warning, ECat::Headers, "The entry point is 0: a program would start at its own DOS header",
                   epField, 4});
        return;
    }
    // A negative index means no section holds the entry point's RVA.
    const int si = img.SectionIndexOfRVA(f.EntryPoint);
    if (si < 0) {
        // The message tells whether the RVA lies below SizeOfHeaders, that is, in the headers.
        c.Add({EInd::Warning, ECat::Headers,
               f.EntryPoint < f.SizeOfHeaders
                   ? Format("The entry point 0x%X lies in the headers, outside every section", f.EntryPoint)
                   : Format("The entry point 0x%X lies outside every section", f.EntryPoint),
               epField, 4});
        return;
    }
    const size_t i = static_cast<size_t>(si);
    const TImageSectionHeader& s = sections[i];
    // The writable and non-executable checks are independent, so one section can yield both
    // warnings.
    if (Writable(s))
        c.Add({EInd::Warning, ECat::Headers,
               Format("The entry point 0x%X lies in the writable section ", f.EntryPoint) + SectionLabel(img, i),
               epField, 4});
    if (!Executable(s))
        c.Add({EInd::Warning, ECat::Headers,
               Format("The entry point 0x%X lies in section ", f.EntryPoint) + SectionLabel(img, i) +
                   ", which is not marked executable",
               epField, 4});
    // Needs more than one section: in a single-section file the entry point is always in the last
    // one.
    if (sections.size() > 1 && i + 1 == sections.size())
        c.Add({EInd::Notice, ECat::Headers,
               Format("The entry point 0x%X lies in the last section ", f.EntryPoint) + SectionLabel(img, i) +
                   ", where packers put their stubs",
               epField, 4});
}

void SectionFindings(const TPEReader& reader, const TIndicatorOptions& o, TCollector& c)
{
    const TExeImage& img = reader.ExeImage();
    const auto& sections = img.Sections();
    const auto& offsets = img.SectionOffsets();
    const uint64_t fileSize = img.Bytes().Size();
    for (size_t i = 0; i < sections.size(); ++i) {
        // Polled every 1024 sections, including the first one.
        if ((i & 1023) == 0 && Cancelled(o)) return;
        const TImageSectionHeader& s = sections[i];
        const std::string label = SectionLabel(img, i);
        // The name: printable ASCII up to its first zero byte.
        size_t len = 0;
        while (len < 8 && s.Name[len]) ++len;
        bool printable = true;
        // Printable means 0x20 to 0x7E for every byte before the first zero. An 8-byte name has no
        // zero byte and uses all eight.
        for (size_t k = 0; k < len; ++k) printable = printable && s.Name[k] >= 0x20 && s.Name[k] <= 0x7E;
        if (len == 0)
            c.Add("empty name", "sections without a name",
                  {EInd::Notice, ECat::Sections, Format("Section %zu has no name", i + 1), offsets[i], 8});
        else if (!printable) {
            std::string bytes;
            for (size_t k = 0; k < len; ++k) bytes += Format(k ? " %02X" : "%02X", s.Name[k]);
            c.Add("name not printable", "sections whose names are not printable",
                  {EInd::Notice, ECat::Sections, Format("The name of section %zu is not printable: ", i + 1) + bytes,
                   offsets[i], 8});
        }
        // Only printable names with characters are compared with the packer table. The first match
        // names the tool, and the loop stops there.
        if (printable && len) {
            const std::string name = SectionName(s);
            for (const indicators::TPackerSection& p : indicators::PackerSections())
                if (SameText(name, p.Name)) {
                    c.Add("packer name", "sections named by packers",
                          {EInd::Warning, ECat::Sections,
                           "Section " + label + " has the name " + p.Tool +
                               " gives its sections: the file is probably packed",
                           offsets[i], 8});
                    break;
                }
        }
        // Code that can be changed at run time. Without bytes in the file
        // it is space reserved for code (incremental linking's .textbss, an
        // unpacker's target): a notice; the other findings tell which.
        if (Writable(s) && Executable(s))
            c.Add("writable and executable", "sections both writable and executable",
                  {s.SizeOfRawData ? EInd::Warning : EInd::Notice, ECat::Sections,
                   "Section " + label + " is both writable and executable", offsets[i], sizeof(TImageSectionHeader)});
        // Memory far beyond the file's bytes: data unpacked at run time. A
        // section without raw data is only odd when it holds code (else it
        // is the usual uninitialised data).
        const uint64_t vsize = s.VirtualSize, raw = s.SizeOfRawData;
        // For raw data, both limits must hold: the section must grow kVirtualGrowthFactor times
        // over and by at least kLargeGrowthBytes. A small section that grows many times over is
        // therefore not reported. With no raw data, only an executable section that has memory
        // counts.
        if (raw == 0 ? (Executable(s) && vsize > 0)
                     : (vsize >= kVirtualGrowthFactor * raw && vsize - raw >= kLargeGrowthBytes))
            c.Add("virtual size", "sections much larger in memory than in the file",
                  {EInd::Notice, ECat::Sections,
                   raw == 0 ? "Section " + label +
                                  Format(" is executable with 0x%llX bytes in memory and none in the file",
                                         static_cast<unsigned long long>(vsize))
                            : "Section " + label +
                                  Format(" takes 0x%llX bytes in memory for 0x%llX in the file",
                                         static_cast<unsigned long long>(vsize), static_cast<unsigned long long>(raw)),
                   offsets[i], sizeof(TImageSectionHeader)});
        // Sections with no raw size or a zero pointer are skipped. Otherwise the shortfall is end
        // minus file size: pointer 0x800 and raw 0x1000 in a 0x1400-byte file give 0x400 missing.
        if (raw && s.PointerToRawData && uint64_t{s.PointerToRawData} + raw > fileSize)
            c.Add("raw past end", "sections whose raw data runs past the end of the file",
                  {EInd::Notice, ECat::Sections,
                   "The raw data of section " + label +
                       Format(" runs past the end of the file (0x%llX bytes missing)",
                              static_cast<unsigned long long>(
                                  uint64_t{s.PointerToRawData} + raw -
                                  std::min<uint64_t>(fileSize, uint64_t{s.PointerToRawData} + raw))),
                   offsets[i], sizeof(TImageSectionHeader)});
    }

    // Raw data shared by two sections: a sweep over the sections by offset.
    std::vector<std::pair<TByteRange, size_t>> raws;
    // RawRange already drops empty ranges and ranges past the end; a zero pointer is excluded as
    // well, as elsewhere.
    for (size_t i = 0; i < sections.size(); ++i)
        if (auto r = RawRange(img, sections[i]); r && sections[i].PointerToRawData) raws.push_back({*r, i});
    // Ties on the offset go to the lower section index, so the lower-numbered section is the one
    // the other is reported against.
    std::sort(raws.begin(), raws.end(), [](const auto& a, const auto& b) {
        return a.first.Offset != b.first.Offset ? a.first.Offset < b.first.Offset : a.second < b.second;
    });
    // Each range is compared only with the range that reaches furthest so far, so each range
    // yields at most one overlap finding.
    size_t reach = SIZE_MAX; // index into raws of the range that ends last so far
    for (size_t k = 0; k < raws.size(); ++k) {
        const auto& [r, i] = raws[k];
        if (reach != SIZE_MAX) {
            const TByteRange& prev = raws[reach].first;
            if (r.Offset < prev.Offset + prev.Size) {
                // The overlap is the part of r that lies inside prev. With A at 0x400 to 0x1400, B
                // at 0x600 to 0x800 and C at 0x1000 to 0x1200, B overlaps A by 0x200, A stays the
                // furthest, and C is reported against A by 0x200, not against B.
                const uint64_t overlap = std::min(prev.Offset + prev.Size, r.Offset + r.Size) - r.Offset;
                c.Add("raw overlap", "overlapping raw data",
                      {EInd::Warning, ECat::Sections,
                       "The raw data of section " + SectionLabel(img, i) + " overlaps that of section " +
                           SectionLabel(img, raws[reach].second) +
                           Format(" (0x%llX bytes)", static_cast<unsigned long long>(overlap)),
                       r.Offset, overlap});
            }
        }
        // reach moves only to a range that ends later, so it always holds the furthest end seen.
        if (reach == SIZE_MAX || r.Offset + r.Size > raws[reach].first.Offset + raws[reach].first.Size) reach = k;
    }
}

// ---- Imports.

void ImportFindings(const TPEReader& reader, TCollector& c)
{
    const TExeImage& img = reader.ExeImage();
    const TOptionalFields f = OptionalFields(img);
    const bool dll = (img.FileHeader().Characteristics & kFileDll) != 0;
    const auto dir = DirectoryRange(img, kDirImport);
    // Without an import directory, the finding points at the directory's own 8-byte entry in the
    // header.
    const uint64_t at = dir ? dir->Offset : img.DataDirectoryEntryOffset(kDirImport);
    const uint64_t size = dir ? dir->Size : 8;
    const TImportData& modules = reader.Imports();
    // EFI subsystems 10 to 13 end the pass with no finding. An empty import list is info for a DLL
    // or a native image, and a warning for other programs.
    if (modules.empty()) {
        // EFI programs never import; a DLL may hold resources alone.
        if (f.Subsystem >= 10 && f.Subsystem <= 13) return;
        c.Add({dll || f.Subsystem == kSubsystemNative ? EInd::Info : EInd::Warning, ECat::Imports,
               dll ? "The DLL imports nothing" : "The program imports nothing: it finds what it calls by itself", at,
               size});
        return;
    }

    // Every function by name (imports by ordinal named where the module's
    // ordinals are known), folded, once each.
    size_t total = 0, byOrdinal = 0;
    std::vector<std::string> names;
    std::set<std::string, std::less<>> seen;
    // total and byOrdinal count every import, duplicates included. names holds each function once,
    // folded. An ordinal whose name OrdinalImportName does not know is counted but left out of
    // names.
    for (const TImportItem& m : modules)
        for (const TExportItem& fn : m.Functions) {
            ++total;
            std::string name = fn.Name;
            if (fn.ByOrdinal) {
                ++byOrdinal;
                const char* known = OrdinalImportName(m.Name, fn.Ordinal);
                if (!known) continue;
                name = known;
            }
            if (seen.insert(std::string(FoldSuffix(name))).second) names.emplace_back(FoldSuffix(name));
        }
    // total > 0 keeps modules that list no functions from yielding "All 0".
    if (total > 0 && byOrdinal == total)
        c.Add({EInd::Notice, ECat::Imports,
               Format("All %zu imported functions are imported by ordinal, none by name", total), at, size});

    // Only the functions that load other code: the real imports are resolved at run time.
    bool loader = false, resolver = false, onlyLoader = !names.empty() && byOrdinal == 0;
    // onlyLoader starts true only when some name is known and nothing was imported by ordinal. It
    // drops at the first name outside the loader table, so Support functions keep it true.
    std::vector<std::string> loaderNames;
    // Built once, on the first call; the standard makes this static initialisation run once even
    // with threads. emplace keeps the first role of a name that the table lists twice.
    static const auto loaderTable = [] {
        std::unordered_map<std::string_view, indicators::ELoaderRole> m;
        for (const auto& l : indicators::LoaderFunctions()) m.emplace(l.Function, l.Role);
        return m;
    }();
    for (const std::string& n : names) {
        const auto hit = loaderTable.find(n);
        if (hit == loaderTable.end()) {
            onlyLoader = false;
            continue;
        }
        loaderNames.push_back(n);
        loader = loader || hit->second == indicators::ELoaderRole::Loader;
        resolver = resolver || hit->second == indicators::ELoaderRole::Resolver;
    }
    // The warning needs every name in the loader table and at least one resolver among them. The
    // notice needs both a loader and a resolver and at most ten imports in all, counted with
    // duplicates and ordinals. Example: a Loader, a Resolver and a Support name alone give the
    // warning; add one other name, eight imports in all, and it is the notice.
    if (onlyLoader && resolver)
        c.Add({EInd::Warning, ECat::Imports,
               "Only the functions that load other code are imported (" + Joined(loaderNames) +
                   "): the real imports are found at run time",
               at, size});
    else if (resolver && loader && total <= 10)
        c.Add({EInd::Notice, ECat::Imports,
               Format("Only %zu functions are imported, among them ", total) + Joined(loaderNames) +
                   ": the others are probably found at run time",
               at, size});

    // Functions grouped by what they let a program do: one finding a group.
    const auto behaviours = indicators::Behaviours();
    // hits and telling are indexed by behaviour, parallel to behaviours.
    std::vector<std::vector<std::string>> hits(behaviours.size());
    std::vector<unsigned> telling(behaviours.size());
    // A multimap, since one function may show more than one behaviour; each of them gets the name.
    static const auto behaviourTable = [] {
        std::unordered_multimap<std::string_view, const indicators::TBehaviourFunction*> m;
        for (const auto& b : indicators::BehaviourFunctions()) m.emplace(b.Function, &b);
        return m;
    }();
    for (const std::string& n : names) {
        const auto [first, last] = behaviourTable.equal_range(n);
        for (auto it = first; it != last; ++it) {
            const indicators::TBehaviourFunction& b = *it->second;
            hits[b.Behaviour].push_back(n);
            if (b.Strength == indicators::EStrength::Telling) ++telling[b.Behaviour];
        }
    }
    for (size_t b = 0; b < behaviours.size(); ++b) {
        if (hits[b].empty()) continue;
        const unsigned warnAt = behaviours[b].WarnAt;
        // With WarnAt 2, one telling function gives a notice and two give a warning. WarnAt 0 with
        // three telling functions stays a notice, and common functions alone give info.
        const EInd sev = warnAt && telling[b] >= warnAt ? EInd::Warning : telling[b] ? EInd::Notice : EInd::Info;
        c.Add(
            {sev, ECat::Imports, std::string("Imports for ") + behaviours[b].Name + ": " + Joined(hits[b]), at, size});
    }
}

// ---- Strings.

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

// A linear scan of every start position, comparing through SameText, so the cost is the text's
// length times the part's length.
bool ContainsNoCase(std::string_view text, std::string_view part)
{
    if (part.size() > text.size()) return false;
    for (size_t i = 0; i + part.size() <= text.size(); ++i)
        if (SameText(text.substr(i, part.size()), part)) return true;
    return false;
}

// One kind of string finding: its collector key and plural, the message's start, and the matcher
// that returns Start/Length pairs in the string's characters.
struct TStringKind {
    const char* Kind; // the summary's kind and plural
    const char* Plural;
    const char* Label; // the message's start
    std::vector<TTextMatch> (*Find)(std::string_view);
};

// The position in this table matters. StringFindings treats index 0 as URLs (namespace filter), 1
// as IPv4 (version filter), 4 as registry (autostart check) and 6 as Base64 (length label), so
// reordering breaks those rules.
constexpr TStringKind kStringKinds[] = {
    {"url", "URLs", "URL", FindUrls},
    {"ipv4", "IPv4 addresses", "IPv4 address", FindIPv4},
    {"ipv6", "IPv6 addresses", "IPv6 address", FindIPv6},
    {"email", "e-mail addresses", "E-mail address", FindEmails},
    {"registry", "registry paths", "Registry path", FindRegistryPaths},
    {"path", "file paths", "File path", FindFilePaths},
    {"base64", "Base64 runs", "Base64 text", FindBase64},
};

// Finds where the UTF-16 strings lie: they are listed in file order, so
// each is looked for after the one before; the search never goes back.
class TUtf16Locator {
public:
    // Holds only a view: the image bytes must outlive the locator.
    explicit TUtf16Locator(std::span<const uint8_t> image) : FImage(image) {}
    std::optional<uint64_t> Find(std::string_view text)
    {
        // A string not found where the order says it must lie: the rest are
        // not looked for either (each search would read to the end).
        if (FLost) return std::nullopt;
        // Each character becomes that byte followed by a zero byte, the UTF-16LE form of an ASCII
        // character.
        std::vector<uint8_t> pattern;
        pattern.reserve(text.size() * 2);
        for (char ch : text) {
            pattern.push_back(static_cast<uint8_t>(ch));
            pattern.push_back(0);
        }
        // A UTF-16 string starts at an even offset. A match at an odd offset is skipped and the
        // search resumes one byte later: a hit at 0x101 retries from 0x102.
        for (uint64_t from = FNext; from < FImage.size();) {
            const auto it = std::search(FImage.begin() + static_cast<ptrdiff_t>(from), FImage.end(),
                                        std::boyer_moore_horspool_searcher(pattern.begin(), pattern.end()));
            if (it == FImage.end()) break;
            const uint64_t at = static_cast<uint64_t>(it - FImage.begin());
            if (at % 2 == 0) {
                // The next string is searched for only after this one ends.
                FNext = at + pattern.size();
                return at;
            }
            from = at + 1;
        }
        FLost = true;
        return std::nullopt;
    }

private:
    std::span<const uint8_t> FImage;
    uint64_t FNext = 0;
    bool FLost = false;
};

void StringFindings(const TPEReader& reader, const TIndicatorOptions& o, TCollector& c)
{
    const TExeImage& img = reader.ExeImage();
    const TByteView& bytes = img.Bytes();
    const std::span<const uint8_t> image = bytes.Bytes(0, bytes.Size());
    const auto certs = DirectoryRange(img, kDirSecurity);
    // Matches inside the certificate table are not reported.
    auto inCertificates = [&](uint64_t at) { return certs && at >= certs->Offset && at - certs->Offset < certs->Size; };
    // Version resources hold version numbers that read like IPv4 addresses.
    constexpr int32_t kVersionType = 16;
    // File ranges of every version resource; IPv4 matches inside them are dropped.
    std::vector<TByteRange> versions;
    for (const TResourceItem& item : reader.ResourceItems())
        if (item.Typ == kVersionType)
            if (auto r = ResourceRange(img, item)) versions.push_back(*r);
    auto inVersion = [&](uint64_t at) {
        return std::any_of(versions.begin(), versions.end(),
                           [&](const TByteRange& r) { return at >= r.Offset && at - r.Offset < r.Size; });
    };
    // One set per kind, shared by the ANSI and the UTF-16 scan, so a text reported once for a kind
    // is not reported again.
    std::array<std::unordered_set<std::string>, std::size(kStringKinds)> seen;

    // Each call gets a fresh locator, because the UTF-16 list's order restarts the forward search
    // at 0.
    auto scan = [&](const TStringList& list, bool utf16) {
        TUtf16Locator locate(image);
        for (size_t n = 0; n < list.size(); ++n) {
            // Polled every 4096 strings, including the first.
            if ((n & 4095) == 0 && Cancelled(o)) return;
            const std::string_view text = list[n];
            std::optional<uint64_t> where; // the string's file offset, found when it matches
            // The string is located once, at its first match that passes the URL filter. A second
            // search would move the UTF-16 locator past the string.
            bool located = false;
            for (size_t k = 0; k < std::size(kStringKinds); ++k) {
                const TStringKind& kind = kStringKinds[k];
                for (const TTextMatch& m : kind.Find(text)) {
                    const std::string_view found = text.substr(m.Start, m.Length);
                    // URLs on namespace hosts name a format and are not reported.
                    if (k == 0) {
                        const auto& skip = indicators::NamespaceUrlPrefixes();
                        if (std::any_of(skip.begin(), skip.end(),
                                        [&](std::string_view p) { return StartsWithNoCase(found, p); }))
                            continue;
                    }
                    if (!located) {
                        located = true;
                        // An ANSI string has an offset only when its characters lie inside the
                        // image's own bytes; otherwise the finding has offset 0 and size 0.
                        if (!utf16) {
                            const auto* p = reinterpret_cast<const uint8_t*>(text.data());
                            if (p >= image.data() && p < image.data() + image.size())
                                where = static_cast<uint64_t>(p - image.data());
                        } else {
                            where = locate.Find(text);
                        }
                    }
                    const uint64_t unit = utf16 ? 2 : 1;
                    // UTF-16 characters take two bytes each: a string found at 0x5000 with a match
                    // starting at character 4 gives 0x5008.
                    const uint64_t at = where ? *where + m.Start * unit : 0;
                    // The certificate and version filters need a location. An unlocated match is
                    // never dropped by them.
                    if (where && (inCertificates(at) || (k == 1 && inVersion(at)))) continue;
                    // The de-duplication comes after the location filters, so a text skipped
                    // inside the certificate table can still be reported when found elsewhere.
                    if (!seen[k].insert(std::string(found)).second) continue;
                    EInd sev = EInd::Info;
                    std::string label = kind.Label;
                    // A registry path that contains an autostart key anywhere, ignoring case,
                    // becomes a notice with its own label.
                    if (k == 4) {
                        const auto& keys = indicators::AutostartKeys();
                        if (std::any_of(keys.begin(), keys.end(),
                                        [&](std::string_view key) { return ContainsNoCase(found, key); })) {
                            sev = EInd::Notice;
                            label = "Registry path where programs are started from";
                        }
                    }
                    // The shown text is cut to kMaxShownText characters with "...", but a Base64
                    // label gives the full length and the finding's size covers the whole match.
                    std::string shown(found.substr(0, kMaxShownText));
                    if (found.size() > kMaxShownText) shown += "...";
                    if (k == 6) label += Format(" (%zu characters)", found.size());
                    c.Add(kind.Kind, kind.Plural,
                          {sev, ECat::Strings, label + (utf16 ? " (UTF-16): " : ": ") + AnsiToUtf8(shown), at,
                           where ? m.Length * unit : 0});
                }
            }
        }
    };
    // ANSI strings first, then UTF-16, so the ANSI copy of a text shared by both is the one
    // reported.
    scan(reader.Strings(), false);
    scan(reader.UnicodeStrings(), true);
}

// ---- Content.

// A PE header at `at`: "MZ", and "PE\0\0" where its e_lfanew points, inside `limit`.
bool PEHeaderAt(const TByteView& bytes, uint64_t at, uint64_t limit)
{
    // The 64-byte DOS header must lie in the file and inside limit. e_lfanew is read from its
    // +0x3C and must lie between 0x40 and kMaxEmbeddedLfanew.
    if (!bytes.Has(at, 0x40) || at + 0x40 > limit) return false;
    const uint32_t lfanew = bytes.U32(at + 0x3C);
    if (lfanew < 0x40 || lfanew > kMaxEmbeddedLfanew) return false;
    const uint64_t pe = at + lfanew;
    return pe + 4 <= limit && bytes.Has(pe, 4) && bytes.U32(pe) == 0x00004550;
}

// The PE headers inside the range, each with the offset found.
std::vector<uint64_t> FindPEHeaders(const TByteView& bytes, TByteRange r, size_t most)
{
    std::vector<uint64_t> found;
    const std::span<const uint8_t> data = bytes.Bytes(r.Offset, r.Size);
    // memchr skips to each 'M' in all but the last byte, so data[k + 1] is always in range. The
    // search resumes one byte after each 'M' and stops after `most` headers.
    for (size_t i = 0; i + 1 < data.size() && found.size() < most;) {
        const void* p = std::memchr(data.data() + i, 'M', data.size() - 1 - i);
        if (!p) break;
        const size_t k = static_cast<size_t>(static_cast<const uint8_t*>(p) - data.data());
        // limit is the range's end, so the PE signature must lie inside the searched range too.
        if (data[k + 1] == 'Z' && PEHeaderAt(bytes, r.Offset + k, r.Offset + r.Size)) found.push_back(r.Offset + k);
        i = k + 1;
    }
    return found;
}

void ContentFindings(const TPEReader& reader, const TIndicatorOptions& o, TCollector& c)
{
    const TExeImage& img = reader.ExeImage();
    const TByteView& bytes = img.Bytes();
    const auto& sections = img.Sections();

    // Entropy of each section's raw data and of the overlay.
    // Hostile tables repeat one range many times or let thousands of
    // sections overlap: each range is measured once, and no more bytes in
    // all than a few times the file holds.
    std::set<std::pair<uint64_t, uint64_t>> measured;
    // Example: a 0x10000-byte file allows 0x40000 bytes of section entropy in all.
    uint64_t budget = kEntropyBudgetFactor * bytes.Size();
    for (size_t i = 0; i < sections.size(); ++i) {
        if (Cancelled(o)) return;
        const auto r = RawRange(img, sections[i]);
        // Only an exact repeat of offset and size is skipped. Ranges that overlap but differ are
        // measured again, bounded by the budget.
        if (!r || r->Size < kMinEntropyBytes || !measured.insert({r->Offset, r->Size}).second) continue;
        // break, not continue: once one range exceeds what is left, no later section is measured.
        if (r->Size > budget) break;
        budget -= r->Size;
        const double h = ShannonEntropy(bytes.Bytes(r->Offset, r->Size));
        if (h <= kHighEntropy) continue;
        c.Add("entropy", "sections of high entropy",
              {Executable(sections[i]) ? EInd::Warning : EInd::Notice, ECat::Content,
               "Section " + SectionLabel(img, i) +
                   Format(" has an entropy of %.2f bits per byte: packed or encrypted data", h),
               r->Offset, r->Size});
    }
    // The overlay is measured outside the budget.
    const auto overlay = FindOverlay(img);
    if (overlay && overlay->Size >= kMinEntropyBytes) {
        const double h = ShannonEntropy(PartBytes(img, *overlay));
        if (h > kHighEntropy)
            c.Add({EInd::Notice, ECat::Content,
                   Format("The overlay (0x%llX bytes after the sections) has an entropy of %.2f bits per byte: "
                          "compressed or encrypted data",
                          static_cast<unsigned long long>(overlay->Size), h),
                   overlay->Offset, overlay->Size});
    }

    // Executables inside resources and the overlay. Resources may share
    // their data: each range is searched once.
    if (Cancelled(o)) return;
    std::vector<std::pair<TByteRange, std::string>> places;
    for (const TResourceItem& item : reader.ResourceItems())
        if (auto r = ResourceRange(img, item)) places.push_back({*r, "resource " + item.TypeName + "/" + item.Name});
    // Sorted by offset for the searchedTo sweep below.
    std::sort(places.begin(), places.end(),
              [](const auto& a, const auto& b) { return a.first.Offset < b.first.Offset; });
    uint64_t searchedTo = 0;
    for (const auto& [r, what] : places) {
        if (Cancelled(o)) return;
        // A range is searched from the end of the range searched before it. With A at 0x100 to
        // 0x500 and B at 0x300 to 0x600, B is searched from 0x500 only.
        const uint64_t from = std::max(r.Offset, searchedTo);
        if (from >= r.Offset + r.Size) continue;
        // At most one header per resource. The finding runs from the header to the end of the
        // resource.
        for (uint64_t at : FindPEHeaders(bytes, {from, r.Offset + r.Size - from}, 1))
            c.Add("embedded", "embedded executables",
                  {EInd::Warning, ECat::Content,
                   Format("An executable (MZ and PE headers) lies inside %s at +0x%llX", what.c_str(),
                          static_cast<unsigned long long>(at - r.Offset)),
                   at, r.Offset + r.Size - at});
        searchedTo = r.Offset + r.Size;
    }
    // Up to four headers in the overlay, each running to the overlay's end.
    if (overlay)
        for (uint64_t at : FindPEHeaders(bytes, {overlay->Offset, overlay->Size}, 4))
            c.Add("embedded", "embedded executables",
                  {EInd::Warning, ECat::Content,
                   Format("An executable (MZ and PE headers) lies inside the overlay at +0x%llX",
                          static_cast<unsigned long long>(at - overlay->Offset)),
                   at, overlay->Offset + overlay->Size - at});

    // TLS callbacks run before the entry point.
    const TTlsDirectory& tls = reader.TlsDirectory();
    // The finding covers the TLS directory structure of the image's width.
    if (!tls.Callbacks.empty())
        c.Add({EInd::Notice, ECat::Content,
               Format("%zu TLS callback(s) run before the entry point", tls.Callbacks.size()), tls.Offset,
               tls.Is64 ? sizeof(TTlsDirectory64) : sizeof(TTlsDirectory32)});

    // A Rich header that does not match its own checksum was edited.
    const TRichHeader& rich = reader.RichHeader();
    // The finding runs from the Rich header's start to 8 bytes past its RichOffset.
    if (rich.Present && !rich.ChecksumValid())
        c.Add({EInd::Warning, ECat::Content,
               Format("The Rich header's checksum 0x%08X does not match its content (0x%08X): it was edited", rich.Key,
                      rich.Checksum),
               rich.Offset, rich.RichOffset + 8 - rich.Offset});

    // The debug directory's time stamps against the file header's; a
    // reproducible build writes the same hash in both.
    const uint32_t stamp = img.FileHeader().TimeDateStamp;
    // Only with a nonzero file stamp. Entries stamped 0 or with the same stamp are skipped, and
    // only the first differing entry is reported.
    if (stamp)
        for (uint32_t i = 0; i < reader.DebugCount(); ++i) {
            const TDebugItem& d = reader.Debugs()[i];
            if (d.TimeStamp == 0 || d.TimeStamp == stamp) continue;
            // Directory 6 is the debug directory, and each of its entries is 28 bytes, so entry i
            // lies at 28 * i. Without the directory the finding is 0/0.
            const auto r = DirectoryRange(img, 6);
            c.Add({EInd::Notice, ECat::Content,
                   Format("The debug entry %u (%s) is dated ", i + 1, d.TypeName.c_str()) + DateTimeText(d.TimeStamp) +
                       ", the file header " + DateTimeText(stamp),
                   r ? r->Offset + 28ull * i : 0, r ? 28u : 0});
            break;
        }
}

// ---- The certificate table.

// The length of the DER element at `at` (its header included), when its
// header can be read.
std::optional<uint64_t> DerLength(const TByteView& bytes, uint64_t at, uint64_t limit)
{
    // The tag byte at `at` is not checked; only the length is read. A short-form length below 0x80
    // gives 2 + length.
    if (at + 2 > limit || !bytes.Has(at, 2)) return std::nullopt;
    const uint8_t first = bytes.U8(at + 1);
    if (first < 0x80) return 2 + uint64_t{first};
    const unsigned n = first & 0x7F;
    // Long form with one to four length bytes. 0x80 (no count) and counts above four give no
    // length. Example: 30 82 01 F4 gives n 2, length 0x1F4, total 0x1F8.
    if (n == 0 || n > 4 || at + 2 + n > limit || !bytes.Has(at + 2, n)) return std::nullopt;
    uint64_t len = 0;
    for (unsigned k = 0; k < n; ++k) len = (len << 8) | bytes.U8(at + 2 + k);
    return 2 + n + len;
}

void SignatureFindings(const TPEReader& reader, const TIndicatorOptions& o, TCollector& c)
{
    const TExeImage& img = reader.ExeImage();
    const TByteView& bytes = img.Bytes();
    const TImageDataDirectory d = img.DataDirectory(kDirSecurity);
    // Without a certificate table there are no findings here at all, not even a verdict.
    if (d.VirtualAddress == 0 || d.Size == 0) return;
    const uint64_t start = d.VirtualAddress, end = start + d.Size, fileSize = bytes.Size();
    // A table past the end skips the entry walk. The verdict below is still checked.
    if (end > fileSize) {
        c.Add({EInd::Notice, ECat::Signature,
               Format("The certificate table (0x%X bytes at 0x%X) runs past the end of the file", d.Size,
                      d.VirtualAddress),
               img.DataDirectoryEntryOffset(kDirSecurity), 8});
    } else {
        if (end < fileSize)
            c.Add({EInd::Warning, ECat::Signature,
                   Format("0x%llX bytes follow the certificate table, which ends a signed file",
                          static_cast<unsigned long long>(fileSize - end)),
                   end, fileSize - end});
        // Bytes inside the table beyond each signature: at most the zero
        // padding to the next multiple of eight is expected.
        uint64_t hidden = 0, firstHidden = 0;
        uint64_t at = start;
        // WIN_CERTIFICATE: dwLength at +0, the type at +6. The walk stops after
        // kMaxCertificateEntries entries, or at a length below 8 or past the table; the loop after
        // it counts what remains.
        for (size_t n = 0; n < kMaxCertificateEntries && at + 8 <= end; ++n) {
            const uint32_t length = bytes.U32(at);
            const uint16_t type = bytes.U16(at + 6);
            if (length < 8 || at + length > end) break;
            uint64_t used = length;
            // For a PKCS#7 entry, only the 8-byte header and the DER element count as used, capped
            // at dwLength. Other entry types use their whole length.
            if (type == kCertTypePkcs)
                if (const auto der = DerLength(bytes, at + 8, at + length)) used = std::min<uint64_t>(length, 8 + *der);
            // Entries start on 8-byte boundaries, capped at the table's end.
            const uint64_t next = std::min(end, AlignUp(at + length, 8));
            // Zero bytes before padEnd are padding; any other byte counts. Example: an entry at
            // 0x1000 with length 0x520 whose DER takes 0x510 uses 0x518, so the 8 bytes 0x1518 to
            // 0x151F count whatever their values.
            const uint64_t padEnd = AlignUp(at + used, 8);
            for (uint64_t k = at + used; k < next; ++k)
                if (k >= padEnd || bytes.U8(k) != 0) {
                    if (!hidden) firstHidden = k;
                    ++hidden;
                }
            at = next;
        }
        // After the last entry: what is left of the table, beyond padding.
        const uint64_t padEnd = AlignUp(at, 8);
        // at is aligned here, so padEnd equals at, and every byte left in the table counts,
        // including a walk-stopping entry's bytes.
        for (uint64_t k = at; k < end; ++k)
            if (k >= padEnd || bytes.U8(k) != 0) {
                if (!hidden) firstHidden = k;
                ++hidden;
            }
        // One finding, from the first counted byte to the table's end.
        if (hidden)
            c.Add({EInd::Warning, ECat::Signature,
                   Format("The certificate table holds 0x%llX bytes beyond its signatures and their zero padding: "
                          "data hidden where the signature does not cover it",
                          static_cast<unsigned long long>(hidden)),
                   firstHidden, end - firstHidden});
    }

    // The verdict.
    if (Cancelled(o)) return;
    TSignatureVerdict verdict;
    // A verdict supplied in the options is used as is; otherwise the image is verified here, with
    // the given trust settings when present.
    if (o.Signature) {
        verdict = *o.Signature;
    } else {
        TSignerDetails details;
        verdict.Result = o.Trust ? VerifyImage(reader, details, *o.Trust) : VerifyImage(reader, details);
        verdict.Reason = details.Reason;
    }
    // A verified file or one without a signature gives no verdict finding.
    if (verdict.Result == vrVerified || verdict.Result == vrNoSignature) return;
    // A signature that no longer matches the file, or cannot be read, is a
    // warning; one that matches but whose signer is not trusted here, a notice.
    const bool broken =
        verdict.Result == vrDigestMismatch || verdict.Result == vrBadSignature || verdict.Result == vrMalformed;
    std::string text = "The signature does not verify: " + VerifyResultText(verdict.Result);
    if (!verdict.Reason.empty()) text += " (" + OneLineField(verdict.Reason) + ")";
    // The range runs from the table's start to the earlier of its end and the file's end, and is
    // 0/0 when the table starts past the file.
    const uint64_t shown = std::min(end, fileSize) > start ? std::min(end, fileSize) - start : 0;
    c.Add({broken ? EInd::Warning : EInd::Notice, ECat::Signature, text, shown ? start : 0, shown});
}

} // namespace

// The sum is computed over the whole file, stored field included, and the stored value is then
// taken out.
uint32_t ComputePEChecksum(const TExeImage& image)
{
    const TByteView& bytes = image.Bytes();
    const uint64_t size = bytes.Size();
    const std::span<const uint8_t> all = bytes.Bytes(0, size);
    // The 16-bit words of the whole file (a last odd byte padded with zero)
    // summed with end-around carry: summed into 64 bits and folded at the
    // end, which gives the same as folding after every word.
    uint64_t sum = 0;
    uint64_t i = 0;
    // Each word is read little-endian, low byte first.
    for (; i + 2 <= size; i += 2) sum += static_cast<uint32_t>(all[i]) | (static_cast<uint32_t>(all[i + 1]) << 8);
    if (i < size) sum += all[i];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    // The stored value taken out again, half by half, as the loader's check
    // does (also when the field lies at an odd offset).
    const uint64_t at = image.ChecksumFieldOffset();
    // An unreadable field counts as 0, so nothing is taken out.
    const uint32_t stored = bytes.Has(at, 4) ? bytes.U32(at) : 0;
    uint32_t s = static_cast<uint32_t>(sum);
    // Each half is subtracted within 16 bits, with a borrow taken from the result. Example: s
    // 0x1234 minus 0x2000 gives 0xF234, less 1 for the borrow, 0xF233.
    for (const uint32_t half : {stored & 0xFFFF, stored >> 16}) {
        if ((s & 0xFFFF) >= half)
            s -= half;
        else
            s = ((s - half) & 0xFFFF) - 1;
    }
    // The folded 16-bit sum plus the file's size in bytes.
    return s + static_cast<uint32_t>(size);
}

std::string_view IndicatorSeverityText(EIndicatorSeverity severity)
{
    switch (severity) {
    case EIndicatorSeverity::Info: return "info";
    case EIndicatorSeverity::Notice: return "notice";
    case EIndicatorSeverity::Warning: return "warning";
    }
    // Reached only for a value outside the enum.
    return "info";
}

std::string_view IndicatorCategoryText(EIndicatorCategory category)
{
    switch (category) {
    case EIndicatorCategory::Headers: return "headers";
    case EIndicatorCategory::Sections: return "sections";
    case EIndicatorCategory::Imports: return "imports";
    case EIndicatorCategory::Strings: return "strings";
    case EIndicatorCategory::Content: return "content";
    case EIndicatorCategory::Signature: return "signature";
    }
    // Reached only for a value outside the enum.
    return "headers";
}

// The stages the passes read. Imports and Strings are also checked with Loaded, so their passes
// are skipped when those stages were not loaded.
TStageSet IndicatorStages()
{
    return TStageSet(TStage::Imports) | TStage::Strings | TStage::Resources | TStage::Debug | TStage::Tls |
           TStage::RichHeader;
}

std::vector<TIndicator> Indicators(const TPEReader& reader) { return Indicators(reader, TIndicatorOptions{}); }

std::vector<TIndicator> Indicators(const TPEReader& reader, const TIndicatorOptions& options)
{
    const TExeImage& img = reader.ExeImage();
    // An invalid reader, or one without PE headers, gives no findings.
    if (!reader.Valid() || !img.HasPEHeaders()) return {};
    // A fixed Now makes the future-time-stamp check repeatable.
    const int64_t now = options.Now ? *options.Now : static_cast<int64_t>(std::time(nullptr));
    TCollector c(options.MaxPerKind);
    // The header and section passes run without a cancel check before them; the section pass polls
    // the flag itself.
    HeaderFindings(reader, now, c);
    SectionFindings(reader, options, c);
    if (reader.Loaded(TStage::Imports)) ImportFindings(reader, c);
    if (reader.Loaded(TStage::Strings) && !Cancelled(options)) StringFindings(reader, options, c);
    if (!Cancelled(options)) ContentFindings(reader, options, c);
    if (!Cancelled(options)) SignatureFindings(reader, options, c);
    // Finish runs after a cancel too, so findings gathered before the stop are returned.
    return c.Finish(img.Bytes().Size());
}

// ---- The string matchers.

namespace {

// ASCII classes only; bytes above 0x7F are never letters or digits here.
bool IsAlpha(char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }
bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }
bool IsAlnum(char ch) { return IsAlpha(ch) || IsDigit(ch); }
bool IsHex(char ch) { return IsDigit(ch) || (ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f'); }
bool IsBase64(char ch) { return IsAlnum(ch) || ch == '+' || ch == '/'; }
// Characters that end a URL or a path in running text.
bool EndsToken(char ch)
{
    // Control characters, the blank, bytes above 0x7E and the listed punctuation. A backslash is
    // not among them, so paths keep theirs.
    return static_cast<unsigned char>(ch) < 0x21 || static_cast<unsigned char>(ch) > 0x7E || ch == '"' || ch == '\'' ||
           ch == '<' || ch == '>' || ch == '`' || ch == '{' || ch == '}' || ch == '|' || ch == '^';
}

// Trailing punctuation that belongs to the sentence, not to the URL or path.
size_t TrimTail(std::string_view text, size_t start, size_t end)
{
    while (end > start && std::string_view(".,;:)]!?").find(text[end - 1]) != std::string_view::npos) --end;
    return end;
}

} // namespace

std::vector<TTextMatch> FindUrls(std::string_view text)
{
    static constexpr std::string_view kSchemes[] = {"https", "http", "ftps", "ftp", "sftp", "wss", "ws"};
    std::vector<TTextMatch> out;
    // Every "://" is a candidate. The letters before it must form one of kSchemes, ignoring case,
    // so an unknown scheme is skipped.
    for (size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", at + 3)) {
        size_t s = at;
        while (s > 0 && IsAlpha(text[s - 1])) --s;
        const std::string_view scheme = text.substr(s, at - s);
        if (std::none_of(std::begin(kSchemes), std::end(kSchemes),
                         [&](std::string_view k) { return SameText(k, scheme); }))
            continue;
        // The host: letters, digits, dots and hyphens (a user part and a port allowed).
        size_t e = at + 3;
        // host counts the letters and digits of the host part; a host of dots and colons alone is
        // no URL.
        size_t host = 0;
        while (e < text.size() && (IsAlnum(text[e]) || text[e] == '.' || text[e] == '-' || text[e] == '_' ||
                                   text[e] == '@' || text[e] == ':' || text[e] == '[' || text[e] == ']')) {
            host += IsAlnum(text[e]);
            ++e;
        }
        if (host == 0) continue;
        while (e < text.size() && !EndsToken(text[e]) && text[e] != '\\') ++e;
        e = TrimTail(text, s, e);
        out.push_back({s, e - s});
        // The next search starts at e, so a "://" inside this URL is not matched again.
        at = e > at + 3 ? e - 3 : at;
    }
    return out;
}

std::vector<TTextMatch> FindIPv4(std::string_view text)
{
    std::vector<TTextMatch> out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a digit not preceded by a letter, digit or dot can start an address.
        if (!IsDigit(text[i]) || (i > 0 && (IsAlnum(text[i - 1]) || text[i - 1] == '.'))) continue;
        unsigned octets[4] = {};
        size_t p = i;
        int n = 0;
        for (; n < 4; ++n) {
            size_t d = 0;
            unsigned v = 0;
            // Up to four digits are read, so a four-digit group is seen and rejected.
            while (p < text.size() && IsDigit(text[p]) && d < 4) {
                v = v * 10 + static_cast<unsigned>(text[p] - '0');
                ++p;
                ++d;
            }
            // Also rejected: a value above 255, or a leading zero in a group longer than one
            // digit, such as "01".
            if (d == 0 || d > 3 || v > 255 || (d > 1 && text[p - d] == '0')) break;
            octets[n] = v;
            if (n < 3) {
                if (p >= text.size() || text[p] != '.') break;
                ++p;
            }
        }
        // With fewer than four octets, the scan moves on by one character.
        if (n < 4) continue;
        // Not followed by more of a number or a name ("1.2.3.4.5", "1.2.3.4a").
        if (p < text.size() && (IsAlnum(text[p]) || (text[p] == '.' && p + 1 < text.size() && IsDigit(text[p + 1])))) {
            // The whole number run is skipped, so "1.2.3.4.5" gives nothing at any start.
            i = p;
            continue;
        }
        // Version numbers look the same: "6.0.0.0", version="1.2.3.4".
        const bool versionLike = octets[0] == 0 || (octets[2] == 0 && octets[3] == 0) ||
                                 ContainsNoCase(text.substr(i >= 16 ? i - 16 : 0, std::min<size_t>(i, 16)), "version");
        if (!versionLike) out.push_back({i, p - i});
        i = p;
    }
    return out;
}

std::vector<TTextMatch> FindIPv6(std::string_view text)
{
    std::vector<TTextMatch> out;
    size_t i = 0;
    while (i < text.size()) {
        // Runs are made of hex digits and colons; everything else is stepped over one character at
        // a time.
        if (!(IsHex(text[i]) || text[i] == ':')) {
            ++i;
            continue;
        }
        // A run of hex digits and colons, not part of a longer word.
        size_t e = i;
        while (e < text.size() && (IsHex(text[e]) || text[e] == ':')) ++e;
        // A run next to a letter, a digit or a dot is part of a word and is not reported.
        const bool bounded = (i == 0 || !(IsAlnum(text[i - 1]) || text[i - 1] == '.')) &&
                             (e == text.size() || !(IsAlnum(text[e]) || text[e] == '.'));
        if (bounded) {
            const std::string_view run = text.substr(i, e - i);
            const size_t gap = run.find("::");
            // At least two colons, and at most one "::".
            bool ok = std::count(run.begin(), run.end(), ':') >= 2 &&
                      (gap == std::string_view::npos || run.find("::", gap + 1) == std::string_view::npos);
            bool digit = false;
            size_t groups = 0;
            if (ok)
                for (size_t s = 0; s <= run.size() && ok;) {
                    size_t t = run.find(':', s);
                    if (t == std::string_view::npos) t = run.size();
                    const size_t len = t - s;
                    if (len > 4) ok = false;
                    if (len) ++groups;
                    for (size_t k = s; k < t; ++k) digit = digit || IsDigit(run[k]);
                    // A single colon at either end is not an address.
                    if (len == 0 && !(gap != std::string_view::npos && (s == gap || s == gap + 1))) ok = false;
                    s = t + 1;
                }
            // Example: "12:30:45" has three groups and no "::", not eight, so it is rejected.
            // "fe80::1" has two groups and a "::" and passes. At least one decimal digit is
            // required.
            if (ok && digit && groups >= 1 && (gap == std::string_view::npos ? groups == 8 : groups <= 7))
                out.push_back({i, e - i});
        }
        i = e;
    }
    return out;
}

std::vector<TTextMatch> FindEmails(std::string_view text)
{
    std::vector<TTextMatch> out;
    // Characters allowed in the part before the '@'.
    auto local = [](char ch) { return IsAlnum(ch) || std::string_view("._%+-").find(ch) != std::string_view::npos; };
    size_t next = 0;
    for (size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
        // An '@' inside the previous match is skipped.
        if (at < next) continue;
        // The local part is not walked back into the previous match, and leading dots are dropped.
        size_t s = at;
        while (s > next && local(text[s - 1])) --s;
        while (s < at && text[s] == '.') ++s;
        // An empty local part, or one ending in a dot, is no address.
        if (s == at || text[at - 1] == '.') continue;
        size_t e = at + 1;
        while (e < text.size() && (IsAlnum(text[e]) || text[e] == '.' || text[e] == '-')) ++e;
        while (e > at + 1 && (text[e - 1] == '.' || text[e - 1] == '-')) --e;
        // Trailing dots and hyphens are trimmed off the domain first. A domain of "a.b." becomes
        // "a.b", whose one-letter TLD then fails the 2 to 24 letter rule.
        const std::string_view domain = text.substr(at + 1, e - at - 1);
        const size_t dot = domain.rfind('.');
        // The domain needs a dot that is not its first character, and no "..".
        if (dot == std::string_view::npos || dot == 0 || domain.find("..") != std::string_view::npos) continue;
        const std::string_view tld = domain.substr(dot + 1);
        if (tld.size() < 2 || tld.size() > 24 || !std::all_of(tld.begin(), tld.end(), IsAlpha)) continue;
        out.push_back({s, e - s});
        // Later matches start after this one.
        next = e;
    }
    return out;
}

std::vector<TTextMatch> FindRegistryPaths(std::string_view text)
{
    static constexpr std::string_view kRoots[] = {"HKEY_",
                                                  "HKLM\\",
                                                  "HKCU\\",
                                                  "HKCR\\",
                                                  "HKU\\",
                                                  "HKCC\\",
                                                  "Software\\",
                                                  "SYSTEM\\CurrentControlSet\\",
                                                  "SYSTEM\\ControlSet",
                                                  "\\Registry\\Machine\\",
                                                  "\\Registry\\User\\"};
    std::vector<TTextMatch> out;
    // Quick exit: every root holds a backslash except "HKEY_".
    if (text.find('\\') == std::string_view::npos && !ContainsNoCase(text, "HKEY_")) return out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A root must start at a word boundary, not after a letter, digit or '_'.
        if (i > 0 && (IsAlnum(text[i - 1]) || text[i - 1] == '_')) continue;
        const std::string_view rest = text.substr(i);
        // The first root in table order that prefixes the rest, ignoring case.
        const auto root = std::find_if(std::begin(kRoots), std::end(kRoots),
                                       [&](std::string_view r) { return StartsWithNoCase(rest, r); });
        if (root == std::end(kRoots)) continue;
        // For "HKEY_", the upper-case letters and underscores of the root key's name are taken as
        // well.
        size_t e = i + root->size();
        if (*root == "HKEY_") {
            // A root key's name: HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, ...
            if (e >= text.size() || !(text[e] >= 'A' && text[e] <= 'Z')) continue;
            while (e < text.size() && ((text[e] >= 'A' && text[e] <= 'Z') || text[e] == '_')) ++e;
        }
        // A key name follows the root's backslash at once ("Software\ x" is no path).
        if (root->back() == '\\' && (e >= text.size() || text[e] == ' ' || text[e] == '\\')) continue;
        // Key names may hold blanks; a quote or the string's end ends the path.
        while (e < text.size() && static_cast<unsigned char>(text[e]) >= 0x20 && text[e] != '"' && text[e] != '\'') ++e;
        while (e > i && text[e - 1] == ' ') --e;
        // The path runs to a control character or a quote, and trailing blanks are dropped. The
        // scan resumes after it.
        out.push_back({i, e - i});
        i = e;
    }
    return out;
}

std::vector<TTextMatch> FindFilePaths(std::string_view text)
{
    std::vector<TTextMatch> out;
    // Characters no file name may hold end the path.
    auto nameChar = [&](size_t e) {
        // A backslash is a name character here, so folders continue the path; ':', '*' and '?' end
        // it.
        return !EndsToken(text[e]) && std::string_view(":*?").find(text[e]) == std::string_view::npos;
    };
    // Blanks belong to folder names ("Program Files"): a blank is taken
    // when a backslash follows before the path ends, and never after a comma
    // or semicolon. Each character is looked at at most twice.
    auto pathEnd = [&](size_t e) {
        // The first character is never a blank, since the caller checks nameChar at body, so
        // text[e - 1] is always in the path.
        while (e < text.size()) {
            if (text[e] == ' ') {
                if (text[e - 1] == ',' || text[e - 1] == ';') break;
                size_t k = e;
                while (k < text.size() && (text[k] == ' ' || nameChar(k)) && text[k] != '\\') ++k;
                if (k == text.size() || text[k] != '\\') break;
                e = k;
                continue;
            }
            if (!nameChar(e)) break;
            ++e;
        }
        return e;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        size_t body = 0;
        // Three roots: a drive letter not preceded by a letter or digit, a double backslash, or an
        // environment variable in percent signs.
        if (IsAlpha(text[i]) && i + 2 < text.size() && text[i + 1] == ':' && text[i + 2] == '\\' &&
            (i == 0 || !IsAlnum(text[i - 1])))
            body = i + 3; // C:\...
        else if (text[i] == '\\' && i + 2 < text.size() && text[i + 1] == '\\' && (i == 0 || text[i - 1] != '\\')) {
            // \\server\share, \\.\device, \\?\C:\...
            size_t k = i + 2;
            // After the double backslash comes a name of letters, digits and "._-?", which must be
            // followed by a backslash and at least one more character. The name stays part of the
            // body.
            while (k < text.size() &&
                   (IsAlnum(text[k]) || std::string_view("._-?").find(text[k]) != std::string_view::npos))
                ++k;
            if (k > i + 2 && k + 1 < text.size() && text[k] == '\\') body = i + 2;
        } else if (text[i] == '%' && (i == 0 || !IsAlnum(text[i - 1]))) {
            size_t k = i + 1;
            while (k < text.size() && (IsAlnum(text[k]) || text[k] == '_')) ++k;
            // The variable name needs at least one character and must be followed by "%\".
            if (k > i + 1 && k + 1 < text.size() && text[k] == '%' && text[k + 1] == '\\')
                body = k + 2; // %APPDATA%\...
        }
        // The body must start with a name character.
        if (!body || body >= text.size() || !nameChar(body)) continue;
        const size_t e = TrimTail(text, i, pathEnd(body));
        // At least two letters or digits after the root: "X:\4[" is noise.
        if (std::count_if(text.begin() + static_cast<ptrdiff_t>(body), text.begin() + static_cast<ptrdiff_t>(e),
                          IsAlnum) < 2)
            continue;
        out.push_back({i, e - i});
        // The scan resumes after the path.
        i = e;
    }
    return out;
}

std::vector<TTextMatch> FindBase64(std::string_view text)
{
    std::vector<TTextMatch> out;
    // A text shorter than kMinBase64Run cannot hold a run.
    if (text.size() < kMinBase64Run) return out;
    // A run is a maximal stretch of letters, digits, '+' and '/', followed by up to two '=' signs.
    for (size_t i = 0; i < text.size();) {
        if (!IsBase64(text[i])) {
            ++i;
            continue;
        }
        size_t e = i;
        bool upper = false, lower = false, digit = false;
        while (e < text.size() && IsBase64(text[e])) {
            upper = upper || (text[e] >= 'A' && text[e] <= 'Z');
            lower = lower || (text[e] >= 'a' && text[e] <= 'z');
            digit = digit || IsDigit(text[e]);
            ++e;
        }
        size_t pad = 0;
        while (e + pad < text.size() && text[e + pad] == '=' && pad < 2) ++pad;
        const size_t len = e + pad - i;
        const std::string_view run = text.substr(i, len);
        // The alphabet itself is a table in every Base64 coder.
        const bool alphabet = run.find("ABCDEFGHIJKLMNOP") != std::string_view::npos ||
                              run.find("abcdefghijklmnop") != std::string_view::npos;
        // The length, padding included, must be a multiple of 4: 22 characters and "==" pass, 23
        // without padding do not. The run also needs an upper-case letter, a lower-case letter and
        // a digit.
        if (len >= kMinBase64Run && len % 4 == 0 && upper && lower && digit && !alphabet) out.push_back({i, len});
        // Scanning resumes after the padding; a third '=' is stepped over as a non-Base64
        // character.
        i = e + pad;
    }
    return out;
}

} // namespace modulart
