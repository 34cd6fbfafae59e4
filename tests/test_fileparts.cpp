// The parts of a file, its overlay, entropy, the byte ranges behind the
// header rows and list items, and the hex view's texts.
#include "PEBuilder.h"
#include "TestUtil.h"

#include "reader/FileParts.h"
#include "reader/Open.h"
#include "reader/PEReader.h"
#include "core/Text.h"
#include "resources/HexDump.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

using namespace modulart;
using testutil::Load;
using namespace testpe;

namespace {

// A PE32 with two sections of 0x200 raw bytes each (raw data ends at 0x600),
// then `tail` bytes after them.
Bytes WithTail(const std::vector<uint8_t>& tail, uint32_t certOffset = 0, uint32_t certSize = 0)
{
    PEBuilder pe;
    pe.AddSection(".text", 0x1000, std::vector<uint8_t>(0x200, 0x90));
    pe.AddSection(".data", 0x2000, std::vector<uint8_t>(0x100, 0x00));
    // Directory entry 4 is the certificate table, whose first field is a file offset rather than
    // an RVA. It is written only when a size is given, so a zero size means no table at all.
    if (certSize) pe.SetDirectory(4, certOffset, certSize);
    Bytes b = pe.Build();
    // The tail is appended after Build, so it starts at 0x600 where the raw data ends. The cases'
    // certificate offsets point into it.
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

std::vector<uint8_t> Counting(size_t n)
{
    std::vector<uint8_t> v(n);
    // Values wrap at 256, so any length that is a multiple of 256 holds every byte value equally
    // often.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i);
    return v;
}

} // namespace

TEST(FileParts, ShannonEntropyOfKnownDistributions)
{
    const std::vector<uint8_t> twoValues = {1, 2, 1, 2, 1, 2, 1, 2};
    const std::vector<uint8_t> one(1000, 7);
    EXPECT_DOUBLE_EQ(ShannonEntropy({}), 0);
    EXPECT_DOUBLE_EQ(ShannonEntropy(one), 0);
    // Two values, each making up half of the bytes, give -2 × 0.5·log2(0.5) = 1 bit per byte.
    EXPECT_DOUBLE_EQ(ShannonEntropy(twoValues), 1);
    const std::vector<uint8_t> everyValue = Counting(256 * 40);
    // The 10240 bytes hold each of the 256 values 40 times, which gives log2(256) = 8.
    EXPECT_DOUBLE_EQ(ShannonEntropy(everyValue), 8);
    // Blocks: a constant block, a block of every value, and a short last block.
    std::vector<uint8_t> bytes(4096, 0);
    const auto all = Counting(4096);
    bytes.insert(bytes.end(), all.begin(), all.end());
    bytes.insert(bytes.end(), twoValues.begin(), twoValues.end());
    // The expected values hold for blocks of 4096 bytes. The 4096 zeros give 0, the 4096 counting
    // bytes (each value 16 times) give 8, and the last 8 bytes, made of two values, give 1.
    const std::vector<float> blocks = BlockEntropy(bytes);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_FLOAT_EQ(blocks[0], 0);
    EXPECT_FLOAT_EQ(blocks[1], 8);
    EXPECT_FLOAT_EQ(blocks[2], 1);
    // A block size of zero yields no blocks at all.
    EXPECT_TRUE(BlockEntropy(bytes, 0).empty());
}

TEST(FileParts, OverlayAndCertificateTable)
{
    struct Case {
        const char* What;
        Bytes File;
        int64_t Offset, Size; // -1: none
    };
    const std::vector<uint8_t> tail(0x300, 0xAB);
    // The tail spans 0x600 to 0x900, and the overlay is whatever part of it the certificate table
    // leaves. For example, a table at 0x600 of 0x100 bytes leaves 0x700 to 0x900, size 0x200,
    // while a table past the end is ignored so the whole tail counts.
    const Case cases[] = {
        {"no data after the sections", WithTail({}), -1, -1},
        {"data after the sections", WithTail(tail), 0x600, 0x300},
        {"only the certificate table after them", WithTail(tail, 0x600, 0x300), -1, -1},
        {"certificate table, then data", WithTail(tail, 0x600, 0x100), 0x700, 0x200},
        {"data, then the certificate table", WithTail(tail, 0x800, 0x100), 0x600, 0x200},
        {"certificate table past the end", WithTail(tail, 0x10000, 0x100), 0x600, 0x300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        auto l = Load(c.File);
        const auto overlay = FindOverlay(l->ExeImage());
        if (c.Offset < 0) {
            EXPECT_FALSE(overlay);
            continue;
        }
        ASSERT_TRUE(overlay);
        EXPECT_EQ(overlay->Offset, uint64_t(c.Offset));
        EXPECT_EQ(overlay->Size, uint64_t(c.Size));
        // The bytes PartBytes returns for the overlay number exactly as many as its range says.
        EXPECT_EQ(PartBytes(l->ExeImage(), *overlay).size(), overlay->Size);
    }
    // A section whose raw data claims more than the file holds: no overlay,
    // and its part is cut to the file.
    PEBuilder pe;
    // Claiming 0x100000 raw bytes makes the section end past the file, so nothing can follow it.
    pe.AddSection(".text", 0x1000, std::vector<uint8_t>(0x200, 0x90)).RawSize = 0x100000;
    auto cut = Load(pe.Build());
    EXPECT_FALSE(FindOverlay(cut->ExeImage()));
    const auto parts = FileParts(cut->ExeImage());
    ASSERT_EQ(parts.size(), 2u);
    // The two parts are the headers and .text, and the last ends exactly at the file's size rather
    // than at the claimed end.
    EXPECT_EQ(parts[1].Offset + parts[1].Size, cut->Image().Size());
    // Not a PE file: no parts.
    auto ne = Load(MakeNE());
    EXPECT_TRUE(FileParts(ne->ExeImage()).empty());
    EXPECT_FALSE(FindOverlay(ne->ExeImage()));
}

TEST(FileParts, PartsInFileOrderAndTheSmallestUnderAnOffset)
{
    auto l = Load(WithTail(std::vector<uint8_t>(0x300, 1), 0x800, 0x100));
    const auto parts = FileParts(l->ExeImage());
    std::vector<std::string> names;
    for (const auto& p : parts) names.push_back(p.Name);
    // Parts come in file order: headers from 0 to 0x200, .text to 0x400, .data to 0x600, the
    // overlay from 0x600 to 0x800, and the certificate table from 0x800 to 0x900.
    EXPECT_EQ(names, (std::vector<std::string>{"Headers", ".text", ".data", "Overlay", "Certificates"}));
    EXPECT_EQ(parts[0].Offset, 0u);
    EXPECT_EQ(parts[0].Size, 0x200u);
    EXPECT_EQ(PartAt(parts, 0x250)->Name, ".text");
    EXPECT_EQ(PartAt(parts, 0x850)->Name, "Certificates");
    // An offset beyond every part finds none.
    EXPECT_EQ(PartAt(parts, 0x10000), nullptr);
}

TEST(FileParts, OverlayOfCorpusFilesIsWhatFollowsTheLastSection)
{
    MODULART_REQUIRE_CORPUS();
    int withOverlay = 0;
    for (const std::string& path : testutil::CorpusFiles()) {
        const std::string bytes = testutil::ReadFile(path);
        // An independent reading of the section table and the certificate entry.
        auto u16 = [&](size_t o) { return o + 2 <= bytes.size() ? uint32_t(uint8_t(bytes[o])) | uint32_t(uint8_t(bytes[o + 1])) << 8 : 0u; };
        auto u32 = [&](size_t o) { return o + 4 <= bytes.size() ? u16(o) | u16(o + 2) << 16 : 0u; };
        // 0x5A4D is "MZ" read little-endian, and 0x4550 below is the "PE\0\0" signature.
        if (bytes.size() < 0x40 || u16(0) != 0x5A4D) continue;
        const size_t nt = u32(0x3C);
        if (u32(nt) != 0x4550) continue;
        const size_t opt = nt + 24;
        const bool pe64 = u16(opt) == 0x20B;
        // Data directories start 96 bytes into a PE32 optional header and 112 bytes into a PE32+
        // one. Entry 4, at 8 bytes per entry, is the certificate table, and its size sits at +4.
        const size_t certEntry = opt + (pe64 ? 112 : 96) + 8 * 4;
        // This is the directory count. With 4 entries or fewer the certificate entry does not
        // exist, and its bytes are not read as one.
        const uint32_t rvaCount = u32(opt + (pe64 ? 108 : 92));
        if (rvaCount > 4 && u32(certEntry + 4) != 0) continue; // signed: the table is kept apart
        // Section headers follow the optional header, whose size is the 16-bit field at nt+20.
        const size_t table = opt + u16(nt + 20);
        uint64_t end = 0;
        bool any = false;
        for (uint32_t i = 0; i < u16(nt + 6); ++i) {
            const size_t h = table + 40 * i;
            if (h + 40 > bytes.size()) break;
            if (u32(h + 16) == 0) continue;
            // Each section with raw data ends at its pointer (+20) plus its raw size (+16), and
            // the overlay starts at the furthest of these ends.
            end = std::max<uint64_t>(end, uint64_t(u32(h + 20)) + u32(h + 16));
            any = true;
        }
        TPEReader reader;
        if (!OpenExecutable(reader, path).Error.empty() || !reader.ExeImage().HasPEHeaders()) continue;
        SCOPED_TRACE(path);
        const auto overlay = FindOverlay(reader.ExeImage());
        // With no raw data, or raw data reaching the file's end, there is nothing to call an
        // overlay.
        if (!any || end >= bytes.size()) {
            EXPECT_FALSE(overlay);
        } else {
            ASSERT_TRUE(overlay);
            EXPECT_EQ(overlay->Offset, end);
            EXPECT_EQ(overlay->Size, bytes.size() - end);
            ++withOverlay;
        }
    }
    // At least one corpus file must have an overlay, so the test cannot pass on cases without one
    // alone.
    EXPECT_GT(withOverlay, 0);
}

TEST(FileParts, HeaderRowsNameTheBytesOfTheirField)
{
    PEBuilder pe;
    pe.Pe64 = true;
    pe.AddSection(".text", 0x1000, std::vector<uint8_t>(0x10, 0x90));
    auto l = Load(pe.Build());
    const TExeImage& img = l->ExeImage();
    // Each table of ranges has one entry per row, index for index, which the lookups by i below
    // rely on.
    ASSERT_EQ(img.DosRanges().size(), l->DOSRows().size());
    ASSERT_EQ(img.FileHeaderRanges().size(), l->FileHeaderRows().size());
    ASSERT_EQ(img.OptionalHeaderRanges().size(), l->OptionalHeaderRows().size());
    // The first DOS row is the magic "MZ"; the last one e_lfanew.
    EXPECT_EQ(img.DosRanges().front().Offset, 0u);
    EXPECT_EQ(img.DosRanges().front().Size, 2u);
    EXPECT_EQ(img.DosRanges().back().Offset, 0x3Cu);
    EXPECT_EQ(img.DosRanges().back().Size, 4u);
    // Every optional-header row's bytes hold the value the row shows where
    // the row is a plain number; spot-check the image base (8 bytes in PE32+).
    bool found = false;
    for (size_t i = 0; i < l->OptionalHeaderRows().size(); ++i) {
        if (RowName(l->OptionalHeaderRows()[i]).find("Image base") == std::string::npos) continue;
        const TByteRange r = img.OptionalHeaderRanges()[i];
        // The test expects the NT headers at 0x80. The 4 signature bytes plus the 20-byte file
        // header bring the offset to the optional header, and the PE32+ image base lies 24 bytes
        // into that.
        EXPECT_EQ(r.Offset, 0x80u + 24 + 24);
        EXPECT_EQ(r.Size, 8u);
        EXPECT_EQ(img.Bytes().U64(r.Offset), 0x400000u);
        found = true;
    }
    EXPECT_TRUE(found);
    // Every range lies in the file for a well-formed image.
    for (const auto& ranges : {img.DosRanges(), img.FileHeaderRanges(), img.OptionalHeaderRanges()})
        for (const TByteRange& r : ranges) EXPECT_TRUE(img.Bytes().Has(r.Offset, r.Size));
}

TEST(FileParts, ItemRangesAreCutToTheFile)
{
    PEBuilder pe;
    pe.AddSection(".text", 0x1000, std::vector<uint8_t>(0x200, 0x90));
    pe.AddSection(".bss", 0x2000, {});
    // This section claims 0x7FFFFFFF raw bytes, far past the file, so its range must be cut at the
    // file's end.
    pe.AddSection(".big", 0x3000, std::vector<uint8_t>(0x200, 1)).RawSize = 0x7FFFFFFF;
    pe.SetDirectory(1, 0x1010, 0x28);        // imports inside .text
    pe.SetDirectory(4, 0xFFFFFFF0, 0x10);    // certificate table past the end
    auto l = Load(pe.Build());
    const auto text = SectionRange(*l, 0);
    ASSERT_TRUE(text);
    // The first section's raw data follows 0x200 bytes of headers.
    EXPECT_EQ(text->Offset, 0x200u);
    EXPECT_EQ(text->Size, 0x200u);
    EXPECT_FALSE(SectionRange(*l, 1)); // no raw data
    const auto big = SectionRange(*l, 2);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->Offset + big->Size, l->Image().Size());
    EXPECT_FALSE(SectionRange(*l, 3));
    const auto imports = DirectoryRange(*l, 1);
    ASSERT_TRUE(imports);
    // RVA 0x1010 lies 0x10 into .text, which maps RVA 0x1000 to offset 0x200, so the imports sit
    // at 0x210.
    EXPECT_EQ(imports->Offset, 0x210u);
    EXPECT_EQ(imports->Size, 0x28u);
    // The certificate table lies past the file, so it has no range. Entry 0 was never set.
    EXPECT_FALSE(DirectoryRange(*l, 4));
    EXPECT_FALSE(DirectoryRange(*l, 0));
    // The image has no resources and no debug entries, so index 0 yields no range for either.
    EXPECT_FALSE(ResourceRange(*l, 0));
    EXPECT_FALSE(DebugRange(*l, 0));
}

TEST(HexTexts, CopyTextsAndTypedOffsets)
{
    const std::vector<uint8_t> bytes = {0x4D, 0x5A, 0x90, 0x00, 0x41, 0x7F, 0x20};
    EXPECT_EQ(HexBytesText(bytes), "4D 5A 90 00 41 7F 20");
    // Only printable bytes are kept: 0x90, 0x00 and 0x7F show as dots, while the space 0x20 stays.
    EXPECT_EQ(PrintableText(bytes), "MZ..A. ");
    EXPECT_EQ(HexBytesText({}), "");
    // Text is read as decimal by default, while 0x, a leading $ or a trailing h mean hex, and
    // surrounding spaces are trimmed. Hex digits without a prefix or suffix, a sign, a bare
    // prefix, empty text and anything above 2^64 - 1 give no value.
    const std::pair<const char*, std::optional<uint64_t>> offsets[] = {
        {"500", 500},          {"0x1F4", 0x1F4},     {" 0x1f4 ", 0x1F4}, {"$1F4", 0x1F4},
        {"1F4h", 0x1F4},       {"0", 0},             {"", std::nullopt}, {"0x", std::nullopt},
        {"12ab", std::nullopt}, {"-1", std::nullopt}, {"0xFFFFFFFFFFFFFFFF", UINT64_MAX},
        {"0x10000000000000000", std::nullopt},       {"18446744073709551616", std::nullopt},
    };
    for (const auto& [text, expected] : offsets) EXPECT_EQ(ParseOffset(text), expected) << text;
}

TEST(CliOverlay, WritesTheOverlayOrSaysThereIsNone)
{
    testutil::TempDir dir;
    const std::vector<uint8_t> tail = Counting(0x345);
    auto write = [&](const std::string& name, const Bytes& b) {
        const std::string path = dir.Path + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        return path;
    };
    const std::string with = write("with.exe", WithTail(tail));
    const std::string without = write("without.exe", WithTail({}));
    auto r = testutil::RunCli({"overlay", with});
    EXPECT_EQ(r.Status, 0);
    // Without -o, the overlay's raw bytes, all 0x345 of them, go to standard output.
    EXPECT_EQ(r.Out, std::string(tail.begin(), tail.end()));
    r = testutil::RunCli({"overlay", with, "-o", dir.Path + "/out.bin"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(testutil::ReadFile(dir.Path + "/out.bin"), std::string(tail.begin(), tail.end()));
    r = testutil::RunCli({"overlay", without});
    // A file without an overlay gives status 1 with a message on stderr, while a missing file
    // argument below gives 2.
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, "The file has no overlay\n");
    EXPECT_EQ(testutil::RunCli({"overlay"}).Status, 2);
    // The report and the JSON name it.
    r = testutil::RunCli({"report", with});
    EXPECT_NE(r.Out.find("OVERLAY\r\n"), std::string::npos);
    // 0x345 is 837 bytes, and the report's lines end in CR LF.
    EXPECT_NE(r.Out.find("  Size:      837\r\n"), std::string::npos);
    r = testutil::RunCli({"json", with});
    const size_t overlay = r.Out.find("\"overlay\": {");
    ASSERT_NE(overlay, std::string::npos);
    // The overlay starts at 0x600, which is 1536, just past the raw data. The searches begin at
    // the overlay member so that other members' offsets and sizes cannot match.
    EXPECT_NE(r.Out.find("\"offset\": 1536", overlay), std::string::npos);
    EXPECT_NE(r.Out.find("\"size\": 837", overlay), std::string::npos);
}
