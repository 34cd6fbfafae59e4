// The load pipeline and the DOS, PE, NE and LE header tables.
#include "PEBuilder.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cstddef>

using namespace modulart;
using testpe::Bytes;
using testpe::PEBuilder;
using testutil::Load;

namespace {

// The value of the first row with the given label.
std::string Value(const TNameValueTable& rows, const std::string& label)
{
    for (const auto& r : rows)
        if (RowName(r) == label) return RowValue(r);
    return "<missing " + label + ">";
}

} // namespace

// With e_lfanew 0 the NT-header read starts back at offset 0, so the signature read is the 'MZ'
// word 0x5A4D. None of the file header, optional header or section tables are filled, and only the
// DOS rows appear.
TEST(LoadPipeline, DosFileWithLfanewZeroReadsMZAsSignature)
{
    auto l = Load(testpe::MakeMZ(0));
    EXPECT_TRUE(l->Valid());
    EXPECT_EQ(l->Signature(), 0x5A4D);
    // 31 rows match the classic DOS header: 14 words up to offset 28, e_res[4], e_oemid,
    // e_oeminfo, e_res2[10], then the 4-byte e_lfanew.
    EXPECT_EQ(l->DOSHeaderCount(), 31u);
    EXPECT_EQ(l->FileHeaderCount(), 0u);
    EXPECT_EQ(l->OptionaHeaderCount(), 0u);
    EXPECT_EQ(l->SectionCount(), 0u);
    // Rows are "label=value" text. e_lfanew is shown as 8 hex digits, so a zero value reads
    // 0x00000000.
    EXPECT_EQ(l->DOSRows().front(), "Magic number=0x5A4D");
    EXPECT_EQ(l->DOSRows().back(), "File address of new exe header=0x00000000");
}

// The three inputs are the magic with its bytes reversed, no bytes at all, and 100 zero bytes.
// None starts with 'M','Z'.
TEST(LoadPipeline, UnusableInputsAreNotValid)
{
    // Not starting with MZ, or empty: no error, Valid false, nothing read.
    for (const Bytes& b : {Bytes{'Z', 'M', 0, 0}, Bytes{}, Bytes(100, 0)}) {
        auto l = Load(b);
        EXPECT_FALSE(l->Valid());
        EXPECT_EQ(l->DOSHeaderCount(), 0u);
        // A null VersionInfo shows that no later stage ran either.
        EXPECT_EQ(l->VersionInfo(), nullptr);
    }
    // A reader given only a file that does not exist reports itself invalid without throwing, and
    // still keeps the name it was given.
    modulart::TPEReader missing;
    missing.SetFileName("/nonexistent/file.exe");
    EXPECT_FALSE(missing.Valid());
    EXPECT_EQ(missing.FileName(), "/nonexistent/file.exe");
}

// The buffer holds the MZ magic, but e_lfanew at 0x3C needs bytes 0x3C..0x3F. A 60-byte buffer
// ends at 0x3B, so the load throws.
TEST(LoadPipeline, FileShorterThanDosHeaderFailsTheLoad)
{
    Bytes b{'M', 'Z'};
    // 60 bytes: 0x3C + 4 = 64 > 60, so the e_lfanew read itself is the one that fails.
    b.resize(60);
    std::vector<uint8_t> bytes(b.begin(), b.end());
    modulart::TPEReader r;
    try {
        r.LoadFromMemory(bytes, "short.exe");
        FAIL() << "expected a read error";
    } catch (const EReadError& e) {
        // The error carries the offset and the width of the read that failed, and its message
        // names the offset in hex.
        EXPECT_EQ(e.Offset(), 0x3Cu);
        EXPECT_EQ(e.Wanted(), 4u);
        EXPECT_NE(std::string(e.what()).find("offset 0x3C"), std::string::npos);
    }
    // A load that throws leaves the reader invalid rather than half-loaded.
    EXPECT_FALSE(r.Valid());
}

