// Texts of the window's pages that the library forms: sizes, the
// information strip, the file's entry rows, list cells.
#include "PEBuilder.h"
#include "TestUtil.h"
#include "report/PageText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace modulart;

// Each step divides by 1024 and keeps two decimals, and there is no unit past GB. For example,
// 1048575 / 1024 = 1023.999, which rounds to "1024.00 KB" instead of moving up to MB, and 5 << 40
// stays "5120.00 GB".
TEST(PageText, FileSizeSteps)
{
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0.00 B"},           {1023, "1023.00 B"},       {1024, "1.00 KB"},
        {1536, "1.50 KB"},       {1048575, "1024.00 KB"},   {1048576, "1.00 MB"},
        {uint64_t(1) << 30, "1.00 GB"}, {uint64_t(5) << 40, "5120.00 GB"},
    };
    for (const auto& [size, text] : cases) EXPECT_EQ(FileSizeText(size), text) << size;
}

TEST(PageText, InfoStripByKind)
{
    testpe::PEBuilder dll;
    // With these characteristics the kind text carries "DLL". The 64-bit image below keeps the
    // builder's default flags, and its kind reads "Portable Executable" alone.
    dll.Characteristics = 0x2102;
    dll.Subsystem = 2;
    dll.AddSection(".text", 0x1000, {0xC3});
    auto a = testutil::Load(dll.Build());
    TInfoStrip s = InfoStripTexts(*a);
    // The kind joins the image type and the optional-header magic name with " - ". The platform
    // joins the machine name and the subsystem name the same way.
    EXPECT_EQ(s.Kind, "Portable Executable DLL - " + GetMagicName(0x10B));
    EXPECT_EQ(s.Platform, GetMachineName(0x14C) + " - " + GetSubsystemName(2));

    testpe::PEBuilder exe64;
    exe64.Pe64 = true;
    exe64.Machine = 0x8664;
    exe64.AddSection(".text", 0x1000, {0xC3});
    auto b = testutil::Load(exe64.Build());
    EXPECT_EQ(InfoStripTexts(*b).Kind, "Portable Executable - " + GetMagicName(0x20B));

    // e_lfanew 0: the NT headers are the DOS header itself.
    auto dos = testutil::Load(testpe::MakeMZ(0, 0x200));
    // A DOS-only image gets a fixed kind text and an empty platform, so callers can tell it apart
    // from an image with no headers at all.
    EXPECT_EQ(InfoStripTexts(*dos).Kind, "DOS executable");
    EXPECT_EQ(InfoStripTexts(*dos).Platform, "");
    // e_lfanew past the end: no NT headers, no texts.
    auto lost = testutil::Load(testpe::MakeMZ(0x10000, 0x200));
    EXPECT_EQ(InfoStripTexts(*lost).Kind, "");

    // An NE image's kind is the name of its signature word, and it has no platform text.
    auto ne = testutil::Load(testpe::MakeNE());
    EXPECT_EQ(InfoStripTexts(*ne).Kind, GetSignatureName(0x454E));
    EXPECT_EQ(InfoStripTexts(*ne).Platform, "");
}

TEST(PageText, FileSystemRowsFollowTheEntry)
{
    testutil::TempDir dir;
    const std::string path = dir.Path + "/f.exe";
    testpe::PEBuilder pe;
    pe.AddSection(".text", 0x1000, std::vector<uint8_t>(0x600, 0x90));
    const auto bytes = pe.Build();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now());
    // A reader opened on a file on disk yields four rows in a fixed order: the size, then the
    // created, modified and accessed times.
    TPEReader r;
    r.SetFileName(path);
    const auto rows = FileSystemRows(r);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].first, "Size");
    EXPECT_EQ(rows[0].second, FileSizeText(bytes.size()));
    EXPECT_EQ(rows[1].first, "Created");
    EXPECT_EQ(rows[2].first, "Modified");
    EXPECT_EQ(rows[3].first, "Accessed");
    // C locale: "YYYY-MM-DD HH:MM:SS", even at midnight.
    for (int i = 1; i < 4; ++i) EXPECT_EQ(rows[i].second.size(), 19u) << rows[i].second;

    // An image in memory has no entry: its size, no times.
    auto mem = testutil::Load(bytes);
    // A reader loaded from memory still gives its size row, but memRows[2], the modified time, is
    // empty.
    const auto memRows = FileSystemRows(*mem);
    EXPECT_EQ(memRows[0].second, FileSizeText(bytes.size()));
    EXPECT_EQ(memRows[2].second, "");
}

TEST(PageText, ListCells)
{
    TSectionItem s;
    s.Name = ".text";
    s.Data.VirtualAddress = 0x1000;
    s.Data.VirtualSize = 0x80000000u; // printed as signed
    s.Data.PointerToRawData = 0x400;
    s.Data.SizeOfRawData = 512;
    s.Data.Characteristics = 0x60000020;
    // The cells are the name, the RVA as eight uppercase hex digits, and the virtual size as
    // signed decimal, so 0x80000000 reads -2147483648. Then come the raw offset in hex, the raw
    // size in decimal and the characteristics in hex.
    const std::array<std::string, 6> cells{".text", "00001000", "-2147483648", "00000400", "512", "60000020"};
    EXPECT_EQ(SectionCells(s), cells);

    TDirectoryItem d;
    d.Name = "Import";
    d.Section = ".idata";
    d.Data = {0xABCDEF, 40};
    // Directory cells put the RVA in hex padded to eight digits, the size in decimal and the
    // section that holds it last.
    const std::array<std::string, 4> dcells{"Import", "00ABCDEF", "40", ".idata"};
    EXPECT_EQ(DirectoryCells(d), dcells);
}

TEST(PageText, FormClassNamesOncePerClassWithoutTheForm)
{
    const std::vector<std::string> lines{"object Form1: TForm1", "  object Button1: TButton", "  end",
                                         "  object Button2: TButton ", "  inherited L: TLabel",
                                         "  object Note: TMemo", "  Caption = 'object X: TFake'", "end"};
    // The form's own class is dropped even though "TFORM1" differs in case from TForm1. A trailing
    // space is trimmed, and a class seen twice is listed once. "inherited" lines and class names
    // inside quoted property text yield nothing.
    EXPECT_EQ(FormClassNames(lines, "TFORM1"), (std::vector<std::string>{"TButton", "TMemo"}));
}

TEST(PageText, ImportModuleOfItemByLeadingName)
{
    testpe::PEBuilder pe;
    pe.AddSection(".text", 0x1000, {0xC3});
    auto r = testutil::Load(pe.Build());
    // With no import modules, any item text yields -1.
    EXPECT_EQ(ImportModuleOfItem(*r, "KERNEL32.dll (3)"), -1); // no modules
    // The flag picks 16 hex digits over 8; both forms carry a "0x" prefix.
    EXPECT_EQ(ExceptionCells({0x1000, 0x1010, 0x1004}, false)[0], "0x00001000");
    EXPECT_EQ(ExceptionCells({0x1000, 0x1010, 0x1004}, true)[2], "0x0000000000001004");
}
