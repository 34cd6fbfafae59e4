// The header parser: the DOS header of every MZ file, then the PE file and
// optional headers, or the NE or LE header, read once into typed structs; the
// header tables formatted from them through the field descriptors. No other
// code reads a header field from its offset in the file.
#include "core/ExeImage.h"
#include "core/Text.h"

#include <cstring>

namespace modulart {

// Names the word at the new header, or the DOS magic, for the Signature format. An unlisted value
// gives an empty name, so such a row reads for example "Signature=0x00000000 ()".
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

// Names the optional header's magic for the Magic format. Only the two listed values are named;
// any other value gives an empty string, and its row shows the hex value followed by "()".
std::string GetMagicName(uint16_t value)
{
    switch (value) {
    case 0x10B: return "PE32";
    case 0x20B: return "PE32+ (64bit)";
    default: return {};
    }
}

// Unlike the signature and magic names, an unlisted machine falls back to its own hexadecimal
// value, so 0x1234 is shown as "0x1234" in place of a name.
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

// Uses the same fallback as machine names: values 4, 6 and anything above 8 give four hex digits,
// so 9 is shown as "0x0009".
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

// The tables' rows: label, offset and size in the header, format, and the
// field's name in the structure.
const TFieldDescriptor kDosFields[] = {
    {"Magic number", 0, 2, EFieldFormat::Hex16, "e_magic"},
    {"Bytes on last page of file", 2, 2, EFieldFormat::Hex16, "e_cblp"},
    {"Pages in file", 4, 2, EFieldFormat::Hex16, "e_cp"},
    {"Relocations", 6, 2, EFieldFormat::Hex16, "e_crlc"},
    {"Size of header in paragraphs", 8, 2, EFieldFormat::Hex16, "e_cparhdr"},
    {"Minimum extra paragraphs needed", 10, 2, EFieldFormat::Hex16, "e_minalloc"},
    {"Maximum extra paragraphs needed", 12, 2, EFieldFormat::Hex16, "e_maxalloc"},
    {"Initial (relative) SS value", 14, 2, EFieldFormat::Hex16, "e_ss"},
    {"Initial SP value", 16, 2, EFieldFormat::Hex16, "e_sp"},
    {"Checksum", 18, 2, EFieldFormat::Hex16, "e_csum"},
    {"Initial IP value", 20, 2, EFieldFormat::Hex16, "e_ip"},
    {"Initial (relative) CS value", 22, 2, EFieldFormat::Hex16, "e_cs"},
    {"File address of relocation table", 24, 2, EFieldFormat::Hex16, "e_lfarlc"},
    {"Overlay number", 26, 2, EFieldFormat::Hex16, "e_ovno"},
    {"Reserved[0]", 28, 2, EFieldFormat::Hex16, "e_res"},
    {"Reserved[1]", 30, 2, EFieldFormat::Hex16, "e_res"},
    {"Reserved[2]", 32, 2, EFieldFormat::Hex16, "e_res"},
    {"Reserved[3]", 34, 2, EFieldFormat::Hex16, "e_res"},
    {"OEM identifier", 36, 2, EFieldFormat::Hex16, "e_oemid"},
    {"OEM information", 38, 2, EFieldFormat::Hex16, "e_oeminfo"},
    {"Reserved[0]", 40, 2, EFieldFormat::Hex16, "e_res2"},
    {"Reserved[1]", 42, 2, EFieldFormat::Hex16, "e_res2"},
    {"Reserved[2]", 44, 2, EFieldFormat::Hex16, "e_res2"},
    {"Reserved[3]", 46, 2, EFieldFormat::Hex16, "e_res2"},
    {"Reserved[4]", 48, 2, EFieldFormat::Hex16, "e_res2"},
    {"Reserved[5]", 50, 2, EFieldFormat::Hex16, "e_res2"},
    {"Reserved[6]", 52, 2, EFieldFormat::Hex16, "e_res2"},
    {"Reserved[7]", 54, 2, EFieldFormat::Hex16, "e_res2"},
    {"Reserved[8]", 56, 2, EFieldFormat::Hex16, "e_res2"},
    {"Reserved[9]", 58, 2, EFieldFormat::Hex16, "e_res2"},
    {"File address of new exe header", 60, 4, EFieldFormat::Hex32, "e_lfanew"},
};

// Offsets count from e_lfanew, since TFileHeader begins with the four-byte signature. Machine
// therefore lies at e_lfanew + 4 and Characteristics at e_lfanew + 22, for 24 bytes in all.
const TFieldDescriptor kFileFields[] = {
    {"Signature", 0, 4, EFieldFormat::Signature, "Signature"},
    {"Machine", 4, 2, EFieldFormat::Machine, "Machine"},
    {"Number of sections", 6, 2, EFieldFormat::Dec, "NumberOfSections"},
    {"Timestamp", 8, 4, EFieldFormat::Timestamp, "TimeDateStamp"},
    {"Pointer to symbol table", 12, 4, EFieldFormat::Hex32, "PointerToSymbolTable"},
    {"Number of symbols", 16, 4, EFieldFormat::Dec, "NumberOfSymbols"},
    {"Size of optional header", 20, 2, EFieldFormat::Dec, "SizeOfOptionalHeader"},
    {"Characteristics", 22, 2, EFieldFormat::Hex16, "Characteristics"},
};

// The PE32 and PE32+ layouts share the start and the middle of the optional header.
const TFieldDescriptor kOpt32Fields[] = {
    {"Magic", 0, 2, EFieldFormat::Magic, "Magic"},
    {"Linker version", 2, 2, EFieldFormat::VerBytes, "MajorLinkerVersion", "MinorLinkerVersion"},
    {"Size of code", 4, 4, EFieldFormat::Dec, "SizeOfCode"},
    {"Size of initialized data", 8, 4, EFieldFormat::Dec, "SizeOfInitializedData"},
    {"Size of uninitialized", 12, 4, EFieldFormat::Dec, "SizeOfUninitializedData"},
    {"Address of entry point", 16, 4, EFieldFormat::Hex32, "AddressOfEntryPoint"},
    {"Base of code", 20, 4, EFieldFormat::Hex32, "BaseOfCode"},
    {"Base of data", 24, 4, EFieldFormat::Hex32, "BaseOfData"},
    {"Image base", 28, 4, EFieldFormat::Hex32, "ImageBase"},
    {"Section alignment", 32, 4, EFieldFormat::Dec, "SectionAlignment"},
    {"File alignment", 36, 4, EFieldFormat::Dec, "FileAlignment"},
    {"Operating system version", 40, 4, EFieldFormat::VerWords, "MajorOperatingSystemVersion", "MinorOperatingSystemVersion"},
    {"Image version", 44, 4, EFieldFormat::VerWords, "MajorImageVersion", "MinorImageVersion"},
    {"Subsystem version", 48, 4, EFieldFormat::VerWords, "MajorSubsystemVersion", "MinorSubsystemVersion"},
    {"Win32 version value", 52, 4, EFieldFormat::Dec, "Win32VersionValue"},
    {"Size of image", 56, 4, EFieldFormat::SizeB, "SizeOfImage"},
    {"Size of headers", 60, 4, EFieldFormat::Dec, "SizeOfHeaders"},
    {"Checksum", 64, 4, EFieldFormat::Dec, "CheckSum"},
    {"Subsystem", 68, 2, EFieldFormat::Subsystem, "Subsystem"},
    {"DLL characteristics", 70, 2, EFieldFormat::Hex16, "DllCharacteristics"},
    {"Size of stack reserve", 72, 4, EFieldFormat::Dec, "SizeOfStackReserve"},
    {"Size of stack commit", 76, 4, EFieldFormat::Dec, "SizeOfStackCommit"},
    {"Size of heap reserve", 80, 4, EFieldFormat::Dec, "SizeOfHeapReserve"},
    {"Size of heap commit", 84, 4, EFieldFormat::Dec, "SizeOfHeapCommit"},
    {"Loader flags", 88, 4, EFieldFormat::Hex32, "LoaderFlags"},
    {"Number of RVA", 92, 4, EFieldFormat::Dec, "NumberOfRvaAndSizes"},
};

// In the PE32+ layout BaseOfData is absent, so the 8-byte image base fills offsets 24 to 31. The
// four stack and heap sizes are 8 bytes each, which moves LoaderFlags from 88 to 104 and
// NumberOfRvaAndSizes from 92 to 108. Both tables end there: the sixteen data directories are no
// rows and are read separately.
const TFieldDescriptor kOpt64Fields[] = {
    {"Magic", 0, 2, EFieldFormat::Magic, "Magic"},
    {"Linker version", 2, 2, EFieldFormat::VerBytes, "MajorLinkerVersion", "MinorLinkerVersion"},
    {"Size of code", 4, 4, EFieldFormat::Dec, "SizeOfCode"},
    {"Size of initialized data", 8, 4, EFieldFormat::Dec, "SizeOfInitializedData"},
    {"Size of uninitialized", 12, 4, EFieldFormat::Dec, "SizeOfUninitializedData"},
    {"Address of entry point", 16, 4, EFieldFormat::Hex32, "AddressOfEntryPoint"},
    {"Base of code", 20, 4, EFieldFormat::Hex32, "BaseOfCode"},
    {"Image base", 24, 8, EFieldFormat::Hex64, "ImageBase"},
    {"Section alignment", 32, 4, EFieldFormat::Dec, "SectionAlignment"},
    {"File alignment", 36, 4, EFieldFormat::Dec, "FileAlignment"},
    {"Operating system version", 40, 4, EFieldFormat::VerWords, "MajorOperatingSystemVersion", "MinorOperatingSystemVersion"},
    {"Image version", 44, 4, EFieldFormat::VerWords, "MajorImageVersion", "MinorImageVersion"},
    {"Subsystem version", 48, 4, EFieldFormat::VerWords, "MajorSubsystemVersion", "MinorSubsystemVersion"},
    {"Win32 version value", 52, 4, EFieldFormat::Dec, "Win32VersionValue"},
    {"Size of image", 56, 4, EFieldFormat::SizeB, "SizeOfImage"},
    {"Size of headers", 60, 4, EFieldFormat::Dec, "SizeOfHeaders"},
    {"Checksum", 64, 4, EFieldFormat::Dec, "CheckSum"},
    {"Subsystem", 68, 2, EFieldFormat::Subsystem, "Subsystem"},
    {"DLL characteristics", 70, 2, EFieldFormat::Hex16, "DllCharacteristics"},
    {"Size of stack reserve", 72, 8, EFieldFormat::Dec, "SizeOfStackReserve"},
    {"Size of stack commit", 80, 8, EFieldFormat::Dec, "SizeOfStackCommit"},
    {"Size of heap reserve", 88, 8, EFieldFormat::Dec, "SizeOfHeapReserve"},
    {"Size of heap commit", 96, 8, EFieldFormat::Dec, "SizeOfHeapCommit"},
    {"Loader flags", 104, 4, EFieldFormat::Hex32, "LoaderFlags"},
    {"Number of RVA", 108, 4, EFieldFormat::Dec, "NumberOfRvaAndSizes"},
};

// Offsets count from e_lfanew, and the last field ends at 64, the size of TNEHeader. The linker
// version is two one-byte fields (ne_ver major, ne_rev minor), while ne_expver is a single word
// split by VerHiLo.
const TFieldDescriptor kNEFields[] = {
    {"Signature", 0, 2, EFieldFormat::Signature, "ne_magic"},
    {"Linker version", 2, 2, EFieldFormat::VerBytes, "ne_ver", "ne_rev"},
    {"Offset of Entry Table", 4, 2, EFieldFormat::Hex16, "ne_enttab"},
    {"Number of bytes in Entry Table", 6, 2, EFieldFormat::Dec, "ne_cbenttab"},
    {"Checksum of whole file", 8, 4, EFieldFormat::Hex32, "ne_crc"},
    {"Flags", 12, 2, EFieldFormat::Hex16, "ne_flags"},
    {"Automatic data segment number", 14, 2, EFieldFormat::Hex16, "ne_autodata"},
    {"Initial heap allocation", 16, 2, EFieldFormat::Hex16, "ne_heap"},
    {"Initial stack allocation", 18, 2, EFieldFormat::Hex16, "ne_stack"},
    {"Initial CS:IP setting", 20, 4, EFieldFormat::Hex32, "ne_csip"},
    {"Initial SS:SP setting", 24, 4, EFieldFormat::Hex32, "ne_sssp"},
    {"Count of file segments", 28, 2, EFieldFormat::Dec, "ne_cseg"},
    {"Entries in Module Reference Table", 30, 2, EFieldFormat::Dec, "ne_cmod"},
    {"Size of non-resident name table", 32, 2, EFieldFormat::Dec, "ne_cbnrestab"},
    {"Offset of Segment Table", 34, 2, EFieldFormat::Hex16, "ne_segtab"},
    {"Offset of Resource Table", 36, 2, EFieldFormat::Hex16, "ne_rsrctab"},
    {"Offset of resident name table", 38, 2, EFieldFormat::Hex16, "ne_restab"},
    {"Offset of Module Reference Table", 40, 2, EFieldFormat::Hex16, "ne_modtab"},
    {"Offset of Imported Names Table", 42, 2, EFieldFormat::Hex16, "ne_imptab"},
    {"Offset of Non-resident Names Table", 44, 4, EFieldFormat::Hex32, "ne_nrestab"},
    {"Count of movable entries", 48, 2, EFieldFormat::Dec, "ne_cmovent"},
    {"Segment alignment shift count", 50, 2, EFieldFormat::Hex16, "ne_align"},
    {"Count of resource segments", 52, 2, EFieldFormat::Dec, "ne_cres"},
    {"Target Operating system", 54, 1, EFieldFormat::Hex8, "ne_exetyp"},
    {"Other .EXE flags", 55, 1, EFieldFormat::Hex8, "ne_flagsothers"},
    {"Offset to return thunks", 56, 2, EFieldFormat::Hex16, "ne_pretthunks"},
    {"Offset to segment ref. bytes", 58, 2, EFieldFormat::Hex16, "ne_psegrefbytes"},
    {"Minimum code swap area size", 60, 2, EFieldFormat::Hex16, "ne_swaparea"},
    {"Expected Windows version number", 62, 2, EFieldFormat::VerHiLo, "ne_expver"},
};

// Offsets count from e_lfanew up to 196 bytes, the size of TLEHeader. Each of the twelve reserved
// bytes is its own one-byte row, written with eight hex digits. The DDK version is one word split
// into its high and low byte.
const TFieldDescriptor kLEFields[] = {
    {"Signature", 0, 2, EFieldFormat::Signature, "e32_magic"},
    {"The byte ordering for the VXD", 2, 1, EFieldFormat::Dec, "e32_border"},
    {"The word ordering for the VXD", 3, 1, EFieldFormat::Dec, "e32_worder"},
    {"The EXE format level", 4, 4, EFieldFormat::Dec, "e32_level"},
    {"The CPU type", 8, 2, EFieldFormat::Dec, "e32_cpu"},
    {"The OS type", 10, 2, EFieldFormat::Dec, "e32_os"},
    {"Module version", 12, 4, EFieldFormat::Dec, "e32_ver"},
    {"Module flags", 16, 4, EFieldFormat::Hex32, "e32_mflags"},
    {"Module pages", 20, 4, EFieldFormat::Dec, "e32_mpages"},
    {"Number of objects for instruction pointer", 24, 4, EFieldFormat::Dec, "e32_startobj"},
    {"Extended instruction pointer", 28, 4, EFieldFormat::Hex32, "e32_eip"},
    {"Number of objects for stack pointer", 32, 4, EFieldFormat::Dec, "e32_stackobj"},
    {"Extended stack pointer", 36, 4, EFieldFormat::Hex32, "e32_esp"},
    {"VXD page size", 40, 4, EFieldFormat::Dec, "e32_pagesize"},
    {"Last page size in VXD", 44, 4, EFieldFormat::Hex32Min4, "e32_lastpagesize"},
    {"Fixup section size", 48, 4, EFieldFormat::Dec, "e32_fixupsize"},
    {"Fixup section checksum", 52, 4, EFieldFormat::Hex32, "e32_fixupsum"},
    {"Loader section size", 56, 4, EFieldFormat::Dec, "e32_ldrsize"},
    {"Loader section checksum", 60, 4, EFieldFormat::Hex32, "e32_ldrsum"},
    {"Object table offset", 64, 4, EFieldFormat::Hex32, "e32_objtab"},
    {"Number of objects in module", 68, 4, EFieldFormat::Dec, "e32_objcnt"},
    {"Object page map offset", 72, 4, EFieldFormat::Hex32, "e32_objmap"},
    {"Object iterated data map offset", 76, 4, EFieldFormat::Hex32, "e32_itermap"},
    {"Offset of Resource Table", 80, 4, EFieldFormat::Hex32, "e32_rsrctab"},
    {"Number of resource entries", 84, 4, EFieldFormat::Dec, "e32_rsrccnt"},
    {"Offset of resident name table", 88, 4, EFieldFormat::Hex32, "e32_restab"},
    {"Offset of Entry Table", 92, 4, EFieldFormat::Hex32, "e32_enttab"},
    {"Offset of Module Directive Table", 96, 4, EFieldFormat::Hex32, "e32_dirtab"},
    {"Number of module directives", 100, 4, EFieldFormat::Dec, "e32_dircnt"},
    {"Offset of Fixup Page Table", 104, 4, EFieldFormat::Hex32, "e32_fpagetab"},
    {"Offset of Fixup Record Table", 108, 4, EFieldFormat::Hex32, "e32_frectab"},
    {"Offset of Import Module Name Table", 112, 4, EFieldFormat::Hex32, "e32_impmod"},
    {"Number of entries in Import Module Name Table", 116, 4, EFieldFormat::Dec, "e32_impmodcnt"},
    {"Offset of Import Procedure Name Table", 120, 4, EFieldFormat::Hex32, "e32_impproc"},
    {"Offset of Per-Page Checksum Table", 124, 4, EFieldFormat::Hex32, "e32_pagesum"},
    {"Offset of Enumerated Data Pages", 128, 4, EFieldFormat::Hex32, "e32_datapage"},
    {"Number of preload pages", 132, 4, EFieldFormat::Dec, "e32_preload"},
    {"Offset of Non-resident Names Table", 136, 4, EFieldFormat::Hex32, "e32_nrestab"},
    {"Size of Non-resident Name Table", 140, 4, EFieldFormat::Dec, "e32_cbnrestab"},
    {"Non-resident Name Table Checksum", 144, 4, EFieldFormat::Hex32, "e32_nressum"},
    {"Number of objects for automatic data object", 148, 4, EFieldFormat::Dec, "e32_autodata"},
    {"Offset of the debugging information", 152, 4, EFieldFormat::Hex32, "e32_debuginfo"},
    {"The length of the debugging info. in bytes", 156, 4, EFieldFormat::Dec, "e32_debuglen"},
    {"Number of instance pages in preload section of VXD file", 160, 4, EFieldFormat::Dec, "e32_instpreload"},
    {"Number of instance pages in demand load section of VXD file", 164, 4, EFieldFormat::Dec, "e32_instdemand"},
    {"Size of heap - for 16-bit apps", 168, 4, EFieldFormat::Dec, "e32_heapsize"},
    {"Reserverd[0]", 172, 1, EFieldFormat::Byte32Hex, "e32_res3"},
    {"Reserverd[1]", 173, 1, EFieldFormat::Byte32Hex, "e32_res3"},
    {"Reserverd[2]", 174, 1, EFieldFormat::Byte32Hex, "e32_res3"},
    {"Reserverd[3]", 175, 1, EFieldFormat::Byte32Hex, "e32_res3"},
    {"Reserverd[4]", 176, 1, EFieldFormat::Byte32Hex, "e32_res3"},
    {"Reserverd[5]", 177, 1, EFieldFormat::Byte32Hex, "e32_res3"},
    {"Reserverd[6]", 178, 1, EFieldFormat::Byte32Hex, "e32_res3"},
    {"Reserverd[7]", 179, 1, EFieldFormat::Byte32Hex, "e32_res3"},
    {"Reserverd[8]", 180, 1, EFieldFormat::Byte32Hex, "e32_res3"},
    {"Reserverd[9]", 181, 1, EFieldFormat::Byte32Hex, "e32_res3"},
    {"Reserverd[10]", 182, 1, EFieldFormat::Byte32Hex, "e32_res3"},
    {"Reserverd[11]", 183, 1, EFieldFormat::Byte32Hex, "e32_res3"},
    {"Win res offset", 184, 4, EFieldFormat::Hex32, "e32_winresoff"},
    {"Win res length", 188, 4, EFieldFormat::Dec, "e32_winreslen"},
    {"Device ID for VxD", 192, 2, EFieldFormat::Dec, "e32_devid"},
    {"DDK version for VxD", 194, 2, EFieldFormat::VerHiLo, "e32_ddkver"},
};

// A field is read in units: a version's two parts one by one, as they are
// two fields in the file.
unsigned UnitSize(const TFieldDescriptor& f)
{
    // "Linker version" has Size 2 and VerBytes, so it is read as two 1-byte units at offsets 2 and
    // 3. "Image version" has Size 4 and VerWords, giving two 2-byte units at 44 and 46. Every
    // other format, VerHiLo included, is one unit of the field's whole size.
    return IsSplitVersion(f) ? f.Size / 2 : f.Size;
}

// Writes the value into the typed struct through memcpy, so no alignment is assumed. Widths 1, 2
// and 4 are narrowed first; any other width copies 8 bytes, and the tables give that width only to
// 8-byte fields.
void StoreUnit(void* header, uint32_t offset, unsigned width, uint64_t value)
{
    auto* at = static_cast<uint8_t*>(header) + offset;
    switch (width) {
    case 1: { const auto v = static_cast<uint8_t>(value); std::memcpy(at, &v, 1); break; }
    case 2: { const auto v = static_cast<uint16_t>(value); std::memcpy(at, &v, 2); break; }
    case 4: { const auto v = static_cast<uint32_t>(value); std::memcpy(at, &v, 4); break; }
    default: std::memcpy(at, &value, 8); break;
    }
}

// Mirror of StoreUnit: reads width bytes of the struct at offset, zero-extended to 64 bits; any
// width other than 1, 2 and 4 reads 8 bytes.
uint64_t LoadUnit(const void* header, uint32_t offset, unsigned width)
{
    const auto* at = static_cast<const uint8_t*>(header) + offset;
    switch (width) {
    case 1: return *at;
    case 2: { uint16_t v; std::memcpy(&v, at, 2); return v; }
    case 4: { uint32_t v; std::memcpy(&v, at, 4); return v; }
    default: { uint64_t v; std::memcpy(&v, at, 8); return v; }
    }
}

// Reads every field of the table at base into the typed header, in table
// order. Strict reads raise EReadError at the first field past the end;
// zero-filled reads give 0 for the bytes past it.
template <class THeader>
void ParseFields(THeader& header, const TByteView& img, uint64_t base, std::span<const TFieldDescriptor> fields, bool zeroFilled,
                 size_t* parsed = nullptr)
{
    // Each field is read unit by unit, and a split version stores its major part before its minor
    // one. A strict read that fails on the minor part therefore leaves the major part stored,
    // though the field is not counted.
    for (const TFieldDescriptor& f : fields) {
        const unsigned width = UnitSize(f);
        for (uint32_t part = 0; part < f.Size; part += width) {
            // The file offset is the base plus the field's offset plus the part. For example, with
            // the optional header at 0x98, the minor part of "Image version" is read at 0x98 + 44
            // + 2 = 0xC6.
            const uint64_t at = base + f.Offset + part;
            uint64_t value = 0;
            // In the strict branch the unit width picks the reader, and any width other than 1, 2
            // and 4 is read as 64 bits. The zero-filled branch reads every width through one call.
            if (zeroFilled) value = img.ZeroFilled(at, width);
            else if (width == 1) value = img.U8(at);
            else if (width == 2) value = img.U16(at);
            else if (width == 4) value = img.U32(at);
            else value = img.U64(at);
            // The value lands at the field's offset in the struct, not its file offset. The same
            // descriptor offsets serve both the file and the struct, so each struct must lay out
            // its fields exactly as the file does.
            StoreUnit(&header, f.Offset + part, width, value);
        }
        // The count rises only after all of a field's units are read. After an EReadError it
        // therefore holds the number of whole fields, which first(count) later uses to cut both
        // the rows and the ranges.
        if (parsed) ++*parsed;
    }
}

// Decimal values under 4 bytes come out as non-negative ints. At 4 bytes and above the low 32 bits
// are reinterpreted as signed, so 0xFFFFFFFF prints as -1, and an 8-byte value given here keeps
// only its low half.
int AsInt(uint64_t v, uint32_t size)
{
    return size >= 4 ? static_cast<int32_t>(static_cast<uint32_t>(v)) : static_cast<int>(v);
}

} // namespace