// The same reader loads a PE32+ file and then a DOS file whose e_lfanew 0x7FFFFFF0 lies far past
// its end. The second load must clear the first file's signature, bitness and file header rows
// while still reporting the DOS rows.
TEST(LoadPipeline, LfanewOutOfRangeResetsPreviousFileState)
{
    PEBuilder pe;
    pe.Pe64 = true;
    auto first = pe.Build();
    auto second = testpe::MakeMZ(0x7FFFFFF0);
    std::vector<uint8_t> a(first.begin(), first.end()), b(second.begin(), second.end());
    modulart::TPEReader r;
    r.LoadFromMemory(a, "a.exe");
    EXPECT_TRUE(r.Is64bit());
    EXPECT_EQ(r.Signature(), 0x4550);
    r.LoadFromMemory(b, "b.exe");
    // A bad e_lfanew is not a load failure: the file stays valid, with only its DOS header read.
    EXPECT_TRUE(r.Valid());
    EXPECT_EQ(r.Signature(), 0);
    EXPECT_FALSE(r.Is64bit());
    EXPECT_EQ(r.FileHeaderCount(), 0u);
    EXPECT_EQ(r.DOSHeaderCount(), 31u);
}

// 0xFFFFFFF0 read as a signed e_lfanew is -16. It ends the same way as an offset past the end: DOS
// rows only, signature 0.
TEST(LoadPipeline, NegativeLfanewGivesDosRowsOnly)
{
    auto l = Load(testpe::MakeMZ(0xFFFFFFF0));
    EXPECT_TRUE(l->Valid());
    EXPECT_EQ(l->Signature(), 0);
    EXPECT_EQ(l->FileHeaderCount(), 0u);
}

// Offsets 28 and 40 are e_res[0] and e_res2[0]. Both rows carry the label "Reserved[0]", at row 14
// and row 20 (14 + 4 e_res + e_oemid + e_oeminfo). Index access must return each row's own value,
// which a lookup by label could not.
TEST(DosHeader, DuplicateLabelsKeepTheirOwnValues)
{
    Bytes b = testpe::MakeMZ(0);
    b.Put16(28, 0x1111).Put16(40, 0x2222);
    auto l = Load(b);
    ASSERT_EQ(l->DOSHeaderCount(), 31u);
    EXPECT_EQ(l->GetDOSName(14), "Reserved[0]");
    EXPECT_EQ(l->GetDOSValue(14), "0x1111");
    EXPECT_EQ(l->GetDOSName(20), "Reserved[0]");
    EXPECT_EQ(l->GetDOSValue(20), "0x2222");
}

TEST(PEHeaders, PE32Rows)
{
    PEBuilder pe;
    pe.TimeStamp = 0x5F5E1000; // 2020-09-13 12:26:40
    auto l = Load(pe.Build());
    EXPECT_TRUE(l->Valid());
    EXPECT_FALSE(l->Is64bit());
    // 8 file header rows: the signature plus the seven COFF file header fields. PE32 has 26
    // optional-header rows; the data directories themselves are not rows, so "Number of RVA" at
    // index 25 is the last.
    ASSERT_EQ(l->FileHeaderCount(), 8u);
    ASSERT_EQ(l->OptionaHeaderCount(), 26u);
    const auto& f = l->FileHeaderRows();
    EXPECT_EQ(f[0], "Signature=0x00004550 (Portable Executable)");
    EXPECT_EQ(f[1], "Machine=32-bit Intel");
    EXPECT_EQ(f[3], "Timestamp=2020-09-13 12:26:40");
    // The magic row appends the name GetMagicName gives in parentheses.
    EXPECT_EQ(l->OptionalHeaderRows()[0], "Magic=0x010B (PE32)");
    EXPECT_EQ(Value(l->OptionalHeaderRows(), "Linker version"), "14.20");
    EXPECT_EQ(Value(l->OptionalHeaderRows(), "Image base"), "0x00400000");
    EXPECT_EQ(Value(l->OptionalHeaderRows(), "Subsystem"), "Console");
    EXPECT_EQ(l->GetOptName(25), "Number of RVA");
}

