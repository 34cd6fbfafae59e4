// Sections, data directories and the address conversions.
#include "PEBuilder.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <optional>

using namespace modulart;
using testpe::PEBuilder;
using testutil::Load;

namespace {
// The default 0xCC filler keeps section bytes nonzero.
std::vector<uint8_t> Filled(size_t n, uint8_t v = 0xCC) { return std::vector<uint8_t>(n, v); }
} // namespace

TEST(Sections, ListAndNames)
{
    PEBuilder pe;
    pe.AddSection(".textbss", 0x1000, {}, 0xE00000A0).VirtualSize = 0x10000;
    pe.AddSection(".text", 0x11000, Filled(0x300), 0x60000020);
    pe.AddSection("CODE", 0x12000, Filled(0x10));
    pe.AddSection("/4", 0x13000, Filled(0x10));
    pe.AddSection(std::string("\xE9t\xE9", 3), 0x14000, Filled(0x10));
    auto l = Load(pe.Build());
    ASSERT_EQ(l->SectionCount(), 5u);
    EXPECT_EQ(l->GetSecItem(0).Name, ".textbss"); // eight characters, nothing of VirtualSize
    EXPECT_EQ(l->GetSecItem(0).Data.VirtualSize, 0x10000u);
    // The 0x300 bytes come back as 0x400, so the builder rounds raw sizes up.
    EXPECT_EQ(l->GetSecItem(1).Data.SizeOfRawData, 0x400u);
    EXPECT_EQ(l->GetSecItem(1).Data.Characteristics, 0x60000020u);
    EXPECT_EQ(l->GetSecItem(3).Name, "/4");
    EXPECT_EQ(l->GetSecItem(4).Name, "\xC3\xA9t\xC3\xA9"); // Windows-1252 as UTF-8

    // The lookup ignores case ("code" finds "CODE") and reports the file offset of the section's
    // 40-byte header: CODE is the third section, so its header sits at the table offset plus 2 *
    // 40.
    uint64_t header = 0;
    EXPECT_TRUE(l->SectionExists("code", &header));
    EXPECT_EQ(header, pe.SectionTableOffset() + 2 * 40u);
    EXPECT_TRUE(l->SectionExists(".text", &header));
    EXPECT_EQ(header, pe.SectionTableOffset() + 40u);
    // A prefix of a name does not match.
    EXPECT_FALSE(l->SectionExists(".tex"));
    EXPECT_FALSE(l->SectionExists("UPX0"));
}

TEST(Sections, TableFollowsTheOptionalHeaderOfItsStatedSize)
{
    PEBuilder pe;
    // 0xE0 - 0x20 = 0xC0 bytes, room for 10 directories of 8 bytes; the section table must be
    // looked for at the end of this stated size.
    pe.SizeOfOptionalHeader = 0xE0 - 0x20; // smaller than the standard 224
    pe.NumberOfRvaAndSizes = 10;
    pe.AddSection(".text", 0x1000, Filled(0x10));
    auto l = Load(pe.Build());
    ASSERT_EQ(l->SectionCount(), 1u);
    EXPECT_EQ(l->GetSecItem(0).Name, ".text");
    // 24 is the 4-byte signature plus the 20-byte file header, followed by the 0xC0-byte optional
    // header.
    EXPECT_EQ(l->HeadersSize(), 24u + 0xC0);
}

TEST(Sections, HeadersPastTheEndOfTheFileAreNotListed)
{
    PEBuilder pe;
    pe.AddSection(".a", 0x1000, Filled(0x10));
    pe.NumberOfSections = 0xFFFF;
    auto b = pe.Build();
    b.resize(pe.SectionTableOffset() + 2 * 40 + 39); // one whole header, then 40 + 39 bytes
    auto l = Load(b);
    // The 40 bytes after the first header form a second whole header, so it is listed as well; the
    // 39-byte rest is not.
    EXPECT_EQ(l->SectionCount(), 2u);
    EXPECT_EQ(l->GetSecItem(0).Name, ".a");
}

TEST(Sections, NoSectionsOnNonPEFiles)
{
    // NE, LE and plain MZ images have no PE section table.
    EXPECT_EQ(Load(testpe::MakeNE())->SectionCount(), 0u);
    EXPECT_EQ(Load(testpe::MakeLE())->SectionCount(), 0u);
    EXPECT_EQ(Load(testpe::MakeMZ(0))->SectionCount(), 0u);
}

