// Builds small executables field by field for the tests: MZ stubs, PE32 and
// PE32+ images with sections and data directories, NE and LE headers.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testpe {

// A growable byte buffer with little-endian writes at explicit offsets.
struct Bytes : std::vector<uint8_t> {
    using std::vector<uint8_t>::vector;
    void Fit(size_t end)
    {
        if (size() < end) resize(end);
    }
    Bytes& Put8(size_t off, uint8_t v)
    {
        Fit(off + 1);
        (*this)[off] = v;
        return *this;
    }
    Bytes& Put16(size_t off, uint16_t v) { return Put8(off, v & 0xFF).Put8(off + 1, v >> 8); }
    Bytes& Put32(size_t off, uint32_t v) { return Put16(off, v & 0xFFFF).Put16(off + 2, v >> 16); }
    Bytes& Put64(size_t off, uint64_t v) { return Put32(off, static_cast<uint32_t>(v)).Put32(off + 4, v >> 32); }
    Bytes& PutStr(size_t off, const std::string& s)
    {
        Fit(off + s.size());
        std::memcpy(data() + off, s.data(), s.size());
        return *this;
    }
    Bytes& PutBytes(size_t off, const std::vector<uint8_t>& b)
    {
        Fit(off + b.size());
        if (!b.empty()) std::memcpy(data() + off, b.data(), b.size());
        return *this;
    }
    // UTF-16LE of an ASCII text, without terminator.
    Bytes& PutWStr(size_t off, const std::string& s)
    {
        for (size_t i = 0; i < s.size(); ++i) Put16(off + 2 * i, static_cast<uint8_t>(s[i]));
        return *this;
    }
};

// A DOS header ("MZ") of 64 bytes whose e_lfanew is given; the image is
// `size` bytes long (at least 64).
inline Bytes MakeMZ(uint32_t lfanew, size_t size = 0x80)
{
    Bytes b(size < 64 ? 64 : size);
    b.Put16(0, 0x5A4D).Put16(2, 0x90).Put16(4, 3).Put16(8, 4).Put16(0x18, 0x40).Put32(0x3C, lfanew);
    return b;
}

struct Section {
    std::string Name;
    uint32_t VirtualAddress = 0;
    uint32_t VirtualSize = 0; // 0: the size of Data
    std::vector<uint8_t> Data;
    uint32_t Characteristics = 0x60000020;
    // Overrides, when set: the raw pointer and raw size written to the header.
    int64_t RawPointer = -1;
    int64_t RawSize = -1;
};

// A PE32 or PE32+ image: DOS header, NT headers, section table, section data.
struct PEBuilder {
    bool Pe64 = false;
    uint32_t Lfanew = 0x80;
    uint16_t Machine = 0x014C;
    uint32_t TimeStamp = 0;
    uint16_t Characteristics = 0x0102;
    int SizeOfOptionalHeader = -1; // -1: the standard 224 or 240
    uint16_t Magic = 0;            // 0: 0x10B or 0x20B
    uint32_t EntryPoint = 0x1000;
    uint64_t ImageBase = 0x400000;
    uint32_t SectionAlignment = 0x1000;
    uint32_t FileAlignment = 0x200;
    uint16_t Subsystem = 3;
    uint32_t NumberOfRvaAndSizes = 16;
    int NumberOfSections = -1; // -1: the number of sections added
    std::array<std::pair<uint32_t, uint32_t>, 16> Directories{};
    std::vector<Section> Sections;

    Section& AddSection(const std::string& name, uint32_t va, std::vector<uint8_t> data,
                        uint32_t characteristics = 0x60000020)
    {
        Section s;
        s.Name = name;
        s.VirtualAddress = va;
        s.Data = std::move(data);
        s.Characteristics = characteristics;
        Sections.push_back(std::move(s));
        return Sections.back();
    }
    void SetDirectory(unsigned index, uint32_t rva, uint32_t size) { Directories[index] = {rva, size}; }

    uint32_t OptionalHeaderSize() const
    {
        return SizeOfOptionalHeader >= 0 ? static_cast<uint32_t>(SizeOfOptionalHeader) : (Pe64 ? 240u : 224u);
    }
    uint32_t SectionTableOffset() const { return Lfanew + 24 + OptionalHeaderSize(); }