// The tables are static arrays, so the spans handed out stay valid for the whole run of the
// program.
std::span<const TFieldDescriptor> DosHeaderFields() { return kDosFields; }
std::span<const TFieldDescriptor> FileHeaderFields() { return kFileFields; }
std::span<const TFieldDescriptor> OptionalHeaderFields(bool is64)
{
    // The caller picks the width; the image passes its own FIs64, which ParseHeaders derived from
    // the magic.
    return is64 ? std::span<const TFieldDescriptor>(kOpt64Fields) : std::span<const TFieldDescriptor>(kOpt32Fields);
}
std::span<const TFieldDescriptor> NEHeaderFields() { return kNEFields; }
std::span<const TFieldDescriptor> LEHeaderFields() { return kLEFields; }

// Reads the whole field as one number, a version's two parts included. A VerWords field therefore
// comes back as one 32-bit value; MajorValue and MinorValue give its parts separately.
uint64_t FieldValue(const void* header, const TFieldDescriptor& field)
{
    return LoadUnit(header, field.Offset, field.Size);
}

// The major part is the first unit at the field's offset. For "Operating system version" at 40,
// that is the word at 40.
uint64_t MajorValue(const void* header, const TFieldDescriptor& field)
{
    return LoadUnit(header, field.Offset, UnitSize(field));
}

