// The debug, exception, load configuration and TLS directories.
#include "PEBuilder.h"
#include "Golden.h"
#include "TestUtil.h"
#include "core/FileWriter.h"
#include "report/Json.h"
#include "report/Report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <span>
#include <sys/wait.h>
#include <unistd.h>

using namespace modulart;
using testpe::Bytes;
using testpe::PEBuilder;
using testutil::Load;

namespace {

constexpr uint32_t kData = 0x1000;   // RVA of the one section
constexpr uint32_t kDataRaw = 0x200; // its file offset

// A PE32 (or PE32+) image whose one section holds `data` (at least 0x200
// bytes, the last section of the file), with directory `index` at `offset`
// into it, `size` bytes long.
Bytes MakeImage(Bytes data, unsigned index, uint32_t offset, uint32_t size, bool pe64 = false)
{
    // The section must span at least 0x200 bytes. Because it is the file's last section, a
    // directory placed at 0x200 - n and declared larger than n bytes runs off the end of the file.
    // Several tests build their truncation cases this way.
    data.Fit(0x200);
    PEBuilder pe;
    pe.Pe64 = pe64;
    // A PE32+ optional header is paired with the 64-bit machine value; PE32 images keep the
    // builder's default machine.
    if (pe64) pe.Machine = 0x8664;
    pe.AddSection(".rdata", kData, data, 0x40000040);
    // The directory's RVA is the section RVA plus `offset`, so `offset` is also the directory's
    // position inside `data`. `size` is stored as given, which lets tests declare more bytes than
    // exist. Tests pass index 6 for debug, 3 for exceptions, 9 for TLS and 10 for the load
    // configuration.
    pe.SetDirectory(index, kData + offset, size);
    return pe.Build();
}

// Lists the Stage of each diagnostic in order. Tests can then assert which reading step stopped
// early, such as ReadDebug, without matching message text.
std::vector<std::string> Stages(const TPEReader& r)
{
    std::vector<std::string> s;
    for (const auto& d : r.Diagnostics()) s.push_back(d.Stage);
    return s;
}

// Returns the lines after the first line that equals `heading` exactly, up to but not including
// the next empty line. An absent heading gives an empty vector, which tests use to show that a
// directory produced no report section.
std::vector<std::string> Section(const std::vector<std::string>& lines, const std::string& heading)
{
    auto it = std::find(lines.begin(), lines.end(), heading);
    std::vector<std::string> out;
    if (it == lines.end()) return out;
    // The first increment skips the heading itself, so only its body lines are collected.
    for (++it; it != lines.end() && !it->empty(); ++it) out.push_back(*it);
    return out;
}

// Builds the whole report on each call and then cuts out one section, so the result reflects the
// reader's current state.
std::vector<std::string> ReportSection(const TPEReader& r, const std::string& heading)
{
    std::vector<std::string> lines;
    BuildReport(r, lines);
    return Section(lines, heading);
}

// One debug directory entry for DebugData: its Type, where its record lies within the section, and
// a time stamp that defaults to 0.
struct DebugEntry {
    uint32_t Type;
    uint32_t RecordOffset; // in the section
    uint32_t TimeStamp = 0;
};

// Debug entries at the start of the section; each with characteristics
// 0x10 + i, version 1.(i), size 28.
Bytes DebugData(const std::vector<DebugEntry>& entries)
{
    Bytes d;
    for (size_t i = 0; i < entries.size(); ++i) {
        // Each entry is 28 bytes, so entry i starts at 28 × i from the section's start.
        const size_t e = 28 * i;
        // Characteristics goes at +0 and the time stamp at +4. Then come the major version (always
        // 1) at +8 and the minor version (the entry's index) at +10. These give each entry
        // distinct values that the assertions use to tell entries apart.
        d.Put32(e, 0x10 + static_cast<uint32_t>(i)).Put32(e + 4, entries[i].TimeStamp);
        d.Put16(e + 8, 1).Put16(e + 10, static_cast<uint16_t>(i)).Put32(e + 12, entries[i].Type);
        // SizeOfData is always 28. The address and the file pointer both point at the same record.
        // For example, record offset 0x140 gives address 0x1140 and pointer 0x340.
        d.Put32(e + 16, 28).Put32(e + 20, kData + entries[i].RecordOffset).Put32(e + 24, kDataRaw + entries[i].RecordOffset);
    }
    return d;
}

// The same 16 stored bytes serve as a GuidText case and as the RSDS record's GUID. One expected
// string therefore checks both the conversion and the record parsing.
const std::vector<uint8_t> kIDispatch = {0x00, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

} // namespace

TEST(Debug, GuidTextReadsTheStoredBytesAsALittleEndianGuid)
{
    struct Case {
        std::vector<uint8_t> Stored;
        const char* Text;
    };
    // In the third case the first three groups print with their bytes reversed: stored 15 64 E8 74
    // prints as 74E86415, C9 83 as 83C9, and FB 45 as 45FB. The last eight bytes print in stored
    // order.
    const Case cases[] = {
        // IID_IUnknown and IID_IDispatch, as every COM header stores them.
        {{0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46}, "{00000000-0000-0000-C000-000000000046}"},
        {kIDispatch, "{00020400-0000-0000-C000-000000000046}"},
        // testbins/pe/test.exe's RSDS record; GNU objdump -p prints its signature as
        // 74e8641583c945fb9b955dc3f76ee265.
        {{0x15, 0x64, 0xE8, 0x74, 0xC9, 0x83, 0xFB, 0x45, 0x9B, 0x95, 0x5D, 0xC3, 0xF7, 0x6E, 0xE2, 0x65},
         "{74E86415-83C9-45FB-9B95-5DC3F76EE265}"},
        {std::vector<uint8_t>(16, 0), "{00000000-0000-0000-0000-000000000000}"},
    };
    for (const auto& c : cases) {
        TGuid g;
        // Each Stored vector holds exactly 16 bytes, so it fills the whole TGuid.
        std::copy(c.Stored.begin(), c.Stored.end(), g.begin());
        EXPECT_EQ(GuidText(g), c.Text);
    }
}

TEST(Debug, EntriesAndTheirRecords)
{
    // The entry types are 2, 0, 2, 4, 16, 2, 4. The type-0 entry yields no item, so items 1 to 5
    // are the third to seventh entries. Item 4 points at a record whose signature is neither RSDS
    // nor NB10.
    Bytes d = DebugData({{2, 0x100, 0x5646178A}, {0, 0}, {2, 0x140}, {4, 0x180}, {16, 0}, {2, 0x1C0}, {4, 0x1E0}});
    // The RSDS record holds the signature at +0, the 16-byte GUID at +4, the age at +0x14 and a
    // NUL-terminated PDB name at +0x18.
    d.PutStr(0x100, "RSDS").PutBytes(0x104, kIDispatch).Put32(0x114, 3).PutStr(0x118, std::string("c:\\build\\app.pdb") + '\0');
    // In the NB10 record the 32-bit value at +8 goes neither into the GUID nor the age. The age is
    // read from +0xC and the name from +0x10.
    d.PutStr(0x140, "NB10").Put32(0x148, 0x12345678).Put32(0x14C, 7).PutStr(0x150, std::string("app.pdb") + '\0');
    // The Misc record has its name at +0xC. The two 32-bit values before it are carried along, and
    // only the name is checked below.
    d.Put32(0x180, 1).Put32(0x184, 0x20).PutStr(0x18C, std::string("app.dbg") + '\0');
    // An unrecognised signature leaves Signature at 0 and the filename empty. The text at 0x1D0
    // sits where a name could be and must not be picked up.
    d.PutStr(0x1C0, "XXXX").PutStr(0x1D0, "ignored");
    // In this Misc record the byte at +8 is set to 1 and the name is written with PutWStr.
    d.Put32(0x1E0, 1).Put32(0x1E4, 0x20).Put8(0x1E8, 1).PutWStr(0x1EC, "wide.dbg"); // Unicode misc record
    // Seven entries and 5 bytes more: the remainder is ignored, type 0 gives no item.
    auto l = Load(MakeImage(d, 6, 0, 7 * 28 + 5));
    // Six items come from seven full entries minus the type-0 one. The trailing 5 bytes are too
    // few for an entry and produce no item.
    ASSERT_EQ(l->DebugCount(), 6u);
    // Neither the leftover bytes nor the type-0 entry raises a diagnostic.
    EXPECT_TRUE(l->Diagnostics().empty());

    const TDebugItem rsds = l->GetDebugItem(0);
    EXPECT_EQ(rsds.Typ, 2u);
    EXPECT_EQ(rsds.TypeName, "CodeView");
    EXPECT_EQ(rsds.Characteristics, 0x10u);
    EXPECT_EQ(rsds.TimeStamp, 0x5646178A);
    EXPECT_EQ(rsds.MajorVersion, 1);
    EXPECT_EQ(rsds.MinorVersion, 0);
    EXPECT_EQ(rsds.SizeOfData, 28u);
    EXPECT_EQ(rsds.AddressOfRawData, kData + 0x100);
    EXPECT_EQ(rsds.PointerToRawData, kDataRaw + 0x100);
    // The signature is the four stored bytes read as one 32-bit integer. DebugDetailRows prints it
    // back as the text "RSDS".
    EXPECT_EQ(rsds.Signature, 0x53445352u);
    EXPECT_EQ(std::vector<uint8_t>(rsds.GUID.begin(), rsds.GUID.end()), kIDispatch);
    EXPECT_EQ(rsds.Age, 3u);
    EXPECT_EQ(rsds.PDBFilename, "c:\\build\\app.pdb");

    const TDebugItem nb10 = l->GetDebugItem(1);
    EXPECT_EQ(nb10.MinorVersion, 2); // the third entry
    EXPECT_EQ(nb10.Signature, 0x3031424Eu);
    EXPECT_EQ(nb10.Age, 7u);
    EXPECT_EQ(nb10.PDBFilename, "app.pdb");
    // An NB10 record leaves the GUID all zero, even though other data sits where an RSDS GUID
    // would be.
    EXPECT_EQ(GuidText(nb10.GUID), "{00000000-0000-0000-0000-000000000000}");

    EXPECT_EQ(l->GetDebugItem(2).TypeName, "Misc");
    EXPECT_EQ(l->GetDebugItem(2).PDBFilename, "app.dbg");
    // An unrecognised type is named by its number in eight hex digits: type 16 gives 0x00000010.
    EXPECT_EQ(l->GetDebugItem(3).TypeName, "unknown 0x00000010");
    const TDebugItem other = l->GetDebugItem(4);
    EXPECT_EQ(other.Signature, 0u);
    EXPECT_EQ(other.PDBFilename, "");
    // The zero high byte of the first UTF-16 code unit ends the 8-bit string after one character.
    EXPECT_EQ(l->GetDebugItem(5).PDBFilename, "w"); // UTF-16 read as 8-bit text

    using Rows = std::vector<std::pair<std::string, std::string>>;
    // Detail rows depend on the record. RSDS adds a GUID row and NB10 does not. A Misc record
    // gives only a DBG filename, an unknown type gives none, and a CodeView entry with an
    // unrecognised signature still gives empty Signature, Age and PDB rows.
    EXPECT_EQ(DebugDetailRows(rsds), (Rows{{"Signature", "RSDS"},
                                           {"GUID", "{00020400-0000-0000-C000-000000000046}"},
                                           {"Age", "3"},
                                           {"PDB Filename", "c:\\build\\app.pdb"}}));
    EXPECT_EQ(DebugDetailRows(nb10), (Rows{{"Signature", "NB10"}, {"Age", "7"}, {"PDB Filename", "app.pdb"}}));
    EXPECT_EQ(DebugDetailRows(l->GetDebugItem(2)), (Rows{{"DBG Filename", "app.dbg"}}));
    EXPECT_EQ(DebugDetailRows(l->GetDebugItem(3)), Rows{});
    EXPECT_EQ(DebugDetailRows(other), (Rows{{"Signature", ""}, {"Age", "0"}, {"PDB Filename", ""}}));

    // Fixing the locale keeps locale-dependent formatting, such as the time stamp column, equal to
    // the expected strings.
    std::setlocale(LC_ALL, "C");
    // The columns are the type name, the size in decimal, the address, the file pointer, the
    // characteristics, the time stamp and major.minor. Address 0x1100 is kData + 0x100, and
    // pointer 0x300 is kDataRaw + 0x100.
    EXPECT_EQ(DebugListColumns(rsds), (std::vector<std::string>{"CodeView", "28", "0x00001100", "0x00000300", "0x00000010",
                                                                "2015-11-13 17:02:02", "1.0"}));
    EXPECT_EQ(ReportSection(*l, "DEBUG")[0], "  CodeView");
    // The fourth item comes from entry index 4. It has characteristics 0x10 + 4 = 0x14, version
    // 1.4 and time stamp 0, shown as 1970-01-01. Its record offset is 0, so the address is 0x1000
    // and the pointer 0x200.
    const std::vector<std::string> unknown = {"  unknown 0x00000010",
                                              "    Timestamp:           1970-01-01",
                                              "    Version:             1.4",
                                              "    Characteristics:     0x00000014",
                                              "    Size:                0x0000001C",
                                              "    Raw data address:    0x00001000",
                                              "    Pointer to raw data: 0x00000200"};
    const auto report = ReportSection(*l, "DEBUG");
    ASSERT_EQ(report.size(), 6u * 7);
    EXPECT_EQ(std::vector<std::string>(report.begin() + 21, report.begin() + 28), unknown);

    // The JSON form keeps numbers as numbers: signature and timeStamp are compared as integers,
    // while the GUID is the same text that GuidText produces.
    const auto doc = ReaderToJson(*l);
    EXPECT_EQ(doc["debug"][0]["guid"], "{00020400-0000-0000-C000-000000000046}");
    EXPECT_EQ(doc["debug"][0]["signature"], 0x53445352);
    EXPECT_EQ(doc["debug"][0]["timeStamp"], 0x5646178A);
    EXPECT_EQ(doc["debug"][1]["age"], 7);
}

TEST(Debug, FileNames)
{
    struct Case {
        const char* What;
        // The name is never followed by a zero byte, so reading must stop at the end of the file
        // or at the limit.
        size_t NameLength; // 'x' characters written from the name's start to the end of the file
        size_t Expected;
    };
    // A 100-byte name read up to the end of the file comes back whole. A 2000-byte name is cut to
    // kMaxDebugFileName characters.
    const Case cases[] = {{"no zero before the end of the file", 100, 100},
                          {"a long name is cut at the limit", 2000, kMaxDebugFileName}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        Bytes d = DebugData({{2, 0x40}});
        d.PutStr(0x40, "NB10").PutStr(0x50, std::string(c.NameLength, 'x'));
        auto image = MakeImage(d, 6, 0, 28);
        // Cutting the file right after the name removes the zero padding that would otherwise end
        // the string. In the 100-byte case the file ends at 0x200 + 0x50 + 100, inside the
        // 0x200-byte section.
        image.resize(kDataRaw + 0x50 + c.NameLength);
        auto l = Load(image);
        ASSERT_EQ(l->DebugCount(), 1u);
        EXPECT_EQ(l->GetDebugItem(0).PDBFilename, std::string(c.Expected, 'x'));
        // Reaching the end of the file while reading a name, or reaching the length limit, raises
        // no diagnostic.
        EXPECT_TRUE(l->Diagnostics().empty());
    }
}

TEST(Debug, ReadsPastTheEndKeepWhatWasRead)
{
    {
        SCOPED_TRACE("a CodeView record outside the file: its entry stays, the stage ends");
        Bytes d = DebugData({{4, 0x100}, {2, 0x100}, {4, 0x100}});
        // The second entry's file pointer is moved far outside the file. The Misc name at 0x10C
        // serves the first entry, whose record starts at 0x100 and keeps its name at +0xC.
        d.Put32(28 + 24, 0x7FFFFFF0).PutStr(0x10C, std::string("a.dbg") + '\0');
        auto l = Load(MakeImage(d, 6, 0, 3 * 28));
        // Two items remain: the first entry, and the CodeView entry whose record could not be
        // read. Reading stops there, so the third entry never becomes an item.
        ASSERT_EQ(l->DebugCount(), 2u);
        EXPECT_EQ(l->GetDebugItem(0).PDBFilename, "a.dbg");
        EXPECT_EQ(l->GetDebugItem(1).PointerToRawData, 0x7FFFFFF0u);
        // The unreadable record leaves Signature at 0, while the entry's own fields, such as the
        // pointer above, are kept.
        EXPECT_EQ(l->GetDebugItem(1).Signature, 0u);
        EXPECT_EQ(Stages(*l), std::vector<std::string>{"ReadDebug"});
    }
    {
        SCOPED_TRACE("more entries than the file holds");
        // The declared size claims far more entries than the file holds. The one typed entry
        // becomes an item, the zero padding after it yields none, and a single ReadDebug
        // diagnostic is recorded.
        auto m = Load(MakeImage(DebugData({{3, 0}}), 6, 0, 0xFFFFFFFC));
        EXPECT_EQ(m->DebugCount(), 1u);
        EXPECT_EQ(Stages(*m), std::vector<std::string>{"ReadDebug"});
    }
}

TEST(Debug, EntryLimit)
{
    struct Case {
        uint64_t Entries;
        bool Diagnostic;
    };
    // Each case sits exactly at the entry limit or one entry past it, so only the second case
    // should produce the limit message.
    for (const Case c : {Case{kMaxDebugEntries, false}, Case{kMaxDebugEntries + 1, true}}) {
        SCOPED_TRACE(c.Entries);
        // Every entry a Misc entry whose record is the section's start.
        Bytes d(static_cast<size_t>(c.Entries * kDebugEntrySize));
        // Each entry gets type 4 at +12 and file pointer kDataRaw at +24, so every record resolves
        // to the section's first bytes. All other fields stay zero.
        for (uint64_t i = 0; i < c.Entries; ++i) d.Put32(i * kDebugEntrySize + 12, 4).Put32(i * kDebugEntrySize + 24, kDataRaw);
        // 65537 × 28 = 1835036 bytes, which fits in the 32-bit directory size.
        auto l = Load(MakeImage(d, 6, 0, static_cast<uint32_t>(c.Entries * kDebugEntrySize)));
        // The item count is capped at kMaxDebugEntries in both cases. In the second case the extra
        // entry is dropped with one diagnostic.
        EXPECT_EQ(l->DebugCount(), kMaxDebugEntries);
        EXPECT_EQ(l->Diagnostics().size(), c.Diagnostic ? 1u : 0u);
        if (c.Diagnostic)
            EXPECT_EQ(l->Diagnostics()[0].Message, "The debug directory lists 65537 entries; only the first 65536 are read");
    }
}

TEST(Debug, CorpusFiles)
{
    MODULART_REQUIRE_CORPUS();
    std::setlocale(LC_ALL, "C");
    TPEReader r;
    r.SetFileName(testutil::CorpusPath("testbins/pe/test.exe"));
    ASSERT_EQ(r.DebugCount(), 1u);
    const TDebugItem d = r.GetDebugItem(0);
    // This corpus record's version is 0.0 and its characteristics are zero, unlike the synthetic
    // entries built by DebugData.
    EXPECT_EQ(DebugListColumns(d), (std::vector<std::string>{"CodeView", "99", "0x0000B9F8", "0x0000A7F8", "0x00000000",
                                                             "2015-11-13 17:02:02", "0.0"}));
    EXPECT_EQ(GuidText(d.GUID), "{74E86415-83C9-45FB-9B95-5DC3F76EE265}");
    EXPECT_EQ(d.Age, 11u);
    EXPECT_EQ(d.PDBFilename, "C:\\Users\\user1\\Documents\\Visual Studio 2010\\Projects\\test\\Release\\test.pdb");

    // The same reader is reused. The four names must come from the second file alone, so items
    // from the first load must not linger.
    r.SetFileName(testutil::CorpusPath("testbins/pe/ConsoleApplication1.exe"));
    std::vector<std::string> names;
    for (const auto& item : r.Debugs()) names.push_back(item.TypeName);
    EXPECT_EQ(names, (std::vector<std::string>{"CodeView", "unknown 0x0000000C", "unknown 0x0000000D", "unknown 0x0000000E"}));
    // kCodeViewRSDS is the signature value that the synthetic RSDS record above also yields.
    EXPECT_EQ(r.GetDebugItem(0).Signature, kCodeViewRSDS);
    EXPECT_TRUE(r.Diagnostics().empty());
}

TEST(Exceptions, EntriesInBothLayouts)
{
    Bytes d;
    // Each exception entry is 12 bytes: a start, an end (start + 8) and a third value 0x3000 + i
    // read as EndOfPrologue. Entry i starts at 0x1000 + 0x10 × i.
    for (uint32_t i = 0; i < 9; ++i) d.Put32(12 * i, 0x1000 + 0x10 * i).Put32(12 * i + 4, 0x1008 + 0x10 * i).Put32(12 * i + 8, 0x3000 + i);
    d.Put32(0, 0xFFFFFFF0); // zero-extended, not negative
    {
        auto l = Load(MakeImage(d, 3, 0, 100, true)); // 8 entries, 4 bytes left over
        ASSERT_EQ(l->ExceptionCount(), 8u);
        // Zero-extension keeps 0xFFFFFFF0 as a large positive 64-bit value.
        EXPECT_EQ(l->GetExcItem(0).StartingAddress, 0xFFFFFFF0);
        const TExceptionItem last = l->GetExcItem(7);
        EXPECT_EQ(last.StartingAddress, 0x1070);
        EXPECT_EQ(last.EndingAddress, 0x1078);
        EXPECT_EQ(last.EndOfPrologue, 0x3007);
        const auto lines = ReportSection(*l, "EXCEPTIONS");
        ASSERT_EQ(lines.size(), 8u);
        // In PE32+ the range is printed with 16 hex digits. Entry 0's end stays 0x1008 because
        // only its start was overwritten.
        EXPECT_EQ(lines[0], "  Address range: 0x00000000FFFFFFF0 - 0x0000000000001008");
        EXPECT_EQ(ReaderToJson(*l)["exceptions"][7]["endOfPrologue"], 0x3007);
    }
    {
        // In a PE32 image the same 12-byte entries are read: a size of 24 gives two entries,
        // printed with 8 hex digits.
        auto l = Load(MakeImage(d, 3, 0, 24));
        ASSERT_EQ(l->ExceptionCount(), 2u);
        EXPECT_EQ(ReportSection(*l, "EXCEPTIONS")[1], "  Address range: 0x00001010 - 0x00001018");
    }
    {
        SCOPED_TRACE("more entries than the file holds");
        // Only 24 bytes of the directory lie before the end of the file, so two entries are read.
        // The cut is recorded under the PE32+ stage name.
        auto l = Load(MakeImage(d, 3, 0x200 - 24, 0x1000, true));
        EXPECT_EQ(l->ExceptionCount(), 2u);
        EXPECT_EQ(Stages(*l), std::vector<std::string>{"ReadExceptions64"});
    }
    // An image built without this directory has no entries and no EXCEPTIONS section in the
    // report.
    auto none = Load(PEBuilder().Build());
    EXPECT_EQ(none->ExceptionCount(), 0u);
    EXPECT_TRUE(ReportSection(*none, "EXCEPTIONS").empty());
}

TEST(Exceptions, CorpusFiles)
{
    MODULART_REQUIRE_CORPUS();
    TPEReader r;
    r.SetFileName(testutil::CorpusPath("testbins/pe/hex_search.exe"));
    // The expected count is written as 624 bytes divided by 12 bytes per entry, which is 52
    // entries.
    EXPECT_EQ(r.ExceptionCount(), 624u / 12);
    EXPECT_EQ(ReportSection(r, "EXCEPTIONS")[1], "  Address range: 0x0000000000001010 - 0x0000000000001121");
    r.SetFileName(testutil::CorpusPath("testbins/pe/exceptions.exe"));
    EXPECT_EQ(r.ExceptionCount(), 1u);
    EXPECT_TRUE(r.Diagnostics().empty());
}

TEST(TLS, BothLayouts)
{
    Bytes d32;
    // The PE32 TLS directory holds four 32-bit addresses, then the zero-fill size and the
    // characteristics, 24 bytes in all.
    d32.Put32(0, 0x402000).Put32(4, 0x402010).Put32(8, 0x403000).Put32(12, 0x404000).Put32(16, 0xFFFFFFFF).Put32(20, 0x00300000);
    auto l32 = Load(MakeImage(d32, 9, 0, 24));
    // A zero-fill size of 0xFFFFFFFF is shown as -1, so that field is formatted as a signed
    // number. The addresses are shown in hex.
    EXPECT_EQ(l32->TLSRows(), (TNameValueTable{"Start address of raw data=0x00402000", "End address of raw data=0x00402010",
                                               "Address of index=0x00403000", "Address of callbacks=0x00404000",
                                               "Size of zero fill=-1", "Characteristics=0x00300000"}));
    // Index 4 counts from 0 in the same row order as TLSRows.
    EXPECT_EQ(l32->GetTLSName(4), "Size of zero fill");

    Bytes d64;
    // In PE32+ the four addresses widen to 64 bits, while the zero-fill size and the
    // characteristics stay 32-bit, 40 bytes in all.
    d64.Put64(0, 0x140002000ull).Put64(8, 0x140002010ull).Put64(16, 0x140003000ull).Put64(24, 0x140004000ull);
    d64.Put32(32, 16).Put32(36, 0x00500000);
    auto l64 = Load(MakeImage(d64, 9, 0, 40, true));
    EXPECT_EQ(l64->TLSRows(),
              (TNameValueTable{"Start address of raw data=0x0000000140002000", "End address of raw data=0x0000000140002010",
                               "Address of index=0x0000000140003000", "Address of callbacks=0x0000000140004000",
                               "Size of zero fill=16", "Characteristics=0x00500000"}));
    EXPECT_EQ(ReportSection(*l64, "THREAD LOCAL STORAGE")[0], "  Start address of raw data:               0x0000000140002000");
    // The JSON "tls" array carries each value as its display string, so zero fill is the text
    // "16", not a number.
    EXPECT_EQ(ReaderToJson(*l64)["tls"][4]["value"], "16");

    auto none = Load(PEBuilder().Build());
    EXPECT_EQ(none->TLSCount(), 0u);
    EXPECT_TRUE(ReportSection(*none, "THREAD LOCAL STORAGE").empty());

    SCOPED_TRACE("a directory cut by the end of the file");
    // Placed 8 bytes before the end of the file, only the first two 32-bit fields can be read. The
    // reader keeps those two rows and records a ReadTLS32 diagnostic.
    auto cut = Load(MakeImage(d32, 9, 0x200 - 8, 24));
    EXPECT_EQ(cut->TLSCount(), 2u);
    EXPECT_EQ(Stages(*cut), std::vector<std::string>{"ReadTLS32"});
}

TEST(TLS, CorpusFiles)
{
    MODULART_REQUIRE_CORPUS();
    TPEReader r;
    r.SetFileName(testutil::CorpusPath("testbins/pe/tls_hello.exe"));
    ASSERT_EQ(r.TLSCount(), 6u);
    // Index 1 is the end address of raw data, printed with 8 hex digits in this PE32 file.
    EXPECT_EQ(r.GetTLSValue(1), "0x0040C09C");
    r.SetFileName(testutil::CorpusPath("testbins/pe/hex_search.exe"));
    ASSERT_EQ(r.TLSCount(), 6u);
    // hex_search is read with the PE32+ layout, so addresses print with 16 hex digits. Zero fill
    // at index 4 prints in decimal.
    EXPECT_EQ(r.GetTLSValue(3), "0x0000000000409040");
    EXPECT_EQ(r.GetTLSValue(4), "0");
}

TEST(LoadConfig, PE32StructureOf64BytesStillGives18Rows)
{
    std::setlocale(LC_ALL, "C");
    Bytes d;
    // Size is 64 and the time stamp is 0. The 16-bit version fields at 8 and 10 give "2.1",
    // followed by three 32-bit fields at 12, 16 and 20.
    d.Put32(0, 64).Put32(4, 0).Put16(8, 2).Put16(10, 1).Put32(12, 0x11).Put32(16, 0x22).Put32(20, 0x33);
    // This fills the seven 32-bit fields from 24 to 48 with 0x1000 plus their offset, so each row
    // reveals where it was read. For example, offset 24 gives 0x1018.
    for (uint32_t off = 24; off < 52; off += 4) d.Put32(off, 0x1000 + off);
    // The two 16-bit fields at 52 and 54 are followed by the edit list at 56 and the security
    // cookie at 60, which ends the 64-byte structure.
    d.Put16(52, 0x0104).Put16(54, 0xABCD).Put32(56, 0x58).Put32(60, 0x40D004);
    d.Put32(64, 0xAAAA0001).Put32(68, 0xBBBB0002); // the 8 bytes after the structure
    // Both the Size field and the declared directory size are 64. The table still shows the SE
    // handler rows, read from the bytes that follow.
    auto l = Load(MakeImage(d, 10, 0, 64));
    const TNameValueTable expected = {"Timestamp=1970-01-01",
                                      "Version=2.1",
                                      "Global flags clear=0x00000011",
                                      "Global flags set=0x00000022",
                                      "Critical section default timeout=0x00000033",
                                      "DeCommit free block threshold=0x00001018",
                                      "DeCommit total free threshold=0x0000101C",
                                      "Lock prefix table=0x00001020",
                                      "Maximum allocation size=0x00001024",
                                      "Virtual memory threshold=0x00001028",
                                      "Process heap flags=0x0000102C",
                                      "Process affinity mask=0x00001030",
                                      "CSD version=0x0104",
                                      "Reserved1=0xABCD",
                                      "Edit list=0x00000058",
                                      "Security cookie=0x0040D004",
                                      "SE handler table=0xAAAA0001",
                                      "SE handler count=0xBBBB0002"};
    EXPECT_EQ(l->LoadConfigRows(), expected);
    EXPECT_EQ(l->LoadConfigCount(), 18u);
    EXPECT_EQ(l->GetLoadConfigName(12), "CSD version");
    // The report pads each name into a fixed-width column before the value.
    EXPECT_EQ(ReportSection(*l, "LOAD CONFIG")[1], "  Version:                                 2.1");
}

TEST(LoadConfig, PE32PlusLayout)
{
    std::setlocale(LC_ALL, "C");
    Bytes d;
    // Size 112 covers the whole PE32+ layout that the rows need. The time stamp 0x5F5E1000 shows
    // as the expected date under the C locale.
    d.Put32(0, 112).Put32(4, 0x5F5E1000).Put32(12, 0x11);
    d.Put64(24, 0x1122334455667788ull).Put64(32, 0x20).Put64(40, 0x28).Put64(48, 0x30).Put64(56, 0x38);
    // In PE32+ the 64-bit affinity mask comes at 64, before the 32-bit heap flags at 72. The rows
    // still list heap flags first, as in PE32.
    d.Put64(64, 0x100000000ull).Put32(72, 1).Put16(76, 0x0200).Put16(78, 0).Put64(80, 0x50);
    d.Put64(88, 0x140003000ull).Put64(96, 0x60).Put64(104, 0x68);
    auto l = Load(MakeImage(d, 10, 0, 112, true));
    // The affinity mask prints as 0x100000000, without the 16-digit padding the other 64-bit
    // fields get.
    const TNameValueTable expected = {"Timestamp=2020-09-13 12:26:40",
                                      "Version=0.0",
                                      "Global flags clear=0x00000011",
                                      "Global flags set=0x00000000",
                                      "Critical section default timeout=0x00000000",
                                      "DeCommit free block threshold=0x1122334455667788",
                                      "DeCommit total free threshold=0x0000000000000020",
                                      "Lock prefix table=0x0000000000000028",
                                      "Maximum allocation size=0x0000000000000030",
                                      "Virtual memory threshold=0x0000000000000038",
                                      "Process heap flags=0x00000001",
                                      "Process affinity mask=0x100000000",
                                      "CSD version=0x0200",
                                      "Reserved1=0x0000",
                                      "Edit list=0x0000000000000050",
                                      "Security cookie=0x0000000140003000",
                                      "SE handler table=0x0000000000000060",
                                      "SE handler count=0x0000000000000068"};
    EXPECT_EQ(l->LoadConfigRows(), expected);
}

TEST(LoadConfig, CutByTheEndOfTheFileOrAbsent)
{
    // The four data bytes are grown to the 0x200-byte section. The directory placed 20 bytes
    // before its end is cut after the set-flags field.
    auto cut = Load(MakeImage(Bytes(4), 10, 0x200 - 20, 64));
    EXPECT_EQ(cut->LoadConfigCount(), 4u); // time stamp, version and the two fields up to offset 20
    EXPECT_EQ(Stages(*cut), std::vector<std::string>{"ReadLoadConfig32"});
    auto none = Load(PEBuilder().Build());
    EXPECT_EQ(none->LoadConfigCount(), 0u);
    EXPECT_TRUE(ReportSection(*none, "LOAD CONFIG").empty());
}

TEST(LoadConfig, CorpusFiles)
{
    MODULART_REQUIRE_CORPUS();
    TPEReader r;
    // Rows 15 to 17 come from the security cookie, the SE handler table and the SE handler count.
    r.SetFileName(testutil::CorpusPath("testbins/pe/test.exe")); // PE32, a structure of 64 bytes
    ASSERT_EQ(r.LoadConfigCount(), 18u);
    EXPECT_EQ(r.GetLoadConfigValue(15), "0x0040D004");
    EXPECT_EQ(r.GetLoadConfigValue(16), "0x0040BA60");
    EXPECT_EQ(r.GetLoadConfigValue(17), "0x00000003");
    r.SetFileName(testutil::CorpusPath("testbins/pe/ldrsnaps64.exe"));
    ASSERT_EQ(r.LoadConfigCount(), 18u);
    EXPECT_EQ(r.GetLoadConfigValue(3), "0x00000002");
    // In this PE32+ file the SE handler count is zero and printed with 16 hex digits.
    EXPECT_EQ(r.GetLoadConfigValue(17), "0x0000000000000000");
    EXPECT_TRUE(r.Diagnostics().empty());
}

namespace {

// A structure filled with a pattern: byte i is (5 i + 3) mod 256, so every
// field's value says where it was read from.
uint64_t Pattern(uint32_t offset, uint32_t width)
{
    // Bytes are taken from the highest offset down, so the byte at `offset` ends up least
    // significant: a little-endian read. For example, Pattern(44, 4) is 0xEEE9E4DF from bytes
    // 0xDF, 0xE4, 0xE9, 0xEE.
    uint64_t v = 0;
    for (uint32_t k = width; k-- > 0;) v = (v << 8) | (((offset + k) * 5 + 3) & 0xFF);
    return v;
}

} // namespace

TEST(LoadConfig, TypedFieldsFollowTheSizeTheLayoutAndTheFile)
{
    struct Case {
        const char* What;
        bool Pe64;
        uint32_t Size;      // the structure's Size field
        uint32_t InFile;    // bytes of the structure before the end of the file; 0: all
        const char* Last;   // the last field of loadConfigFields
        size_t Count;       // its number of fields
        size_t Rows;        // rows of the table
        bool Fault;         // the stage records a read past the end
    };
    // The Size field decides how many typed fields appear, and a field counts only if it lies
    // wholly inside Size. At Size 90, GuardFlags at 88 to 92 is dropped, leaving 24 fields. Size 0
    // leaves only Size itself.
    const Case cases[] = {
        {"PE32, Size at a field's end", false, 92, 0, "GuardFlags", 25, 18, false},
        {"PE32, Size inside a field", false, 90, 0, "GuardCFFunctionCount", 24, 18, false},
        {"PE32, Size of the old 64-byte structure", false, 64, 0, "SecurityCookie", 18, 18, false},
        {"PE32, Size larger than the layout", false, 0x1000, 0, "GuardMemcpyFunctionPointer", 52, 18, false},
        {"PE32, Size 0", false, 0, 0, "Size", 1, 18, false},
        {"PE32, the file ends inside the newer fields", false, 192, 101, "CodeIntegrityCatalogOffset", 28, 18, false},
        {"PE32, the file ends inside the rows", false, 192, 50, "ProcessHeapFlags", 13, 11, true},
        {"PE32+, Size at a field's end", true, 148, 0, "GuardFlags", 25, 18, false},
        {"PE32+, Size inside a field", true, 146, 0, "GuardCFFunctionCount", 24, 18, false},
        {"PE32+, Size inside the rows", true, 100, 0, "SecurityCookie", 18, 18, false},
        {"PE32+, Size larger than the layout", true, 0x1000, 0, "GuardMemcpyFunctionPointer", 52, 18, false},
        {"PE32+, the file ends inside the newer fields", true, 320, 235, "Reserved2", 40, 18, false},
        {"PE32+, the file ends between affinity mask and heap flags", true, 320, 74, "ProcessAffinityMask", 13, 10, true},
    };
    // Where both layouts keep some fields, read independently of the code's descriptors.
    const std::pair<const char*, std::pair<uint32_t, uint32_t>> offsets32[] = {
        {"ProcessHeapFlags", {44, 4}}, {"SecurityCookie", {60, 4}}, {"GuardCFFunctionTable", {80, 4}},
        {"GuardFlags", {88, 4}}, {"CodeIntegrityCatalogOffset", {96, 4}}, {"DynamicValueRelocTableSection", {140, 2}},
        {"GuardEHContinuationTable", {164, 4}}, {"GuardMemcpyFunctionPointer", {188, 4}}};
    const std::pair<const char*, std::pair<uint32_t, uint32_t>> offsets64[] = {
        {"ProcessHeapFlags", {72, 4}}, {"SecurityCookie", {88, 8}}, {"GuardCFFunctionTable", {128, 8}},
        {"GuardFlags", {144, 4}}, {"CodeIntegrityCatalogOffset", {152, 4}}, {"DynamicValueRelocTableSection", {228, 2}},
        {"GuardEHContinuationTable", {264, 8}}, {"GuardMemcpyFunctionPointer", {312, 8}}};
    std::setlocale(LC_ALL, "C");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Bytes d;
        for (uint32_t i = 0; i < 0x400; ++i) d.Put8(i, static_cast<uint8_t>(i * 5 + 3));
        // The structure starts so that exactly InFile bytes remain before the end of the
        // 0x400-byte section and file. For example, InFile 101 puts it at 0x400 - 101 = 923.
        const uint32_t at = c.InFile ? 0x400 - c.InFile : 0;
        Bytes shifted(at);
        // The pattern is copied from the start of `d`, so byte j of the structure has value (5 j +
        // 3) mod 256 wherever the structure sits.
        shifted.PutBytes(at, std::vector<uint8_t>(d.begin(), d.begin() + (0x400 - at)));
        // Overwriting the first four bytes sets Size. Size 0 would otherwise be no different from
        // a pattern value.
        shifted.Put32(at, c.Size);
        // The declared directory size is 0x40 in every case. The field count still follows Size,
        // reaching 52 fields when Size is 0x1000.
        auto l = Load(MakeImage(shifted, 10, at, 0x40, c.Pe64));
        const auto fields = ReaderToJson(*l)["loadConfigFields"];
        ASSERT_EQ(fields.size(), c.Count) << fields.dump();
        // The checks on the first and last key rely on the fields keeping their layout order in
        // the JSON object.
        EXPECT_EQ(fields.items().begin().key(), "Size");
        EXPECT_EQ(fields["Size"], c.Size);
        std::string last;
        for (const auto& item : fields.items()) last = item.key();
        EXPECT_EQ(last, c.Last);
        // Fields at known offsets are checked against the pattern directly, which catches a field
        // read from the wrong place or with the wrong width.
        for (const auto& [name, where] : c.Pe64 ? std::span(offsets64) : std::span(offsets32))
            if (fields.contains(name)) EXPECT_EQ(fields[name], Pattern(where.first, where.second)) << name;
        // Rows stay at 18 unless the file ends inside them. With InFile 50, rows stop after the
        // heap flags at 44 to 48, giving 11 rows.
        EXPECT_EQ(l->LoadConfigCount(), c.Rows);
        // Only a file ending inside the 18 rows records a diagnostic. Ending inside the newer
        // fields just drops them.
        EXPECT_EQ(l->Diagnostics().size(), c.Fault ? 1u : 0u);
    }
}

