#include "report/Report.h"

#include "reader/FileParts.h"
#include "core/FileWriter.h"
#include "core/OwnIdentity.h"
#include "reader/PEReader.h"
#include "core/Text.h"
#include "report/Background.h"
#include "report/DotNetViews.h"
#include "report/ExeTables.h"
#include "report/Json.h"
#include "report/RuntimeReport.h"
#include "integrity/Checksums.h"
#include "integrity/Hashes.h"
#include "resources/VersionInfo.h"
#include "integrity/Authenticode.h"
#include "triage/Indicators.h"
#include "match/Detections.h"
#include "triage/Mitigations.h"
#include "runtime/Manifest.h"

#include <atomic>
#include <cstdio>
#include <future>
#include <optional>
#include <system_error>

namespace modulart {

namespace {

// "%-Ns" of the label, a blank, the value.
std::string Padded(const char* indentAndPattern, const std::string& label, const std::string& value)
{
    return Format(indentAndPattern, label.c_str(), value.c_str());
}

// A formatted line without a heap allocation: the lines of the long lists
// fit the buffer; a longer one takes the general way.
template <typename... Args>
void LineF(TReportOut& out, const char* pattern, Args... args)
{
    char buffer[256];
    const int n = std::snprintf(buffer, sizeof buffer, pattern, args...);
    if (n >= 0 && static_cast<size_t>(n) < sizeof buffer)
        out.Line(std::string_view(buffer, static_cast<size_t>(n)));
    else
        out.Line(Format(pattern, args...));
}

void Section(TReportOut& out, const char* heading)
{
    out.emplace_back();
    out.emplace_back(heading);
}

void VersionSection(const TPEReader& reader, TReportOut& out)
{
    Section(out, "VERSION INFORMATION");
    // A file without version information still gets the section, all empty.
    static const TVersionInformation kNone;
    const TVersionInformation& vi = reader.VersionInfo() ? *reader.VersionInfo() : kNone;
    for (uint32_t i = 0; i < vi.ItemCount(); ++i) {
        TVersionStringValue item = vi.GetItem(i);
        out.push_back(Padded("  %-10s %s", item.Name + ":", item.Value));
    }
    out.emplace_back();
    auto number = [&](const char* label, const TVersionNumber& n) {
        out.push_back(Format("  %-10s %d.%d.%d.%d", label, n.Major, n.Minor, n.Release, n.Build));
    };
    number("Product Version Number:", vi.ProductVersionNumber());
    number("File Version Number:", vi.FileVersionNumber());
    const TVersionFileFlags flags = vi.FileFlags();
    const std::pair<const char*, TFileFlag> kFlags[] = {{"Debug:", ffDebug},
                                                         {"Patched:", ffPatched},
                                                         {"Private:", ffPrivateBuild},
                                                         {"Prelease:", ffPreRelease},
                                                         {"Special:", ffSpecialBuild}};
    for (const auto& [label, flag] : kFlags) out.push_back(Padded("  %-10s %s", label, flags.Has(flag) ? "Yes" : "No"));
    out.push_back(Padded("  %-10s %s", "File Type:", FileTypeText(vi.FileType())));
    out.push_back(Padded("  %-10s %s", "File OS:", FileOSText(vi.FileOS())));
    const uint32_t tr = vi.Translation().Value();
    out.push_back(Format("  %-10s %d", "Language:", static_cast<int>(tr & 0xFFFF)));
    out.push_back(Format("  %-10s %d", "Code Page:", static_cast<int>(tr >> 16)));
}

void TableLines(const TNameValueTable& rows, const char* pattern, TReportOut& out)
{
    for (const auto& row : rows) out.push_back(Padded(pattern, RowName(row) + ":", RowValue(row)));
}

void SectionLines(const TPEReader& reader, TReportOut& out)
{
    Section(out, "SECTIONS");
    for (uint32_t i = 0; i < reader.SectionCount(); ++i) {
        const TSectionItem s = reader.GetSecItem(i);
        out.Line("  ", s.Name);
        out.push_back(Format("    %-20s 0x%8.8X", "Virtual address:", s.Data.VirtualAddress));
        out.push_back(Format("    %-20s %d", "Virtual size:", static_cast<int32_t>(s.Data.VirtualSize)));
        out.push_back(Format("    %-20s 0x%8.8X", "Raw data offset:", s.Data.PointerToRawData));
        out.push_back(Format("    %-20s %d", "Raw data size:", static_cast<int32_t>(s.Data.SizeOfRawData)));
        out.push_back(Format("    %-20s 0x%8.8X", "Characteristics:", s.Data.Characteristics));
        out.push_back(Format("    %-20s %d", "Relocations:", s.Data.NumberOfRelocations));
        out.push_back(Format("    %-20s %d", "Line numbers:", s.Data.NumberOfLinenumbers));
    }
    Section(out, "DIRECTORIES");
    for (uint32_t i = 0; i < reader.DirectoryCount(); ++i) {
        const TDirectoryItem d = reader.GetDirItem(i);
        if (d.Data.Size == 0) continue;
        out.Line("  ", d.Name);
        out.push_back(Padded("    %-10s %s", "Section:", d.Section));
        out.push_back(Format("    %-10s 0x%8.8X", "RVA:", d.Data.VirtualAddress));
        out.push_back(Format("    %-10s %d", "Size:", static_cast<int32_t>(d.Data.Size)));
    }
}

template <typename List>
void ListLines(const char* heading, const List& items, TReportOut& out)
{
    if (items.empty()) return;
    Section(out, heading);
    for (const auto& s : items) out.Line("  ", s);
}

void ExportImportResourceLines(const TPEReader& reader, TReportOut& out)
{
    if (reader.ExportCount() != 0) {
        Section(out, "EXPORTS");
        for (const auto& e : reader.Exports()) {
            out.Line("  ", e.Name);
            LineF(out, "    %-10s 0x%4.4X", "Ordinal:", e.Ordinal);
            LineF(out, "    %-10s 0x%8.8X", "Address:", e.Address);
        }
    }
    if (reader.ImportCount() != 0) {
        Section(out, "IMPORTS");
        for (const auto& m : reader.Imports()) {
            out.Line("  ", m.Name);
            for (const auto& f : m.Functions) {
                out.Line("    ", f.Name);
                LineF(out, "      %-10s 0x%4.4X", "Ordinal:", f.Ordinal);
                LineF(out, "      %-10s 0x%8.8X", "Address:", f.Address);
            }
        }
    }
    if (reader.ResourceCount() != 0) {
        Section(out, "RESOURCES");
        const std::string* last = nullptr;
        for (const auto& r : reader.ResourceItems()) {
            if (!last || !SameText(*last, r.TypeName)) {
                out.Line("  ", r.TypeName);
                last = &r.TypeName;
            }
            out.Line("    ", r.Name);
        }
    }
}

void RelocationLines(const TPEReader& reader, TReportOut& out)
{
    const TRelocations& relocs = reader.Relocations();
    if (relocs.Empty()) return;
    Section(out, "RELOCATIONS");
    for (const TRelocationBlock& b : relocs.Blocks) {
        LineF(out, "  0x%8.8X", b.PageRVA);
        LineF(out, "    %-20s %u", "Block size:", b.BlockSize);
        LineF(out, "    %-20s %u", "Entries:", b.Count);
        for (uint32_t i = 0; i < b.Count; ++i) {
            const uint16_t e = relocs.Entries[b.First + i];
            LineF(out, "      0x%8.8X %s", b.PageRVA + RelocationOffset(e), RelocationTypeName(RelocationType(e)));
        }
    }
}

void RichHeaderLines(const TPEReader& reader, TReportOut& out)
{
    const TRichHeader& rich = reader.RichHeader();
    if (!rich.Present) return;
    Section(out, "RICH HEADER");
    LineF(out, "  %-20s 0x%8.8llX", "Offset:", static_cast<unsigned long long>(rich.Offset));
    LineF(out, "  %-20s 0x%8.8X", "Key:", rich.Key);
    LineF(out, "  %-20s 0x%8.8X (%s)", "Checksum:", rich.Checksum, rich.ChecksumValid() ? "valid" : "invalid");
    for (const TRichEntry& e : rich.Entries) {
        const std::string tool = RichProductName(e.ProductId);
        LineF(out, "  %-20s Product: %u, Build: %u, Count: %u", (tool.empty() ? std::string("-") : tool).c_str(),
              unsigned{e.ProductId}, unsigned{e.Build}, e.Count);
    }
}

void MitigationLines(const std::vector<TMitigation>& list, TReportOut& out)
{
    if (list.empty()) return;
    Section(out, "MITIGATIONS");
    for (const TMitigation& m : list)
        out.push_back(Format("  %-20s %-20s %s", m.Name.c_str(), MitigationStateText(m.State).c_str(), m.Field.c_str()));
}

// The mitigations and the findings, which read the whole file (the signature,
// the strings, the entropy): made on a thread of their own while the other
// sections are written (on this one when no thread can be had).
struct TChecks {
    std::vector<TMitigation> Mitigations;
    std::vector<TIndicator> Indicators;
};

TChecks MakeChecks(const TPEReader& reader, std::optional<int64_t> now)
{
    TChecks checks;
    checks.Mitigations = Mitigations(reader);
    TIndicatorOptions options;
    options.Now = now;
    // The mitigations checked the signature already: verified, or none, is
    // all the findings need to know; a signature that failed is checked
    // again for its reason.
    for (const TMitigation& m : checks.Mitigations)
        if (m.Name == "Signed and verified" && m.State != EMitigationState::SignedNotVerified)
            options.Signature = TSignatureVerdict{m.State == EMitigationState::Yes ? vrVerified : vrNoSignature, {}};
    checks.Indicators = Indicators(reader, options);
    return checks;
}

// One line a finding: severity, category, offset, size, message; grouped by
// category as the list comes.
void IndicatorLines(const std::vector<TIndicator>& list, TReportOut& out)
{
    if (list.empty()) return;
    Section(out, "INDICATORS");
    for (const TIndicator& x : list)
        out.push_back(Format("  %-8s %-10s 0x%8.8llX 0x%8.8llX %s", std::string(IndicatorSeverityText(x.Severity)).c_str(),
                             std::string(IndicatorCategoryText(x.Category)).c_str(),
                             static_cast<unsigned long long>(x.Offset), static_cast<unsigned long long>(x.Size),
                             x.Message.c_str()));
}

// The items of a manifest's tree below its group titles, the values in one column.
void ManifestNodeLines(const std::vector<TManifestNode>& nodes, unsigned depth, TReportOut& out)
{
    for (const TManifestNode& n : nodes) {
        const std::string key = std::string(2 * depth, ' ') + n.Key + (n.Value.empty() ? "" : ":");
        out.push_back(n.Value.empty() ? "  " + key : Format("  %-28s %s", key.c_str(), OneLineField(n.Value).c_str()));
        ManifestNodeLines(n.Children, depth + 1, out);
    }
}

void ManifestLines(const TPEReader& reader, TReportOut& out)
{
    const std::vector<TManifest> manifests = ImageManifests(reader.ImageResources());
    if (manifests.empty()) return;
    Section(out, "MANIFEST");
    for (const TManifest& m : manifests) {
        if (m.Error) {
            // The tree of a malformed manifest holds only the error.
            if (m.Source)
                out.push_back(Format("  %-28s %s", "resource:", (m.Source->Name + ", language " + m.Source->Lang).c_str()));
            out.push_back(Format("  %-28s %s", "Error:", m.Error->Message.c_str()));
            continue;
        }
        ManifestNodeLines(ManifestTree(m), 0, out);
    }
}

// What the built-in rules found: kind, name and the rule.
void DetectionLines(std::future<std::vector<TDetection>>& detections, TReportOut& out)
{
    const std::vector<TDetection> list = detections.get();
    if (list.empty()) return;
    Section(out, "DETECTIONS");
    for (const TDetection& d : list)
        out.push_back(Format("  %-20s %-40s %s", d.Kind.c_str(), d.Name.c_str(), d.Rule.c_str()));
}

} // namespace

void WriteReport(const TPEReader& reader, TReportOut& out) { WriteReport(reader, out, DigestRows(FileDigests(reader))); }

void WriteReport(const TPEReader& reader, TReportOut& out, const TNameValueTable& checksumRows)
{
    WriteReport(reader, out, TReportInputs{checksumRows, TNameValueTable{}, std::nullopt, std::nullopt});
}

void WriteReport(const TPEReader& reader, TReportOut& out, const TReportInputs& inputs)
{
    // The built-in rules' scan reads every byte: it runs beside the other sections.
    auto detections = StartBeside([&reader] { return Detections(reader); });
    auto checks = StartBeside([&reader, now = inputs.Now] { return MakeChecks(reader, now); });
    const TVersionInfo& self = OwnVersionInfo();
    out.Line("Dump of file ", reader.FileName());
    out.push_back(Format("Created by %s %s - %s", self.ProductName.c_str(), self.Version.c_str(), self.Copyright.c_str()));
    VersionSection(reader, out);

    Section(out, "DOS HEADER");
    TableLines(reader.DOSRows(), "  %-10s %s", out);
    Section(out, "FILE HEADER");
    TableLines(reader.FileHeaderRows(), "  %-30s %s", out);
    if (!reader.OptionalHeaderRows().empty()) {
        Section(out, "OPTIONAL HEADER");
        TableLines(reader.OptionalHeaderRows(), "  %-30s %s", out);
    }

    // CLR HEADER, METADATA HEADER, METADATA STREAMS
    ClrReportLines(reader, out);

    // CHECKSUMS
    Section(out, "CHECKSUMS");
    TableLines(inputs.ChecksumRows, "  %-10s %s", out);
    TableLines(inputs.HashRows ? *inputs.HashRows : AnalystHashRows(reader), "  %-10s %s", out);

    if (reader.SectionCount() != 0) SectionLines(reader, out);

    // EXPORTS, IMPORTS, RESOURCES
    ExportImportResourceLines(reader, out);

    ListLines("STRINGS", reader.Strings(), out);
    ListLines("UNICODE STRINGS", reader.UnicodeStrings(), out);

    // .NET METADATA
    MetadataTableReportLines(reader, out);

    // LOAD CONFIG
    LoadConfigReportLines(reader, out);

    // THREAD LOCAL STORAGE
    TLSReportLines(reader, out);

    // DEBUG
    DebugReportLines(reader, out);

    // EXCEPTIONS
    ExceptionReportLines(reader, out);

    // UNITS
    ListLines("UNITS", reader.Units(), out);

    // CLASSES
    if (!reader.Classes().empty()) {
        Section(out, "CLASSES");
        for (const TClassItem& c : reader.Classes()) out.Line("  ", c.Name);
    }

    // PACKAGES
    ListLines("PACKAGES", reader.Packages(), out);

    // FORMS
    ListLines("FORMS", reader.Forms(), out);

    // RELOCATIONS, RICH HEADER
    RelocationLines(reader, out);
    RichHeaderLines(reader, out);

    // LAYOUT: the parts of the file in order with their entropy; OVERLAY
    const std::vector<TPartEntropy> parts = inputs.Parts ? *inputs.Parts : PartsWithEntropy(reader.ExeImage());
    if (!parts.empty()) {
        Section(out, "LAYOUT");
        out.push_back(Format("  %-16s %-18s %-18s %s", "Part", "Offset", "Size", "Entropy"));
        for (const auto& [p, entropy] : parts)
            out.push_back(Format("  %-16s 0x%16.16llX 0x%16.16llX %.3f", p.Name.c_str(), static_cast<unsigned long long>(p.Offset),
                                 static_cast<unsigned long long>(p.Size), entropy));
    }
    for (const auto& [p, entropy] : parts) {
        if (p.Kind != EFilePart::Overlay) continue;
        Section(out, "OVERLAY");
        out.push_back(Format("  %-10s 0x%8.8llX", "Offset:", static_cast<unsigned long long>(p.Offset)));
        out.push_back(Format("  %-10s %llu", "Size:", static_cast<unsigned long long>(p.Size)));
        out.push_back(Format("  %-10s %.3f", "Entropy:", entropy));
    }

    // SEGMENTS, ENTRIES, NAMES, MODULE REFERENCES (NE); OBJECTS, ENTRIES, NAMES, IMPORT MODULES (LE/LX)
    std::vector<std::string> tables;
    ExeTableReportLines(reader, tables);
    for (const std::string& line : tables) out.Line("", line);

    // MITIGATIONS (PE files)
    const TChecks made = checks.get();
    MitigationLines(made.Mitigations, out);

    // MANIFEST (PE files with an RT_MANIFEST resource)
    ManifestLines(reader, out);

    // INDICATORS (PE files)
    IndicatorLines(made.Indicators, out);

    // DETECTIONS: packers, installers, compilers and runtimes the built-in rules name
    DetectionLines(detections, out);

    // .NET ASSEMBLY, REFERENCES, TYPES, P/INVOKE, RESOURCES (managed files)
    DotNetReportLines(reader, out);
}

void BuildReport(const TPEReader& reader, std::vector<std::string>& lines)
{
    lines.clear();
    TReportLines out(lines);
    WriteReport(reader, out);
}

std::string ReportFileText(const TPEReader& reader) { return ReportFileText(reader, DigestRows(FileDigests(reader))); }

std::string ReportFileText(const TPEReader& reader, const TNameValueTable& checksumRows)
{
    std::string text;
    // The strings take most of the text: about a fifth of the file's size
    // in code and data; room for that keeps the text from regrowing.
    text.reserve(64 * 1024 + static_cast<size_t>(reader.Size()) / 4);
    TReportText out(text);
    WriteReport(reader, out, checksumRows);
    return text;
}

bool ReportOfFile(TPEReader& reader, const std::string& fileName, const std::function<bool(TPEReader&)>& open,
                  TReportOut& out)
{
    // The four digests are the longest part of the work: they run over the
    // mapped file while the load pipeline reads it. A file that does not
    // load stops them; either way they end before this returns, while the
    // reader still holds the mapping.
    TDigestsBesideLoad sums(reader);
    if (!open(reader)) return false;
    // The parts' entropy reads the whole file as well: it is made while the
    // digests finish, before the first line is written.
    TReportInputs inputs;
    inputs.Parts = PartsWithEntropy(reader.ExeImage());
    std::optional<TFileDigests> summed = sums.Finish();
    TFileDigests digests = summed ? std::move(*summed) : FileDigests(reader);
    inputs.ChecksumRows = DigestRows(digests);
    inputs.HashRows.emplace(); // among those rows
    WriteReport(reader, out, inputs);
    return true;
}

bool ReportOfFile(TPEReader& reader, const std::string& fileName, const std::function<bool(TPEReader&)>& open,
                  std::string& text)
{
    std::string made;
    TReportText out(made);
    if (!ReportOfFile(reader, fileName, open, static_cast<TReportOut&>(out))) return false;
    text = std::move(made);
    return true;
}

std::string ReportText(const std::vector<std::string>& lines)
{
    size_t total = 0;
    for (const auto& l : lines) total += l.size() + 2;
    std::string text;
    text.reserve(total);
    for (const auto& l : lines) {
        text += l;
        text += "\r\n";
    }
    return text;
}

void SaveReport(const TPEReader& reader, const std::string& path) { WriteFileAtomic(path, ReportFileText(reader)); }

} // namespace modulart