// The minor part is the unit right after the major one, so for the same field at 40 it is the word
// at 42.
uint64_t MinorValue(const void* header, const TFieldDescriptor& field)
{
    return LoadUnit(header, field.Offset + UnitSize(field), UnitSize(field));
}

// Formats one row from the typed struct, never from the file. The switch covers every format, so
// the empty string after it is reached only for a value outside the enumeration.
std::string FieldRow(const void* header, const TFieldDescriptor& f)
{
    const char* l = f.Label;
    const uint64_t v = FieldValue(header, f);
    switch (f.Format) {
    // The printf widths are minimums, not limits: a value wider than the digit count still prints
    // all its digits.
    case EFieldFormat::Hex8: return Format("%s=0x%2.2X", l, static_cast<unsigned>(v));
    case EFieldFormat::Hex16: return Format("%s=0x%4.4X", l, static_cast<unsigned>(v));
    case EFieldFormat::Hex32:
    // Byte32Hex shares Hex32's text, so a reserved LE byte 0x1F becomes "0x0000001F".
    case EFieldFormat::Byte32Hex: return Format("%s=0x%8.8X", l, static_cast<unsigned>(v));
    // Keeps at least four digits: 0x200 becomes "0x0200" and 0x12345 becomes "0x12345".
    case EFieldFormat::Hex32Min4: return Format("%s=0x%4.4X", l, static_cast<unsigned>(v));
    case EFieldFormat::Hex64: return Format("%s=0x%16.16llX", l, static_cast<unsigned long long>(v));
    case EFieldFormat::Dec:
        // 8-byte decimal fields, the PE32+ stack and heap sizes, print as signed 64-bit; narrower
        // fields go through AsInt.
        if (f.Size == 8) return Format("%s=%lld", l, static_cast<long long>(v));
        return Format("%s=%d", l, AsInt(v, f.Size));
    // SizeB serves the 4-byte SizeOfImage, so 0x1000 prints as "4096 B", and a value at or above
    // 0x80000000 prints negative through AsInt.
    case EFieldFormat::SizeB: return Format("%s=%d B", l, AsInt(v, f.Size));
    case EFieldFormat::VerBytes:
    case EFieldFormat::VerWords:
        // Versions are read as their two fields, so linker version bytes 14 and 0 give "14.0".
        return Format("%s=%d.%d", l, static_cast<int>(MajorValue(header, f)), static_cast<int>(MinorValue(header, f)));
    // One word with the major part in the high byte, so 0x030A gives "3.10".
    case EFieldFormat::VerHiLo: return Format("%s=%d.%d", l, static_cast<int>(v >> 8), static_cast<int>(v & 0xFF));
    case EFieldFormat::Signature: {
        const auto sig = static_cast<uint32_t>(v);
        // Keeps eight hex digits even for the 2-byte NE and LE signatures, so 0x454E gives
        // "0x0000454E (New executable (Win 3.1))".
        return Format("%s=0x%8.8X (%s)", l, sig, GetSignatureName(sig).c_str());
    }
    case EFieldFormat::Machine: return Format("%s=%s", l, GetMachineName(static_cast<uint16_t>(v)).c_str());
    case EFieldFormat::Subsystem: return Format("%s=%s", l, GetSubsystemName(static_cast<uint16_t>(v)).c_str());
    case EFieldFormat::Timestamp:
        // The stored seconds are widened to 64 bits unchanged by UnixTimeToDateTime and then
        // formatted by DateTimeText.
        return Format("%s=%s", l, DateTimeText(UnixTimeToDateTime(static_cast<uint32_t>(v))).c_str());
    case EFieldFormat::Magic: {
        const auto magic = static_cast<uint16_t>(v);
        return Format("%s=0x%4.4X (%s)", l, magic, GetMagicName(magic).c_str());
    }
    }
    return {};
}