// PE32+ has 25 optional-header rows, because it has no "Base of data" field. Image base is 8 bytes
// wide.
TEST(PEHeaders, PE32PlusRows)
{
    PEBuilder pe;
    pe.Pe64 = true;
    pe.Machine = 0x8664;
    pe.ImageBase = 0x140000000ull;
    auto b = pe.Build();
    // 0x80 is the builder's NT-header offset; 24 skips the signature (4) and file header (20).
    // Offset 72 of the PE32+ optional header is SizeOfStackReserve, so 0x123456789 appears in
    // decimal as 4886718345.
    b.Put64(0x80 + 24 + 72, 0x123456789ull); // stack reserve
    auto l = Load(b);
    EXPECT_TRUE(l->Is64bit());
    ASSERT_EQ(l->OptionaHeaderCount(), 25u);
    const auto& o = l->OptionalHeaderRows();
    EXPECT_EQ(o[0], "Magic=0x020B (PE32+ (64bit))");
    EXPECT_EQ(o[7], "Image base=0x0000000140000000");
    EXPECT_EQ(Value(o, "Size of stack reserve"), "4886718345");
    // The sentinel from Value proves that the row is absent, not merely empty.
    EXPECT_EQ(Value(o, "Base of data"), "<missing Base of data>");
}

// Each case patches one field of a default PE32 image and checks how its row is formatted. Signed
// fields show negative numbers, unknown codes fall back to hex or an empty name, and a timestamp
// at exactly midnight (86400 s = 1970-01-02 00:00:00) is shown without a time.
TEST(PEHeaders, OddFieldValuesAsWritten)
{
    struct Case {
        const char* What;
        uint32_t Offset; // from the NT headers
        unsigned Width;
        uint64_t Value;
        bool Optional;
        const char* Label;
        const char* Expected;
    };
    const Case cases[] = {
        {"unknown magic uses PE32 layout", 24, 2, 0x0107, true, "Magic", "0x0107 ()"},
        {"size of image is signed", 24 + 56, 4, 0x80000000, true, "Size of image", "-2147483648 B"},
        {"unknown machine", 4, 2, 0xAA64, false, "Machine", "0xAA64"},
        {"unknown subsystem", 24 + 68, 2, 10, true, "Subsystem", "0x000A"},
        {"subsystem 8", 24 + 68, 2, 8, true, "Subsystem", "Reserved 8"},
        {"timestamp at midnight has no time", 8, 4, 86400, false, "Timestamp", "1970-01-02"},
        {"timestamp zero", 8, 4, 0, false, "Timestamp", "1970-01-01"},
        {"number of symbols is signed", 16, 4, 0xFFFFFFFF, false, "Number of symbols", "-1"},
        {"checksum is decimal", 24 + 64, 4, 0x1234, true, "Checksum", "4660"},
    };
    for (const auto& c : cases) {
        PEBuilder pe;
        auto b = pe.Build();
        // Writes Width bytes little-endian. For example, 0x80000000 with width 4 becomes 00 00 00
        // 80 at 0x80+Offset+0..3.
        for (unsigned i = 0; i < c.Width; ++i) b.Put8(0x80 + c.Offset + i, static_cast<uint8_t>(c.Value >> (8 * i)));
        auto l = Load(b);
        // Optional picks the table the label is searched in; What names the failing case.
        EXPECT_EQ(Value(c.Optional ? l->OptionalHeaderRows() : l->FileHeaderRows(), c.Label), c.Expected) << c.What;
    }
}

