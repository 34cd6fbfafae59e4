// Sections, data directories and the conversion of relative virtual
// addresses through the section table.
#include "reader/PEReader.h"
#include "reader/Text.h"

#include <cstring>

namespace modulart {

// Indexes 0 to 14 have names; 15 and up give text such as "reserved [15]".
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

namespace {

constexpr uint64_t kSectionHeaderSize = 40;

std::string SectionName(const TImageSectionHeader& h)
{
    // A name that fills all 8 bytes has no terminating zero, so the length stops at 8.
    size_t n = 0;
    while (n < sizeof h.Name && h.Name[n] != 0) ++n;
    return AnsiToUtf8(std::string_view(reinterpret_cast<const char*>(h.Name), n));
}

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

void TPEReader::ReadSectionTable()
{
    FSections.clear();
    FSectionOffsets.clear();
    FSectionMap.reset();
    // Without the signature check passing or an NT header offset, the table, offsets and map stay
    // empty, so SectionOfRVA returns null.
    if (FSig != 0x4550 || !FNTHeaders) return;
    const uint64_t nt = *FNTHeaders;
    // The section table follows the optional header, whatever its size.
    FHeadersSize = 24 + FImage.Z16(nt + 20);
    const uint64_t table = nt + FHeadersSize;
    const unsigned count = FImage.Z16(nt + 6);
    // Headers that lie past the end of the file are not listed.
    for (unsigned i = 0; i < count; ++i) {
        uint64_t at = table + i * kSectionHeaderSize;
        // The walk stops at the first header not wholly in the file, keeping FSections and
        // FSectionOffsets the same length and in step.
        if (!FImage.Has(at, kSectionHeaderSize)) break;
        FSections.push_back(ReadSectionHeader(FImage, at));
        FSectionOffsets.push_back(at);
    }
    FSectionMap.emplace(FSections);
}

TSectionItem TPEReader::GetSecItem(uint32_t index) const
{
    // at throws std::out_of_range for an index past the table.
    const TImageSectionHeader& h = FSections.at(index);
    return {SectionName(h), h};
}

TImageDataDirectory TPEReader::GetDataDirectory(unsigned index) const
{
    if (!FNTHeaders || index >= 16) return {};
    const uint64_t opt = *FNTHeaders + 24;
    // Entries at or beyond NumberOfRvaAndSizes do not exist.
    const uint32_t count = FImage.Z32(opt + (FIs64 ? 108 : 92));
    if (index >= count) return {};
    // Each entry is 8 bytes, RVA then size: in PE32, index 1 lies at opt + 104.
    const uint64_t at = opt + (FIs64 ? 112 : 96) + 8ull * index;
    return {FImage.Z32(at), FImage.Z32(at + 4)};
}

TDirectoryItem TPEReader::GetDirItem(uint32_t index) const
{
    TDirectoryItem item;
    item.Data = GetDataDirectory(index);
    item.Name = GetDirectoryName(index);
    const uint64_t rva = item.Data.VirtualAddress;
    for (const auto& s : FSections) {
        // Unlike the section map, the raw size is used first here and VirtualSize only when it is
        // 0; the first section holding the RVA gives the name, and no match leaves Section empty.
        const uint64_t size = s.SizeOfRawData != 0 ? s.SizeOfRawData : s.VirtualSize;
        if (s.VirtualAddress <= rva && rva < static_cast<uint64_t>(s.VirtualAddress) + size) {
            item.Section = SectionName(s);
            break;
        }
    }
    return item;
}

bool TPEReader::SectionExists(std::string_view name, uint64_t* header) const
{
    // Section names hold at most 8 characters, so a longer name is matched by its first 8.
    const std::string_view wanted = name.substr(0, std::min<size_t>(name.size(), 8));
    for (size_t i = 0; i < FSections.size(); ++i) {
        if (SameText(SectionName(FSections[i]), wanted)) {
            if (header) *header = FSectionOffsets[i];
            return true;
        }
    }
    return false;
}

const TImageSectionHeader* TPEReader::SectionOfRVA(uint64_t address) const
{
    // A section whose VirtualSize is 0 spans its raw data, as the loader maps it
    // (the map is built with that rule); without a section table there is none.
    if (!FSectionMap) return nullptr;
    const int index = FSectionMap->SectionOf(address);
    return index < 0 ? nullptr : &FSections[static_cast<size_t>(index)];
}

uint64_t TPEReader::RVAToOffset(uint64_t address) const
{
    // An RVA of 0x2010 in a section at VirtualAddress 0x2000 with raw data at 0x600 gives 0x610;
    // an RVA in no section comes back unchanged.
    if (const TImageSectionHeader* s = SectionOfRVA(address)) return address - s->VirtualAddress + s->PointerToRawData;
    return address;
}

uint64_t TPEReader::RVAToPointer(uint64_t address, bool convert) const
{
    return convert ? RVAToOffset(address) : address;
}

} // namespace modulart
