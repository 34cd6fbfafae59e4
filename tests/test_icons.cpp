// The file's first icon as .ico bytes: entry choice, the file layout, cut
// groups and files without icons.
#include "ResBuilder.h"
#include "TestUtil.h"
#include "core/Errors.h"
#include "reader/PEReader.h"
#include "resources/Icons.h"

#include <gtest/gtest.h>

using namespace modulart;

namespace {

// Square entry: Width and Height both take w; BytesInRes and the other fields keep their defaults.
TIconGroupEntry Entry(uint8_t w, uint16_t bits, uint16_t id)
{
    TIconGroupEntry e;
    e.Width = e.Height = w;
    e.BitCount = bits;
    e.Id = id;
    return e;
}

} // namespace

// The target is 32. Case 2 picks index 2, the 32-bit one of two exact 32s. Case 3 picks 48 over 64
// as the nearest larger. Case 4 has nothing larger, so it picks 24. Case 5 picks width 0 (256) as
// the only larger one. No entries give -1.
TEST(Icons, BestEntryPrefersExactSizeThenNearestLarger)
{
    struct Case {
        std::vector<TIconGroupEntry> Entries;
        int Best;
    } cases[] = {
        {{}, -1},
        {{Entry(16, 8, 1), Entry(32, 4, 2), Entry(32, 32, 3), Entry(48, 32, 4)}, 2},
        {{Entry(16, 8, 1), Entry(64, 32, 2), Entry(48, 32, 3)}, 2},
        {{Entry(16, 8, 1), Entry(24, 32, 2)}, 1},
        {{Entry(0, 32, 1), Entry(16, 32, 2)}, 0}, // width 0 stands for 256
    };
    for (const Case& c : cases) EXPECT_EQ(BestIconEntry(c.Entries, 32), c.Best);
}

TEST(Icons, GroupEntriesAndCutGroups)
{
    // A 6-byte group header (reserved 0, type 1, count 1) and one 14-byte entry: 32x32, 0 colours,
    // 1 plane, 32 bits, BytesInRes 0x10A8 little-endian, id 7.
    const std::vector<uint8_t> group{0, 0, 1, 0, 1, 0, 32, 32, 0, 0, 1, 0, 32, 0, 0xA8, 0x10, 0, 0, 7, 0};
    const auto entries = IconGroupEntries(TByteView(group.data(), group.size()));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Width, 32);
    EXPECT_EQ(entries[0].BitCount, 32);
    EXPECT_EQ(entries[0].BytesInRes, 0x10A8u);
    EXPECT_EQ(entries[0].Id, 7);
    // A count beyond the bytes is a read error, not a read past the end.
    std::vector<uint8_t> cut(group.begin(), group.end() - 1);
    EXPECT_THROW(IconGroupEntries(TByteView(cut.data(), cut.size())), EReadError);
}

// An .ico file is a 6-byte header, one 16-byte directory entry, then the image. The image offset
// is therefore 6 + 16 = 22, and the entry's size field is the image's 5 bytes.
TEST(Icons, IcoFileHeaderPointsAtTheImage)
{
    const std::vector<uint8_t> image{1, 2, 3, 4, 5};
    std::vector<uint8_t> ico;
    MakeIconFile(Entry(32, 32, 9), TByteView(image.data(), image.size()), ico);
    ASSERT_EQ(ico.size(), 6u + 16u + image.size());
    EXPECT_EQ(ico[2], 1); // type icon
    EXPECT_EQ(ico[4], 1); // one image
    EXPECT_EQ(ico[6], 32);
    EXPECT_EQ(ico[6 + 8], 5); // size of the image
    EXPECT_EQ(ico[6 + 12], 22); // offset of the image
    EXPECT_EQ(ico.back(), 5);
}

TEST(Icons, FirstIconOfBuiltImagesAndNoneWithoutResources)
{
    testpe::PEBuilder pe;
    pe.AddSection(".text", 0x1000, {0xC3});
    auto plain = testutil::Load(pe.Build());
    // ico starts non-empty so the test can see that a failed lookup clears it.
    std::vector<uint8_t> ico{1};
    EXPECT_FALSE(FirstIconFile(plain->ImageResources(), ico));
    EXPECT_TRUE(ico.empty());

    // Group 1 names icon 9, which is missing; group 2 holds a 16 and a 32
    // pixel entry (icons 2 and 3): the first usable group gives its 32 pixel
    // image.
    using testpe::ResNode;
    // Builds group bytes from entries: each 14-byte row gives BytesInRes 4 and the entry's Id as
    // its 16-bit id.
    auto group = [](std::vector<TIconGroupEntry> entries) {
        std::vector<uint8_t> g{0, 0, 1, 0, static_cast<uint8_t>(entries.size()), 0};
        for (const auto& e : entries) {
            const std::vector<uint8_t> row{e.Width, e.Height, 0, 0, 1, 0, static_cast<uint8_t>(e.BitCount), 0,
                                           4, 0, 0, 0, static_cast<uint8_t>(e.Id), 0};
            g.insert(g.end(), row.begin(), row.end());
        }
        return g;
    };
    const std::vector<uint8_t> small{1, 1, 1, 1}, large{2, 2, 2, 2, 2};
    // Type 3 holds icon images and type 14 holds icon groups. Group 1 refers to id 9, which has no
    // image, so the group that is used is 2, and its 32-pixel entry selects image 3, the five-byte
    // one.
    auto built = testutil::Load(testpe::ImageWithResources({
        ResNode::Dir(3, {ResNode::Dir(2, {ResNode::Data_(0, small)}), ResNode::Dir(3, {ResNode::Data_(0, large)})}),
        ResNode::Dir(14, {ResNode::Dir(1, {ResNode::Data_(0, group({Entry(32, 32, 9)}))}),
                          ResNode::Dir(2, {ResNode::Data_(0, group({Entry(16, 32, 2), Entry(32, 32, 3)}))})}),
    }));
    ASSERT_TRUE(FirstIconFile(built->ImageResources(), ico));
    // 22 header and directory bytes plus the five image bytes.
    ASSERT_EQ(ico.size(), 22u + large.size());
    EXPECT_EQ(ico[6], 32);
    EXPECT_EQ(std::vector<uint8_t>(ico.begin() + 22, ico.end()), large);
}

TEST(Icons, FirstIconOfRealFiles)
{
    // Skips the test when the file corpus is not present.
    MODULART_REQUIRE_CORPUS();
    std::vector<uint8_t> ico;
    TPEReader r;
    r.SetFileName(testutil::CorpusPath("real/wine-winemine.exe"));
    ASSERT_TRUE(FirstIconFile(r.ImageResources(), ico));
    EXPECT_EQ(ico[6], 32);
    EXPECT_GT(ico.size(), 22u);
}
