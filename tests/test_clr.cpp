// The CLI header, the metadata root, its streams and the metadata tables.
#include "FixtureImages.h"
#include "TestUtil.h"
#include "core/Text.h"
#include "report/Json.h"
#include "report/Report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>

using namespace modulart;
using testpe::Bytes;
using testpe::PEBuilder;
using testutil::Load;

namespace {

using Stream = testpe::MetaStream;
// kText is the managed section's RVA, and kRootAt is the metadata root's offset inside that
// section.
constexpr uint32_t kText = testpe::kManagedText;
constexpr uint32_t kRootAt = testpe::kManagedRootAt;

// The default stored length 12 holds the 10-character version plus padding to a 4-byte boundary.
Bytes MakeRoot(const std::vector<Stream>& streams, const std::string& version = "v4.0.30319", uint32_t length = 12)
{
    return testpe::MakeMetadataRoot(streams, version, length);
}
// valid is the table bitmask; rows supplies one count per set bit, in bit order.
Bytes MakeTables(uint64_t valid, const std::vector<uint32_t>& rows) { return testpe::MakeMetadataTables(valid, rows); }
using testpe::MakeManaged;

// StreamNames, TableNumbers and Stages flatten the reader's lists so a whole list can be compared
// in one assertion.
std::vector<std::string> StreamNames(const TPEReader& r)
{
    std::vector<std::string> names;
    for (const auto& s : r.MetadataStreams()) names.push_back(s.Name);
    return names;
}

std::vector<unsigned> TableNumbers(const TPEReader& r)
{
    std::vector<unsigned> n;
    for (const auto& t : r.MetadataTables()) n.push_back(t.Number);
    return n;
}

std::vector<std::string> Stages(const TPEReader& r)
{
    std::vector<std::string> s;
    for (const auto& d : r.Diagnostics()) s.push_back(d.Stage);
    return s;
}

} // namespace

TEST(Clr, NativeFileHasNoRows)
{
    auto l = Load(PEBuilder().Build());
    EXPECT_EQ(l->CLRHeaderCount(), 0u);
    EXPECT_EQ(l->MetadataHeaderCount(), 0u);
    EXPECT_EQ(l->MetadataStreamCount(), 0u);
    EXPECT_EQ(l->MetadataTableCount(), 0u);
    EXPECT_TRUE(l->Diagnostics().empty());
}

