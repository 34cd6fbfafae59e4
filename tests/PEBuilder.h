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
    uint16_t DllCharacteristics = 0;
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
        o.Put16(70, DllCharacteristics);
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

// Export, import, delay-load and bound import tables laid out in one section
// at fixed places, so that tests can name the RVAs they expect:
//   +0x000 export directory (ExportSize bytes: directory, tables, names, forwarder texts)
//   +0x800 import descriptors, +0x900 delay-load descriptors
//   +0xA00 + 0x80*m  lookup (or delay name) table of module m, +0x1000 + 0x80*m its address table
//   +0x1800 + 0x20*g hint/name entry g (counted over all modules), +0x3000 + 0x20*m module names
//   +0x3800 bound import directory
struct ExportSlot {
    uint32_t Rva = 0;       // 0: an unused slot
    std::string Forwarder;  // when set: the slot points at this text inside the export directory
};
struct ExportName {
    std::string Name;
    uint16_t Index = 0;     // the function index it names
    uint32_t NameRva = 0;   // when set: the name table's entry, in place of the text's RVA
};
struct ImportThunk {
    std::string Name;       // by name, with Hint
    uint16_t Hint = 0;
    uint64_t Raw = 0;       // when set: the entry as written (ordinal flag and all)
};
struct ImportModule {
    std::string Name;
    std::vector<ImportThunk> Thunks;
    bool Delay = false;
    bool OldForm = false;          // delay-load descriptor holding virtual addresses
    bool LookupTable = true;       // import directory: OriginalFirstThunk set
    uint32_t TimeDateStamp = 0;    // import directory: non-zero when bound (its address table then
                                   // holds addresses, 0x7C800000 + k)
};
struct BoundRef {
    std::string Name;
    uint32_t TimeDateStamp = 0;
};
struct BoundModule {
    std::string Name;
    uint32_t TimeDateStamp = 0;
    std::vector<BoundRef> Forwarders;
};

struct SymbolTables {
    static constexpr uint32_t ExportSize = 0x800;
    uint32_t ExportBase = 1;
    std::vector<ExportSlot> ExportSlots;
    std::vector<ExportName> ExportNames; // in name-table order
    std::vector<ImportModule> Imports;   // import directory and delay-load ones, each in its own order
    std::vector<BoundModule> Bound;
    int64_t BoundSize = -1;              // -1: the directory's bytes; else the size written

    static constexpr uint32_t ForwarderAt(uint32_t section, uint32_t slot) { return section + 0x400 + 0x40 * slot; }
    static constexpr uint32_t LookupAt(uint32_t section, uint32_t m) { return section + 0xA00 + 0x80 * m; }
    static constexpr uint32_t IatAt(uint32_t section, uint32_t m) { return section + 0x1000 + 0x80 * m; }
    static constexpr uint32_t HintNameAt(uint32_t section, uint32_t g) { return section + 0x1800 + 0x20 * g; }
    static constexpr uint32_t BoundAt(uint32_t section) { return section + 0x3800; }

