// The headers of an executable as typed structs, laid out as in the file, and
// the field descriptors (label, offset, size, format) that every table of
// header rows is formatted from. The offsets and sizes are those of the file,
// relative to the header's start, so a hex view can highlight a row's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace modulart {

// How a field's value is written as a row value.
enum class EFieldFormat : uint8_t {
    Hex8,      // "0x%2.2X"
    Hex16,     // "0x%4.4X"
    Hex32,     // "0x%8.8X"
    Hex32Min4, // a 32-bit field written "0x%4.4X"
    Byte32Hex, // an 8-bit field written with eight hexadecimal digits
    Hex64,     // "0x%16.16X"
    Dec,       // decimal, unsigned below 32 bits, signed at 32 and 64 bits
    SizeB,     // decimal with " B"
    VerBytes,  // two bytes, major then minor: "%d.%d"
    VerWords,  // two words, major then minor: "%d.%d"
    VerHiLo,   // one word, major in the high byte: "%d.%d"
    Signature, // "0x%8.8X (name)" with GetSignatureName
    Machine,   // GetMachineName
    Subsystem, // GetSubsystemName
    Timestamp, // seconds since 1970 as a date and time
    Magic,     // "0x%4.4X (name)" with GetMagicName
};

// One row of a header table: the field's bytes at Offset..Offset+Size of the
// header. A version field covers both its parts.
struct TFieldDescriptor {
    const char* Label;
    uint32_t Offset;
    uint32_t Size;
    EFieldFormat Format;
    // The structure's own name of the field (e_magic, Machine, ...) when the
    // label is a caption; a version's two parts are two fields, Name the major
    // and MinorName the minor one. Elements of an array field share one name.
    const char* Name = nullptr;
    const char* MinorName = nullptr;
};

// The structure's name of a field: Name, or the label where that is the name.
inline const char* FieldName(const TFieldDescriptor& f) { return f.Name ? f.Name : f.Label; }
// A version field read as the two fields it is in the structure.
inline bool IsSplitVersion(const TFieldDescriptor& f)
{
    return f.Format == EFieldFormat::VerBytes || f.Format == EFieldFormat::VerWords;
}

// The DOS (MZ) header at the start of every file.
struct TDosHeader {
    uint16_t Magic = 0, BytesOnLastPage = 0, Pages = 0, Relocations = 0, HeaderParagraphs = 0, MinExtraParagraphs = 0,
             MaxExtraParagraphs = 0, InitialSS = 0, InitialSP = 0, Checksum = 0, InitialIP = 0, InitialCS = 0,
             RelocationTable = 0, OverlayNumber = 0;
    uint16_t Reserved1[4] = {};
    uint16_t OemId = 0, OemInfo = 0;
    uint16_t Reserved2[10] = {};
    int32_t NewHeader = 0; // file offset of the NE, LE or PE header (e_lfanew)
};
static_assert(sizeof(TDosHeader) == 64);

// The PE signature and the file header behind it.
struct TFileHeader {
    uint32_t Signature = 0;
    uint16_t Machine = 0, NumberOfSections = 0;
    uint32_t TimeDateStamp = 0, PointerToSymbolTable = 0, NumberOfSymbols = 0;
    uint16_t SizeOfOptionalHeader = 0, Characteristics = 0;
};
static_assert(sizeof(TFileHeader) == 24);

struct TImageDataDirectory {
    uint32_t VirtualAddress = 0;
    uint32_t Size = 0;
};

constexpr unsigned kDataDirectoryCount = 16;

// The optional header of a PE32 image.
struct TOptionalHeader32 {
    uint16_t Magic = 0;
    uint8_t MajorLinkerVersion = 0, MinorLinkerVersion = 0;
    uint32_t SizeOfCode = 0, SizeOfInitializedData = 0, SizeOfUninitializedData = 0, AddressOfEntryPoint = 0,
             BaseOfCode = 0, BaseOfData = 0, ImageBase = 0, SectionAlignment = 0, FileAlignment = 0;
    uint16_t MajorOperatingSystemVersion = 0, MinorOperatingSystemVersion = 0, MajorImageVersion = 0,
             MinorImageVersion = 0, MajorSubsystemVersion = 0, MinorSubsystemVersion = 0;
    uint32_t Win32VersionValue = 0, SizeOfImage = 0, SizeOfHeaders = 0, CheckSum = 0;
    uint16_t Subsystem = 0, DllCharacteristics = 0;
    uint32_t SizeOfStackReserve = 0, SizeOfStackCommit = 0, SizeOfHeapReserve = 0, SizeOfHeapCommit = 0,
             LoaderFlags = 0, NumberOfRvaAndSizes = 0;
    TImageDataDirectory DataDirectory[kDataDirectoryCount] = {};
};
static_assert(sizeof(TOptionalHeader32) == 224);

// The optional header of a PE32+ image: no BaseOfData, 64-bit image base and
// stack and heap sizes.
struct TOptionalHeader64 {
    uint16_t Magic = 0;
    uint8_t MajorLinkerVersion = 0, MinorLinkerVersion = 0;
    uint32_t SizeOfCode = 0, SizeOfInitializedData = 0, SizeOfUninitializedData = 0, AddressOfEntryPoint = 0,
             BaseOfCode = 0;
    uint64_t ImageBase = 0;
    uint32_t SectionAlignment = 0, FileAlignment = 0;
    uint16_t MajorOperatingSystemVersion = 0, MinorOperatingSystemVersion = 0, MajorImageVersion = 0,
             MinorImageVersion = 0, MajorSubsystemVersion = 0, MinorSubsystemVersion = 0;
    uint32_t Win32VersionValue = 0, SizeOfImage = 0, SizeOfHeaders = 0, CheckSum = 0;
    uint16_t Subsystem = 0, DllCharacteristics = 0;
    uint64_t SizeOfStackReserve = 0, SizeOfStackCommit = 0, SizeOfHeapReserve = 0, SizeOfHeapCommit = 0;
    uint32_t LoaderFlags = 0, NumberOfRvaAndSizes = 0;
    TImageDataDirectory DataDirectory[kDataDirectoryCount] = {};
};
static_assert(sizeof(TOptionalHeader64) == 240);

