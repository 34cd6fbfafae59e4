// 16-bit NE and linear (LE/LX) executables: the tables behind the header, the
// NE resource table in the resource list, the 16-bit resource layouts, and
// the corpus programs against a second, separate reading of the format.
#include "NeBuilder.h"
#include "TestUtil.h"

#include "reader/PEReader.h"
#include "report/ExeTables.h"
#include "report/Report.h"
#include "resources/ResourceScript.h"
#include "resources/VersionInfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

using namespace modulart;

namespace {

// Renders the first item whose TypeName and Name match. When none matches, it records a failure
// but returns an empty list so the calling test goes on.
std::vector<std::string> TextOf(const TPEReader& reader, const std::string& typeName, const std::string& name)
{
    for (const TResourceItem& item : reader.ResourceItems())
        if (item.TypeName == typeName && item.Name == name) {
            TLines lines;
            RenderResourceText(reader.ExeImage(), item, lines);
            return lines;
        }
    ADD_FAILURE() << "no resource " << typeName << " " << name;
    return {};
}

} // namespace

TEST(NeTables, SegmentsEntriesNamesAndImportsOfABuiltProgram)
{
    testne::NeLayout layout;
    auto l = testutil::Load(testne::MakeNe(testne::StandardResources(), &layout));
    ASSERT_TRUE(l->Valid());
    // The message is only built when the check fails, so front() is not reached on an empty list.
    EXPECT_TRUE(l->Diagnostics().empty()) << l->Diagnostics().front().Stage << ": " << l->Diagnostics().front().Message;
    ASSERT_TRUE(l->HasNeTables());
    const TNeTables& t = l->NeTables();

    ASSERT_EQ(t.Segments.size(), 2u);
    // SegmentData holds the file offsets the builder chose, so the reader's Offset must be the
    // sector number already shifted.
    EXPECT_EQ(t.Segments[0].Offset, layout.SegmentData[0]);
    EXPECT_EQ(t.Segments[0].Length, 32u);
    // 0x10000 does not fit the 16-bit minimum-allocation field, so this checks how the reader
    // expands the stored value.
    EXPECT_EQ(t.Segments[0].MinAlloc, 0x10000u);
    EXPECT_EQ(t.Segments[0].Relocations, 3u);
    EXPECT_EQ(t.Segments[0].FlagsText, "CODE MOVEABLE PRELOAD RELOCINFO");
    EXPECT_EQ(t.Segments[1].Offset, layout.SegmentData[1]);
    EXPECT_EQ(t.Segments[1].MinAlloc, 0x80u);
    EXPECT_EQ(t.Segments[1].Relocations, 0u);
    EXPECT_EQ(t.Segments[1].FlagsText, "DATA MOVEABLE SHAREABLE LOADONCALL DISCARDABLE");

    struct E {
        uint32_t Ordinal;
        uint8_t Segment;
        uint16_t Offset;
        uint8_t Flags;
        bool Movable;
        const char* Name;
    };
    // Ordinal 3 is absent: the reader lists only ordinals that have an entry. Entry 2 has no name,
    // and entry 4 is the movable one, in segment 2.
    const E expected[] = {{1, 1, 0x10, 1, false, "FIRST"}, {2, 1, 0x20, 3, false, ""}, {4, 2, 0x44, 3, true, "FOURTH"}};
    ASSERT_EQ(t.Entries.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t.Entries[i].Ordinal, expected[i].Ordinal);
        EXPECT_EQ(t.Entries[i].Segment, expected[i].Segment);
        EXPECT_EQ(t.Entries[i].Offset, expected[i].Offset);
        EXPECT_EQ(t.Entries[i].Flags, expected[i].Flags);
        EXPECT_EQ(t.Entries[i].Movable, expected[i].Movable);
        EXPECT_EQ(t.Entries[i].Name, expected[i].Name);
    }

    std::vector<std::string> names;
    // Each name is encoded as name/ordinal/r or n. Resident names come first, then non-resident
    // ones. Ordinal 0 holds the module name in the resident table and the description in the
    // non-resident table.
    for (const TNeName& n : t.Names) names.push_back(n.Name + "/" + std::to_string(n.Ordinal) + (n.Resident ? "/r" : "/n"));
    EXPECT_EQ(names, (std::vector<std::string>{"TESTNE/0/r", "FIRST/1/r", "Test program/0/n", "FOURTH/4/n"}));

    // Modules follow the module reference order. USER's first function is imported by ordinal 5
    // and its second by name; KERNEL's only function is ordinal 3.
    ASSERT_EQ(t.Modules.size(), 2u);
    EXPECT_EQ(t.Modules[0].Name, "USER");
    ASSERT_EQ(t.Modules[0].Functions.size(), 2u);
    EXPECT_EQ(t.Modules[0].Functions[0].Ordinal, 5u);
    EXPECT_EQ(t.Modules[0].Functions[1].Name, "MessageBox");
    EXPECT_EQ(t.Modules[1].Name, "KERNEL");
    ASSERT_EQ(t.Modules[1].Functions.size(), 1u);
    EXPECT_EQ(t.Modules[1].Functions[0].Ordinal, 3u);
}