TEST(Directories, EntriesAndTheirSections)
{
    PEBuilder pe;
    // .text raw data ends at 0x1200; .idata starts there.
    pe.AddSection(".text", 0x1000, Filled(0x200)).VirtualSize = 0x1000;
    pe.AddSection(".idata", 0x1200, Filled(0x100));
    pe.AddSection(".bss", 0x3000, {}).VirtualSize = 0x800;
    // 0x1200 lies inside .text's virtual span of 0x1000 bytes and also at the start of .idata, and
    // the entry is given to .idata.
    pe.SetDirectory(12, 0x1200, 0x40); // import address table
    pe.SetDirectory(1, 0x1210, 0x28);
    pe.SetDirectory(9, 0x3400, 0x18); // in .bss by its VirtualSize
    // 0x9000 lies in no section, so entry 15 gets an empty section name, as does entry 0, which is
    // left unset.
    pe.SetDirectory(15, 0x9000, 4);
    auto l = Load(pe.Build());
    EXPECT_EQ(l->DirectoryCount(), 16u);
    const TDirectoryItem iat = l->GetDirItem(12);
    EXPECT_EQ(iat.Name, "Import Address Table");
    EXPECT_EQ(iat.Section, ".idata");
    EXPECT_EQ(iat.Data.Size, 0x40u);
    EXPECT_EQ(l->GetDirItem(9).Section, ".bss");
    EXPECT_EQ(l->GetDirItem(15).Name, "reserved [15]");
    EXPECT_EQ(l->GetDirItem(15).Section, "");
    EXPECT_EQ(l->GetDirItem(0).Section, "");
}

TEST(Directories, EntriesBeyondNumberOfRvaAndSizesReadAsZero)
{
    PEBuilder pe;
    // Entry 2 is set in the builder, but with only 2 entries stated the reader must report it as
    // zero.
    pe.NumberOfRvaAndSizes = 2;
    pe.SetDirectory(1, 0x2000, 0x28);
    pe.SetDirectory(2, 0x3000, 0x100);
    auto l = Load(pe.Build());
    EXPECT_EQ(l->GetDataDirectory(1).Size, 0x28u);
    EXPECT_EQ(l->GetDataDirectory(2).VirtualAddress, 0u);
    EXPECT_EQ(l->GetDataDirectory(2).Size, 0u);
}

TEST(Directories, Names)
{
    const char* expected[] = {"Exports", "Imports", "Resources", "Exceptions", "Security", "Base Relocations",
                              "Debug", "Description", "Machine Value", "Thread Local Storage", "Load Configuration",
                              "Bound Import", "Import Address Table", "Delay Load Import", "CLR Header",
                              "reserved [15]"};
    for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(GetDirectoryName(i), expected[i]);
}

TEST(AddressConversion, Table)
{
    PEBuilder pe;
    // VirtualSize 0x180 is smaller than the 0x200 raw bytes, so RVAs 0x1180 to 0x11FF have file
    // bytes but lie outside the section.
    pe.AddSection(".text", 0x1000, Filled(0x200)).VirtualSize = 0x180;
    auto& zero = pe.AddSection(".zero", 0x2000, Filled(0x200)); // VirtualSize 0: spans its raw data
    zero.VirtualSize = 0;
    pe.AddSection(".bss", 0x3000, Filled(0x200)).VirtualSize = 0x1000; // a tail without file bytes
    auto b = pe.Build();
    // The builder writes VirtualSize as the data size when 0; clear it in the header.
    b.Put32(pe.SectionTableOffset() + 40 + 8, 0);
    auto l = Load(b);
    const uint64_t text = l->GetSecItem(0).Data.PointerToRawData;
    const uint64_t zeroRaw = l->GetSecItem(1).Data.PointerToRawData;
    const uint64_t bss = l->GetSecItem(2).Data.PointerToRawData;
    // The case for 0x50 needs RVA 0x50 to fall inside the headers.
    ASSERT_GE(l->ExeImage().SizeOfHeaders(), 0x51u);
    struct Case {
        uint64_t Rva;
        // The lenient conversion hands back an RVA it cannot map as the offset itself, e.g. 0x1180
        // gives 0x1180; the strict one gives nullopt there, and also for 0x3400, which .bss covers
        // virtually but not with file bytes.
        uint64_t Offset;               // the window's conversion
        std::optional<uint64_t> Strict; // the strict one
    } cases[] = {
        {0x1000, text, text}, {0x117F, text + 0x17F, text + 0x17F}, // inside VirtualSize
        {0x1180, 0x1180, std::nullopt},                              // past VirtualSize: taken as a file offset
        {0x2000, zeroRaw, zeroRaw}, {0x21FF, zeroRaw + 0x1FF, zeroRaw + 0x1FF}, {0x2200, 0x2200, std::nullopt},
        {0x3100, bss + 0x100, bss + 0x100}, {0x3400, bss + 0x400, std::nullopt}, // past its raw data
        {0x50, 0x50, 0x50},                                          // the headers
        {0xFFFFFFFF, 0xFFFFFFFF, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(l->RVAToOffset(c.Rva), c.Offset) << std::hex << c.Rva;
        EXPECT_EQ(l->RVAToPointer(c.Rva, true), c.Offset) << std::hex << c.Rva;
        // With false, RVAToPointer returns the RVA unchanged.
        EXPECT_EQ(l->RVAToPointer(c.Rva, false), c.Rva);
        EXPECT_EQ(l->ExeImage().RVAToFileOffset(c.Rva), c.Strict) << std::hex << c.Rva;
    }
}

TEST(AddressConversion, WithoutSectionsEveryRvaIsAFileOffset)
{
    PEBuilder pe;
    auto l = Load(pe.Build());
    EXPECT_EQ(l->SectionCount(), 0u);
    // With no section to map it, 0x1234 comes back as the offset 0x1234.
    EXPECT_EQ(l->RVAToOffset(0x1234), 0x1234u);
}