TEST(Clr, HeaderRootStreamsAndTables)
{
    // Names of 2, 8, 3, 4, 5 and 5 characters: each header is padded to 4 bytes.
    // Tables 0, 2, 42, 44 and 63 (bit 63 has a count but no item).
    const uint64_t valid = 1ull | 1ull << 2 | 1ull << 42 | 1ull << 44 | 1ull << 63;
    // #~ comes first, so its address is the first one after the stream headers.
    const Bytes root = MakeRoot({{"#~", MakeTables(valid, {1, 7, 40, 23, 9})},
                                 {"#Strings", Bytes(8)},
                                 {"#US", Bytes(4)},
                                 {"#Pdb", Bytes(4)},
                                 {"#GUID", Bytes(16)},
                                 {"#Blob", Bytes(8)}});
    // ManagedNativeHeader RVA 0 with a size: its size row shows 0, EEInfoTable the stored size.
    const Bytes image = MakeManaged(root, {{24, 0x2100}, {28, 0x30}, {68, 0x1234}});
    auto l = Load(image);

    // There are 20 text rows. The EEInfoTable address row shows 0, and its size row carries the
    // value stored at 68.
    const TNameValueTable cli = {"Version=2.5",
                                 "Metadata virtual address=0x00002048",
                                 Format("Metadata size=0x%8.8X", static_cast<uint32_t>(root.size())),
                                 "Flags=0x00000001",
                                 "Entry point token=0x06000001",
                                 "Entry point RVA=0x06000001",
                                 "Resources virtual address=0x00002100",
                                 "Resources size=0x00000030",
                                 "StrongNameSignature virtual address=0x00000000",
                                 "StrongNameSignature size=0x00000000",
                                 "CodeManagerTable virtual address=0x00000000",
                                 "CodeManagerTable size=0x00000000",
                                 "VTableFixups virtual address=0x00000000",
                                 "VTableFixups size=0x00000000",
                                 "ExportAddressTableJumps virtual address=0x00000000",
                                 "ExportAddressTableJumps size=0x00000000",
                                 "ManagedNativeHeader virtual address=0x00000000",
                                 "ManagedNativeHeader size=0x00000000",
                                 "EEInfoTable virtual address=0x00000000",
                                 "EEInfoTable size=0x00001234"};
    EXPECT_EQ(l->CLRHeaderRows(), cli);
    EXPECT_EQ(l->GetCLRName(0), "Version");
    EXPECT_EQ(l->GetCLRValue(0), "2.5");
    EXPECT_EQ(l->MetadataHeaderRows(),
              (TNameValueTable{"Signature=0x424A5342", "Version=1.1", "Version string=v4.0.30319", "Streams=6"}));
    EXPECT_EQ(l->GetCLRMDValue(2), "v4.0.30319");

    EXPECT_EQ(StreamNames(*l), (std::vector<std::string>{"#~", "#Strings", "#US", "#Pdb", "#GUID", "#Blob"}));
    const TMetadataStream first = l->GetMDSItem(0);
    // The 32 bytes are the 16-byte fixed root, the 12-byte version and 4 bytes of flags and stream
    // count. Then come stream headers of 12, 20, 12, 16, 16 and 16 bytes, one per padded name.
    EXPECT_EQ(first.Address, 32u + 12 + 20 + 12 + 16 + 16 + 16); // after the root header and six stream headers
    // The size is the 24-byte tables header plus five row counts, including bit 63's.
    EXPECT_EQ(first.Size, 24u + 5 * 4);

    ASSERT_EQ(TableNumbers(*l), (std::vector<unsigned>{0, 2, 42, 44}));
    EXPECT_EQ(l->GetMDTItem(0).Name, "00 - Module");
    EXPECT_EQ(l->GetMDTItem(1).Name, "02 - TypeDef");
    // Tables 42 and 44 get no short name in this list, though the JSON below gives their standard
    // names.
    EXPECT_EQ(l->GetMDTItem(2).Name, "");
    EXPECT_EQ(l->GetMDTItem(3).Name, "");
    EXPECT_TRUE(l->GetMDTItem(1).Members.empty());
    std::vector<uint32_t> rows;
    // 0xDEAD would mark a missing count; none is expected here.
    for (const auto& t : l->MetadataTables()) rows.push_back(t.Rows.value_or(0xDEAD));
    EXPECT_EQ(rows, (std::vector<uint32_t>{1, 7, 40, 23}));
    EXPECT_TRUE(l->Diagnostics().empty());

    // The JSON carries the standard's names of 42 to 44 and numbers as numbers.
    const auto doc = ReaderToJson(*l);
    const auto& t = doc["clr"]["tables"];
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[2]["number"], 42);
    EXPECT_EQ(t[2]["name"], "");
    EXPECT_EQ(t[2]["ecmaName"], "GenericParam");
    EXPECT_EQ(t[3]["ecmaName"], "GenericParamConstraint");
    EXPECT_EQ(t[3]["rows"], 23);
    // The #Strings stream starts right after #~'s 24 + 20 bytes.
    EXPECT_EQ(doc["clr"]["streams"][1]["address"], first.Address + 24 + 20);
    EXPECT_EQ(doc["clr"]["header"][0]["value"], "2.5");

    // The typed members: the header under its own field names, the root with its file offset.
    const auto& fields = doc["clrHeaderFields"];
    // There are 19 members, one per field of the 72-byte header; the major and minor versions are
    // separate and there is no EEInfoTable member.
    EXPECT_EQ(fields.size(), 19u);
    EXPECT_EQ(fields["Cb"], 72);
    EXPECT_EQ(fields["MinorRuntimeVersion"], 5);
    EXPECT_EQ(fields["MetaDataVirtualAddress"], kText + kRootAt);
    EXPECT_EQ(fields["EntryPointToken"], 0x06000001);
    EXPECT_EQ(fields["ResourcesSize"], 0x30);
    EXPECT_EQ(fields["ManagedNativeHeaderVirtualAddress"], 0);
    // The value stored at offset 68 appears in the JSON under ManagedNativeHeaderSize, not as an
    // EEInfoTable size.
    EXPECT_EQ(fields["ManagedNativeHeaderSize"], 0x1234);
    const auto& md = doc["metadataRoot"];
    const uint64_t at = md["offset"];
    ASSERT_LE(at + 4, image.size());
    // The root's signature 0x424A5342 reads "BSJB" as bytes in file order.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data()) + at, 4), "BSJB");
    // The root's file offset plus a stream's address must equal the offset the section mapping
    // gives for that stream's RVA.
    EXPECT_EQ(at + first.Address, l->ExeImage().RVAToOffset(kText + kRootAt + first.Address));
    EXPECT_EQ(md["majorVersion"], 1);
    EXPECT_EQ(md["minorVersion"], 1);
    EXPECT_EQ(md["version"], "v4.0.30319");
    EXPECT_EQ(md["flags"], 0);
    EXPECT_EQ(md["streams"], 6);
}

