// The load stages called on their own, over an image built from a fixture
// without a reader: what one stage hands on to the next, and what a stage
// keeps when a fault ends it.
#include "PEBuilder.h"
#include "reader/Errors.h"
#include "reader/ExeImage.h"
#include "resources/Resources.h"

#include <gtest/gtest.h>

using namespace modulart;
using testpe::Bytes;
using testpe::PEBuilder;

TEST(Stages, TheResourceStageIndexesWhatItListedBeforeAFault)
{
    // root(0) -> RCDATA(24) -> "PACKAGEINFO"(48) -> two languages, then an
    // entry count that runs past the image.
    Bytes r(0x200);
    r.Put16(14, 1).Put32(16, 10).Put32(20, 0x80000000u | 24);
    r.Put16(24 + 14, 0).Put16(24 + 12, 1).Put32(24 + 16, 0x80000000u | 0x140).Put32(24 + 20, 0x80000000u | 48);
    r.Put16(48 + 14, 0xFFFF).Put32(48 + 16, 1033).Put32(48 + 20, 0x100).Put32(48 + 24, 1031).Put32(48 + 28, 0x100);
    r.Put32(0x100, 0x3000 + 0x180).Put32(0x104, 4);
    r.Put16(0x140, 11).PutWStr(0x142, "PACKAGEINFO");
    PEBuilder pe;
    pe.AddSection(".rsrc", 0x3000, r, 0x40000040);
    pe.SetDirectory(2, 0x3000, 0x200);
    const Bytes b = pe.Build();
    const TExeImage image{TByteView(b.data(), b.size())};

    TResourcesResult out;
    EXPECT_THROW(ReadResources(image, out), EReadError);
    ASSERT_GE(out.Items.size(), 2u);
    EXPECT_EQ(out.Items[0].Name, "PACKAGEINFO");
    EXPECT_EQ(out.Items[1].Lang, "1031");
    EXPECT_TRUE(out.HasPackageInfo);
    EXPECT_EQ(out.Index.Find(10, "packageinfo"), 0);
    EXPECT_EQ(ResourceBytes(image.Bytes(), out.Items[0]).Size(), 4u);
}