TEST(NeTables, ResourceTableFillsTheResourceList)
{
    testne::NeLayout layout;
    auto l = testutil::Load(testne::MakeNe(testne::StandardResources(), &layout));
    // A shift of 4 makes resource offsets and lengths count 16-byte units, which is why every
    // RawDataSize below is a multiple of 16.
    EXPECT_EQ(l->NeTables().ResourceShift, 4u);
    struct R {
        int32_t Typ;
        const char* TypeName;
        const char* Name;
        uint32_t Size; // the data rounded up to 16 bytes
    };
    // The rows follow the resource table's order. VERSION has Size 0 so its exact size goes
    // unchecked. The named type has Typ 0 so its number goes unchecked, and its TypeName comes
    // quoted.
    const R expected[] = {{6, "STRING", "2", 32},      {9, "ACCELERATOR", "KEYS", 16}, {4, "MENU", "MAINMENU", 48},
                          {5, "DIALOG", "100", 80},    {16, "VERSION", "1", 0},        {0, "\"MYDATA\"", "BLOB", 16}};
    const TResourceData& items = l->ResourceItems();
    ASSERT_EQ(items.size(), std::size(expected));
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        if (expected[i].Typ) EXPECT_EQ(items[i].Typ, expected[i].Typ);
        EXPECT_EQ(items[i].TypeName, expected[i].TypeName);
        EXPECT_EQ(items[i].Name, expected[i].Name);
        // Every NE item reports Lang "0".
        EXPECT_EQ(items[i].Lang, "0");
        // Offset and RawDataAddress are both the file offset of the data the builder recorded.
        EXPECT_EQ(items[i].Offset, layout.ResourceData[i]);
        EXPECT_EQ(items[i].RawDataAddress, layout.ResourceData[i]);
        EXPECT_EQ(items[i].RawDataSize % 16, 0u);
        if (expected[i].Size) EXPECT_EQ(items[i].RawDataSize, expected[i].Size);
    }
    // The lowercase name finds "MAINMENU", whose index in the list above is 2.
    EXPECT_EQ(l->FindResource(4, "mainmenu"), 2);
    const TByteView blob = l->ResourceBytes(items[5]);
    // Only the first 3 bytes are compared, because the size is rounded up to 16.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob.Data()), 3), "raw");
}