TEST(Clr, HeaderCutByTheEndOfTheFile)
{
    // The file ends 68 bytes into the CLI header. Without a ManagedNativeHeader
    // its size row reads 0 unread and the rows run to "EEInfoTable virtual
    // address"; with one they stop before its size.
    for (const uint32_t native : {0u, 0x3000u}) {
        // The loop runs once with the ManagedNativeHeader RVA zero and once with it nonzero, so
        // the rows stop at different places.
        SCOPED_TRACE(native);
        Bytes text = MakeRoot({{"#~", MakeTables(1, {1})}});
        text.Fit(0x200);
        // The header starts 68 bytes before the end of the 0x200-byte section, so its last 4 bytes
        // (the ManagedNativeHeader size) lie past the data.
        const uint32_t at = 0x200 - 68;
        // This writes cb 72, version 2.5, and a metadata RVA at the section start with size 0x100.
        text.Put32(at, 72).Put16(at + 4, 2).Put16(at + 6, 5).Put32(at + 8, kText).Put32(at + 12, 0x100);
        // Offset 64 of the CLI header is the ManagedNativeHeader RVA.
        text.Put32(at + 64, native);
        PEBuilder pe;
        pe.AddSection(".text", kText, text);
        // Directory slot 14 is the CLI header, declared at 72 bytes though only 68 remain.
        pe.SetDirectory(14, kText + at, 72);
        auto l = Load(pe.Build());
        EXPECT_EQ(l->CLRHeaderCount(), native ? 17u : 19u);
        EXPECT_EQ(l->GetCLRName(l->CLRHeaderCount() - 1),
                  native ? "ManagedNativeHeader virtual address" : "EEInfoTable virtual address");
        EXPECT_EQ(l->MetadataHeaderCount(), 0u); // the stage ended in the header
        EXPECT_EQ(Stages(*l), std::vector<std::string>{"ReadCLR"});
        const auto doc = ReaderToJson(*l);
        // In both passes the JSON has 18 members: every field except the unread
        // ManagedNativeHeaderSize.
        EXPECT_EQ(doc["clrHeaderFields"].size(), 18u);
        EXPECT_FALSE(doc["clrHeaderFields"].contains("ManagedNativeHeaderSize"));
        // The root is null because the stage ended before reaching it.
        EXPECT_TRUE(doc["metadataRoot"].is_null());
    }
}

TEST(Clr, TableNames)
{
    const std::pair<unsigned, const char*> named[] = {{0, "00 - Module"}, {9, "09 - InterfaceImpl"},
                                                      {29, "29 - FieldRVA"}, {41, "41 - NestedClass"}};
    for (const auto& [n, name] : named) EXPECT_EQ(GetMetadataTableName(n), name);
    // These numbers have no short name; 42 to 44 still have standard names through
    // GetMetadataTableEcmaName.
    for (unsigned n : {3u, 5u, 7u, 19u, 22u, 30u, 31u, 42u, 43u, 44u, 62u, 63u}) EXPECT_EQ(GetMetadataTableName(n), "") << n;
    EXPECT_EQ(GetMetadataTableEcmaName(43), "MethodSpec");
    EXPECT_EQ(GetMetadataTableEcmaName(0x2A), "GenericParam");
    EXPECT_EQ(GetMetadataTableEcmaName(45), "");
}

