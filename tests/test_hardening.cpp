// Hostile inputs that once made the library crash, hang or run out of
// memory, each reduced to a small image made here.
#include "PEBuilder.h"
#include "ResBuilder.h"
#include "TestUtil.h"
#include "core/FileWriter.h"
#include "reader/PEReader.h"
#include "core/Text.h"
#include "report/Search.h"
#include "resources/Icons.h"
#include "resources/ResourceScript.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <tuple>

using namespace modulart;
using testpe::Bytes;

namespace {

// A message table: the block count, then per block its lowest and highest
// id and the offset of its first entry; entries of a length word, a flags
// word and the text.
Bytes MessageTable(uint32_t blocks, uint32_t low, uint32_t high, uint32_t entries, const std::vector<std::string>& texts)
{
    Bytes b;
    b.Put32(0, blocks);
    for (uint32_t i = 0; i < blocks; ++i) b.Put32(4 + 12 * i, low).Put32(8 + 12 * i, high).Put32(12 + 12 * i, entries);
    size_t at = entries;
    for (const auto& t : texts) {
        const uint16_t length = static_cast<uint16_t>((4 + t.size() + 1 + 3) & ~3u);
        b.Put16(at, length).Put16(at + 2, 0).PutStr(at + 4, t);
        b.Fit(at + length);
        at += length;
    }
    return b;
}

std::unique_ptr<TPEReader> Load(const Bytes& b)
{
    auto r = std::make_unique<TPEReader>();
    r->LoadFromMemory({b.data(), b.size()}, "hostile.exe");
    return r;
}

// A resource directory whose root holds one type; its n entries all lead to
// one directory of n entries, which all name the same data entry: n * n
// resources over the same bytes.
Bytes SharedResourceData(uint32_t type, uint32_t n, uint32_t rva, uint32_t dataRva, const Bytes& data)
{
    Bytes r;
    const uint32_t a = 24, b = a + 16 + 8 * n, d = b + 16 + 8 * n;
    r.Put16(14, 1).Put32(16, type).Put32(20, 0x80000000u | a);
    r.Put16(a + 14, static_cast<uint16_t>(n)).Put16(b + 14, static_cast<uint16_t>(n));
    for (uint32_t i = 0; i < n; ++i) {
        r.Put32(a + 16 + 8 * i, i + 1).Put32(a + 20 + 8 * i, 0x80000000u | b);
        r.Put32(b + 16 + 8 * i, 0x409).Put32(b + 20 + 8 * i, d);
    }
    r.Put32(d, dataRva ? dataRva : rva + d + 16).Put32(d + 4, static_cast<uint32_t>(data.size()));
    r.PutBytes(d + 16, data);
    return r;
}

// A resource directory of one type whose directory holds 65535 named and
// 65535 numbered entries (the most its two counts allow); they all lead to
// one language directory naming one data entry.
Bytes FullTypeDirectory(uint32_t type, uint32_t rva, const Bytes& data)
{
    const uint32_t n = 65535, named = n, numbered = n, entries = named + numbered;
    Bytes r;
    const uint32_t a = 24, nameAt = a + 16 + 8 * entries, lang = nameAt + 4, d = lang + 24;
    r.Put16(14, 1).Put32(16, type).Put32(20, 0x80000000u | a);
    r.Put16(a + 12, static_cast<uint16_t>(named)).Put16(a + 14, static_cast<uint16_t>(numbered));
    for (uint32_t i = 0; i < entries; ++i)
        r.Put32(a + 16 + 8 * i, i < named ? 0x80000000u | nameAt : i - named + 1).Put32(a + 20 + 8 * i, 0x80000000u | lang);
    r.Put16(nameAt, 1).PutWStr(nameAt + 2, "G");
    r.Put16(lang + 14, 1).Put32(lang + 16, 0x409).Put32(lang + 20, d);
    r.Put32(d, rva + d + 16).Put32(d + 4, static_cast<uint32_t>(data.size()));
    r.PutBytes(d + 16, data);
    return r;
}

} // namespace