// Only a file whose first two bytes read 0x5A4D is parsed. Any other file keeps every header
// zeroed and HasDosHeader false, and each row and range accessor returns an empty list for it.
TExeImage::TExeImage(TByteView bytes) : FBytes(bytes)
{
    // Has(0, 2) guards the U16 read, so an empty or one-byte file is simply not an MZ file.
    FHasDos = FBytes.Has(0, 2) && FBytes.U16(0) == 0x5A4D;
    if (!FHasDos) return;
    try {
        // Everything read before a failing strict read is kept: the counted DOS fields, the new
        // header's offset and its signature. Parsing stops at the failure, so after a cut NE or LE
        // header the PE fields, directories and section table are not read.
        ParseHeaders();
    } catch (const EReadError& e) {
        FHeaderError = e;
    }
}

// The new header's offset, width and signature are settled first, because every later step
// branches on them.
void TExeImage::ParseHeaders()
{
    // The loader finds the new header through e_lfanew before anything else.
    const int32_t lfanew = FBytes.I32(offsetof(TDosHeader, NewHeader));
    // The size is taken as signed 64 bits, so a negative e_lfanew fails the comparison below
    // instead of wrapping to a huge offset.
    const auto size = static_cast<int64_t>(FBytes.Size());
    // For example, an e_lfanew of 0x80 in a 0x400-byte file sets FNTHeaders to 0x80. A value of -4
    // or 0x400 leaves the image with a DOS header only.
    if (lfanew >= 0 && static_cast<int64_t>(lfanew) < size) {
        // The magic lies 24 bytes past the new header, at 0x98 for a header at 0x80. A file ending
        // before it reads as 0 there, and the image counts as PE32.
        FNTHeaders = static_cast<uint64_t>(lfanew);
        // The magic lies in the optional header: read as in the loader's
        // zero-filled header page. The signature word must lie in the file.
        FIs64 = FBytes.Z16(*FNTHeaders + sizeof(TFileHeader) + offsetof(TOptionalHeader64, Magic)) == 0x20B;
        // e_lfanew < size guarantees only one byte at the new header, but the signature needs two,
        // so a header on the file's last byte keeps FSignature at 0.
        if (FBytes.Has(*FNTHeaders, 2)) FSignature = FBytes.U16(*FNTHeaders);
    }
    // A DOS field past the file's end raises here, and FDosFields then holds the count of whole
    // fields before it.
    ParseFields(FDos, FBytes, 0, DosHeaderFields(), false, &FDosFields);
    // Without a new header nothing more is read: no PE fields, no directories and no section
    // table.
    if (!FNTHeaders) return;
    const uint64_t nt = *FNTHeaders;
    // The LE rows are counted in FNewFields; a strict failure here propagates to the constructor
    // and ends the parse.
    if (FSignature == 0x454C) ParseFields(FLE, FBytes, nt, LEHeaderFields(), false, &FNewFields);
    // This branch reads the same table without a counter, so FNewFields stays 0, and
    // FileHeaderRows, which has no case for this signature, shows no rows.
    if (FSignature == 0x584C) {
        // An LX header shares the LE layout for the tables' fields; it has no
        // rows of its own, so a header cut short is no header fault: the
        // fields stop where the file does and the table stages meet the end.
        try {
            // Swallowing the error lets the parse go on to the zero-filled PE reads and the
            // section table.
            ParseFields(FLE, FBytes, nt, LEHeaderFields(), false);
        } catch (const EReadError&) {
        }
    }
    // Read like the LE header and counted in the same FNewFields; only one of the two applies to a
    // file, chosen by its signature.
    if (FSignature == 0x454E) ParseFields(FNE, FBytes, nt, NEHeaderFields(), false, &FNewFields);
    // The PE headers as the loader's zero-filled header page holds them; the
    // data directories are read for any kind of file, as the directory list
    // shows all sixteen.
    ParseFields(FFile, FBytes, nt, FileHeaderFields(), true);
    // The optional header follows the 24-byte signature and file header, so it starts at 0x98 for
    // a new header at 0x80.
    const uint64_t opt = nt + sizeof(TFileHeader);
    // The directories default to the PE32 array, found 96 bytes into the optional header; PE32+
    // switches both the array and the offset to 112.
    TImageDataDirectory* dirs = FOpt32.DataDirectory;
    uint64_t dirsAt = opt + offsetof(TOptionalHeader32, DataDirectory);
    if (FIs64) {
        // Only one width is filled and the other struct stays zero; every accessor picks its
        // struct by FIs64.
        ParseFields(FOpt64, FBytes, opt, OptionalHeaderFields(true), true);
        dirs = FOpt64.DataDirectory;
        dirsAt = opt + offsetof(TOptionalHeader64, DataDirectory);
    } else {
        ParseFields(FOpt32, FBytes, opt, OptionalHeaderFields(false), true);
    }
    // All sixteen entries are read, whatever NumberOfRvaAndSizes says, 8 bytes apart. Entry 2 of a
    // PE32 header at 0x98 lies at 0x98 + 96 + 16 = 0x108. DataDirectory() applies the count
    // afterwards.
    for (unsigned i = 0; i < kDataDirectoryCount; ++i)
        dirs[i] = {FBytes.Z32(dirsAt + 8ull * i), FBytes.Z32(dirsAt + 8ull * i + 4)};
    // Read last, because the section table follows the file and optional headers in the file.
    ReadSectionTable();
}