TEST(Clr, OddStreamsAndTables)
{
    struct Case {
        const char* What;
        std::vector<Stream> Streams;
        std::vector<unsigned> Tables;
    };
    const Case cases[] = {
        {"uncompressed form's name is not the tables stream", {{"#-", MakeTables(1, {1})}, {"#Strings", Bytes(4)}}, {}},
        {"the last #~ wins", {{"#~", MakeTables(1, {1})}, {"#~", MakeTables(0b110, {1, 1})}}, {1, 2}},
        {"Valid 0 lists nothing", {{"#~", MakeTables(0, {})}}, {}},
        {"bit 63 alone lists nothing", {{"#~", MakeTables(1ull << 63, {5})}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        auto l = Load(MakeManaged(MakeRoot(c.Streams)));
        // The stream list keeps every header, whatever happens to the tables.
        EXPECT_EQ(l->MetadataStreamCount(), c.Streams.size());
        EXPECT_EQ(TableNumbers(*l), c.Tables);
        EXPECT_TRUE(l->Diagnostics().empty());
    }
}

TEST(Clr, VersionTextIsCutAtItsLength)
{
    // A stored length of 8 keeps only the first 8 version bytes. The streams and tables after the
    // version still parse.
    auto l = Load(MakeManaged(MakeRoot({{"#~", MakeTables(1, {1})}}, "v4.0.30319XY", 8)));
    EXPECT_EQ(l->GetCLRMDValue(2), "v4.0.303");
    EXPECT_EQ(l->MetadataStreamCount(), 1u);
    EXPECT_EQ(l->MetadataTableCount(), 1u);
}

TEST(Clr, ReadsPastTheEndKeepWhatWasRead)
{
    {
        SCOPED_TRACE("metadata root outside the file: the CLI rows only");
        // The override at offset 8 moves the metadata RVA to 0x900000, beyond any section.
        auto l = Load(MakeManaged(MakeRoot({}), {{8, 0x900000}}));
        EXPECT_EQ(l->CLRHeaderCount(), 20u);
        EXPECT_EQ(l->MetadataHeaderCount(), 0u);
        EXPECT_EQ(Stages(*l), std::vector<std::string>{"ReadCLR"});
    }
    {
        SCOPED_TRACE("a stream count beyond the headers present");
        Bytes root = MakeRoot({{"#~", MakeTables(1, {1})}});
        // Root offset 30 is the stream count: 16 fixed bytes, 12 version bytes, then the 2-byte
        // flags.
        root.Put16(18 + 12, 40000);
        auto l = Load(MakeManaged(root));
        // All four header rows are read before the walk over 40000 stream headers runs off the
        // file.
        EXPECT_EQ(l->MetadataHeaderCount(), 4u);
        EXPECT_GE(l->MetadataStreamCount(), 1u);
        EXPECT_EQ(l->GetMDSItem(0).Name, "#~");
        EXPECT_EQ(l->MetadataTableCount(), 0u); // the stage ended in the stream walk
        EXPECT_EQ(Stages(*l), std::vector<std::string>{"ReadCLR"});
    }
    {
        SCOPED_TRACE("tables stream outside the file");
        Bytes root = MakeRoot({{"#~", MakeTables(1, {1})}});
        // Offset 32 of the root is the first stream header's offset field, pushed far past the
        // file.
        root.Put32(20 + 12, 0x7FFFFFF0);
        auto l = Load(MakeManaged(root));
        EXPECT_EQ(l->MetadataStreamCount(), 1u);
        EXPECT_EQ(l->MetadataTableCount(), 0u);
        EXPECT_EQ(Stages(*l), std::vector<std::string>{"ReadCLR"});
    }
    {
        SCOPED_TRACE("row counts cut by the end of the file: the tables stay listed");
        Bytes root = MakeRoot({{"#~", MakeTables(0b111, {4, 5, 6})}});
        Bytes image = MakeManaged(root);
        // The tables stream is the last thing in the section: cut the image after the first count.
        const size_t tables = 0x200 + kRootAt + root.size() - 36;
        image.resize(tables + 28);
        auto l = Load(image);
        ASSERT_EQ(l->MetadataTableCount(), 3u);
        EXPECT_EQ(l->GetMDTItem(0).Rows, std::optional<uint32_t>(4));
        EXPECT_EQ(l->GetMDTItem(1).Rows, std::nullopt);
        // A count that could not be read appears in the JSON as null, not as 0.
        EXPECT_EQ(ReaderToJson(*l)["clr"]["tables"][1]["rows"], nullptr);
        EXPECT_EQ(Stages(*l), std::vector<std::string>{"ReadCLR"});
    }
}

TEST(Clr, ReportSections)
{
    const Bytes root = MakeRoot({{"#~", MakeTables(1 | 1ull << 42, {1, 2})}, {"#US", Bytes(4)}});
    auto l = Load(MakeManaged(root));
    std::vector<std::string> lines;
    BuildReport(*l, lines);
    // at returns a heading's index, or lines.size() when the heading is absent.
    auto at = [&](const std::string& heading) { return std::find(lines.begin(), lines.end(), heading) - lines.begin(); };
    const auto clr = at("CLR HEADER");
    ASSERT_LT(static_cast<size_t>(clr), lines.size());
    EXPECT_LT(clr, at("SECTIONS"));
    EXPECT_EQ(lines[clr + 1], "  Version:                                 2.5");
    // clr + 20 is the last of the 20 CLI rows.
    EXPECT_EQ(lines[clr + 20], "  EEInfoTable size:                        0x00000000");
    const auto md = at("METADATA HEADER");
    // The metadata heading comes two lines after the last CLI row.
    EXPECT_EQ(md, clr + 22);
    EXPECT_EQ(lines[md + 3], "  Version string:      v4.0.30319");
    const auto st = at("METADATA STREAMS");
    // 0x38 is 56: the 32-byte root plus two 12-byte stream headers. #~ is 24 + 2 × 4 = 32 bytes,
    // so #US starts at 56 + 32 = 0x58.
    const std::vector<std::string> streams = {"  #~", "    Address:   0x00000038", "    Size:      32",
                                              "  #US", "    Address:   0x00000058", "    Size:      4"};
    EXPECT_EQ(std::vector<std::string>(lines.begin() + st + 1, lines.begin() + st + 7), streams);
    const auto net = at(".NET METADATA");
    ASSERT_LT(static_cast<size_t>(net), lines.size());
    EXPECT_EQ(lines[net - 1], "");
    EXPECT_EQ(lines[net + 1], "  00 - Module");
    // Table 42 has no short name, so its line is just the indent.
    EXPECT_EQ(lines[net + 2], "  ");

    auto native = Load(PEBuilder().Build());
    // The same vector is reused here. Zero counts for all four headings also show that BuildReport
    // replaces the lines instead of appending.
    BuildReport(*native, lines);
    for (const char* h : {"CLR HEADER", "METADATA HEADER", "METADATA STREAMS", ".NET METADATA"})
        EXPECT_EQ(std::count(lines.begin(), lines.end(), h), 0) << h;
}

// The managed files of the corpus, with the tables stream's header decoded here byte by byte.
TEST(Clr, CorpusManagedFiles)
{
    MODULART_REQUIRE_CORPUS();
    const char* files[] = {"testbins/cil/hello.exe", "testbins/cil/AStyleWhore.exe", "testbins/pe/dotnet20.exe",
                           "real/mono-Accessibility.dll", "real/mono-Mono.Posix.dll", "real/mono-System.Xml.Linq.dll"};
    for (const char* file : files) {
        SCOPED_TRACE(file);
        TPEReader r;
        r.SetFileName(testutil::CorpusPath(file));
        EXPECT_EQ(r.CLRHeaderCount(), 20u);
        EXPECT_EQ(r.MetadataHeaderCount(), 4u);
        EXPECT_EQ(r.GetCLRMDValue(0), "0x424A5342");
        EXPECT_EQ(StreamNames(r), (std::vector<std::string>{"#~", "#Strings", "#US", "#GUID", "#Blob"}));
        // Stream addresses rise in header order.
        for (uint32_t i = 1; i < r.MetadataStreamCount(); ++i)
            EXPECT_GT(r.GetMDSItem(i).Address, r.GetMDSItem(i - 1).Address); // file order
        EXPECT_TRUE(r.Diagnostics().empty());

        // Manual decode: root from the CLI header, "#~" at its offset, Valid at 8, counts from 24.
        const TByteView& img = r.Image();
        // Offset 8 of the CLI header holds the metadata RVA, which is mapped here to a file
        // offset.
        const uint64_t root = r.RVAToOffset(img.U32(r.DirectoryPointer(14) + 8));
        const uint64_t ts = root + r.GetMDSItem(0).Address;
        const uint64_t valid = img.U64(ts + 8);
        std::vector<std::pair<unsigned, uint32_t>> expected, got;
        unsigned k = 0;
        // k counts every set bit, 63 included, so bit 63's count is stepped over without expecting
        // a table for it.
        for (unsigned i = 0; i < 64; ++i) {
            if (!(valid >> i & 1)) continue;
            if (i < 63) expected.emplace_back(i, img.U32(ts + 24 + 4 * k));
            ++k;
        }
        for (const auto& t : r.MetadataTables()) {
            got.emplace_back(t.Number, t.Rows.value_or(0xDEAD));
            EXPECT_EQ(t.Name, GetMetadataTableName(t.Number));
        }
        EXPECT_EQ(got, expected);
    }
    // Two anchors that do not depend on the decode above.
    TPEReader hello;
    hello.SetFileName(testutil::CorpusPath("testbins/cil/hello.exe"));
    std::vector<std::pair<unsigned, uint32_t>> rows;
    // Every table of hello.exe must have a readable count; dereferencing Rows relies on that.
    for (const auto& t : hello.MetadataTables()) rows.emplace_back(t.Number, *t.Rows);
    EXPECT_EQ(rows, (std::vector<std::pair<unsigned, uint32_t>>{{0, 1}, {1, 3}, {2, 2}, {6, 2}, {10, 3}, {12, 1}, {32, 1}, {35, 1}}));
    EXPECT_EQ(hello.GetCLRMDValue(2), "v2.0.50727");
    EXPECT_EQ(hello.GetCLRValue(4), "0x06000002");
    TPEReader linq;
    linq.SetFileName(testutil::CorpusPath("real/mono-System.Xml.Linq.dll"));
    ASSERT_GE(linq.MetadataTableCount(), 3u);
    const auto n = linq.MetadataTableCount();
    // In this file the last three tables are 42, 43 and 44, the first of which has no short name,
    // and the one before them is 41.
    EXPECT_EQ(linq.GetMDTItem(n - 3).Number, 42u);
    EXPECT_EQ(linq.GetMDTItem(n - 3).Name, "");
    EXPECT_EQ(linq.GetMDTItem(n - 1).Rows, std::optional<uint32_t>(23));
    EXPECT_EQ(linq.GetMDTItem(n - 4).Name, "41 - NestedClass");

    auto cli = testutil::RunCli({"json", testutil::CorpusPath("testbins/cil/hello.exe")});
    ASSERT_EQ(cli.Status, 0) << cli.Err;
    const auto doc = nlohmann::json::parse(cli.Out);
    EXPECT_EQ(doc["clr"]["tables"][1]["rows"], 3);
    EXPECT_EQ(doc["clr"]["tables"][1]["ecmaName"], "TypeRef");
    EXPECT_EQ(doc["clr"]["streams"][0]["address"], 108);
    // The stream count is text in the metadata header rows, unlike the numeric table rows.
    EXPECT_EQ(doc["clr"]["metadataHeader"][3]["value"], "5");
}
