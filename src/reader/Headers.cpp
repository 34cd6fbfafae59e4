// The header stage: the DOS header table for every MZ file, then the PE file
// and optional header tables, or the NE or LE header table.
#include "reader/PEReader.h"
#include "reader/Text.h"

namespace modulart {

// Maps a signature value to its display name. An unlisted value gives an empty string, so RowText
// shows it with empty parentheses, as in "0x00001234 ()".
std::string GetSignatureName(uint32_t value)
{
    switch (value) {
    case 0x454C: return "VxD";
    case 0x454E: return "New executable (Win 3.1)";
    case 0x4550: return "Portable Executable";
    case 0x5A4D: return "DOS executable";
    default: return {};
    }
}

// Names the optional header's magic; other values give an empty name in the same way.
std::string GetMagicName(uint16_t value)
{
    switch (value) {
    case 0x10B: return "PE32";
    case 0x20B: return "PE32+ (64bit)";
    default: return {};
    }
}

// An unlisted machine code falls back to four hexadecimal digits, so 0x1234 shows as "0x1234".
std::string GetMachineName(uint16_t value)
{
    switch (value) {
    case 0x014C: return "32-bit Intel";
    case 0x0184: return "DEC Alpha";
    case 0x01F0: return "Power PC";
    case 0x0200: return "64-bit Intel";
    case 0x8664: return "64-bit AMD";
    default: return Format("0x%4.4X", value);
    }
}

// Values 4 and 6 are not listed, so 4 shows as "0x0004" through the same fallback.
std::string GetSubsystemName(uint16_t value)
{
    switch (value) {
    case 0: return "unknown";
    case 1: return "Native";
    case 2: return "Windows GUI";
    case 3: return "Console";
    case 5: return "OS/2";
    case 7: return "Posix";
    case 8: return "Reserved 8";
    default: return Format("0x%4.4X", value);
    }
}

namespace {

// How a header field is read and written as a row value.
enum class EField {
    Hex8,      // 8-bit, "0x%2.2X"
    Hex16,     // 16-bit, "0x%4.4X"
    Hex32,     // 32-bit, "0x%8.8X"
    // Only four digits of padding: 0x200 shows as "0x0200", while 0x12345 keeps all five digits as
    // "0x12345".
    Hex32Min4, // 32-bit, "0x%4.4X"
    // The byte 0x1F shows as "0x0000001F".
    Byte32Hex, // 8-bit shown with eight hexadecimal digits
    Hex64,     // 64-bit, "0x%16.16X"
    Dec8,      // 8-bit, "%d"
    Dec16,     // 16-bit, "%d"
    // The four bytes are taken as a signed value, so 0xFFFFFFFF prints as -1.
    Dec32,     // 32-bit, "%d" (signed)
    Dec64,     // 64-bit, "%d"
    SizeB,     // 32-bit, "%d B"
    // Bytes 14 and 0 at off and off+1 give "14.0".
    VerBytes,  // two bytes at off and off+1, "%d.%d"
    VerWords,  // two words at off and off+2, "%d.%d"
    // The word 0x030A gives "3.10", high byte first.
    VerHiLo,   // one word: high byte, then low byte, "%d.%d"
    Sig16,     // NE and LE signature word, "0x%8.8X (%s)" with GetSignatureName
    Sig32,     // PE signature double word, likewise
    Machine,
    Subsystem,
    Timestamp,
    Magic,
};

// One table row: its label, its offset from the reader's base, and the kind that sets both the
// width read and the text.
struct TRowDef {
    const char* Label;
    uint32_t Offset;
    EField Kind;
};

// Reads one field; `zero` reads past the end as 0 (the PE headers).
class TFieldReader {
public:
    // The base is added to every offset, so one row table serves any header position. The reader
    // keeps a reference to the byte view, which must outlive it.
    TFieldReader(const TByteView& img, uint64_t base, bool zero) : FImg(img), FBase(base), FZero(zero) {}
    // Without zero, widths 1, 2 and 4 read that many bytes and any other width reads 8. With zero
    // set, ZeroFilled gets the width as given. A field beyond the file is then left to the plain
    // readers' own bounds handling.
    uint64_t Get(uint32_t off, unsigned width) const
    {
        uint64_t at = FBase + off;
        if (FZero) return FImg.ZeroFilled(at, width);
        switch (width) {
        case 1: return FImg.U8(at);
        case 2: return FImg.U16(at);
        case 4: return FImg.U32(at);
        default: return FImg.U64(at);
        }
    }

private:
    const TByteView& FImg;
    uint64_t FBase;
    bool FZero;
};

// Formats one row as "Label=value", where the kind picks the width read and the format. For
// example, a Dec16 row "Number of sections" over the word 5 gives "Number of sections=5".
std::string RowText(const TFieldReader& r, const TRowDef& d)
{
    const char* l = d.Label;
    const uint32_t o = d.Offset;
    switch (d.Kind) {
    case EField::Hex8: return Format("%s=0x%2.2X", l, static_cast<unsigned>(r.Get(o, 1)));
    case EField::Hex16: return Format("%s=0x%4.4X", l, static_cast<unsigned>(r.Get(o, 2)));
    case EField::Hex32: return Format("%s=0x%8.8X", l, static_cast<unsigned>(r.Get(o, 4)));
    case EField::Hex32Min4: return Format("%s=0x%4.4X", l, static_cast<unsigned>(r.Get(o, 4)));
    case EField::Byte32Hex: return Format("%s=0x%8.8X", l, static_cast<unsigned>(r.Get(o, 1)));
    // The 64-bit value needs the unsigned long long cast to match the ll length in the format.
    case EField::Hex64: return Format("%s=0x%16.16llX", l, static_cast<unsigned long long>(r.Get(o, 8)));
    case EField::Dec8: return Format("%s=%d", l, static_cast<int>(r.Get(o, 1)));
    case EField::Dec16: return Format("%s=%d", l, static_cast<int>(r.Get(o, 2)));
    // Going through uint32_t first keeps the four bytes, and the cast to int32_t then turns the
    // high bit into a sign.
    case EField::Dec32: return Format("%s=%d", l, static_cast<int32_t>(static_cast<uint32_t>(r.Get(o, 4))));
    case EField::Dec64: return Format("%s=%lld", l, static_cast<long long>(r.Get(o, 8)));
    // SizeB is signed in the same way and adds the unit: 0x1000 gives "4096 B".
    case EField::SizeB: return Format("%s=%d B", l, static_cast<int32_t>(static_cast<uint32_t>(r.Get(o, 4))));
    case EField::VerBytes:
        return Format("%s=%d.%d", l, static_cast<int>(r.Get(o, 1)), static_cast<int>(r.Get(o + 1, 1)));
    case EField::VerWords:
        return Format("%s=%d.%d", l, static_cast<int>(r.Get(o, 2)), static_cast<int>(r.Get(o + 2, 2)));
    case EField::VerHiLo: {
        auto w = static_cast<unsigned>(r.Get(o, 2));
        return Format("%s=%d.%d", l, static_cast<int>(w >> 8), static_cast<int>(w & 0xFF));
    }
    case EField::Sig16:
    case EField::Sig32: {
        // Sig16 reads a word and Sig32 a double word, both printed with eight digits. So the word
        // 0x454E gives "0x0000454E (New executable (Win 3.1))".
        auto v = static_cast<uint32_t>(r.Get(o, d.Kind == EField::Sig16 ? 2 : 4));
        return Format("%s=0x%8.8X (%s)", l, v, GetSignatureName(v).c_str());
    }
    case EField::Machine: return Format("%s=%s", l, GetMachineName(static_cast<uint16_t>(r.Get(o, 2))).c_str());
    case EField::Subsystem: return Format("%s=%s", l, GetSubsystemName(static_cast<uint16_t>(r.Get(o, 2))).c_str());
    case EField::Timestamp:
        // The four bytes are taken as Unix time and shown as date text.
        return Format("%s=%s", l, DateTimeText(UnixTimeToDateTime(static_cast<uint32_t>(r.Get(o, 4)))).c_str());
    case EField::Magic: {
        auto v = static_cast<uint16_t>(r.Get(o, 2));
        return Format("%s=0x%4.4X (%s)", l, v, GetMagicName(v).c_str());
    }
    }
    // Reached only for a kind outside the enumerators, since every listed case returns.
    return {};
}

// Taking the array by reference keeps its length N, so each table is appended whole and in its own
// order, which is the order the rows end up in.
template <size_t N>
void AppendRows(TNameValueTable& table, const TFieldReader& r, const TRowDef (&defs)[N])
{
    for (const auto& d : defs) table.push_back(RowText(r, d));
}

// Offsets are from the file's start: thirty words, then the double word at 60.
const TRowDef kDosRows[] = {
    {"Magic number", 0, EField::Hex16},
    {"Bytes on last page of file", 2, EField::Hex16},
    {"Pages in file", 4, EField::Hex16},
    {"Relocations", 6, EField::Hex16},
    {"Size of header in paragraphs", 8, EField::Hex16},
    {"Minimum extra paragraphs needed", 10, EField::Hex16},
    {"Maximum extra paragraphs needed", 12, EField::Hex16},
    {"Initial (relative) SS value", 14, EField::Hex16},
    {"Initial SP value", 16, EField::Hex16},
    {"Checksum", 18, EField::Hex16},
    {"Initial IP value", 20, EField::Hex16},
    {"Initial (relative) CS value", 22, EField::Hex16},
    {"File address of relocation table", 24, EField::Hex16},
    {"Overlay number", 26, EField::Hex16},
    {"Reserved[0]", 28, EField::Hex16},
    {"Reserved[1]", 30, EField::Hex16},
    {"Reserved[2]", 32, EField::Hex16},
    {"Reserved[3]", 34, EField::Hex16},
    {"OEM identifier", 36, EField::Hex16},
    {"OEM information", 38, EField::Hex16},
    {"Reserved[0]", 40, EField::Hex16},
    {"Reserved[1]", 42, EField::Hex16},
    {"Reserved[2]", 44, EField::Hex16},
    {"Reserved[3]", 46, EField::Hex16},
    {"Reserved[4]", 48, EField::Hex16},
    {"Reserved[5]", 50, EField::Hex16},
    {"Reserved[6]", 52, EField::Hex16},
    {"Reserved[7]", 54, EField::Hex16},
    {"Reserved[8]", 56, EField::Hex16},
    {"Reserved[9]", 58, EField::Hex16},
    {"File address of new exe header", 60, EField::Hex32},
};

// Offsets are from the new header: the four-byte signature, then the file header's fields from 4
// up to 24, where the optional header starts.
const TRowDef kFileRows[] = {
    {"Signature", 0, EField::Sig32},
    {"Machine", 4, EField::Machine},
    {"Number of sections", 6, EField::Dec16},
    {"Timestamp", 8, EField::Timestamp},
    {"Pointer to symbol table", 12, EField::Hex32},
    {"Number of symbols", 16, EField::Dec32},
    {"Size of optional header", 20, EField::Dec16},
    {"Characteristics", 22, EField::Hex16},
};

// Offsets are from the optional header and are the same for both layouts up to 24.
const TRowDef kOptCommonRows[] = {
    {"Magic", 0, EField::Magic},
    {"Linker version", 2, EField::VerBytes},
    {"Size of code", 4, EField::Dec32},
    {"Size of initialized data", 8, EField::Dec32},
    {"Size of uninitialized", 12, EField::Dec32},
    {"Address of entry point", 16, EField::Hex32},
    {"Base of code", 20, EField::Hex32},
};

// The PE32 and PE32+ layouts share the middle of the optional header.
const TRowDef kOpt32Head[] = {
    {"Base of data", 24, EField::Hex32},
    {"Image base", 28, EField::Hex32},
};
// PE32+ has no base of data. Its eight-byte image base fills 24 to 31, where PE32 keeps base of
// data and a four-byte image base, so both layouts reach 32 together.
const TRowDef kOpt64Head[] = {
    {"Image base", 24, EField::Hex64},
};
// Shared by both layouts, at offsets 32 to 71.
const TRowDef kOptMiddleRows[] = {
    {"Section alignment", 32, EField::Dec32},
    {"File alignment", 36, EField::Dec32},
    {"Operating system version", 40, EField::VerWords},
    {"Image version", 44, EField::VerWords},
    {"Subsystem version", 48, EField::VerWords},
    {"Win32 version value", 52, EField::Dec32},
    {"Size of image", 56, EField::SizeB},
    {"Size of headers", 60, EField::Dec32},
    {"Checksum", 64, EField::Dec32},
    {"Subsystem", 68, EField::Subsystem},
    {"DLL characteristics", 70, EField::Hex16},
};
// PE32 keeps the stack and heap sizes in four bytes each, ending at 96.
const TRowDef kOpt32Tail[] = {
    {"Size of stack reserve", 72, EField::Dec32},
    {"Size of stack commit", 76, EField::Dec32},
    {"Size of heap reserve", 80, EField::Dec32},
    {"Size of heap commit", 84, EField::Dec32},
    {"Loader flags", 88, EField::Hex32},
    {"Number of RVA", 92, EField::Dec32},
};
// PE32+ widens the four sizes to eight bytes, which moves loader flags to 104 and the last row to
// 108.
const TRowDef kOpt64Tail[] = {
    {"Size of stack reserve", 72, EField::Dec64},
    {"Size of stack commit", 80, EField::Dec64},
    {"Size of heap reserve", 88, EField::Dec64},
    {"Size of heap commit", 96, EField::Dec64},
    {"Loader flags", 104, EField::Hex32},
    {"Number of RVA", 108, EField::Dec32},
};

// Offsets are from the new header. The rows at 54 and 55 are single bytes, and the last row is a
// word split into two bytes by VerHiLo.
const TRowDef kNERows[] = {
    {"Signature", 0, EField::Sig16},
    {"Linker version", 2, EField::VerBytes},
    {"Offset of Entry Table", 4, EField::Hex16},
    {"Number of bytes in Entry Table", 6, EField::Dec16},
    {"Checksum of whole file", 8, EField::Hex32},
    {"Flags", 12, EField::Hex16},
    {"Automatic data segment number", 14, EField::Hex16},
    {"Initial heap allocation", 16, EField::Hex16},
    {"Initial stack allocation", 18, EField::Hex16},
    {"Initial CS:IP setting", 20, EField::Hex32},
    {"Initial SS:SP setting", 24, EField::Hex32},
    {"Count of file segments", 28, EField::Dec16},
    {"Entries in Module Reference Table", 30, EField::Dec16},
    {"Size of non-resident name table", 32, EField::Dec16},
    {"Offset of Segment Table", 34, EField::Hex16},
    {"Offset of Resource Table", 36, EField::Hex16},
    {"Offset of resident name table", 38, EField::Hex16},
    {"Offset of Module Reference Table", 40, EField::Hex16},
    {"Offset of Imported Names Table", 42, EField::Hex16},
    {"Offset of Non-resident Names Table", 44, EField::Hex32},
    {"Count of movable entries", 48, EField::Dec16},
    {"Segment alignment shift count", 50, EField::Hex16},
    {"Count of resource segments", 52, EField::Dec16},
    {"Target Operating system", 54, EField::Hex8},
    {"Other .EXE flags", 55, EField::Hex8},
    {"Offset to return thunks", 56, EField::Hex16},
    {"Offset to segment ref. bytes", 58, EField::Hex16},
    {"Minimum code swap area size", 60, EField::Hex16},
    {"Expected Windows version number", 62, EField::VerHiLo},
};

// Offsets are from the new header. The offsets 172 to 183 are read as twelve single bytes, and the
// table ends with the word at 194.
const TRowDef kLERows[] = {
    {"Signature", 0, EField::Sig16},
    {"The byte ordering for the VXD", 2, EField::Dec8},
    {"The word ordering for the VXD", 3, EField::Dec8},
    {"The EXE format level", 4, EField::Dec32},
    {"The CPU type", 8, EField::Dec16},
    {"The OS type", 10, EField::Dec16},
    {"Module version", 12, EField::Dec32},
    {"Module flags", 16, EField::Hex32},
    {"Module pages", 20, EField::Dec32},
    {"Number of objects for instruction pointer", 24, EField::Dec32},
    {"Extended instruction pointer", 28, EField::Hex32},
    {"Number of objects for stack pointer", 32, EField::Dec32},
    {"Extended stack pointer", 36, EField::Hex32},
    {"VXD page size", 40, EField::Dec32},
    {"Last page size in VXD", 44, EField::Hex32Min4},
    {"Fixup section size", 48, EField::Dec32},
    {"Fixup section checksum", 52, EField::Hex32},
    {"Loader section size", 56, EField::Dec32},
    {"Loader section checksum", 60, EField::Hex32},
    {"Object table offset", 64, EField::Hex32},
    {"Number of objects in module", 68, EField::Dec32},
    {"Object page map offset", 72, EField::Hex32},
    {"Object iterated data map offset", 76, EField::Hex32},
    {"Offset of Resource Table", 80, EField::Hex32},
    {"Number of resource entries", 84, EField::Dec32},
    {"Offset of resident name table", 88, EField::Hex32},
    {"Offset of Entry Table", 92, EField::Hex32},
    {"Offset of Module Directive Table", 96, EField::Hex32},
    {"Number of module directives", 100, EField::Dec32},
    {"Offset of Fixup Page Table", 104, EField::Hex32},
    {"Offset of Fixup Record Table", 108, EField::Hex32},
    {"Offset of Import Module Name Table", 112, EField::Hex32},
    {"Number of entries in Import Module Name Table", 116, EField::Dec32},
    {"Offset of Import Procedure Name Table", 120, EField::Hex32},
    {"Offset of Per-Page Checksum Table", 124, EField::Hex32},
    {"Offset of Enumerated Data Pages", 128, EField::Hex32},
    {"Number of preload pages", 132, EField::Dec32},
    {"Offset of Non-resident Names Table", 136, EField::Hex32},
    {"Size of Non-resident Name Table", 140, EField::Dec32},
    {"Non-resident Name Table Checksum", 144, EField::Hex32},
    {"Number of objects for automatic data object", 148, EField::Dec32},
    {"Offset of the debugging information", 152, EField::Hex32},
    {"The length of the debugging info. in bytes", 156, EField::Dec32},
    {"Number of instance pages in preload section of VXD file", 160, EField::Dec32},
    {"Number of instance pages in demand load section of VXD file", 164, EField::Dec32},
    {"Size of heap - for 16-bit apps", 168, EField::Dec32},
    {"Reserverd[0]", 172, EField::Byte32Hex},
    {"Reserverd[1]", 173, EField::Byte32Hex},
    {"Reserverd[2]", 174, EField::Byte32Hex},
    {"Reserverd[3]", 175, EField::Byte32Hex},
    {"Reserverd[4]", 176, EField::Byte32Hex},
    {"Reserverd[5]", 177, EField::Byte32Hex},
    {"Reserverd[6]", 178, EField::Byte32Hex},
    {"Reserverd[7]", 179, EField::Byte32Hex},
    {"Reserverd[8]", 180, EField::Byte32Hex},
    {"Reserverd[9]", 181, EField::Byte32Hex},
    {"Reserverd[10]", 182, EField::Byte32Hex},
    {"Reserverd[11]", 183, EField::Byte32Hex},
    {"Win res offset", 184, EField::Hex32},
    {"Win res length", 188, EField::Dec32},
    {"Device ID for VxD", 192, EField::Dec16},
    {"DDK version for VxD", 194, EField::VerHiLo},
};

} // namespace

// Fills the header tables: FDOS always from the file's start, then, by FSig, FHDR alone for the NE
// and LE layouts, or FHDR and FOPT for PE. Rows are appended, so a second call would add a second
// copy.
void TPEReader::ReadHeaders()
{
    // The DOS rows come first and are read without zero-fill, before the check below, so a file
    // with no new header still has them.
    AppendRows(FDOS, TFieldReader(FImage, 0, false), kDosRows);
    if (!FNTHeaders) return;
    // Every later offset is relative to this new header offset.
    const uint64_t nt = *FNTHeaders;
    switch (FSig) {
    // The cases use the values that GetSignatureName names "VxD" and "New executable (Win 3.1)".
    // Those headers are read normally, without zero-fill.
    case 0x454C: AppendRows(FHDR, TFieldReader(FImage, nt, false), kLERows); break;
    case 0x454E: AppendRows(FHDR, TFieldReader(FImage, nt, false), kNERows); break;
    case 0x4550: {
        // The file and optional headers read past the end of the file as 0,
        // as the loader's zero-filled header page holds them.
        AppendRows(FHDR, TFieldReader(FImage, nt, true), kFileRows);
        // The optional header starts 24 bytes past the new header: the four-byte signature plus
        // the file header's twenty.
        TFieldReader opt(FImage, nt + 24, true);
        AppendRows(FOPT, opt, kOptCommonRows);
        // FIs64 selects the layout. Both branches put the middle rows between head and tail, so
        // the rows follow the fields' order in the file.
        if (FIs64) {
            AppendRows(FOPT, opt, kOpt64Head);
            AppendRows(FOPT, opt, kOptMiddleRows);
            AppendRows(FOPT, opt, kOpt64Tail);
        } else {
            AppendRows(FOPT, opt, kOpt32Head);
            AppendRows(FOPT, opt, kOptMiddleRows);
            AppendRows(FOPT, opt, kOpt32Tail);
        }
        break;
    }
    // Any other signature adds only the DOS rows.
    default: break;
    }
}

} // namespace modulart