std::vector<std::string> TExeImage::DosRows() const
{
    // The rows are cut to the fields read whole; a fully parsed DOS header gives 31 rows.
    return HeaderRows(FDos, DosHeaderFields().first(FDosFields));
}

std::vector<std::string> TExeImage::FileHeaderRows() const
{
    // NE and LE rows are cut to the fields read. A PE file header gives all its rows, or none when
    // a header error was recorded. Any other signature gives no rows.
    if (!FNTHeaders) return {};
    switch (FSignature) {
    case 0x454C: return HeaderRows(FLE, LEHeaderFields().first(FNewFields));
    case 0x454E: return HeaderRows(FNE, NEHeaderFields().first(FNewFields));
    case 0x4550: return FHeaderError ? std::vector<std::string>() : HeaderRows(FFile, FileHeaderFields());
    default: return {};
    }
}

std::vector<std::string> TExeImage::OptionalHeaderRows() const
{
    // Only a PE signature with no header error has optional rows: 26 for PE32 and 25 for PE32+,
    // which lacks BaseOfData.
    if (!FNTHeaders || FSignature != 0x4550 || FHeaderError) return {};
    return FIs64 ? HeaderRows(FOpt64, OptionalHeaderFields(true)) : HeaderRows(FOpt32, OptionalHeaderFields(false));
}

