/*
 * Writes the text report sections for the CLI header, metadata, load configuration, TLS, debug and
 * exception directories from rows and records the reader already holds. Each public function
 * returns before writing anything when the reader's count for its section is zero. Otherwise it
 * starts with Heading, a blank line and then the title, and writes indented lines through
 * TReportOut. The same code therefore fills a list of lines, one text or a stream.
 */
#include "report/RuntimeReport.h"

#include "reader/PEReader.h"
#include "core/Text.h"

namespace modulart {

namespace {

void Heading(TReportOut& out, const char* heading)
{
    out.emplace_back();
    out.emplace_back(heading);
}

void Rows(const TNameValueTable& rows, const char* pattern, TReportOut& out)
{
    // The row name gets a colon and is padded to the pattern's width. Example: with "  %-20s %s",
    // "Flags" becomes "  Flags:" padded to 22 characters, then a space and the value.
    for (const auto& row : rows) out.push_back(Format(pattern, (RowName(row) + ":").c_str(), RowValue(row).c_str()));
}

} // namespace

void ClrReportLines(const TPEReader& reader, TReportOut& out)
{
    // Only the CLI header count is checked, so the METADATA HEADER and METADATA STREAMS headings
    // appear whenever a CLI header exists, even with empty lists.
    if (reader.CLRHeaderCount() == 0) return;
    Heading(out, "CLR HEADER");
    Rows(reader.CLRHeaderRows(), "  %-40s %s", out);
    Heading(out, "METADATA HEADER");
    Rows(reader.MetadataHeaderRows(), "  %-20s %s", out);
    Heading(out, "METADATA STREAMS");
    for (const auto& s : reader.MetadataStreams()) {
        // The two-part Line writes the indent and the name without building a joined string first.
        out.Line("  ", s.Name);
        out.push_back(Format("    %-10s 0x%8.8X", "Address:", s.Address));
        out.push_back(Format("    %-10s %d", "Size:", static_cast<int32_t>(s.Size)));
    }
}

void MetadataTableReportLines(const TPEReader& reader, TReportOut& out)
{
    if (reader.MetadataTableCount() == 0) return;
    Heading(out, ".NET METADATA");
    for (const auto& t : reader.MetadataTables()) {
        out.Line("  ", t.Name);
        for (const auto& m : t.Members) out.Line("    ", m);
    }
}

void LoadConfigReportLines(const TPEReader& reader, TReportOut& out)
{
    if (reader.LoadConfigCount() == 0) return;
    Heading(out, "LOAD CONFIG");
    Rows(reader.LoadConfigRows(), "  %-40s %s", out);
}

void TLSReportLines(const TPEReader& reader, TReportOut& out)
{
    if (reader.TLSCount() == 0) return;
    Heading(out, "THREAD LOCAL STORAGE");
    Rows(reader.TLSRows(), "  %-40s %s", out);
}

void DebugReportLines(const TPEReader& reader, TReportOut& out)
{
    if (reader.DebugCount() == 0) return;
    Heading(out, "DEBUG");
    for (const auto& d : reader.Debugs()) {
        out.Line("  ", d.TypeName);
        out.push_back(Format("    %-20s %s", "Timestamp:", DateTimeText(d.TimeStamp).c_str()));
        out.push_back(Format("    %-20s %d.%d", "Version:", d.MajorVersion, d.MinorVersion));
        out.push_back(Format("    %-20s 0x%8.8X", "Characteristics:", d.Characteristics));
        out.push_back(Format("    %-20s 0x%8.8X", "Size:", d.SizeOfData));
        out.push_back(Format("    %-20s 0x%8.8X", "Raw data address:", d.AddressOfRawData));
        out.push_back(Format("    %-20s 0x%8.8X", "Pointer to raw data:", d.PointerToRawData));
    }
}

void ExceptionReportLines(const TPEReader& reader, TReportOut& out)
{
    if (reader.ExceptionCount() == 0) return;
    Heading(out, "EXCEPTIONS");
    // The width follows the image's bitness: 16 hex digits for 64-bit images, 8 otherwise. Both
    // patterns take unsigned long long, so the arguments are cast the same way in either case.
    // EndOfPrologue is not printed.
    const char* pattern = reader.Is64bit() ? "  Address range: 0x%16.16llX - 0x%16.16llX" : "  Address range: 0x%8.8llX - 0x%8.8llX";
    for (const auto& e : reader.Exceptions())
        out.push_back(Format(pattern, static_cast<unsigned long long>(e.StartingAddress),
                             static_cast<unsigned long long>(e.EndingAddress)));
}

} // namespace modulart