    Bytes Build() const
    {
        Bytes b = MakeMZ(Lfanew, Lfanew);
        const uint32_t nt = Lfanew;
        const uint32_t opt = nt + 24;
        b.Put32(nt, 0x4550);
        b.Put16(nt + 4, Machine);
        b.Put16(nt + 6, static_cast<uint16_t>(NumberOfSections >= 0 ? NumberOfSections : Sections.size()));
        b.Put32(nt + 8, TimeStamp);
        b.Put16(nt + 20, static_cast<uint16_t>(OptionalHeaderSize()));
        b.Put16(nt + 22, Characteristics);
        // The optional header is written in full even when SizeOfOptionalHeader
        // says less; the section table then overlaps its tail.
        Bytes o(Pe64 ? 240 : 224);
        o.Put16(0, Magic ? Magic : (Pe64 ? 0x20B : 0x10B));
        o.Put8(2, 14).Put8(3, 20);
        o.Put32(16, EntryPoint).Put32(20, 0x1000);
        if (Pe64)
            o.Put64(24, ImageBase);
        else
            o.Put32(28, static_cast<uint32_t>(ImageBase));
        o.Put32(32, SectionAlignment).Put32(36, FileAlignment);
        o.Put16(40, 6).Put16(48, 6);
        o.Put16(68, Subsystem);
        const uint32_t dirs = Pe64 ? 112 : 96;
        o.Put32(dirs - 4, NumberOfRvaAndSizes);
        for (unsigned i = 0; i < 16; ++i) o.Put32(dirs + 8 * i, Directories[i].first).Put32(dirs + 8 * i + 4, Directories[i].second);
        const uint32_t table = SectionTableOffset();
        const uint32_t headersEnd = table + 40 * static_cast<uint32_t>(Sections.size());
        const uint32_t sizeOfHeaders = Align(headersEnd, FileAlignment);
        o.Put32(60, sizeOfHeaders);
        uint32_t imageEnd = Align(sizeOfHeaders, SectionAlignment);
        for (const auto& s : Sections)
            imageEnd = std::max(imageEnd, Align(s.VirtualAddress + VSize(s), SectionAlignment));
        o.Put32(56, imageEnd);
        b.PutBytes(opt, o);

        uint32_t raw = sizeOfHeaders;
        b.Fit(raw);
        for (size_t i = 0; i < Sections.size(); ++i) {
            const Section& s = Sections[i];
            const uint32_t h = table + 40 * static_cast<uint32_t>(i);
            Bytes name(8);
            name.PutStr(0, s.Name.substr(0, 8));
            name.resize(8);
            b.PutBytes(h, name);
            b.Put32(h + 8, VSize(s));
            b.Put32(h + 12, s.VirtualAddress);
            const uint32_t rawSize = s.RawSize >= 0 ? static_cast<uint32_t>(s.RawSize) : Align(static_cast<uint32_t>(s.Data.size()), FileAlignment);
            const uint32_t rawPtr = s.RawPointer >= 0 ? static_cast<uint32_t>(s.RawPointer) : (s.Data.empty() ? 0 : raw);
            b.Put32(h + 16, rawSize);
            b.Put32(h + 20, rawPtr);
            b.Put32(h + 36, s.Characteristics);
            if (!s.Data.empty()) {
                b.PutBytes(rawPtr, s.Data);
                b.Fit(rawPtr + Align(static_cast<uint32_t>(s.Data.size()), FileAlignment));
                if (s.RawPointer < 0) raw = rawPtr + Align(static_cast<uint32_t>(s.Data.size()), FileAlignment);
            }
        }
        return b;
    }

    static uint32_t Align(uint32_t v, uint32_t a) { return a ? (v + a - 1) / a * a : v; }
    static uint32_t VSize(const Section& s) { return s.VirtualSize ? s.VirtualSize : static_cast<uint32_t>(s.Data.size()); }
};

// An NE or LE header of `size` bytes at 0x80 behind a DOS header.
inline Bytes MakeNE(size_t size = 64)
{
    Bytes b = MakeMZ(0x80, 0x80 + size);
    b.Put16(0x80, 0x454E);
    return b;
}
inline Bytes MakeLE(size_t size = 196)
{
    Bytes b = MakeMZ(0x80, 0x80 + size);
    b.Put16(0x80, 0x454C);
    return b;
}

} // namespace testpe
