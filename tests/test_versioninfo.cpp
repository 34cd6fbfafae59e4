// Version information read from version blocks built in the tests.
#include "ResBuilder.h"
#include "TestUtil.h"
#include "resources/VersionInfo.h"

#include <gtest/gtest.h>

using namespace modulart;
using testpe::Bytes;
using testpe::ResNode;
using testutil::Load;

namespace {

// Rounds up to the next multiple of 4, e.g. 38 becomes 40 and 40 stays 40, so each part starts on
// a 4-byte boundary.
size_t Align4(size_t v) { return (v + 3) & ~size_t(3); }

// One block: header, key, value, children, each child on a 4-byte boundary.
// wLength leaves out the trailing padding.
Bytes Block(const std::string& key, const Bytes& value, uint16_t valueLength, uint16_t type, const std::vector<Bytes>& children = {})
{
    // The length at offset 0 is written last because the size is only known once the value and
    // every child are in place.
    Bytes b;
    b.Put16(2, valueLength).Put16(4, type);
    // The key goes in as UTF-16 from offset 6, with a 16-bit zero terminator after its 2 *
    // key.size() bytes.
    b.PutWStr(6, key).Put16(6 + 2 * key.size(), 0);
    b.PutBytes(Align4(b.size()), value);
    for (const auto& c : children) b.PutBytes(Align4(b.size()), c);
    b.Put16(0, static_cast<uint16_t>(b.size()));
    return b;
}

Bytes Text(const std::string& s)
{
    Bytes b;
    b.PutWStr(0, s).Put16(2 * s.size(), 0);
    return b;
}

Bytes String(const std::string& name, const std::string& value)
{
    // A text value's length counts characters including the terminator, so "Kavex" gives 6. An
    // empty value gives no bytes and length 0, and type 1 marks text.
    return Block(name, value.empty() ? Bytes() : Text(value), static_cast<uint16_t>(value.empty() ? 0 : value.size() + 1), 1);
}

Bytes Table(const std::string& key, const std::vector<Bytes>& strings) { return Block(key, {}, 0, 1, strings); }
Bytes StringFileInfo(const std::vector<Bytes>& tables) { return Block("StringFileInfo", {}, 0, 1, tables); }
Bytes VarFileInfo(const std::vector<uint32_t>& translations)
{
    Bytes v;
    // Each translation is one 32-bit entry; the tests expect 0x04B00409 to read as Lang 0x0409
    // (low word) and CodePage 0x04B0 (high word).
    for (size_t i = 0; i < translations.size(); ++i) v.Put32(4 * i, translations[i]);
    // Translation is a binary block (type 0) whose value length is in bytes, 4 per entry.
    return Block("VarFileInfo", {}, 0, 1, {Block("Translation", v, static_cast<uint16_t>(v.size()), 0)});
}

// The root key plus header ends at byte 38, so the 52-byte fixed part starts at 40. Offsets 8 to
// 20 hold file and product versions as high/low 16-bit pairs, e.g. 0x00010002 gives Major 1 and
// Minor 2. Offsets 24 and 28 hold the flag mask and flags.
Bytes Root(const std::vector<Bytes>& children, uint32_t flags = 0, uint32_t mask = 0x3F)
{
    Bytes fixed(52);
    fixed.Put32(0, 0xFEEF04BD).Put32(4, 0x10000);
    fixed.Put32(8, 0x00010002).Put32(12, 0x00030004).Put32(16, 0x00050006).Put32(20, 0x00070008);
    fixed.Put32(24, mask).Put32(28, flags).Put32(32, 0x40004).Put32(36, 2);
    return Block("VS_VERSION_INFO", fixed, 52, 0, children);
}

testutil::Loaded WithVersion(const Bytes& block, uint32_t lang = 1033)
{
    // Places the block as resource type 16, name 1, in the given language with code page 1200,
    // which is what Resources() is expected to report.
    return Load(testpe::ImageWithResources({ResNode::Dir(16, {ResNode::Dir(1, {ResNode::Data_(lang, block, 1200)})})}));
}

// Flattens a table into "Name=Value" strings in their stored order, so order and content are
// compared together.
std::vector<std::string> Values(const TStringFileInfo& t)
{
    std::vector<std::string> out;
    for (const auto& v : t.Values) out.push_back(v.Name + "=" + v.Value);
    return out;
}

} // namespace

