// TExeImage: the bytes of an executable with its headers parsed once into
// typed structs and its section table, immutable once built. The address
// services every stage uses (data directories, RVA to file offset, the
// section of an address) are answered from it.
#pragma once

#include "core/ByteView.h"
#include "core/Errors.h"
#include "core/HeaderTypes.h"
#include "core/SectionMap.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace modulart {

// A header-like table: ordered rows "label=value", never sorted; the same
// label may occur twice.
using TNameValueTable = std::vector<std::string>;

// Bytes of the file: where a field or a part lies.
struct TByteRange {
    uint64_t Offset = 0;
    uint64_t Size = 0;
};

class TExeImage {
public:
    // No file: no headers, no sections.
    TExeImage() = default;
    // Parses the headers of bytes, which the caller keeps alive (the mapping).
    // A file that does not start with "MZ" has no headers. The DOS header and
    // an NE or LE header must lie in the file: a read past its end ends the
    // parse there, kept as HeaderError() with the fields read so far; the PE
    // headers read past the end as zero, as the loader's zero-filled header
    // page holds them.
    explicit TExeImage(TByteView bytes);
    // The read that ended the header parse (the header stage's message).
    const std::optional<EReadError>& HeaderError() const { return FHeaderError; }

    const TByteView& Bytes() const { return FBytes; }
    // Forgets the bytes once the file they lie in is unmapped: the typed
    // headers stay, every read of the image then finds nothing.
    void ReleaseBytes() { FBytes = TByteView(); }
    bool HasDosHeader() const { return FHasDos; }
    // Image offset of the NE, LE or PE header (e_lfanew), when it lies in the file.
    std::optional<uint64_t> NTHeaders() const { return FNTHeaders; }
    // Image offset of the optional header.
    std::optional<uint64_t> OptionalHeaderOffset() const
    {
        return FNTHeaders ? std::optional<uint64_t>(*FNTHeaders + sizeof(TFileHeader)) : std::nullopt;
    }
    // The word at the new header: 0x4550 PE, 0x454E NE, 0x454C LE; 0 when none.
    uint16_t Signature() const { return FSignature; }
    // The PE signature with the file header and the optional header's magic in the file.
    bool HasPEHeaders() const
    {
        return FNTHeaders && FBytes.Has(*FNTHeaders, sizeof(TFileHeader) + 2) && FFile.Signature == 0x00004550;
    }
    // The optional header's magic names PE32+.
    bool Is64() const { return FIs64; }

    const TDosHeader& Dos() const { return FDos; }
    // The PE headers (zero for a file without them).
    const TFileHeader& FileHeader() const { return FFile; }
    const TOptionalHeader32& Optional32() const { return FOpt32; }
    const TOptionalHeader64& Optional64() const { return FOpt64; }
    const TNEHeader& NE() const { return FNE; }
    // The LE header, or an LX header's fields in the same layout (as far as
    // the file holds them).
    const TLEHeader& LE() const { return FLE; }

    // Fields both optional-header widths hold, widened.
    uint64_t ImageBase() const { return FIs64 ? FOpt64.ImageBase : FOpt32.ImageBase; }
    uint32_t SizeOfHeaders() const { return FIs64 ? FOpt64.SizeOfHeaders : FOpt32.SizeOfHeaders; }
    uint16_t Magic() const { return FIs64 ? FOpt64.Magic : FOpt32.Magic; }
    uint16_t Subsystem() const { return FIs64 ? FOpt64.Subsystem : FOpt32.Subsystem; }
    // Image offsets of the checksum field and of data directory entry index
    // (the ranges a signature's digest leaves out).
    uint64_t ChecksumFieldOffset() const;
    uint64_t DataDirectoryEntryOffset(unsigned index) const;

    // The header tables as "label=value" rows, formatted from the typed
    // headers through their field descriptors.
    std::vector<std::string> DosRows() const;
    std::vector<std::string> FileHeaderRows() const;     // PE file header, NE or LE header
    std::vector<std::string> OptionalHeaderRows() const; // PE only
    // The bytes of the field behind each of those rows, row for row.
    std::vector<TByteRange> DosRanges() const;
    std::vector<TByteRange> FileHeaderRanges() const;
    std::vector<TByteRange> OptionalHeaderRanges() const;

    // Data directory index; empty beyond NumberOfRvaAndSizes or sixteen.
    TImageDataDirectory DataDirectory(unsigned index) const;

    // The section table (PE only): the headers that lie in the file.
    const std::vector<TImageSectionHeader>& Sections() const { return FSections; }
    // Image offset of each section header.
    const std::vector<uint64_t>& SectionOffsets() const { return FSectionOffsets; }
    // Size of the file and optional headers: the section table follows them.
    uint64_t HeadersSize() const { return FHeadersSize; }
    // Index of the section whose mapped range holds the RVA, -1 when none.
    int SectionIndexOfRVA(uint64_t rva) const { return FSectionMap.SectionOf(rva); }
    const TImageSectionHeader* SectionOfRVA(uint64_t rva) const;
    // The file offset of an RVA, for the window's texts: the RVA itself when
    // no section holds it.
    uint64_t RVAToOffset(uint64_t rva) const;
    // The file offset of an RVA, strictly: inside the raw data of the section
    // that holds it, or in the headers, which are mapped at RVA 0; nothing
    // when no section holds it or it lies in the part of its section that has
    // no bytes in the file.
    std::optional<uint64_t> RVAToFileOffset(uint64_t rva) const;
    // Index of the first section named name (ASCII case ignored, at most 8 characters), -1 when none.
    int FindSection(std::string_view name) const;

private:
    void ParseHeaders();
    void ReadSectionTable();

    TByteView FBytes;
    bool FHasDos = false;
    std::optional<EReadError> FHeaderError;
    size_t FDosFields = 0, FNewFields = 0; // fields of the DOS and NE or LE header read
    std::optional<uint64_t> FNTHeaders;
    uint16_t FSignature = 0;
    bool FIs64 = false;
    TDosHeader FDos;
    TFileHeader FFile;
    TOptionalHeader32 FOpt32;
    TOptionalHeader64 FOpt64;
    TNEHeader FNE;
    TLEHeader FLE;
    uint64_t FHeadersSize = 0;
    std::vector<TImageSectionHeader> FSections;
    std::vector<uint64_t> FSectionOffsets;
    // RVA lookups in logarithmic time: a hostile table may hold tens of
    // thousands of sections.
    TSectionMap FSectionMap;
};

// The name of a section header as UTF-8 (up to its first zero byte).
std::string SectionName(const TImageSectionHeader& h);

} // namespace modulart