namespace {

// Gives one range per descriptor, at base plus its offset and covering the whole field, so a
// version's range spans both its parts. It is given the same prefix of descriptors as the rows, so
// ranges and rows match index for index.
std::vector<TByteRange> FieldRanges(uint64_t base, std::span<const TFieldDescriptor> fields)
{
    std::vector<TByteRange> out;
    out.reserve(fields.size());
    for (const TFieldDescriptor& f : fields) out.push_back({base + f.Offset, f.Size});
    return out;
}

} // namespace

// DOS ranges start at file offset 0 and stop at the same count as DosRows.
std::vector<TByteRange> TExeImage::DosRanges() const { return FieldRanges(0, DosHeaderFields().first(FDosFields)); }

// Mirrors FileHeaderRows case for case, with each range based at e_lfanew.
std::vector<TByteRange> TExeImage::FileHeaderRanges() const
{
    if (!FNTHeaders) return {};
    switch (FSignature) {
    case 0x454C: return FieldRanges(*FNTHeaders, LEHeaderFields().first(FNewFields));
    case 0x454E: return FieldRanges(*FNTHeaders, NEHeaderFields().first(FNewFields));
    case 0x4550: return FHeaderError ? std::vector<TByteRange>() : FieldRanges(*FNTHeaders, FileHeaderFields());
    default: return {};
    }
}