    // Adds the section ".sym" at `section` and points data directories 0, 1,
    // 11 and 13 at what is present.
    void Place(PEBuilder& pe, uint32_t section) const
    {
        Bytes s(0x4000);
        const uint32_t w = pe.Pe64 ? 8 : 4;
        if (!ExportSlots.empty() || !ExportNames.empty()) {
            const auto n = static_cast<uint32_t>(ExportSlots.size()), k = static_cast<uint32_t>(ExportNames.size());
            s.Put32(16, ExportBase).Put32(20, n).Put32(24, k);
            s.Put32(28, section + 0x28).Put32(32, section + 0x100).Put32(36, section + 0x180);
            for (uint32_t i = 0; i < n; ++i) {
                const ExportSlot& e = ExportSlots[i];
                if (!e.Forwarder.empty()) s.PutStr(0x400 + 0x40 * i, e.Forwarder);
                s.Put32(0x28 + 4 * i, e.Forwarder.empty() ? e.Rva : ForwarderAt(section, i));
            }
            for (uint32_t j = 0; j < k; ++j) {
                s.PutStr(0x200 + 0x20 * j, ExportNames[j].Name);
                s.Put32(0x100 + 4 * j, ExportNames[j].NameRva ? ExportNames[j].NameRva : section + 0x200 + 0x20 * j);
                s.Put16(0x180 + 2 * j, ExportNames[j].Index);
            }
            pe.SetDirectory(0, section, ExportSize);
        }
        uint32_t normal = 0, delay = 0, g = 0;
        const uint32_t base = static_cast<uint32_t>(pe.ImageBase);
        for (uint32_t m = 0; m < Imports.size(); ++m) {
            const ImportModule& mod = Imports[m];
            s.PutStr(0x3000 + 0x20 * m, mod.Name);
            for (uint32_t t = 0; t < mod.Thunks.size(); ++t) {
                const ImportThunk& th = mod.Thunks[t];
                uint64_t value = th.Raw;
                if (value == 0) {
                    s.Put16(0x1800 + 0x20 * g, th.Hint).PutStr(0x1802 + 0x20 * g, th.Name);
                    value = HintNameAt(section, g++);
                }
                auto put = [&](uint32_t at, uint64_t v) {
                    w == 8 ? s.Put64(at, v) : s.Put32(at, static_cast<uint32_t>(v));
                };
                put(0xA00 + 0x80 * m + w * t, value);
                put(0x1000 + 0x80 * m + w * t, mod.TimeDateStamp != 0 ? 0x7C800000u + t : value);
            }
            const uint32_t delta = mod.OldForm ? base : 0;
            if (mod.Delay) {
                const uint32_t d = 0x900 + 32 * delay++;
                s.Put32(d, mod.OldForm ? 0 : 1).Put32(d + 4, section + 0x3000 + 0x20 * m + delta);
                s.Put32(d + 12, IatAt(section, m) + delta).Put32(d + 16, LookupAt(section, m) + delta);
            } else {
                const uint32_t d = 0x800 + 20 * normal++;
                s.Put32(d, mod.LookupTable ? LookupAt(section, m) : 0).Put32(d + 4, mod.TimeDateStamp);
                s.Put32(d + 12, section + 0x3000 + 0x20 * m).Put32(d + 16, IatAt(section, m));
            }
        }
        if (normal) pe.SetDirectory(1, section + 0x800, 20 * (normal + 1));
        if (delay) pe.SetDirectory(13, section + 0x900, 32 * (delay + 1));
        if (!Bound.empty()) {
            uint32_t entries = 1; // the all-zero one
            for (const BoundModule& b : Bound) entries += 1 + static_cast<uint32_t>(b.Forwarders.size());
            uint32_t at = 0x3800, name = 0x3800 + 8 * entries;
            auto entry = [&](uint32_t stamp, const std::string& text, uint16_t count) {
                s.Put32(at, stamp).Put16(at + 4, static_cast<uint16_t>(name - 0x3800)).Put16(at + 6, count);
                s.PutStr(name, text).Put8(name + static_cast<uint32_t>(text.size()), 0);
                at += 8;
                name += static_cast<uint32_t>(text.size()) + 1;
            };
            for (const BoundModule& b : Bound) {
                entry(b.TimeDateStamp, b.Name, static_cast<uint16_t>(b.Forwarders.size()));
                for (const BoundRef& f : b.Forwarders) entry(f.TimeDateStamp, f.Name, 0);
            }
            pe.SetDirectory(11, section + 0x3800, BoundSize >= 0 ? static_cast<uint32_t>(BoundSize) : name - 0x3800);
        }
        pe.AddSection(".sym", section, std::move(s), 0xC0000040);
    }
};

} // namespace testpe