TEST(Hardening, ManyIconGroupsNamingAMissingIconAreLookedUpOnce)
{
    // 131070 icon groups, each naming icon 7, which the file lacks: the
    // icon of the information strip looked for it through the whole list
    // once per group, some 10^10 comparisons, on the window's thread.
    Bytes group;
    group.Put16(2, 1).Put16(4, 1).Put8(6, 32).Put8(7, 32).Put16(10, 1).Put16(12, 32).Put32(14, 0x2E8).Put16(18, 7);
    const Bytes r = FullTypeDirectory(kResTypeGroupIcon, 0x3000, group);
    testpe::PEBuilder pe;
    pe.AddSection(".rsrc", 0x3000, r, 0x40000040);
    pe.SetDirectory(2, 0x3000, static_cast<uint32_t>(r.size()));
    const Bytes image = pe.Build();
    auto l = Load(image);
    ASSERT_TRUE(l->Valid());
    ASSERT_EQ(l->ResourceCount(), 131070u);
    std::vector<uint8_t> ico{1, 2, 3};
    EXPECT_FALSE(FirstIconFile(l->ImageResources(), ico));
    EXPECT_TRUE(ico.empty());
    EXPECT_EQ(l->FindResource(kResTypeIcon, "7"), -1);
    // One lookup per listed resource, the pattern of the icon groups and of
    // the form list: each finds the first resource of its type and name.
    size_t first = 0;
    for (uint32_t i = 0; i < l->ResourceCount(); ++i) {
        const TResourceItem& item = l->ResourceItems()[i];
        const int64_t found = l->FindResource(item.Typ, item.Name);
        first += found == i;
        ASSERT_GE(found, 0);
        ASSERT_LE(found, static_cast<int64_t>(i));
        ASSERT_TRUE(SameText(l->ResourceItems()[static_cast<size_t>(found)].Name, item.Name));
    }
    EXPECT_EQ(first, 65536u); // "G", then every number
    EXPECT_EQ(l->FindResource(kResTypeGroupIcon, "g"), 0);
    EXPECT_EQ(l->FindResource(kResTypeGroupIcon, "1"), 65535);
    EXPECT_EQ(l->FindResource(kResTypeGroupIcon, "65535"), 131069);
}

TEST(Hardening, ResourceLookupsFindTheFirstOfTypeAndName)
{
    // The index answers what the scan of the list answered: the first
    // resource of that type and name, ASCII case ignored, across languages.
    using testpe::ResNode;
    const Bytes image = testpe::ImageWithResources({
        ResNode::Dir(10, {ResNode::Dir("Form1", {ResNode::Data_(0x409, {1}), ResNode::Data_(0x407, {2})}),
                          ResNode::Dir(7, {ResNode::Data_(0x409, {3})})}),
        ResNode::Dir(3, {ResNode::Dir(7, {ResNode::Data_(0x409, {4})})}),
        ResNode::Dir("FORM1", {ResNode::Dir("form1", {ResNode::Data_(0x409, {5})})}),
    });
    auto l = Load(image);
    ASSERT_EQ(l->ResourceCount(), 5u);
    const std::vector<std::tuple<int32_t, std::string, int64_t>> cases = {
        {10, "FORM1", 0}, {10, "form1", 0}, {10, "7", 2}, {3, "7", 3}, {3, "Form1", -1}, {10, "Form", -1}, {10, "", -1}};
    for (const auto& [typ, name, index] : cases) EXPECT_EQ(l->FindResource(typ, name), index) << typ << " " << name;
    // A named type is found by its own number.
    EXPECT_EQ(l->FindResource(l->GetResItem(4).Typ, "FORM1"), 4);
    // Opening another file starts the index anew.
    l->LoadFromMemory({image.data(), 64}, "cut.exe");
    EXPECT_EQ(l->FindResource(10, "FORM1"), -1);
}

TEST(Hardening, WritingAFileLeavesTheUmaskAloneAndKeepsAReplacedFilesMode)
{
    // The writer set the umask to 0 and back, which races with every other
    // thread creating files, and gave a replaced file 0666 less the umask.
    testutil::TempDir dir;
    const mode_t saved = ::umask(027);
    const std::string fresh = dir.Path + "/fresh.txt", kept = dir.Path + "/kept.txt";
    struct stat st {};
    WriteFileAtomic(fresh, std::string_view("new"));
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    for (const mode_t mode : {0600u, 0755u, 0604u}) {
        WriteFileAtomic(kept, std::string_view("old"));
        ASSERT_EQ(::chmod(kept.c_str(), mode), 0);
        WriteFileAtomic(kept, std::string_view("replaced"));
        ASSERT_EQ(::stat(kept.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        std::ifstream in(kept);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text, "replaced");
    }
    EXPECT_EQ(::umask(saved), 027u);
    // No temporary file is left beside the targets.
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path)) ++files;
    EXPECT_EQ(files, 2u);
}

TEST(Hardening, ResourcesNamingTheSameDataAgainAndAgain)
{
    // 512 * 512 manifests over the same 64 KiB of text: the search would
    // render 16 GiB. The listing ends once the resources span more bytes
    // than a sound file can give them.
    Bytes text;
    for (int i = 0; i < 16; ++i) text.PutStr(text.size(), "line " + std::string(4090, 'x') + "\n");
    const Bytes r = SharedResourceData(24, 512, 0x3000, 0, text);
    testpe::PEBuilder pe;
    pe.AddSection(".rsrc", 0x3000, r, 0x40000040);
    pe.SetDirectory(2, 0x3000, static_cast<uint32_t>(r.size()));
    const Bytes image = pe.Build();
    auto l = Load(image);
    ASSERT_TRUE(l->Valid());
    EXPECT_LE(l->ResourceCount() * text.size(), MaxResourceDataBytes(image.size()));
    EXPECT_GT(l->ResourceCount(), 2u);
    ASSERT_EQ(l->Diagnostics().size(), 1u);
    EXPECT_EQ(l->Diagnostics()[0].Message, "Resource directory exceeds the limits of the reader");
    const TSearchResults hits = SearchText(*l, "line");
    // Every listed manifest, and the text once more among the file's strings.
    EXPECT_GE(hits.size(), l->ResourceCount() * 16);
    EXPECT_LE(hits.size(), (l->ResourceCount() + 1) * 16);
}