// The low word of 0x34124550 is 'PE' but the high word is not zero. The file header and a 26-row
// PE32 optional header are still formatted, yet later stages such as string extraction do not run.
TEST(PEHeaders, BadLongSignatureFillsTablesButRunsNoStage)
{
    PEBuilder pe;
    // Ten printable bytes give the string stage something to find, so its empty result for the bad
    // signature means the stage was skipped, not that it found nothing.
    pe.AddSection(".data", 0x1000, std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', 'w', 'o', 'r', 'l', 'd'});
    auto b = pe.Build();
    b.Put32(0x80, 0x34124550);
    auto l = Load(b);
    EXPECT_TRUE(l->Valid());
    EXPECT_EQ(l->FileHeaderRows()[0], "Signature=0x34124550 ()");
    EXPECT_EQ(l->OptionaHeaderCount(), 26u);
    EXPECT_TRUE(l->Strings().empty()); // the string stage did not run

    // With the right signature the same file yields its strings.
    b.Put32(0x80, 0x4550);
    // The same bytes with only the signature corrected do yield strings, which isolates the
    // signature as the cause.
    auto good = Load(b);
    EXPECT_FALSE(good->Strings().empty());
}

TEST(PEHeaders, TinyFileReadsMissingHeaderFieldsAsZero)
{
    // 150 bytes: the optional header runs past the end of the file.
    // e_lfanew is 4 and shares its bytes with SectionAlignment, as in the
    // smallest files the loader runs.
    PEBuilder pe;
    // With the NT headers at 4, e_lfanew at 0x3C lands on the optional header's SectionAlignment
    // (4 + 24 + 32 = 60). Setting SectionAlignment to 4 therefore keeps e_lfanew equal to 4.
    pe.Lfanew = 4;
    pe.SectionAlignment = 4;
    pe.FileAlignment = 4;
    auto b = pe.Build();
    // 4 + 24 + 68 is the Subsystem field; 2 is shown as "Windows GUI".
    b.Put16(4 + 24 + 68, 2);
    // The buffer ends right after Subsystem. Every later optional-header field, DLL
    // characteristics and Number of RVA included, reads as zero instead of failing the load.
    b.resize(4 + 24 + 70);
    auto l = Load(b);
    EXPECT_TRUE(l->Valid());
    EXPECT_EQ(l->OptionaHeaderCount(), 26u);
    EXPECT_EQ(Value(l->OptionalHeaderRows(), "Subsystem"), "Windows GUI");
    EXPECT_EQ(Value(l->OptionalHeaderRows(), "DLL characteristics"), "0x0000");
    EXPECT_EQ(Value(l->OptionalHeaderRows(), "Number of RVA"), "0");
}

TEST(NEAndLE, NEHeaderRows)
{
    Bytes b = testpe::MakeNE();
    // 0x82/0x83 are the linker major and minor (5.10). NE offset 8 is the whole-file checksum, 54
    // is the target OS byte, and 62 is the expected Windows version, 0x030A shown as 3.10.
    b.Put8(0x82, 5).Put8(0x83, 10).Put16(0x80 + 62, 0x030A).Put8(0x80 + 54, 2).Put32(0x80 + 8, 0xDEADBEEF);
    auto l = Load(b);
    EXPECT_TRUE(l->Valid());
    // 29 NE rows: the signature row plus the NE header fields. NE files get no optional-header or
    // section rows.
    ASSERT_EQ(l->FileHeaderCount(), 29u);
    EXPECT_EQ(l->FileHeaderRows()[0], "Signature=0x0000454E (New executable (Win 3.1))");
    EXPECT_EQ(l->FileHeaderRows()[1], "Linker version=5.10");
    EXPECT_EQ(Value(l->FileHeaderRows(), "Checksum of whole file"), "0xDEADBEEF");
    EXPECT_EQ(Value(l->FileHeaderRows(), "Target Operating system"), "0x02");
    EXPECT_EQ(l->FileHeaderRows().back(), "Expected Windows version number=3.10");
    EXPECT_EQ(l->OptionaHeaderCount(), 0u);
    EXPECT_EQ(l->SectionCount(), 0u);
}

TEST(NEAndLE, LEHeaderRows)
{
    Bytes b = testpe::MakeLE();
    // Offset 172 is the first reserved dword (row 46 of 62). Offset 44 is the last-page size,
    // shown with 4 hex digits. Offset 194 is the DDK version, 0x030A shown as 3.10.
    b.Put8(0x80 + 172, 0x12).Put32(0x80 + 44, 0x12).Put16(0x80 + 194, 0x030A);
    auto l = Load(b);
    ASSERT_EQ(l->FileHeaderCount(), 62u);
    const auto& rows = l->FileHeaderRows();
    EXPECT_EQ(rows[0], "Signature=0x0000454C (VxD)");
    // The label is spelled "Reserverd" in the rows; the expectation has to match it exactly.
    EXPECT_EQ(rows[46], "Reserverd[0]=0x00000012");
    EXPECT_EQ(rows[57], "Reserverd[11]=0x00000000");
    EXPECT_EQ(Value(rows, "Last page size in VXD"), "0x0012");
    EXPECT_EQ(rows.back(), "DDK version for VxD=3.10");
}

// The NE header is cut inside a field, so the load throws. The 9 rows formatted before the failing
// read stay in the table.
TEST(NEAndLE, TruncatedNEHeaderFailsWithRowsSoFar)
{
    Bytes b = testpe::MakeNE(20); // ends inside the "Initial CS:IP setting" field
    std::vector<uint8_t> bytes(b.begin(), b.end());
    modulart::TPEReader r;
    EXPECT_THROW(r.LoadFromMemory(bytes, "ne.exe"), EReadError);
    EXPECT_FALSE(r.Valid());
    EXPECT_EQ(r.FileHeaderCount(), 9u);
}

// The 'LX' word 0x584C is reported as the signature, but no header table is built for it, and the
// file still counts as valid.
TEST(NEAndLE, LXIsNotRecognised)
{
    Bytes b = testpe::MakeMZ(0x80, 0x100);
    b.Put16(0x80, 0x584C);
    auto l = Load(b);
    EXPECT_TRUE(l->Valid());
    EXPECT_EQ(l->FileHeaderCount(), 0u);
    EXPECT_EQ(l->Signature(), 0x584C);
}

// Unknown signatures and magics map to an empty name. Unknown machines and subsystems map to their
// code in hex. Subsystem 0 maps to "unknown".
TEST(Naming, Routines)
{
    EXPECT_EQ(GetSignatureName(0x5A4D), "DOS executable");
    EXPECT_EQ(GetSignatureName(0x10004550), "");
    EXPECT_EQ(GetMagicName(0x20B), "PE32+ (64bit)");
    EXPECT_EQ(GetMagicName(0x107), "");
    EXPECT_EQ(GetMachineName(0x0184), "DEC Alpha");
    EXPECT_EQ(GetMachineName(0x01C0), "0x01C0");
    EXPECT_EQ(GetSubsystemName(0), "unknown");
    EXPECT_EQ(GetSubsystemName(4), "0x0004");
    EXPECT_EQ(GetSubsystemName(7), "Posix");
}

// Each descriptor table is walked with a running end offset. Every field must start where the
// previous one ended and be 1, 2, 4 or 8 bytes, and the last must end at the header's size.
TEST(TypedHeaders, DescriptorsCoverEachHeaderOnceInFileOrder)
{
    // Each table's fields lie inside the header, in order, without gaps or
    // overlaps: a hex view can highlight any row's bytes from them.
    const struct {
        const char* Name;
        std::span<const TFieldDescriptor> Fields;
        size_t Size;
    } tables[] = {
        {"DOS", DosHeaderFields(), sizeof(TDosHeader)},
        {"file", FileHeaderFields(), sizeof(TFileHeader)},
        {"PE32", OptionalHeaderFields(false), offsetof(TOptionalHeader32, DataDirectory)},
        {"PE32+", OptionalHeaderFields(true), offsetof(TOptionalHeader64, DataDirectory)},
        {"NE", NEHeaderFields(), sizeof(TNEHeader)},
        {"LE", LEHeaderFields(), sizeof(TLEHeader)},
    };
    for (const auto& t : tables) {
        SCOPED_TRACE(t.Name);
        // next is the end of the previous field; it starts at 0 because the first field must sit
        // at the header's first byte.
        uint32_t next = 0;
        for (const TFieldDescriptor& f : t.Fields) {
            EXPECT_EQ(f.Offset, next) << f.Label;
            EXPECT_TRUE(f.Size == 1 || f.Size == 2 || f.Size == 4 || f.Size == 8) << f.Label;
            next = f.Offset + f.Size;
        }
        EXPECT_EQ(next, t.Size);
    }
}

// The same image is checked as PE32 and as PE32+. The typed header fields must match what the
// builder wrote, and every optional-header row must equal FieldRow applied to the typed struct and
// that row's descriptor.
TEST(TypedHeaders, ParsedOnceAndTheRowsFormattedFromThem)
{
    for (const bool pe64 : {false, true}) {
        SCOPED_TRACE(pe64 ? "PE32+" : "PE32");
        PEBuilder pe;
        pe.Pe64 = pe64;
        pe.ImageBase = pe64 ? 0x140000000ull : 0x10000000u;
        pe.TimeStamp = 0x5F5E1000;
        // Directory 2 gets a known RVA and size so the typed DataDirectory accessor can be
        // checked.
        pe.SetDirectory(2, 0x3000, 0x120);
        pe.AddSection(".text", 0x1000, Bytes(0x20, 0x90));
        auto l = Load(pe.Build());
        const TExeImage& img = l->ExeImage();
        EXPECT_TRUE(img.HasPEHeaders());
        EXPECT_EQ(img.FileHeader().Machine, 0x014C);
        EXPECT_EQ(img.FileHeader().TimeDateStamp, 0x5F5E1000u);
        EXPECT_EQ(img.FileHeader().NumberOfSections, 1u);
        EXPECT_EQ(img.ImageBase(), pe.ImageBase);
        EXPECT_EQ(img.Magic(), pe64 ? 0x20B : 0x10B);
        EXPECT_EQ(img.DataDirectory(2).VirtualAddress, 0x3000u);
        EXPECT_EQ(img.DataDirectory(2).Size, 0x120u);
        EXPECT_EQ(img.Sections().size(), 1u);
        // 24 for the signature and file header, plus 224 (PE32) or 240 (PE32+) for an optional
        // header with 16 directories.
        EXPECT_EQ(img.HeadersSize(), 24u + (pe64 ? 240u : 224u));
        // The offsets the signature's digest leaves out.
        EXPECT_EQ(img.ChecksumFieldOffset(), pe.Lfanew + 24u + 64u);
        // Directory entry 4 is at 96 + 4 * 8 = 128 in PE32 and 112 + 32 = 144 in PE32+; the
        // optional header starts at Lfanew + 24.
        EXPECT_EQ(img.DataDirectoryEntryOffset(4), pe.Lfanew + 24u + (pe64 ? 144u : 128u));
        // Every table row is the descriptor's text of the typed header.
        const auto fields = OptionalHeaderFields(pe64);
        ASSERT_EQ(l->OptionalHeaderRows().size(), fields.size());
        for (size_t i = 0; i < fields.size(); ++i) {
            // FieldRow takes an untyped pointer, so the typed header matching the bitness is
            // passed as const void*.
            const void* h = pe64 ? static_cast<const void*>(&img.Optional64()) : static_cast<const void*>(&img.Optional32());
            EXPECT_EQ(FieldRow(h, fields[i]), l->OptionalHeaderRows()[i]);
        }
        EXPECT_EQ(Value(l->OptionalHeaderRows(), "Image base"),
                  pe64 ? "0x0000000140000000" : "0x10000000");
    }
}

// A TExeImage built directly over the cut bytes does not throw. It keeps the failure in
// HeaderError, together with the 9 rows and the NE fields read before the cut.
TEST(TypedHeaders, CutShortNEHeaderKeepsTheFieldsRead)
{
    Bytes b = testpe::MakeNE(20); // ends inside the "Initial CS:IP setting" field
    const TExeImage img{TByteView(b.data(), b.size())};
    ASSERT_TRUE(img.HeaderError().has_value());
    EXPECT_EQ(img.FileHeaderRows().size(), 9u);
    EXPECT_EQ(img.NE().Signature, 0x454E);
    EXPECT_TRUE(img.OptionalHeaderRows().empty());
}