std::vector<TByteRange> TExeImage::OptionalHeaderRanges() const
{
    // Based at e_lfanew + 24, under the same conditions as OptionalHeaderRows.
    if (!FNTHeaders || FSignature != 0x4550 || FHeaderError) return {};
    return FieldRanges(*OptionalHeaderOffset(), OptionalHeaderFields(FIs64));
}

uint64_t TExeImage::ChecksumFieldOffset() const
{
    // Needs a new header offset, since the optional is dereferenced without a check. CheckSum lies
    // at 64 in both widths, so a header at 0x80 gives 0x80 + 24 + 64 = 0xD8.
    return *OptionalHeaderOffset() + (FIs64 ? offsetof(TOptionalHeader64, CheckSum) : offsetof(TOptionalHeader32, CheckSum));
}

uint64_t TExeImage::DataDirectoryEntryOffset(unsigned index) const
{
    // Has the same precondition. Entries are 8 bytes apart from the directories' start, so for
    // PE32 with a header at 0x80, index 4 gives 0x98 + 96 + 32 = 0x118.
    return *OptionalHeaderOffset() +
           (FIs64 ? offsetof(TOptionalHeader64, DataDirectory) : offsetof(TOptionalHeader32, DataDirectory)) +
           sizeof(TImageDataDirectory) * index;
}

TImageDataDirectory TExeImage::DataDirectory(unsigned index) const
{
    // With no new header, or an index of sixteen or more, the entry is empty.
    if (!FNTHeaders || index >= kDataDirectoryCount) return {};
    // Entries at or beyond NumberOfRvaAndSizes do not exist.
    const uint32_t count = FIs64 ? FOpt64.NumberOfRvaAndSizes : FOpt32.NumberOfRvaAndSizes;
    // All sixteen slots hold the file's bytes, and the count hides those at or past it.
    // NumberOfRvaAndSizes 10 makes index 12 empty even when its bytes are nonzero, while a count
    // above sixteen is held to the array by the check above.
    if (index >= count) return {};
    // The entry comes from the struct of the image's width.
    return FIs64 ? FOpt64.DataDirectory[index] : FOpt32.DataDirectory[index];
}

} // namespace modulart
