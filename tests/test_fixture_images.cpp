// The whole programs of FixtureImages.h hold what the tests built on them
// expect (the window's tests among them): a fault in a fixture shows here
// first, not as a puzzling failure elsewhere.
#include "FixtureImages.h"
#include "resources/Icons.h"

#include <gtest/gtest.h>

using namespace modulart;

TEST(FixtureImages, RichProgramInBothWidths)
{
    // Both widths are checked so that a fault in either the PE32 or the PE32+ fixture shows here.
    for (bool pe64 : {false, true}) {
        SCOPED_TRACE(pe64 ? "PE32+" : "PE32");
        auto l = testutil::Load(testpe::RichProgram(pe64));
        EXPECT_EQ(l->Is64bit(), pe64);
        // The streamed message calls front() on the diagnostics, which gtest evaluates only when
        // the expectation fails, so only when the list is not empty.
        EXPECT_TRUE(l->Diagnostics().empty()) << l->Diagnostics().front().Message;
        ASSERT_EQ(l->ImportCount(), 2u);
        EXPECT_EQ(l->GetImpItem(0).Name, "KERNEL32.dll");
        ASSERT_EQ(l->GetImpItem(0).Functions.size(), 3u);
        EXPECT_EQ(l->GetImpItem(0).Functions[0].Name, "CreateFileA");
        EXPECT_EQ(l->GetImpItem(1).Functions.at(0).Name, "MessageBoxA");
        ASSERT_EQ(l->ExportCount(), 2u);
        EXPECT_EQ(l->GetExpItem(0).Name, "Alpha");
        ASSERT_EQ(l->DebugCount(), 1u);
        EXPECT_EQ(l->GetDebugItem(0).PDBFilename, "c:\\build\\rich.pdb");
        EXPECT_EQ(l->GetDebugItem(0).Age, 3u);
        EXPECT_EQ(l->ExceptionCount(), pe64 ? 3u : 0u);
        std::vector<uint8_t> ico;
        ASSERT_TRUE(FirstIconFile(l->ImageResources(), ico));
        // An icon file built from one image is a 6-byte header plus one 16-byte directory entry
        // (22 bytes) followed by the image's own bytes.
        EXPECT_EQ(ico.size(), 22u + testpe::DibIcon32().size());
    }
}

TEST(FixtureImages, ManagedAndNativePrograms)
{
    auto managed = testutil::Load(testpe::ManagedProgram());
    EXPECT_GT(managed->CLRHeaderCount(), 0u);
    EXPECT_EQ(managed->MetadataStreamCount(), 5u);
    EXPECT_EQ(managed->MetadataTableCount(), 3u);
    EXPECT_TRUE(managed->Diagnostics().empty());

    auto native = testutil::Load(testpe::NativeProgram());
    EXPECT_EQ(native->FormCount(), 2u);
    // Comparing against NativeUnits() itself means a unit added to the fixture needs no change
    // here.
    EXPECT_EQ(native->UnitCount(), testpe::NativeUnits().size());
}