TEST(Hardening, ManySectionsKeepAddressLookupsFast)
{
    // 65535 section headers, the resource section's last, and 2^18
    // resources of no data whose data lies outside every section: each
    // lookup went through the whole table.
    const uint32_t sections = 65535;
    const Bytes r = SharedResourceData(10, 512, 0x3000, 0x7FFF0000, {});
    testpe::PEBuilder pe;
    pe.NumberOfSections = sections;
    testpe::Section& s = pe.AddSection(".rsrc", 0x3000, r, 0x40000040);
    s.RawPointer = 0x290000;
    pe.SetDirectory(2, 0x3000, static_cast<uint32_t>(r.size()));
    Bytes image = pe.Build();
    const uint32_t table = pe.SectionTableOffset();
    for (uint32_t k = 0; k < 40; ++k) {
        image[table + 40 * (sections - 1) + k] = image[table + k];
        image[table + k] = 0;
    }
    auto l = Load(image);
    ASSERT_TRUE(l->Valid());
    EXPECT_EQ(l->SectionCount(), sections);
    EXPECT_EQ(l->RVAToOffset(0x3010), 0x290010u);
    EXPECT_EQ(l->RVAToOffset(0x7FFF0000), 0x7FFF0000u);
    EXPECT_GT(l->ResourceCount(), 100000u);
}

TEST(Hardening, MessageTableBlocksSharingEntriesStayLinear)
{
    // A sound table is shown whole.
    {
        Bytes b = MessageTable(1, 1, 3, 16, {"One", "Two", "Three"});
        TLines lines;
        EXPECT_TRUE(RenderMessageTable(TByteView(b.data(), b.size()), lines));
        EXPECT_EQ(lines, (TLines{"One", "Two", "Three"}));
    }
    // Thousands of blocks over the same thousands of entries: each block
    // alone is in bounds, together they asked for millions of lines.
    const uint32_t blocks = 4000, entries = 4000;
    std::vector<std::string> texts(entries, "");
    Bytes b = MessageTable(blocks, 0, entries - 1, 4 + 12 * blocks, texts);
    TLines lines;
    EXPECT_FALSE(RenderMessageTable(TByteView(b.data(), b.size()), lines)); // the cap on shown entries cut it
    EXPECT_GE(lines.size(), entries);
    EXPECT_LE(lines.size(), b.size() / 4);
}

TEST(Hardening, DeeplyNestedMenusEndAtTheNestingLimit)
{
    // 10000 popups, each the first item of the one before: every level
    // indented the lines below it, the text grew with the square of the depth.
    Bytes classic;
    for (uint32_t i = 0; i < 10000; ++i) classic.Put16(4 + 6 * i, 0x10).PutWStr(4 + 6 * i + 2, "P");
    classic.Fit(4 + 6 * 10000 + 2);
    Bytes extended;
    extended.Put16(0, 1).Put16(2, 4);
    for (uint32_t i = 0; i < 10000; ++i) extended.Put16(8 + 24 * i + 12, 0x01).PutWStr(8 + 24 * i + 14, "P");
    extended.Fit(8 + 24 * 10000 + 4);
    for (const Bytes* b : {&classic, &extended}) {
        TLines lines;
        EXPECT_FALSE(RenderMenu(TByteView(b->data(), b->size()), "1", lines)); // the limit cut it
        EXPECT_GE(lines.size(), 2 * kMaxMenuNesting);
        EXPECT_LE(lines.size(), 2 * kMaxMenuNesting + 4);
        size_t longest = 0;
        for (const auto& l : lines) longest = std::max(longest, l.size());
        EXPECT_LT(longest, 2 * kMaxMenuNesting + 80);
    }
    // A sound nesting is shown whole.
    Bytes two;
    two.Put16(4, 0x90).PutWStr(6, "File").Put16(16, 0x90).PutWStr(18, "Open");
    two.Put16(28, 0x80).Put16(30, 7).PutWStr(32, "Now");
    two.Fit(40);
    TLines lines;
    EXPECT_TRUE(RenderMenu(TByteView(two.data(), two.size()), "1", lines));
    EXPECT_EQ(lines, (TLines{"1 MENU", "POPUP \"File\"", "BEGIN", "  POPUP \"Open\"", "  BEGIN", "    MENUITEM \"Now\", 7",
                             "  END", "END"}));
}