TEST(NeResources, SixteenBitLayoutsRenderAsResourceScript)
{
    auto l = testutil::Load(testne::MakeNe(testne::StandardResources()));
    struct Case {
        const char* Type;
        const char* Name;
        std::vector<std::string> Lines;
    };
    const Case cases[] = {
        {"STRING", "2", {"STRINGTABLE", "BEGIN", "  16, \"One\"", "  18, \"Caf\xC3\xA9\"", "END"}},
        {"ACCELERATOR", "KEYS", {"KEYS ACCELERATORS", "BEGIN", "\"a\", 10", "VK_F5, 11, VIRTKEY, CONTROL", "END"}},
        {"MENU",
         "MAINMENU",
         {"MAINMENU MENU", "POPUP \"&File\"", "BEGIN", "  MENUITEM \"&Open\", 100", "  MENUITEM SEPARATOR",
          "  MENUITEM \"E&xit\", 101, GRAYED", "END"}},
        {"DIALOG",
         "100",
         {"100 DIALOG 10, 20, 100, 50", "STYLE DS_SETFONT | DS_MODALFRAME | WS_POPUP", "CAPTION \"About\"",
          "FONT 8, \"Helv\"", "BEGIN",
          "  CONTROL \"OK\", 1, BUTTON, WS_CHILD | WS_MAXIMIZEBOX | WS_TABSTOP | WS_VISIBLE, 5, 6, 40, 12",
          "  CONTROL \"Hello\", 65535, STATIC, WS_CHILD | WS_VISIBLE, 5, 25, 60, 8", "END"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Type);
        // Whole line lists are compared, so an extra or missing line fails the case too.
        EXPECT_EQ(TextOf(*l, c.Type, c.Name), c.Lines);
    }
}

TEST(NeResources, VersionInformationOfASixteenBitProgram)
{
    auto l = testutil::Load(testne::MakeNe(testne::StandardResources()));
    const TVersionInformation* vi = l->VersionInfo();
    ASSERT_NE(vi, nullptr);
    ASSERT_TRUE(vi->Valid());
    EXPECT_EQ(vi->FileVersionNumber().Major, 2);
    EXPECT_EQ(vi->FileVersionNumber().Build, 5);
    EXPECT_EQ(vi->FileOS(), 1u);
    EXPECT_TRUE(vi->FileFlags().Has(ffPreRelease));
    EXPECT_EQ(vi->Translation().Lang, 0x0409);
    EXPECT_EQ(vi->Translation().CodePage, 1252);
    // The version panel and the report show these lines.
    std::vector<std::string> report;
    BuildReport(*l, report);
    const auto at = std::find(report.begin(), report.end(), "VERSION INFORMATION");
    ASSERT_NE(at, report.end());
    // The three lines after the heading plus the blank line that closes the block.
    const std::vector<std::string> head(at + 1, at + 5);
    EXPECT_EQ(head, (std::vector<std::string>{"  CompanyName: Kavex Test", "  FileDescription: Sixteen-bit caf\xC3\xA9",
                                              "  FileVersion: 2.3", ""}));
    EXPECT_EQ(vi->Resources().size(), 1u);
}

TEST(LeTables, ObjectsEntriesNamesAndImportModulesOfABuiltModule)
{
    auto l = testutil::Load(testne::MakeLx());
    ASSERT_TRUE(l->Valid());
    ASSERT_TRUE(l->HasLeTables());
    const TLeTables& t = l->LeTables();
    // LX is true for an LX signature; the VxD test below expects false for LE.
    EXPECT_TRUE(t.LX);
    ASSERT_EQ(t.Objects.size(), 2u);
    EXPECT_EQ(t.Objects[0].VirtualSize, 0x1000u);
    EXPECT_EQ(t.Objects[0].Base, 0x10000u);
    EXPECT_EQ(t.Objects[0].FlagsText, "READABLE EXECUTABLE BIG");
    EXPECT_EQ(t.Objects[1].FlagsText, "READABLE WRITABLE BIG");
    EXPECT_EQ(t.Objects[1].PageMapIndex, 2u);
    EXPECT_EQ(t.Objects[1].PageCount, 1u);
    ASSERT_EQ(t.Entries.size(), 3u);
    EXPECT_EQ(t.Entries[0].Type, leEntry32);
    EXPECT_EQ(t.Entries[0].Offset, 0x10u);
    EXPECT_EQ(t.Entries[0].Name, "alpha");
    EXPECT_EQ(t.Entries[1].Ordinal, 2u);
    EXPECT_EQ(t.Entries[1].Offset, 0x20u);
    EXPECT_EQ(t.Entries[2].Type, leEntry16);
    EXPECT_EQ(t.Entries[2].Object, 2u);
    EXPECT_EQ(t.Entries[2].Offset, 8u);
    EXPECT_EQ(t.Entries[2].Name, "gamma");
    ASSERT_EQ(t.Names.size(), 4u);
    EXPECT_EQ(t.Names[2].Name, "Test library");
    EXPECT_EQ(t.ImportModules, (std::vector<std::string>{"DOSCALLS", "EMX"}));

    // The report's sections: a heading, the column titles, one line per row.
    std::vector<std::string> report;
    BuildReport(*l, report);
    const auto at = std::find(report.begin(), report.end(), "IMPORT MODULES");
    ASSERT_NE(at, report.end());
    EXPECT_EQ(std::vector<std::string>(at + 1, report.end()),
              (std::vector<std::string>{"  Number Module", "       1 DOSCALLS", "       2 EMX"}));
}

// A virtual device driver's Windows resources: the version information in the
// 16-bit layout behind a resource-file entry header, found through the LE
// header's resource offset and length.
TEST(LeResources, VersionInformationOfAVirtualDeviceDriver)
{
    // The first entry is type 16, name 1, wrapped by ResEntry16.
    std::vector<uint8_t> area = testne::ResEntry16(16, 1, testne::VersionResource16());
    // A second entry with a named type and name, as a resource compiler writes them.
    std::vector<uint8_t> named;
    // Zero-terminated type and name strings, a 16-bit flags word, a 32-bit data size of 3, then
    // the three data bytes.
    testne::AppendZ(named, "WAVE");
    testne::AppendZ(named, "BEEP");
    testne::Append16(named, 0x0030);
    testne::Append32(named, 3);
    testne::Append(named, {'a', 'b', 'c'});
    testne::Append(area, named);
    auto l = testutil::Load(testne::MakeVxd(area));
    ASSERT_TRUE(l->Valid());
    EXPECT_TRUE(l->Diagnostics().empty());
    EXPECT_FALSE(l->LeTables().LX);
    ASSERT_EQ(l->ResourceCount(), 2u);
    const TResourceItem& version = l->ResourceItems()[0];
    EXPECT_EQ(version.Typ, 16);
    EXPECT_EQ(version.Name, "1");
    EXPECT_EQ(version.RawDataSize, testne::VersionResource16().size());
    // A named type comes back quoted and a named name unquoted.
    EXPECT_EQ(l->ResourceItems()[1].TypeName, "\"WAVE\"");
    EXPECT_EQ(l->ResourceItems()[1].Name, "BEEP");
    const TByteView wave = l->ResourceBytes(l->ResourceItems()[1]);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(wave.Data()), wave.Size()), "abc");

    const TVersionInformation* vi = l->VersionInfo();
    ASSERT_NE(vi, nullptr);
    ASSERT_TRUE(vi->Valid());
    EXPECT_EQ(vi->FileVersionNumber().Major, 2);
    EXPECT_EQ(vi->Translation().CodePage, 1252);
    std::vector<std::string> report;
    BuildReport(*l, report);
    const auto at = std::find(report.begin(), report.end(), "VERSION INFORMATION");
    ASSERT_NE(at, report.end());
    EXPECT_EQ(*(at + 1), "  CompanyName: Kavex Test");

    // An LX module's header has no such fields: the same bytes there are not read.
    testpe::Bytes lx = testne::MakeVxd(area);
    // The LE header sits at 0x80. This turns its signature into LX (0x584C, the same value the
    // corpus test accepts for LX), after which the resource fields are not used and no resources
    // are read.
    lx.Put16(0x80, 0x584C);
    auto x = testutil::Load(lx);
    EXPECT_EQ(x->ResourceCount(), 0u);

    // Damaged areas end the stage with a diagnostic, keeping the entries read.
    struct Case {
        const char* Name;
        // Kept is the number of resources that must survive the damage.
        uint32_t Offset, Length; // header fields; 0 keeps the built value
        size_t Kept;
    };
    const testpe::Bytes built = testne::MakeVxd(area);
    // Each length is measured from the real area size. One byte short keeps the first entry and
    // cuts the second; 20 bytes cuts even the first.
    const Case cases[] = {
        {"area past the end of the file", 0, static_cast<uint32_t>(area.size() + 1), 0},
        {"offset past the end of the file", 0xFFFFFF00u, 0, 0},
        {"second entry cut short", 0, static_cast<uint32_t>(area.size() - 1), 1},
        {"first entry cut short", 0, 20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        testpe::Bytes b = built;
        // 0xB8 and 0xBC past the LE header are the resource offset and length fields the reader
        // follows.
        if (c.Offset) b.Put32(0x80 + 0xB8, c.Offset);
        if (c.Length) b.Put32(0x80 + 0xBC, c.Length);
        auto d = testutil::Load(b);
        ASSERT_TRUE(d->Valid());
        // The load stays valid, with exactly one diagnostic, from the resource stage.
        ASSERT_EQ(d->Diagnostics().size(), 1u);
        EXPECT_EQ(d->Diagnostics()[0].Stage, "ReadLEResources");
        EXPECT_EQ(d->ResourceCount(), c.Kept);
    }
}