// The header of a 16-bit new executable (NE).
struct TNEHeader {
    uint16_t Signature = 0;
    uint8_t MajorLinkerVersion = 0, MinorLinkerVersion = 0;
    uint16_t EntryTable = 0, EntryTableSize = 0;
    uint32_t FileChecksum = 0;
    uint16_t Flags = 0, AutoDataSegment = 0, InitialHeap = 0, InitialStack = 0;
    uint32_t InitialCSIP = 0, InitialSSSP = 0;
    uint16_t SegmentCount = 0, ModuleReferenceCount = 0, NonResidentNamesSize = 0, SegmentTable = 0,
             ResourceTable = 0, ResidentNameTable = 0, ModuleReferenceTable = 0, ImportedNamesTable = 0;
    uint32_t NonResidentNamesTable = 0;
    uint16_t MovableEntries = 0, AlignmentShift = 0, ResourceSegments = 0;
    uint8_t TargetOS = 0, OtherFlags = 0;
    uint16_t ReturnThunks = 0, SegmentReferenceThunks = 0, MinCodeSwapArea = 0, ExpectedWindowsVersion = 0;
};
static_assert(sizeof(TNEHeader) == 64);

// The header of a linear executable (LE: virtual device drivers).
struct TLEHeader {
    uint16_t Signature = 0;
    uint8_t ByteOrder = 0, WordOrder = 0;
    uint32_t FormatLevel = 0;
    uint16_t CpuType = 0, OsType = 0;
    uint32_t ModuleVersion = 0, ModuleFlags = 0, ModulePages = 0, EipObject = 0, Eip = 0, EspObject = 0, Esp = 0,
             PageSize = 0, LastPageSize = 0, FixupSectionSize = 0, FixupSectionChecksum = 0, LoaderSectionSize = 0,
             LoaderSectionChecksum = 0, ObjectTable = 0, ObjectCount = 0, ObjectPageMap = 0, ObjectIteratedDataMap = 0,
             ResourceTable = 0, ResourceCount = 0, ResidentNameTable = 0, EntryTable = 0, ModuleDirectiveTable = 0,
             ModuleDirectiveCount = 0, FixupPageTable = 0, FixupRecordTable = 0, ImportModuleTable = 0,
             ImportModuleCount = 0, ImportProcedureTable = 0, PerPageChecksumTable = 0, DataPages = 0,
             PreloadPages = 0, NonResidentNameTable = 0, NonResidentNameTableSize = 0, NonResidentNameChecksum = 0,
             AutoDataObject = 0, DebugInfo = 0, DebugInfoSize = 0, PreloadInstancePages = 0, DemandInstancePages = 0,
             HeapSize = 0;
    uint8_t Reserved[12] = {};
    uint32_t WinResOffset = 0, WinResLength = 0;
    uint16_t DeviceId = 0, DdkVersion = 0;
};
static_assert(sizeof(TLEHeader) == 196);

struct TImageSectionHeader {
    uint8_t Name[8] = {};
    uint32_t VirtualSize = 0; // Misc
    uint32_t VirtualAddress = 0;
    uint32_t SizeOfRawData = 0;
    uint32_t PointerToRawData = 0;
    uint32_t PointerToRelocations = 0;
    uint32_t PointerToLinenumbers = 0;
    uint16_t NumberOfRelocations = 0;
    uint16_t NumberOfLinenumbers = 0;
    uint32_t Characteristics = 0;
};
static_assert(sizeof(TImageSectionHeader) == 40);

// Naming routines.
std::string GetSignatureName(uint32_t value);
std::string GetMagicName(uint16_t value);
std::string GetMachineName(uint16_t value);
std::string GetSubsystemName(uint16_t value);
std::string GetDirectoryName(unsigned index);
// Seconds since 1970 as stored (UTC); shown with DateTimeText.
inline int64_t UnixTimeToDateTime(uint32_t seconds) { return static_cast<int64_t>(seconds); }

// The descriptors of each header's table, in row order.
std::span<const TFieldDescriptor> DosHeaderFields();
std::span<const TFieldDescriptor> FileHeaderFields();
std::span<const TFieldDescriptor> OptionalHeaderFields(bool is64);
std::span<const TFieldDescriptor> NEHeaderFields();
std::span<const TFieldDescriptor> LEHeaderFields();

// The value of a field of a typed header (the bytes of a version's parts as
// one number), read from the struct at the descriptor's offset.
uint64_t FieldValue(const void* header, const TFieldDescriptor& field);
// The major and minor part of a version field read as two fields.
uint64_t MajorValue(const void* header, const TFieldDescriptor& field);
uint64_t MinorValue(const void* header, const TFieldDescriptor& field);
// The row "label=value" of one field.
std::string FieldRow(const void* header, const TFieldDescriptor& field);
// Every row of a typed header, in table order.
template <class THeader>
std::vector<std::string> HeaderRows(const THeader& header, std::span<const TFieldDescriptor> fields)
{
    std::vector<std::string> rows;
    rows.reserve(fields.size());
    for (const TFieldDescriptor& f : fields) rows.push_back(FieldRow(&header, f));
    return rows;
}

} // namespace modulart