TEST(TLS, Callbacks)
{
    struct Case {
        const char* What;
        bool Pe64;
        std::vector<uint64_t> Array; // the callback addresses stored, at the end of the section
        uint64_t AddressOfCallBacks; // 1: the array's address
        std::vector<uint64_t> Rvas;
    };
    const uint64_t base32 = 0x400000, base64 = 0x400000; // PEBuilder's image base
    // arrayAt is 0x1E8, 24 bytes before the end of the file, so three 8-byte or six 4-byte entries
    // fit.
    const uint32_t arrayAt = 0x200 - 24;                  // in the section: 3 PE32+ or 6 PE32 entries to the end
    // Callback addresses are turned into RVAs by subtracting the image base, and a zero entry ends
    // the list. An address of 0, or one below the base, gives no list.
    const Case cases[] = {
        {"PE32, zero-terminated", false, {base32 + 0x1010, base32 + 0x1020, 0, base32 + 0x1030}, 1, {0x1010, 0x1020}},
        {"PE32+, zero-terminated", true, {base64 + 0x1010, 0, base64 + 0x1020}, 1, {0x1010}},
        {"PE32, running off the end of the file", false,
         {base32 + 0x1010, base32 + 0x1020, base32 + 0x1030, base32 + 0x1040, base32 + 0x1050, base32 + 0x1060}, 1,
         {0x1010, 0x1020, 0x1030, 0x1040, 0x1050, 0x1060}},
        {"PE32+, running off the end of the file", true, {base64 + 0x1010, base64 + 0x1020, base64 + 0x1030}, 1,
         {0x1010, 0x1020, 0x1030}},
        {"no array", false, {base32 + 0x1010, 0}, 0, {}},
        {"an array below the image base", false, {base32 + 0x1010, 0}, 0x1000, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Bytes d;
        const uint32_t width = c.Pe64 ? 8 : 4;
        for (size_t i = 0; i < c.Array.size(); ++i) {
            if (c.Pe64) d.Put64(arrayAt + i * width, c.Array[i]);
            else d.Put32(arrayAt + i * width, static_cast<uint32_t>(c.Array[i]));
        }
        // The sentinel 1 becomes the array's virtual address: 0x400000 + 0x1000 + 0x1E8. base32
        // serves both layouts because the two bases are equal.
        const uint64_t callbacks = c.AddressOfCallBacks == 1 ? base32 + kData + arrayAt : c.AddressOfCallBacks;
        // AddressOfCallBacks is the fourth field: at +24 in the 40-byte PE32+ directory and at +12
        // in the 24-byte PE32 one.
        if (c.Pe64) d.Put64(24, callbacks);
        else d.Put32(12, static_cast<uint32_t>(callbacks));
        auto l = Load(MakeImage(d, 9, 0, c.Pe64 ? 40 : 24, c.Pe64));
        const auto doc = ReaderToJson(*l);
        EXPECT_EQ(doc["tlsCallbacks"].get<std::vector<uint64_t>>(), c.Rvas);
        EXPECT_EQ(doc["tlsFields"]["AddressOfCallBacks"], callbacks);
        // The callback list is kept apart from the six fields and six rows. Even an array that
        // runs off the end of the file raises no diagnostic.
        EXPECT_EQ(doc["tlsFields"].size(), 6u);
        EXPECT_EQ(l->TLSCount(), 6u);
        EXPECT_TRUE(l->Diagnostics().empty());
    }
}

TEST(TLS, CallbackListIsBounded)
{
    // 4097 callbacks and no zero entry: the list stops at 4096.
    Bytes d;
    const uint32_t arrayAt = 0x40;
    // Entry i holds 0x401000 + i, so its RVA is 0x1000 + i. The 4097 entries extend the section
    // well past 0x200 bytes.
    for (uint32_t i = 0; i < 4097; ++i) d.Put32(arrayAt + 4 * i, 0x401000 + i);
    d.Put32(12, 0x400000 + kData + arrayAt);
    auto l = Load(MakeImage(d, 9, 0, 24));
    const auto callbacks = ReaderToJson(*l)["tlsCallbacks"];
    ASSERT_EQ(callbacks.size(), kTlsCallbackLimit);
    // The last kept entry is index 4095, whose RVA is 0x1000 + 4095.
    EXPECT_EQ(callbacks.back(), 0x1000 + kTlsCallbackLimit - 1);
}

// The typed load configuration of every corpus file that has one equals the
// fields the independent pefile module reads (tests/pefile_load_config.py).
TEST(LoadConfig, CorpusFieldsEqualPefile)
{
    MODULART_REQUIRE_CORPUS();
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3 to run pefile with";
    // The script gets the command-line tool's path and the corpus directory. The C locale keeps
    // its output stable, and stderr is merged into the captured text.
    const std::string command = "LC_ALL=C /usr/bin/python3 '" MODULART_SOURCE_DIR "/tests/pefile_load_config.py' '" MODULART_CLI_PATH
                                "' '" + testutil::CorpusDir() + "' 2>&1";
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    // Reads until fread returns 0, collecting all output so it can be shown if the test fails.
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = pclose(p);
    // A process that did not exit normally gets -1, which fails the check below instead of being
    // taken for a skip.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Exit code 77 is how the script reports that pefile is missing, and the test is skipped.
    if (code == 77) GTEST_SKIP() << "pefile is not installed (python3-pefile): load configurations not compared";
    EXPECT_EQ(code, 0) << out;
    // Besides a zero exit code, the script's summary must say that no file differed.
    EXPECT_NE(out.find(" 0 files differ"), std::string::npos) << out;
}

// Golden report sections of the runtime directories; MODULART_UPDATE_GOLDEN=1 writes them anew.
TEST(RuntimeReport, GoldenSections)
{
    // Each corpus file is paired with the golden file that holds its expected report sections.
    const std::pair<const char*, const char*> files[] = {
        {"real/mono-Accessibility.dll", "mono-Accessibility.runtime.txt"},
        {"testbins/pe/test.exe", "test.runtime.txt"},
        {"testbins/pe/hex_search.exe", "hex_search.runtime.txt"},
    };
    MODULART_REQUIRE_CORPUS();
    // The CLR and metadata sections are compared too, so a .NET image's report is pinned alongside
    // the native directories.
    for (const auto& [file, golden] : files)
        testutil::ExpectGolden(golden, testutil::ReportSectionsOf(file, {"CLR HEADER", "METADATA HEADER", "METADATA STREAMS",
                                                                         ".NET METADATA", "LOAD CONFIG",
                                                                         "THREAD LOCAL STORAGE", "DEBUG", "EXCEPTIONS"}));
}