TEST(VersionInfo, FixedPartStringsAndTranslations)
{
    // The key is written in lower case, yet CompanyName() below still finds "Kavex".
    auto l = WithVersion(Root({StringFileInfo({Table("040904B0", {String("companyname", "Kavex"), String("Comments", ""),
                                                                 String("FileVersion", "1.2.3.4")})}),
                               VarFileInfo({0x04B00409})}));
    const TVersionInformation& vi = *l->VersionInfo();
    ASSERT_TRUE(vi.Valid());
    EXPECT_EQ(vi.FileVersionNumber().Major, 1);
    EXPECT_EQ(vi.FileVersionNumber().Minor, 2);
    EXPECT_EQ(vi.FileVersionNumber().Release, 3);
    EXPECT_EQ(vi.FileVersionNumber().Build, 4);
    // The product build comes from the low word of 0x00070008 at offset 20.
    EXPECT_EQ(vi.ProductVersionNumber().Build, 8);
    EXPECT_EQ(vi.FileOS(), 0x40004u);
    EXPECT_EQ(vi.FileType(), 2u);
    EXPECT_EQ(vi.Translation().Lang, 0x0409);
    EXPECT_EQ(vi.Translation().CodePage, 0x04B0);
    // An empty value, then the next string from its 4-byte boundary.
    EXPECT_EQ(Values(vi.StringFileInfo()[0]), (std::vector<std::string>{"companyname=Kavex", "Comments=", "FileVersion=1.2.3.4"}));
    EXPECT_EQ(vi.CompanyName(), "Kavex");
    EXPECT_EQ(vi.FileVersion(), "1.2.3.4");
    // A name with no string in any table reads as empty.
    EXPECT_EQ(vi.ProductName(), "");
    ASSERT_EQ(vi.Resources().size(), 1u);
    EXPECT_EQ(vi.Resources()[0].Name, "1");
    EXPECT_EQ(vi.Resources()[0].Lang, 1033u);
    EXPECT_EQ(vi.Resources()[0].CodePage, 1200u);
    // This language comes from the resource entry (1033), not from the Translation block.
    EXPECT_EQ(vi.ResourceLanguage().Lang, 1033);
}