// Damaged tables end their stage with a diagnostic and keep what was read.
TEST(NeTables, HostileTablesEndTheirStage)
{
    using Mutate = void (*)(testpe::Bytes&);
    struct Case {
        const char* Name;
        Mutate Change;
        // A diagnostic from another stage does not satisfy a case; when Stage is null, any
        // diagnostic at all fails the case.
        const char* Stage; // the stage that must report, or null when every stage finishes
    };
    // The NE header is at 0x40. The fields changed are: 0x1C segment count, 0x22 segment table
    // offset, 0x32 alignment shift, 0x24 resource table offset, 0x06 entry table length, 0x1E
    // module reference count, 0x28 imported names offset and 0x2C non-resident names file offset.
    // Several lambdas read only the low byte at 0x24, so they assume the resource table starts
    // below 0x100 past the header. The count at table + 4 is the first type's count.
    const Case cases[] = {
        // The segment table ends where the resource table begins: the two real segments stay.
        {"segment count past the table", [](testpe::Bytes& b) { b.Put16(0x40 + 0x1C, 0xFFFF); }, nullptr},
        {"segment table past the end", [](testpe::Bytes& b) { b.Put16(0x40 + 0x22, 0xFFF0); }, "ReadNESegments"},
        {"huge segment shift", [](testpe::Bytes& b) { b.Put16(0x40 + 0x32, 40); }, "ReadNESegments"},
        {"huge resource shift", [](testpe::Bytes& b) { b.Put16(0x40 + b[0x40 + 0x24], 40); }, "ReadNEResources"},
        {"zero resource shift", [](testpe::Bytes& b) { b.Put16(0x40 + b[0x40 + 0x24], 0); }, nullptr},
        {"resource count past the table", [](testpe::Bytes& b) { b.Put16(0x40 + b[0x40 + 0x24] + 4, 0x7FFF); },
         "ReadNEResources"},
        {"entry table size past the end", [](testpe::Bytes& b) { b.Put16(0x40 + 0x06, 0xFFFF); }, nullptr},
        // The references end where the imported names begin: the two real ones stay.
        {"module reference count past the names", [](testpe::Bytes& b) { b.Put16(0x40 + 0x1E, 0x7FFF); }, nullptr},
        {"imported name past the end",
         [](testpe::Bytes& b) { b.Put16(0x40 + (b[0x40 + 0x28] | b[0x40 + 0x29] << 8), 0xFFF0); }, "ReadNEModules"},
        {"relocation count past the end", [](testpe::Bytes& b) { b.Put16(0x420, 0xFFFF); }, "ReadNEModules"},
        {"non-resident names past the end", [](testpe::Bytes& b) { b.Put32(0x40 + 0x2C, 0xFFFFFFF0u); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        testpe::Bytes b = testne::MakeNe(testne::StandardResources());
        c.Change(b);
        auto l = testutil::Load(b);
        EXPECT_TRUE(l->Valid());
        bool reported = false;
        // Only a diagnostic naming this case's stage counts.
        for (const TDiagnostic& d : l->Diagnostics()) reported = reported || (c.Stage && d.Stage == c.Stage);
        if (c.Stage)
            EXPECT_TRUE(reported);
        else
            EXPECT_TRUE(l->Diagnostics().empty()) << l->Diagnostics().front().Message;
        // Nothing in the output is checked; building the report and rendering every resource must
        // simply finish on the damaged tables.
        std::vector<std::string> lines;
        BuildReport(*l, lines);
        for (const TResourceItem& item : l->ResourceItems()) RenderResourceText(l->ExeImage(), item, lines);
    }
    // Every cut of the file loads (or is refused for a header cut short) and reports.
    for (const testpe::Bytes& whole : {testne::MakeNe(testne::StandardResources()), testne::MakeLx(),
                                       testne::MakeVxd(testne::ResEntry16(16, 1, testne::VersionResource16()))}) {
        size_t loaded = 0;
        // Cuts start at 0x40 and grow in steps of 3. An EPEException means the header was refused,
        // and that cut is skipped; every cut that loads must be valid and must render.
        for (size_t size = 0x40; size < whole.size(); size += 3) {
            testutil::Loaded l;
            try {
                l = testutil::Load(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(size)));
            } catch (const EPEException&) {
                continue;
            }
            ASSERT_TRUE(l->Valid());
            ++loaded;
            std::vector<std::string> lines;
            BuildReport(*l, lines);
            for (const TResourceItem& item : l->ResourceItems()) RenderResourceText(l->ExeImage(), item, lines);
        }
        // At least one cut per file must get past the header.
        EXPECT_GT(loaded, 0u);
    }
}

// --- the corpus against a second reading of the format, written apart from the reader's

namespace {

// Little-endian reads that throw out_of_range past the end, so a broken corpus file fails loudly
// rather than reading beyond the buffer.
struct Raw {
    std::string B;
    unsigned U8(size_t o) const { return o < B.size() ? static_cast<uint8_t>(B[o]) : throw std::out_of_range("u8"); }
    unsigned U16(size_t o) const { return U8(o) | (U8(o + 1) << 8); }
    uint32_t U32(size_t o) const { return U16(o) | (static_cast<uint32_t>(U16(o + 2)) << 16); }
    // A length byte followed by that many characters; substr stops at the buffer's end.
    std::string Str(size_t o) const { return B.substr(o + 1, U8(o)); }
};

// "ordinal:segment:offset" of every entry, "name/ordinal" of every name,
// "offset/length/flags" of every segment, "type/name/offset/size" of every resource.
struct NeLists {
    std::vector<std::string> Segments, Entries, Names, Resources;
};

// A reading of the NE tables written straight from the format, used to check TPEReader's lists
// against the corpus.
NeLists ReadNeApart(const Raw& r)
{
    NeLists out;
    // The NE header's file offset is the 32-bit value at 0x3C.
    const size_t ne = r.U32(0x3C);
    // A shift of 0 means 9, that is 512-byte sectors.
    const unsigned shift = r.U16(ne + 0x32) ? r.U16(ne + 0x32) : 9;
    for (unsigned i = 0; i < r.U16(ne + 0x1C); ++i) {
        // Segment records are 8 bytes: sector, length, flags and minimum allocation. A nonzero
        // sector with length 0 means 65536 bytes; sector 3 under shift 9 gives offset 1536.
        const size_t s = ne + r.U16(ne + 0x22) + 8 * i;
        out.Segments.push_back(std::to_string(static_cast<uint64_t>(r.U16(s)) << shift) + "/" +
                               std::to_string(r.U16(s) && !r.U16(s + 2) ? 65536 : r.U16(s + 2)) + "/" +
                               std::to_string(r.U16(s + 4)));
    }
    // Bundles hold a count byte and a type byte; a count of 0 ends the table.
    size_t e = ne + r.U16(ne + 0x04);
    unsigned ordinal = 1;
    while (unsigned n = r.U8(e)) {
        const unsigned type = r.U8(e + 1);
        e += 2;
        for (unsigned k = 0; k < n; ++k, ++ordinal) {
            // An unused bundle only advances the ordinals and has no entry bytes.
            if (type == 0) continue;
            // A movable entry is 6 bytes, with its segment at +3 and its offset at +4. A fixed
            // entry is 3 bytes, flags then offset, and its bundle type is the segment number.
            if (type == 0xFF) {
                out.Entries.push_back(std::to_string(ordinal) + ":" + std::to_string(r.U8(e + 3)) + ":" +
                                      std::to_string(r.U16(e + 4)));
                e += 6;
            } else {
                out.Entries.push_back(std::to_string(ordinal) + ":" + std::to_string(type) + ":" +
                                      std::to_string(r.U16(e + 1)));
                e += 3;
            }
        }
    }
    // Resident names are relative to the NE header and end at a zero length byte; each name is
    // followed by its 16-bit ordinal.
    for (size_t at = ne + r.U16(ne + 0x26); r.U8(at); at += 3 + r.U8(at))
        out.Names.push_back(r.Str(at) + "/" + std::to_string(r.U16(at + 1 + r.U8(at))));
    // The non-resident table lies at the file offset from 0x2C, and its byte size comes from 0x20.
    const size_t nrEnd = r.U32(ne + 0x2C) + r.U16(ne + 0x20);
    for (size_t at = r.U32(ne + 0x2C); at < nrEnd && r.U8(at); at += 3 + r.U8(at))
        out.Names.push_back(r.Str(at) + "/" + std::to_string(r.U16(at + 1 + r.U8(at))));
    const size_t rt = ne + r.U16(ne + 0x24);
    // The first word is the alignment shift. It is followed by 8-byte type records (type ID,
    // count, 4 reserved) and 12-byte name records (offset, length, flags, ID, 4 reserved).
    const unsigned rshift = r.U16(rt);
    // An ID with the top bit set is a number, so 0x8004 gives "4"; otherwise it is the offset of a
    // length-prefixed string within the resource table.
    auto id = [&](unsigned v) { return (v & 0x8000) ? std::to_string(v & 0x7FFF) : r.Str(rt + v); };
    // A type ID of 0 ends the type records.
    for (size_t t = rt + 2; r.U16(t);) {
        const std::string type = id(r.U16(t));
        const unsigned count = r.U16(t + 2);
        for (unsigned k = 0; k < count; ++k) {
            const size_t n = t + 8 + 12 * k;
            out.Resources.push_back(type + "/" + id(r.U16(n + 6)) + "/" + std::to_string(r.U16(n) << rshift) + "/" +
                                    std::to_string(r.U16(n + 2) << rshift));
        }
        t += 8 + 12 * count;
    }
    return out;
}

std::vector<std::string> Files(const char* folder)
{
    std::vector<std::string> files;
    for (const auto& f : std::filesystem::directory_iterator(testutil::CorpusPath(folder))) files.push_back(f.path());
    // Directory iteration order is unspecified, so the list is sorted to make the order of files
    // and traces stable.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

TEST(NeCorpus, ListsEqualASeparateReading)
{
    MODULART_REQUIRE_CORPUS();
    const auto files = Files("testbins/ne");
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const Raw raw{testutil::ReadFile(file)};
        const NeLists expected = ReadNeApart(raw);
        TPEReader reader;
        reader.SetFileName(file);
        ASSERT_TRUE(reader.HasNeTables());
        EXPECT_TRUE(reader.Diagnostics().empty());
        NeLists got;
        for (const TNeSegment& s : reader.NeTables().Segments)
            got.Segments.push_back(std::to_string(s.Offset) + "/" + std::to_string(s.Length) + "/" + std::to_string(s.Flags));
        for (const TNeEntry& e : reader.NeTables().Entries)
            got.Entries.push_back(std::to_string(e.Ordinal) + ":" + std::to_string(e.Segment) + ":" + std::to_string(e.Offset));
        for (const TNeName& n : reader.NeTables().Names) got.Names.push_back(n.Name + "/" + std::to_string(n.Ordinal));
        for (const TResourceItem& i : reader.ResourceItems()) {
            // The reader quotes named types; the quotes are stripped to match the raw string, and
            // numeric types are compared by Typ, which matches id's v & 0x7FFF.
            const std::string type = i.TypeName.front() == '"' ? i.TypeName.substr(1, i.TypeName.size() - 2)
                                                                : std::to_string(i.Typ);
            got.Resources.push_back(type + "/" + i.Name + "/" + std::to_string(i.RawDataAddress) + "/" +
                                    std::to_string(i.RawDataSize));
        }
        EXPECT_EQ(got.Segments, expected.Segments);
        EXPECT_EQ(got.Entries, expected.Entries);
        EXPECT_EQ(got.Names, expected.Names);
        EXPECT_EQ(got.Resources, expected.Resources);
        // Each corpus NE file must have resources, so a reader that lists none cannot pass by
        // agreeing with an empty reading.
        EXPECT_FALSE(got.Resources.empty());
    }
}

TEST(LeCorpus, ObjectsAndEntriesEqualASeparateReading)
{
    MODULART_REQUIRE_CORPUS();
    size_t linear = 0;
    for (const std::string& file : Files("testbins/le")) {
        SCOPED_TRACE(file);
        const Raw r{testutil::ReadFile(file)};
        const size_t le = r.U32(0x3C);
        // Files too short for a signature, or with neither the LE (0x454C) nor the LX (0x584C)
        // signature, are skipped. linear counts the rest, and at least 4 of them must be found.
        if (le + 2 > r.B.size() || (r.U16(le) != 0x454C && r.U16(le) != 0x584C)) continue;
        ++linear;
        std::vector<std::string> objects, entries;
        for (uint32_t i = 0; i < r.U32(le + 0x44); ++i) {
            // Object records are 24 bytes: virtual size, base, flags, page map index and page
            // count; the table offset is at 0x40 and the count at 0x44.
            const size_t o = le + r.U32(le + 0x40) + 24 * i;
            objects.push_back(std::to_string(r.U32(o)) + "/" + std::to_string(r.U32(o + 4)) + "/" +
                              std::to_string(r.U32(o + 8)) + "/" + std::to_string(r.U32(o + 12)) + "/" +
                              std::to_string(r.U32(o + 16)));
        }
        size_t e = le + r.U32(le + 0x5C);
        unsigned ordinal = 1;
        // Entry sizes after the flags byte's position, by bundle type: 1 is 16-bit (3 bytes), 2 is
        // a 286 call gate (5), 3 is 32-bit (5), 4 is a forwarder (7). at() throws for any other
        // type, which fails the file.
        static const std::map<unsigned, unsigned> kSize = {{1, 3}, {2, 5}, {3, 5}, {4, 7}};
        while (unsigned n = r.U8(e)) {
            // The top bit of the type byte is masked off, so only the entry kind is left.
            const unsigned type = r.U8(e + 1) & 0x7F;
            // An unused bundle has just its 2-byte header and skips n ordinals.
            if (type == 0) {
                ordinal += n;
                e += 2;
                continue;
            }
            // Used bundles carry a 16-bit object number before their entries.
            const unsigned object = r.U16(e + 2);
            e += 4;
            for (unsigned k = 0; k < n; ++k, ++ordinal, e += kSize.at(type)) {
                // Type 3 has a 32-bit offset at +1 and type 4 a 32-bit value at +3; the others
                // have a 16-bit offset at +1. For type 4 the middle column is the 16-bit value at
                // +1 instead of the object.
                const uint32_t offset = type == 3 ? r.U32(e + 1) : type == 4 ? r.U32(e + 3) : r.U16(e + 1);
                entries.push_back(std::to_string(ordinal) + ":" + std::to_string(type == 4 ? r.U16(e + 1) : object) +
                                  ":" + std::to_string(offset));
            }
        }
        TPEReader reader;
        reader.SetFileName(file);
        ASSERT_TRUE(reader.HasLeTables());
        EXPECT_TRUE(reader.Diagnostics().empty());
        std::vector<std::string> gotObjects, gotEntries;
        for (const TLeObject& o : reader.LeTables().Objects)
            gotObjects.push_back(std::to_string(o.VirtualSize) + "/" + std::to_string(o.Base) + "/" + std::to_string(o.Flags) +
                                 "/" + std::to_string(o.PageMapIndex) + "/" + std::to_string(o.PageCount));
        for (const TLeEntry& x : reader.LeTables().Entries)
            gotEntries.push_back(std::to_string(x.Ordinal) + ":" + std::to_string(x.Object) + ":" + std::to_string(x.Offset));
        EXPECT_EQ(gotObjects, objects);
        EXPECT_EQ(gotEntries, entries);
        EXPECT_FALSE(gotObjects.empty());
    }
    EXPECT_GE(linear, 4u);
}

TEST(NeCorpus, ResourcesRenderAndTheTablesReachTheJsonAndPages)
{
    MODULART_REQUIRE_CORPUS();
    TPEReader reader;
    reader.SetFileName(testutil::CorpusPath("testbins/ne/CHIPS.EXE"));
    const auto menu = TextOf(reader, "MENU", "CHIPSMENU");
    ASSERT_GE(menu.size(), 3u);
    EXPECT_EQ(menu[1], "POPUP \"&Game\"");
    const auto dialog = TextOf(reader, "DIALOG", "DLG_GOTO");
    ASSERT_GE(dialog.size(), 4u);
    EXPECT_EQ(dialog[2], "CAPTION \"Go To Level\"");
    const auto tables = ExeTables(reader);
    std::vector<std::string> captions;
    for (const auto& t : tables) captions.push_back(t.Caption);
    // NE programs give these four tables, in this order.
    EXPECT_EQ(captions, (std::vector<std::string>{"Segments", "Entries", "Names", "Module References"}));
}
