// The resource stage: the walk, the item fields, the limits against hostile
// trees, the raw stream, bitmap files and hex dump lines.
#include "ResBuilder.h"
#include "TestUtil.h"
#include "report/Report.h"
#include "core/Text.h"
#include "resources/HexDump.h"

#include <gtest/gtest.h>

using namespace modulart;
using testpe::Bytes;
using testpe::ResNode;
using testutil::Load;

namespace {

// Data makes n bytes of one value. One makes a single data leaf under the given language, 1033 and
// 4 bytes by default.
std::vector<uint8_t> Data(size_t n, uint8_t v = 0xAB) { return std::vector<uint8_t>(n, v); }
ResNode One(uint32_t lang = 1033, size_t n = 4) { return ResNode::Data_(lang, Data(n)); }

} // namespace

TEST(Resources, TypesAndTheirNames)
{
    struct Case {
        ResNode Type;
        int32_t Typ; // 0: negative, the raw name field
        std::string TypeName;
    };
    // Known numeric types print their names, other numbers print quoted, and 0 prints nothing. A
    // type named by a string that matches a known name in any case gets that type number and its
    // uppercase name. Other strings keep a negative Typ and print quoted.
    const std::vector<Case> cases = {
        {ResNode::Dir(16, {ResNode::Dir(1, {One()})}), 16, "VERSION"},
        {ResNode::Dir(3, {ResNode::Dir(1, {One()})}), 3, "ICON"},
        {ResNode::Dir(24, {ResNode::Dir(1, {One()})}), 24, "MANIFEST"},
        {ResNode::Dir(13, {ResNode::Dir(1, {One()})}), 13, "\"13\""},
        {ResNode::Dir(240, {ResNode::Dir(1, {One()})}), 240, "\"240\""},
        {ResNode::Dir(125, {ResNode::Dir(1, {One()})}), 125, "REGISTRY"},
        {ResNode::Dir(0, {ResNode::Dir(1, {One()})}), 0, ""},
        {ResNode::Dir("typelib", {ResNode::Dir(1, {One()})}), 126, "TYPELIB"},
        {ResNode::Dir("Avi", {ResNode::Dir(1, {One()})}), 127, "AVI"},
        {ResNode::Dir("REGISTRY", {ResNode::Dir(1, {One()})}), 125, "REGISTRY"},
        {ResNode::Dir("MYDATA", {ResNode::Dir(1, {One()})}), -1, "\"MYDATA\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.TypeName);
        // Each image holds one type with one leaf, so exactly one item is expected.
        auto l = Load(testpe::ImageWithResources({c.Type}));
        ASSERT_EQ(l->ResourceCount(), 1u);
        const TResourceItem r = l->GetResItem(0);
        if (c.Typ < 0)
            EXPECT_LT(r.Typ, 0);
        else
            EXPECT_EQ(r.Typ, c.Typ);
        EXPECT_EQ(r.TypeName, c.TypeName);
    }
}

TEST(Resources, ItemFieldsOrderAndLookups)
{
    auto l = Load(testpe::ImageWithResources({
        ResNode::Dir(3, {ResNode::Dir("MAINICON", {ResNode::Data_(1033, Data(5), 1252), ResNode::Data_(1031, Data(6))}),
                         ResNode::Dir(7, {One()})}),
        ResNode::Dir(10, {ResNode::Dir("packageinfo", {One()}), ResNode::Dir("MainIcon", {One()})}),
        // A second-level entry that points straight at its data.
        ResNode::Dir(6, {ResNode::Data_(9, Data(3))}),
        // A named language.
        ResNode::Dir(4, {ResNode::Dir(1, {ResNode::Dir("NEUTRAL", {}), ResNode::Data_(0, Data(2))})}),
    }));
    // (The package-information stage fails on the one-byte PACKAGEINFO; the walk itself does not.)
    for (const auto& d : l->Diagnostics()) EXPECT_NE(d.Stage, "ReadResources") << d.Message;
    std::vector<std::string> got;
    // Items follow the tree's order of type, then name, then language, written as
    // "type/name/language".
    for (const auto& r : l->ResourceItems()) got.push_back(r.TypeName + "/" + r.Name + "/" + r.Lang);
    // The "NEUTRAL" directory is empty, so only the language-0 leaf under MENU yields. The leaf
    // placed directly under type 6 is listed as name 6, language 9.
    EXPECT_EQ(got, (std::vector<std::string>{"ICON/MAINICON/1033", "ICON/MAINICON/1031", "ICON/7/1033",
                                             "RCDATA/packageinfo/1033", "RCDATA/MainIcon/1033", "STRING/6/9",
                                             "MENU/1/0"}));
    const TResourceItem first = l->GetResItem(0);
    // CodePage and RawDataSize come from the leaf's data entry: 1252 and 5 for the first leaf.
    EXPECT_EQ(first.CodePage, 1252u);
    EXPECT_EQ(first.RawDataSize, 5u);
    // The data lies in the section: RVA, file offset and image offset agree with the section table.
    const TSectionItem rsrc = l->GetSecItem(0);
    // Offset maps the data RVA to a file position through the section that holds it: RVA -
    // VirtualAddress + PointerToRawData.
    EXPECT_EQ(first.Offset, first.RawDataOffset - rsrc.Data.VirtualAddress + rsrc.Data.PointerToRawData);
    EXPECT_EQ(first.RawDataAddress, first.Offset);
    // No copy: the bytes are those of the image.
    const TByteView bytes = l->ResourceBytes(first);
    EXPECT_EQ(bytes.Data(), l->Image().Data() + first.Offset);
    EXPECT_EQ(bytes.Size(), 5u);

    EXPECT_TRUE(l->IsPackageInfo());
    // Name lookup ignores case and returns the first item in walk order across all types. So
    // "mainicon" finds the ICON leaf in language 1033, not the RCDATA one.
    EXPECT_EQ(l->GetResItemByName("mainicon").Lang, "1033"); // first in walk order, any type
    EXPECT_EQ(l->GetResItemByName("MAINICON").Typ, 3);
    // FindResource matches the type number exactly and the name without case. It returns the
    // item's index, 4 being RCDATA/MainIcon, or -1.
    EXPECT_EQ(l->FindResource(10, "MAINICON"), 4);
    EXPECT_EQ(l->FindResource(5, "MAINICON"), -1);
    // A missing name throws EPEException with the name quoted in its text.
    try {
        l->GetResItemByName("nothing");
        FAIL();
    } catch (const EPEException& e) {
        EXPECT_STREQ(e.what(), "Cannot retrieve resource by name \"nothing\"");
    }
}

TEST(Resources, PackageInfoAndEmptyDirectories)
{
    // PACKAGEINFO counts only under type 10, the type listed as RCDATA above, and is matched in
    // any case.
    EXPECT_FALSE(Load(testpe::ImageWithResources({ResNode::Dir(3, {ResNode::Dir("PACKAGEINFO", {One()})})}))->IsPackageInfo());
    EXPECT_TRUE(Load(testpe::ImageWithResources({ResNode::Dir(10, {ResNode::Dir("PackageInfo", {One()})})}))->IsPackageInfo());
    // A resource section without data directory 2 gives nothing.
    testpe::PEBuilder pe;
    // The section has a resource tree, but data directory 2 is never set, so no walk happens.
    pe.AddSection(".rsrc", 0x3000, testpe::BuildResources({ResNode::Dir(10, {ResNode::Dir("PACKAGEINFO", {One()})})}, 0x3000));
    auto l = Load(pe.Build());
    EXPECT_EQ(l->ResourceCount(), 0u);
    EXPECT_FALSE(l->IsPackageInfo());
}

TEST(Resources, DataOutsideEverySection)
{
    Bytes b = testpe::ImageWithResources({ResNode::Dir(10, {ResNode::Dir(1, {One()})})});
    auto probe = Load(b);
    // 0x48 = 72 because the root, type and name directories each take 24 bytes (a 16-byte header
    // plus one 8-byte entry). The leaf's data entry follows them, and its first word is the data
    // RVA.
    const uint64_t dataEntry = probe->GetSecItem(0).Data.PointerToRawData + 0x48; // root, type, name dirs: 3 x 24
    // Only the low 16 bits are compared, enough to show the offset points at the data RVA.
    ASSERT_EQ(probe->GetResItem(0).RawDataOffset, b[dataEntry] | (b[dataEntry + 1] << 8));
    // An RVA beyond every section is taken as a file offset.
    testpe::Bytes(b).swap(b);
    // RVA 0x100 lies in no section, so it is taken directly as a file offset.
    b.Put32(dataEntry, 0x100);
    auto l = Load(b);
    EXPECT_EQ(l->GetResItem(0).Offset, 0x100u);
    EXPECT_EQ(l->GetResItem(0).RawDataAddress, 0x100u);
    // Data that runs past the end of the image is cut there; beyond it, empty.
    b.Put32(dataEntry, static_cast<uint32_t>(b.size() - 2));
    // Four bytes starting two bytes before the end leave two bytes, so the view is cut to 2.
    auto cut = Load(b);
    EXPECT_EQ(cut->ResourceBytes(cut->GetResItem(0)).Size(), 2u);
    // An offset past the image gives an empty view instead of a failure.
    b.Put32(dataEntry, 0x7FFFFFFF);
    auto beyond = Load(b);
    EXPECT_TRUE(beyond->ResourceBytes(beyond->GetResItem(0)).Empty());
}

TEST(Resources, HostileTreesEndQuietly)
{
    // root(0) -> type dir(24) -> name dir(48) -> lang entries.
    auto image = [](auto patch) {
        // The root at 0 has one id entry (10) leading to the type directory at 24. That one holds
        // id 1, leading to the name directory at 48. Its two language entries, 1033 and 1031,
        // share the data entry at 0x100 (RVA 0x3180, 4 bytes). The high bit marks a subdirectory
        // offset, and offset 14 in each 16-byte header is the id-entry count.
        Bytes r(0x200);
        r.Put16(14, 1).Put32(16, 10).Put32(20, 0x80000000u | 24);
        r.Put16(24 + 14, 1).Put32(24 + 16, 1).Put32(24 + 20, 0x80000000u | 48);
        r.Put16(48 + 14, 2).Put32(48 + 16, 1033).Put32(48 + 20, 0x100).Put32(48 + 24, 1031).Put32(48 + 28, 0x100);
        r.Put32(0x100, 0x3000 + 0x180).Put32(0x104, 4);
        patch(r);
        testpe::PEBuilder pe;
        pe.AddSection(".rsrc", 0x3000, r, 0x40000040);
        pe.SetDirectory(2, 0x3000, 0x200);
        return Load(pe.Build());
    };
    struct Case {
        const char* What;
        std::function<void(Bytes&)> Patch;
        uint32_t Items; // at least these when a diagnostic is expected
        bool Diagnostic;
    };
    // A link back to a directory on the current path is skipped without a diagnostic, so the other
    // language entry still yields one item. A count, name or data entry out of range ends the walk
    // with exactly one ReadResources diagnostic, keeping the items read before it.
    const std::vector<Case> cases = {
        {"well formed", [](Bytes&) {}, 2, false},
        {"a directory containing itself", [](Bytes& r) { r.Put32(48 + 20, 0x80000000u | 48); }, 1, false},
        {"a language entry leading back to the root", [](Bytes& r) { r.Put32(48 + 20, 0x80000000u); }, 1, false},
        {"a cycle of two directories", [](Bytes& r) { r.Put32(48 + 20, 0x80000000u | 24); }, 1, false},
        {"an entry count past the image", [](Bytes& r) { r.Put16(48 + 14, 0xFFFF); }, 2, true},
        {"a name string past the image", [](Bytes& r) { r.Put32(24 + 16, 0x80000000u | 0x7FFFFF00); }, 0, true},
        {"a data entry past the image", [](Bytes& r) { r.Put32(48 + 28, 0x7FFFFF00); }, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        auto l = image(c.Patch);
        if (c.Diagnostic)
            EXPECT_GE(l->ResourceCount(), c.Items);
        else
            EXPECT_EQ(l->ResourceCount(), c.Items);
        EXPECT_EQ(l->Diagnostics().size(), c.Diagnostic ? 1u : 0u);
        if (c.Diagnostic) EXPECT_EQ(l->Diagnostics()[0].Stage, "ReadResources");
    }
}

TEST(Resources, DepthIsBounded)
{
    // A chain of directories 20 deep: the walk stops entering at the last level.
    {
        Bytes r(0x400);
        // Directory d sits at 24 × d with two id entries. Id d leads to directory d + 1, and id
        // 1033 leads to the shared data entry at 0x300.
        for (uint32_t d = 0; d < 20; ++d) r.Put16(24 * d + 14, 2).Put32(24 * d + 16, d).Put32(24 * d + 20, 0x80000000u | (24 * (d + 1)));
        for (uint32_t d = 0; d < 20; ++d) r.Put32(24 * d + 24, 1033).Put32(24 * d + 28, 0x300);
        r.Put32(0x300, 0x3000).Put32(0x304, 4);
        testpe::PEBuilder pe;
        pe.AddSection(".rsrc", 0x3000, r, 0x40000040);
        pe.SetDirectory(2, 0x3000, 0x400);
        auto l = Load(pe.Build());
        // Levels 2 to 8 each yield their data entry.
        EXPECT_EQ(l->ResourceCount(), kMaxResourceLevels - 1);
        // Reaching the depth bound ends that branch quietly; it is not reported as a diagnostic.
        EXPECT_TRUE(l->Diagnostics().empty());
    }
}

TEST(Resources, FanOutIsBounded)
{
    {
        Bytes r(16 + 8 * 4096);
        // Each of the 4096 root entries has the high bit set with offset 0, so each points back at
        // the root.
        r.Put16(14, 4096);
        for (uint32_t i = 0; i < 4096; ++i) r.Put32(16 + 8 * i, i + 1).Put32(20 + 8 * i, 0x80000000u);
        // Every entry of the root leads back to the root, which is on the
        // path: nothing is listed, and the walk ends in bounded time.
        testpe::PEBuilder pe;
        pe.AddSection(".rsrc", 0x3000, r, 0x40000040);
        pe.SetDirectory(2, 0x3000, static_cast<uint32_t>(r.size()));
        auto l = Load(pe.Build());
        EXPECT_EQ(l->ResourceCount(), 0u);

        // 4096 entries of the root lead to one directory whose 4096 entries
        // lead to itself: 2^24 entries to read. The entry budget ends the stage.
        Bytes f(2 * (16 + 8 * 4096) + 16);
        // The second directory starts right after the root's 4096 entries.
        const uint32_t second = 16 + 8 * 4096;
        f.Put16(14, 4096).Put16(second + 14, 4096);
        for (uint32_t i = 0; i < 4096; ++i) {
            f.Put32(16 + 8 * i, i + 1).Put32(20 + 8 * i, 0x80000000u | second);
            f.Put32(second + 16 + 8 * i, i + 1).Put32(second + 20 + 8 * i, 0x80000000u | second);
        }
        testpe::PEBuilder pf;
        pf.AddSection(".rsrc", 0x3000, f, 0x40000040);
        pf.SetDirectory(2, 0x3000, static_cast<uint32_t>(f.size()));
        auto fan = Load(pf.Build());
        // The budget produces exactly one diagnostic, and its message names the reader's limits.
        ASSERT_EQ(fan->Diagnostics().size(), 1u);
        EXPECT_EQ(fan->Diagnostics()[0].Message, "Resource directory exceeds the limits of the reader");
    }
}

TEST(Resources, WalkLimits)
{
    // 16 root entries named by one string of 8192 units, each leading back
    // to the root: every name read counts against the text limit, even when
    // it yields nothing.
    Bytes n(16 + 8 * 16 + 2 + 2 * 8192, 0x41);
    const uint32_t text = 16 + 8 * 16;
    // Offset 12 counts 16 named entries and offset 14 counts no id entries. Each name offset has
    // the high bit set and points at the one string, and each subdirectory points at the root.
    n.Put32(0, 0).Put32(4, 0).Put32(8, 0).Put16(12, 16).Put16(14, 0);
    for (uint32_t i = 0; i < 16; ++i) n.Put32(16 + 8 * i, 0x80000000u | text).Put32(20 + 8 * i, 0x80000000u);
    // The string's length prefix counts 2-byte units, so each read takes 16384 bytes.
    n.Put16(text, 8192);
    testpe::PEBuilder pn;
    pn.AddSection(".rsrc", 0x3000, n, 0x40000040);
    pn.SetDirectory(2, 0x3000, static_cast<uint32_t>(n.size()));
    auto l = Load(pn.Build());
    // Under the load's own limits this tree passes with no diagnostic.
    EXPECT_TRUE(l->Diagnostics().empty());
    // Walks the loaded image again with the given limits. It returns the exception text, or an
    // empty string when the walk finishes.
    auto walk = [&](const TResourceWalkLimits& limits) {
        try {
            WalkResources(l->ExeImage(), [](const TResourceEntry&) {}, limits);
            return std::string();
        } catch (const EPEException& e) {
            return std::string(e.what());
        }
    };
    const std::string limit = "Resource directory exceeds the limits of the reader";
    // Names: 16 reads of 16384 bytes.
    EXPECT_EQ(walk({8, 1000, 16 * 16384}), "");
    // The third field bounds the name bytes read, inclusively: exactly 16 × 16384 passes and one
    // byte less throws. The first field stays 8 in every call.
    EXPECT_EQ(walk({8, 1000, 16 * 16384 - 1}), limit);
    // Entries: 16 read.
    EXPECT_EQ(walk({8, 16, 1 << 30}), "");
    // The second field bounds the entries read: 16 entries fit a budget of 16, and 15 throws.
    EXPECT_EQ(walk({8, 15, 1 << 30}), limit);
}

TEST(Resources, RawStreamReadsInPlaceAndStoresNothing)
{
    std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
    // The stream reads through the view over bytes, so it owns no copy.
    TResourceRawStream s{TByteView(bytes.data(), bytes.size())};
    EXPECT_EQ(s.Size(), 5u);
    EXPECT_EQ(s.Bytes().Data(), bytes.data());
    uint8_t buf[8] = {};
    EXPECT_EQ(s.Read(buf, 3), 3u);
    EXPECT_EQ(buf[2], 3);
    // Writes are refused: Write returns 0 and the bytes under the view keep their values.
    EXPECT_EQ(s.Write("xyz", 3), 0u);
    EXPECT_EQ(bytes[3], 4);
    // After 3 bytes have been read, two remain, and a read at the end returns 0.
    EXPECT_EQ(s.Read(buf, 8), 2u);
    EXPECT_EQ(s.Read(buf, 8), 0u);
    // Seek returns the new position. From the end, -1 gives 4, and a move below 0 clamps to 0. A
    // position past the end (9) is allowed but reads nothing.
    EXPECT_EQ(s.Seek(-1, TResourceRawStream::soEnd), 4u);
    EXPECT_EQ(s.Seek(-10, TResourceRawStream::soCurrent), 0u);
    EXPECT_EQ(s.Seek(9, TResourceRawStream::soBeginning), 9u);
    EXPECT_EQ(s.Read(buf, 1), 0u);
    // Offsets that overflow 64 bits stop at the ends instead of wrapping.
    EXPECT_EQ(s.Seek(INT64_MAX, TResourceRawStream::soEnd), static_cast<uint64_t>(INT64_MAX));
    EXPECT_EQ(s.Seek(INT64_MAX, TResourceRawStream::soCurrent), static_cast<uint64_t>(INT64_MAX));
    EXPECT_EQ(s.Seek(INT64_MIN, TResourceRawStream::soEnd), 0u);
}

TEST(Resources, BitmapFiles)
{
    struct Case {
        uint32_t HeaderSize;
        uint16_t BitCount;
        uint32_t ColoursUsed;
        uint32_t OffBits;
    };
    const Case cases[] = {{40, 8, 0, 1078}, {40, 4, 0, 118}, {40, 1, 0, 62}, {40, 24, 0, 54}, {40, 8, 3, 66}, {12, 8, 0, 794}, {12, 24, 0, 26}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.OffBits);
        Bytes res(60);
        // The header size at offset 0 picks the layout. For the 40-byte header, BitCount is at 14
        // and the colours used at 32; for the 12-byte header, BitCount is at 10.
        res.Put32(0, c.HeaderSize);
        if (c.HeaderSize == 40)
            res.Put16(14, c.BitCount).Put32(32, c.ColoursUsed);
        else
            res.Put16(10, c.BitCount);
        std::vector<uint8_t> file = {9, 9};
        // A 14-byte file header goes in front of the resource, so 60 + 14 = 74. OffBits = 14 +
        // header + palette. At 8 bits with a 40-byte header the palette is 256 × 4 = 1024, giving
        // 1078, and colours used 3 gives 14 + 40 + 12 = 66. The 12-byte header uses 3-byte
        // entries, 14 + 12 + 768 = 794. At 24 bits there is no palette, giving 54 or 26.
        ASSERT_TRUE(MakeBitmapFile(TByteView(res.data(), res.size()), file));
        ASSERT_EQ(file.size(), 74u);
        // The file header is "BM", the total size 74, then a reserved zero word before OffBits.
        EXPECT_EQ(file[0], 'B');
        EXPECT_EQ(file[1], 'M');
        EXPECT_EQ(TByteView(file.data(), file.size()).U32(2), 74u);
        EXPECT_EQ(TByteView(file.data(), file.size()).U32(6), 0u);
        EXPECT_EQ(TByteView(file.data(), file.size()).U32(10), c.OffBits);
        // The resource follows the file header unchanged, and the old {9, 9} contents are
        // replaced.
        EXPECT_TRUE(std::equal(res.begin(), res.end(), file.begin() + 14));
    }
    // Resources shorter than the header they name, or with no known header,
    // give no file rather than reads past their end.
    struct Short {
        uint32_t HeaderSize;
        size_t Size;
        bool Made;
    };
    // Header sizes 12, 40 and 124 are accepted only when the resource is at least that long. 20 is
    // not a known size, and a resource under 4 bytes cannot name a header at all.
    const Short shorts[] = {{40, 0, false}, {40, 3, false}, {40, 39, false}, {40, 40, true}, {12, 11, false},
                            {12, 12, true},  {124, 123, false}, {124, 124, true}, {20, 60, false}};
    for (const auto& c : shorts) {
        SCOPED_TRACE(testing::Message() << c.HeaderSize << "/" << c.Size);
        Bytes res(c.Size);
        if (c.Size >= 4) res.Put32(0, c.HeaderSize);
        std::vector<uint8_t> file = {9, 9};
        EXPECT_EQ(MakeBitmapFile(TByteView(res.data(), res.size()), file), c.Made);
        // On failure the output is cleared instead of keeping its old two bytes.
        EXPECT_EQ(file.size(), c.Made ? c.Size + 14 : 0u);
    }
}

TEST(Resources, HexDumpLines)
{
    std::vector<uint8_t> bytes(70000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    std::vector<std::string> lines{"stale"};
    // 17 bytes give two lines, and the "stale" line is replaced.
    HexDumpLines(TByteView(bytes.data(), 17), lines);
    ASSERT_EQ(lines.size(), 2u);
    // Each line holds 16 bytes: the 8-digit offset, two spaces, the bytes in uppercase hex, three
    // spaces, then one character per byte, with non-printing bytes as dots.
    EXPECT_EQ(lines[0], "00000000  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F   ................");
    EXPECT_EQ(lines[1], "00000010  10                                                .");
    // Offsets count from the start of the view, not of the buffer behind it.
    HexDumpLines(TByteView(bytes.data() + 0x41, 16), lines);
    EXPECT_EQ(lines[0], "00000000  41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50   ABCDEFGHIJKLMNOP");
    HexDumpLines(TByteView(bytes.data() + 0xF0, 16), lines);
    // The character column starts at 8 + 2 + 47 + 3 = 60. Each byte from 0xF0 to 0xFF takes two
    // bytes there, 32 in all.
    EXPECT_EQ(lines[0].substr(60), "\xC3\xB0\xC3\xB1\xC3\xB2\xC3\xB3\xC3\xB4\xC3\xB5\xC3\xB6\xC3\xB7\xC3\xB8\xC3\xB9\xC3\xBA\xC3\xBB\xC3\xBC\xC3\xBD\xC3\xBE\xC3\xBF");
    HexDumpLines(TByteView(bytes.data(), bytes.size()), lines);
    // 70000 bytes would need 4375 lines, but the dump stops at 4096 lines, 65536 bytes, the last
    // starting at 0xFFF0.
    ASSERT_EQ(lines.size(), 4096u);
    EXPECT_EQ(lines.back().substr(0, 8), "0000FFF0");
    // An empty view leaves no lines at all.
    HexDumpLines(TByteView(), lines);
    EXPECT_TRUE(lines.empty());
}

TEST(Resources, ReportRepeatsTypesThatAreNotAdjacent)
{
    auto l = Load(testpe::ImageWithResources({
        ResNode::Dir(3, {ResNode::Dir(1, {One()}), ResNode::Dir(2, {One()})}),
        ResNode::Dir(14, {ResNode::Dir("MAINICON", {One()})}),
        ResNode::Dir("icon", {ResNode::Dir(3, {One()})}), // TypeName "icon" in quotes: a different type line
        ResNode::Dir(3, {ResNode::Dir(4, {One()})}),
    }));
    std::vector<std::string> lines;
    BuildReport(*l, lines);
    // A type line is printed each time the type changes in walk order, so ICON appears twice. The
    // string-named type "icon" prints quoted and counts as a different type.
    const std::vector<std::string> want = {"", "RESOURCES", "  ICON", "    1", "    2", "  GROUP_ICON", "    MAINICON",
                                           "  \"icon\"", "    3", "  ICON", "    4"};
    EXPECT_NE(std::search(lines.begin(), lines.end(), want.begin(), want.end()), lines.end());
}

TEST(Resources, TreeGroupsAndProperties)
{
    auto l = Load(testpe::ImageWithResources({
        ResNode::Dir(3, {ResNode::Dir(1, {One()}), ResNode::Dir(2, {One()})}),
        ResNode::Dir(14, {ResNode::Dir("MAIN", {One()}), ResNode::Dir("OTHER", {One()})}),
        ResNode::Dir("Icon", {ResNode::Dir(3, {One()})}),
        ResNode::Dir(3, {ResNode::Dir(4, {ResNode::Data_(1033, Data(70000), 1252)})}),
    }));
    // Grouping joins items with the same TypeName wherever they sit, so ICON gets items 0, 1 and
    // 5. The named "Icon" type is its own group, and First is the index of a group's first item.
    const auto groups = GroupResourcesByType(l->ResourceItems());
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(l->GetResItem(groups[0].First).TypeName, "ICON");
    EXPECT_EQ(groups[0].Resources, (std::vector<uint32_t>{0, 1, 5}));
    EXPECT_EQ(l->GetResItem(groups[1].First).TypeName, "GROUP_ICON");
    EXPECT_EQ(groups[1].Resources, (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(groups[2].Resources, (std::vector<uint32_t>{4}));

    const TResourceItem r = l->GetResItem(5);
    // The properties give the RVA and file offset as eight hex digits. The size is in plain bytes,
    // "70000 B", not scaled as FileSizeText would make it.
    EXPECT_EQ(ResourceProperties(r),
              (std::vector<std::string>{"Name=4", "Type=ICON", "Language=1033", "Code page=1252",
                                        Format("RVA=0x%8.8X", r.RawDataOffset), Format("Offset=0x%8.8X", r.Offset),
                                        "Size=70000 B"}));
}