TEST(VersionInfo, TablesAndTranslations)
{
    struct Case {
        const char* What;
        Bytes Block;
        std::vector<std::pair<uint32_t, std::vector<std::string>>> Expected; // translation value, values
    };
    const Bytes a = Table("040904B0", {String("A", "1"), String("B", "22")});
    const Bytes b = Table("040704E4", {String("C", "333")});
    // With translations, each translation gets a table slot, and a missing table leaves it empty.
    // Without them, a key such as "040904B0" packs to 0x04B00409. A single translation is applied
    // to every table. A non-hex key keeps only its readable language half.
    const std::vector<Case> cases = {
        {"two translations, one table", Root({StringFileInfo({a}), VarFileInfo({0x04B00409, 0x04E40407})}),
         {{0x04B00409, {"A=1", "B=22"}}, {0x04E40407, {}}}},
        {"no translations: each table keyed by itself", Root({StringFileInfo({a, b})}),
         {{0x04B00409, {"A=1", "B=22"}}, {0x04E40407, {"C=333"}}}},
        {"VarFileInfo first", Root({VarFileInfo({0x04E40407}), StringFileInfo({b})}), {{0x04E40407, {"C=333"}}}},
        {"more tables than translations", Root({StringFileInfo({a, b}), VarFileInfo({0x04E40407})}),
         {{0x04E40407, {"A=1", "B=22"}}, {0x04E40407, {"C=333"}}}},
        {"a key that is not hexadecimal", Root({StringFileInfo({Table("0409XYZW", {String("D", "4")})})}),
         {{0x00000409, {"D=4"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        auto l = WithVersion(c.Block);
        const TVersionInformation& vi = *l->VersionInfo();
        EXPECT_TRUE(vi.Valid());
        std::vector<std::pair<uint32_t, std::vector<std::string>>> got;
        // Value() packs the code page into the high word and the language into the low word, so
        // results compare directly against the expected 32-bit numbers.
        for (const auto& t : vi.StringFileInfo()) got.push_back({t.Translation.Value(), Values(t)});
        EXPECT_EQ(got, c.Expected);
    }
}

TEST(VersionInfo, FlagMapping)
{
    struct Case {
        uint32_t Flags, Mask;
        uint8_t Bits;
    };
    // Set members in order: ffDebug, ffInfoInferred, ffPatched, ffPreRelease, ffPrivateBuild, ffSpecialBuild.
    const Case cases[] = {{0x3F, 0x3F, 0x3F}, {0x3F, 0x01, 0x01}, {0x02, 0x3F, 0x08}, {0x04, 0x3F, 0x04},
                          {0x08, 0x3F, 0x10}, {0x10, 0x3F, 0x02}, {0x20, 0x3F, 0x20}, {0x13F, 0x13F, 0x3F}};
    // Flags are masked before mapping: flags 0x3F with mask 0x01 leave only ffDebug. Bit 0x02 maps
    // to ffPreRelease (0x08) and bit 0x10 to ffInfoInferred (0x02). Bit 0x100 in 0x13F is outside
    // the six members and is dropped.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Flags);
        auto l = WithVersion(Root({}, c.Flags, c.Mask));
        EXPECT_EQ(l->VersionInfo()->FileFlags().Bits, c.Bits);
    }
}

TEST(VersionInfo, AbsentBrokenAndTruncatedBlocks)
{
    // No type-16 resource.
    auto none = Load(testpe::ImageWithResources({ResNode::Dir(3, {ResNode::Dir(1, {ResNode::Data_(1033, Bytes(8))})})}));
    EXPECT_FALSE(none->VersionInfo()->Valid());
    EXPECT_TRUE(none->VersionInfo()->Resources().empty());
    // With no version resource, the language reads as 0.
    EXPECT_EQ(none->VersionInfo()->ResourceLanguage().Value(), 0u);

    // Version resources that are not named 1 are listed but not read.
    auto other = Load(testpe::ImageWithResources({ResNode::Dir(16, {ResNode::Dir(2, {ResNode::Data_(1031, Root({}))})})}));
    EXPECT_FALSE(other->VersionInfo()->Valid());
    ASSERT_EQ(other->VersionInfo()->Resources().size(), 1u);
    EXPECT_EQ(other->VersionInfo()->Resources()[0].Lang, 1031u);

    // A wrong signature.
    Bytes bad = Root({});
    // Offset 40 is the start of the fixed part, where 0xFEEF04BD is written.
    bad.Put32(40, 0x12345678);
    EXPECT_FALSE(WithVersion(bad)->VersionInfo()->Valid());

    // Lengths that point beyond the root block: parsing ends there, keeping what it read.
    Bytes cut = Root({StringFileInfo({Table("040904B0", {String("A", "1"), String("B", "2")})})});
    // Shortening the root by 8 bytes cuts into the last string, "B" (16 bytes), so only "A"
    // survives.
    cut.Put16(0, static_cast<uint16_t>(cut.size() - 8));
    auto l = WithVersion(cut);
    ASSERT_TRUE(l->VersionInfo()->Valid());
    ASSERT_EQ(l->VersionInfo()->StringFileInfo().size(), 1u);
    EXPECT_EQ(Values(l->VersionInfo()->StringFileInfo()[0]), (std::vector<std::string>{"A=1"}));
    EXPECT_FALSE(l->VersionInfo()->Complete());

    // Whole blocks are complete, with or without string tables and padding
    // after them; a block longer than its resource is not.
    const Bytes whole = Root({StringFileInfo({Table("040904B0", {String("A", "1")})}), VarFileInfo({0x04B00409})});
    EXPECT_TRUE(WithVersion(whole)->VersionInfo()->Complete());
    EXPECT_TRUE(WithVersion(Root({VarFileInfo({0x04B00409})}))->VersionInfo()->Complete());
    Bytes padded = whole;
    // The extra bytes lie past the root's own length, so they are never read and the block still
    // counts as complete.
    padded.Fit(whole.size() + 16);
    EXPECT_TRUE(WithVersion(padded)->VersionInfo()->Complete());
    Bytes longer = whole;
    // The root now claims 8 bytes beyond the resource. Parsing stops at the resource end but keeps
    // the table already read.
    longer.Put16(0, static_cast<uint16_t>(whole.size() + 8));
    auto lg = WithVersion(longer);
    EXPECT_FALSE(lg->VersionInfo()->Complete());
    ASSERT_EQ(lg->VersionInfo()->StringFileInfo().size(), 1u);
    EXPECT_EQ(Values(lg->VersionInfo()->StringFileInfo()[0]), (std::vector<std::string>{"A=1"}));
    // Cut inside its fixed part: nothing can be read, and it says why.
    auto half = WithVersion(Bytes(whole.begin(), whole.begin() + 46));
    EXPECT_FALSE(half->VersionInfo()->Valid());
    EXPECT_FALSE(half->VersionInfo()->Complete());
    // Complete depends only on lengths, so a whole block with a wrong signature is complete though
    // not valid.
    EXPECT_TRUE(WithVersion(bad)->VersionInfo()->Complete());

    // A string table claiming 0xFFFF bytes and strings of length 0: ends at the block's end.
    Bytes loop = Root({StringFileInfo({Table("040904B0", {Bytes(8)})})});
    // The table sits at 92 + 36: the fixed part ends at 92, and the StringFileInfo header and key
    // take 36 bytes. Its length is set to 0xFFFF, far past the block.
    loop.Put16(92 + 36, 0xFFFF);
    EXPECT_TRUE(WithVersion(loop)->VersionInfo()->Valid());
}
