// The section table, the data directories' names and the conversion of
// relative virtual addresses through the section table.
#include "core/ExeImage.h"
#include "core/Text.h"

#include <algorithm>
#include <cstring>

namespace modulart {

// Maps a data-directory index to its display name. Indexes 0 to 14 have fixed names; any index
// past the table gets a numbered label instead, so 15 gives "reserved [15]" and 20 gives "reserved
// [20]".
std::string GetDirectoryName(unsigned index)
{
    static const char* const kNames[] = {"Exports",
                                         "Imports",
                                         "Resources",
                                         "Exceptions",
                                         "Security",
                                         "Base Relocations",
                                         "Debug",
                                         "Description",
                                         "Machine Value",
                                         "Thread Local Storage",
                                         "Load Configuration",
                                         "Bound Import",
                                         "Import Address Table",
                                         "Delay Load Import",
                                         "CLR Header"};
    if (index < std::size(kNames)) return kNames[index];
    return Format("reserved [%.2u]", index);
}

std::string SectionName(const TImageSectionHeader& h)
{
    // The name field is a fixed 8 bytes and ends with a NUL only when the name is shorter. The
    // scan stops at the first NUL or at the end of the field, so an eight-character name keeps all
    // eight bytes.
    size_t n = 0;
    while (n < sizeof h.Name && h.Name[n] != 0) ++n;
    return AnsiToUtf8(std::string_view(reinterpret_cast<const char*>(h.Name), n));
}

namespace {

constexpr uint64_t kSectionHeaderSize = sizeof(TImageSectionHeader);

// Each field is read at its own fixed offset, the last one ending at byte 40. The result therefore
// does not depend on how TImageSectionHeader is laid out in memory. The caller makes sure the
// whole record lies inside the file before calling.
TImageSectionHeader ReadSectionHeader(const TByteView& img, uint64_t at)
{
    TImageSectionHeader h;
    std::memcpy(h.Name, img.Bytes(at, 8).data(), 8);
    h.VirtualSize = img.U32(at + 8);
    h.VirtualAddress = img.U32(at + 12);
    h.SizeOfRawData = img.U32(at + 16);
    h.PointerToRawData = img.U32(at + 20);
    h.PointerToRelocations = img.U32(at + 24);
    h.PointerToLinenumbers = img.U32(at + 28);
    h.NumberOfRelocations = img.U16(at + 32);
    h.NumberOfLinenumbers = img.U16(at + 34);
    h.Characteristics = img.U32(at + 36);
    return h;
}

} // namespace

void TExeImage::ReadSectionTable()
{
    // Without the expected signature or a known NT-headers offset, the table is not read at all.
    if (FSignature != 0x4550 || !FNTHeaders) return;
    // The section table follows the optional header, whatever its size.
    FHeadersSize = sizeof(TFileHeader) + FFile.SizeOfOptionalHeader;
    // The table starts right after the file header plus however many optional-header bytes the
    // file declares. A larger SizeOfOptionalHeader moves every section header further by the same
    // amount.
    const uint64_t table = *FNTHeaders + FHeadersSize;
    const unsigned count = FFile.NumberOfSections;
    // Headers that lie past the end of the file are not listed.
    for (unsigned i = 0; i < count; ++i) {
        uint64_t at = table + i * kSectionHeaderSize;
        // A truncated file ends the list at the last header that fits whole. FSections can then
        // hold fewer entries than NumberOfSections, and FSectionOffsets stays parallel to it, one
        // file offset per header read.
        if (!FBytes.Has(at, kSectionHeaderSize)) break;
        FSections.push_back(ReadSectionHeader(FBytes, at));
        FSectionOffsets.push_back(at);
    }
    // The map is built only after the list is complete. The indexes it returns point into
    // FSections, so the two must stay in step.
    FSectionMap = TSectionMap(FSections);
}

const TImageSectionHeader* TExeImage::SectionOfRVA(uint64_t rva) const
{
    // A section whose VirtualSize is 0 spans its raw data, as the loader maps it
    // (the map is built with that rule); without a section table there is none.
    const int index = FSectionMap.SectionOf(rva);
    // The map returns -1 when no section holds the RVA; any other value is an index into
    // FSections.
    return index < 0 ? nullptr : &FSections[static_cast<size_t>(index)];
}

uint64_t TExeImage::RVAToOffset(uint64_t rva) const
{
    // An RVA inside a section keeps its distance from the section's start: RVA 0x1234 in a section
    // at 0x1000 with raw data at 0x400 gives 0x634. An RVA outside every section comes back
    // unchanged, and no result is checked against the raw size or the file size.
    if (const TImageSectionHeader* s = SectionOfRVA(rva)) return rva - s->VirtualAddress + s->PointerToRawData;
    return rva;
}

std::optional<uint64_t> TExeImage::RVAToFileOffset(uint64_t rva) const
{
    if (const TImageSectionHeader* s = SectionOfRVA(rva)) {
        const uint64_t into = rva - s->VirtualAddress;
        // A position beyond the section's raw data has no bytes in the file. With SizeOfRawData
        // 0x200, an RVA 0x300 into the section gives none.
        if (into >= s->SizeOfRawData) return std::nullopt;
        return s->PointerToRawData + into;
    }
    // Outside every section, only the headers map one-to-one onto the file, and only where the
    // file actually holds the bytes.
    if (rva < SizeOfHeaders() && rva < FBytes.Size()) return rva;
    return std::nullopt;
}

int TExeImage::FindSection(std::string_view name) const
{
    // Section names hold at most 8 bytes, so the query is cut to 8 before comparing: ".apisetXYZ"
    // matches a section named ".apisetX". The comparison ignores ASCII case, and the first match
    // in table order wins.
    const std::string_view wanted = name.substr(0, std::min<size_t>(name.size(), 8));
    for (size_t i = 0; i < FSections.size(); ++i)
        if (SameText(SectionName(FSections[i]), wanted)) return static_cast<int>(i);
    return -1;
}

} // namespace modulart
