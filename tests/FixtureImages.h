// Whole programs made by the test builder, for the tests that would otherwise
// need real files: a program of the native compiler family (forms and package
// information), a program with imports, exports, debug and exception data and
// an icon, and a managed program.
#pragma once

#include "ResBuilder.h"
#include "TestUtil.h"

#include <string>
#include <vector>

namespace testpe {

// A PACKAGEINFO resource: flags, required packages, contained units, then
// whatever tail the case needs.
inline Bytes PackageInfoBytes(uint32_t flags, const std::vector<std::string>& required,
                              const std::vector<std::string>& units, const std::string& tail)
{
    Bytes b;
    b.Put32(0, flags).Put32(4, static_cast<uint32_t>(required.size()));
    size_t pos = 8;
    for (const auto& r : required) {
        b.Put8(pos, 0x5A).PutStr(pos + 1, r).Put8(pos + 1 + r.size(), 0);
        pos += r.size() + 2;
    }
    b.Put32(pos, static_cast<uint32_t>(units.size()));
    pos += 4;
    for (const auto& u : units) {
        b.Put8(pos, 0x10).Put8(pos + 1, 0x33).PutStr(pos + 2, u).Put8(pos + 2 + u.size(), 0);
        pos += u.size() + 3;
    }
    b.PutStr(pos, tail);
    return b;
}

inline std::vector<uint8_t> FormFixture(const std::string& name)
{
    const std::string s = testutil::ReadFile(std::string(MODULART_SOURCE_DIR) + "/tests/fixtures/forms/" + name);
    return {s.begin(), s.end()};
}

// The units in the order the compiler lists them: the program first.
inline const std::vector<std::string>& NativeUnits()
{
    static const std::vector<std::string> units{"Project1", "System", "SysInit", "Vcl.Forms", "Unit2", "Unit1"};
    return units;
}

// RCDATA: "TFORM1" (values), "TFORMWIDE" (wide), "PACKAGEINFO" (an executable
// of Delphi 4 or later), "NOTAFORM" (data that is no form stream).
inline Bytes NativeProgram()
{
    std::vector<uint8_t> notForm{'T', 'P', 'F', '1', 0};
    const Bytes info = PackageInfoBytes(0xCC100000u, {}, NativeUnits(), std::string(1, '\0'));
    return ImageWithResources({ResNode::Dir(10, {
                                   ResNode::Dir("TFORM1", {ResNode::Data_(0, FormFixture("values.bin"))}),
                                   ResNode::Dir("TFORMWIDE", {ResNode::Data_(0, FormFixture("wide.bin"))}),
                                   ResNode::Dir("PACKAGEINFO", {ResNode::Data_(0, info)}),
                                   ResNode::Dir("NOTAFORM", {ResNode::Data_(0, notForm)}),
                               })});
}

// A 32x32 icon image of 32 bits: BITMAPINFOHEADER (height doubled for the
// mask), the colour rows (blue left half, red right half, opaque), the AND mask.
inline Bytes DibIcon32()
{
    Bytes b;
    b.Put32(0, 40).Put32(4, 32).Put32(8, 64).Put16(12, 1).Put16(14, 32);
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x) b.Put32(40 + 4 * (32 * y + x), x < 16 ? 0xFF0000FFu : 0xFFFF0000u);
    b.Fit(40 + 32 * 32 * 4 + 32 * 4);
    return b;
}

// An icon group of one 32x32 entry naming icon `id`.
inline Bytes IconGroup(uint16_t id, uint32_t bytes)
{
    Bytes g;
    g.Put16(2, 1).Put16(4, 1);
    g.Put8(6, 32).Put8(7, 32).Put16(10, 1).Put16(12, 32).Put32(14, bytes).Put16(18, id);
    return g;
}

// Where RichProgram puts things: .text at 0x1000 (file 0x200), .rdata at
// 0x2000 (file 0x400), .rsrc at 0x3000.
constexpr uint32_t kRichRData = 0x2000;
constexpr uint32_t kRichRDataRaw = 0x400;

// A program (PE32+) or a DLL (PE32) with two import modules (KERNEL32.dll: CreateFileA, CreateFileW,
// ExitProcess; USER32.dll: MessageBoxA), two exports (Alpha, Beta), a debug
// directory with a CodeView record, ANSI and UTF-16 strings, an icon and, for
// PE32+, an exception directory of three entries.
inline Bytes RichProgram(bool pe64)
{
    const uint32_t va = kRichRData;
    const uint32_t thunk = pe64 ? 8 : 4;
    Bytes r(0x800);
    auto hintName = [&](uint32_t off, uint16_t hint, const std::string& name) {
        r.Put16(off, hint).PutStr(off + 2, name).Put8(off + 2 + static_cast<uint32_t>(name.size()), 0);
        return va + off;
    };
    // Import descriptors: lookup table, name, address table (the same list).
    r.PutStr(0x100, "KERNEL32.dll").Put8(0x10C, 0).PutStr(0x110, "USER32.dll").Put8(0x11A, 0);
    const uint32_t k[] = {hintName(0x200, 1, "CreateFileA"), hintName(0x220, 2, "CreateFileW"),
                          hintName(0x240, 3, "ExitProcess")};
    const uint32_t u = hintName(0x260, 4, "MessageBoxA");
    for (uint32_t i = 0; i < 3; ++i) r.Put32(0x300 + thunk * i, k[i]);
    r.Put32(0x340, u);
    r.Put32(0, va + 0x300).Put32(12, va + 0x100).Put32(16, va + 0x300);
    r.Put32(20, va + 0x340).Put32(32, va + 0x110).Put32(36, va + 0x340);
    // Export directory: two functions, both named.
    r.Put32(0x400 + 12, va + 0x4C0).Put32(0x400 + 16, 1).Put32(0x400 + 20, 2).Put32(0x400 + 24, 2);
    r.Put32(0x400 + 28, va + 0x440).Put32(0x400 + 32, va + 0x460).Put32(0x400 + 36, va + 0x470);
    r.Put32(0x440, 0x1000).Put32(0x444, 0x1010);
    r.Put32(0x460, va + 0x480).Put32(0x464, va + 0x490).Put16(0x470, 0).Put16(0x472, 1);
    r.PutStr(0x480, "Alpha").Put8(0x485, 0).PutStr(0x490, "Beta").Put8(0x494, 0).PutStr(0x4C0, "rich.dll").Put8(0x4C8, 0);
    // Debug directory: one CodeView entry whose RSDS record follows it.
    const std::string pdb = "c:\\build\\rich.pdb";
    const uint32_t record = 0x640, recordSize = 24 + static_cast<uint32_t>(pdb.size()) + 1;
    r.Put32(0x600 + 4, 0x5646178A).Put32(0x600 + 12, 2).Put32(0x600 + 16, recordSize);
    r.Put32(0x600 + 20, va + record).Put32(0x600 + 24, kRichRDataRaw + record);
    r.PutStr(record, "RSDS");
    for (uint32_t i = 0; i < 16; ++i) r.Put8(record + 4 + i, static_cast<uint8_t>(0x10 + i));
    r.Put32(record + 20, 3).PutStr(record + 24, pdb).Put8(record + 24 + pdb.size(), 0);
    // Exception entries (begin, end, unwind), ascending.
    for (uint32_t i = 0; i < 3; ++i)
        r.Put32(0x700 + 12 * i, 0x1000 + 0x20 * i).Put32(0x704 + 12 * i, 0x1010 + 0x20 * i).Put32(0x708 + 12 * i, va + 0x7F0);
    // Strings for the strings page.
    r.PutStr(0x780, "First ANSI string").Put8(0x791, 0).PutWStr(0x7A0, "A wide string");

    PEBuilder pe;
    pe.Pe64 = pe64;
    pe.Machine = pe64 ? 0x8664 : 0x014C;
    pe.Characteristics = pe64 ? 0x0022 : 0x2102;
    pe.Subsystem = 2;
    pe.AddSection(".text", 0x1000, Bytes(0x200, 0xC3));
    pe.AddSection(".rdata", va, r, 0x40000040);
    const Bytes icon = DibIcon32();
    const Bytes group = IconGroup(1, static_cast<uint32_t>(icon.size()));
    const Bytes rsrc = BuildResources({ResNode::Dir(3, {ResNode::Dir(1, {ResNode::Data_(0x409, icon)})}),
                                       ResNode::Dir(14, {ResNode::Dir(1, {ResNode::Data_(0x409, group)})})},
                                      0x3000);
    pe.AddSection(".rsrc", 0x3000, rsrc, 0x40000040);
    pe.SetDirectory(0, va + 0x400, 40);
    pe.SetDirectory(1, va, 60);
    pe.SetDirectory(2, 0x3000, static_cast<uint32_t>(rsrc.size()));
    if (pe64) pe.SetDirectory(3, va + 0x700, 36);
    pe.SetDirectory(6, va + 0x600, 28);
    return pe.Build();
}

// A metadata root ("BSJB") with its stream headers, the streams' data after them.
struct MetaStream {
    std::string Name;
    Bytes Data;
};
inline Bytes MakeMetadataRoot(const std::vector<MetaStream>& streams, const std::string& version = "v4.0.30319",
                              uint32_t length = 12)
{
    Bytes b;
    b.Put32(0, 0x424A5342).Put16(4, 1).Put16(6, 1).Put32(12, length).PutStr(16, version);
    b.Fit(16 + length);
    b.Put16(16 + length, 0).Put16(18 + length, static_cast<uint16_t>(streams.size()));
    size_t headers = 20 + length;
    for (const auto& s : streams) headers += 8 + (s.Name.size() + 4) / 4 * 4;
    size_t at = 20 + length, data = headers;
    for (const auto& s : streams) {
        b.Put32(at, static_cast<uint32_t>(data)).Put32(at + 4, static_cast<uint32_t>(s.Data.size()));
        b.PutStr(at + 8, s.Name).Put8(at + 8 + s.Name.size(), 0);
        at += 8 + (s.Name.size() + 4) / 4 * 4;
        b.PutBytes(data, s.Data);
        data = (data + s.Data.size() + 3) / 4 * 4;
    }
    b.Fit(data);
    return b;
}

// The header of a tables stream: Valid mask and one row count per set bit.
inline Bytes MakeMetadataTables(uint64_t valid, const std::vector<uint32_t>& rows)
{
    Bytes b(24);
    b.Put8(4, 2).Put64(8, valid);
    for (size_t i = 0; i < rows.size(); ++i) b.Put32(24 + 4 * i, rows[i]);
    return b;
}

constexpr uint32_t kManagedText = 0x2000;
constexpr uint32_t kManagedRootAt = 0x48; // in the section, after the 72-byte CLI header

// A PE32 image whose CLI header lies at the start of .text and whose metadata
// root follows it; `cli` may change header fields (offsets from its start).
inline Bytes MakeManaged(const Bytes& root, const std::vector<std::pair<uint32_t, uint32_t>>& cli = {})
{
    Bytes text(kManagedRootAt);
    text.Put32(0, 72).Put16(4, 2).Put16(6, 5).Put32(8, kManagedText + kManagedRootAt);
    text.Put32(12, static_cast<uint32_t>(root.size())).Put32(16, 1).Put32(20, 0x06000001);
    for (const auto& [off, v] : cli) text.Put32(off, v);
    text.PutBytes(kManagedRootAt, root);
    PEBuilder pe;
    pe.AddSection(".text", kManagedText, text);
    pe.SetDirectory(14, kManagedText, 72);
    return pe.Build();
}

// A managed DLL with the tables Module (1 row), TypeRef (2) and TypeDef (3).
inline Bytes ManagedProgram()
{
    return MakeManaged(MakeMetadataRoot({{"#~", MakeMetadataTables(0x7, {1, 2, 3})},
                                         {"#Strings", Bytes(8)},
                                         {"#US", Bytes(4)},
                                         {"#GUID", Bytes(16)},
                                         {"#Blob", Bytes(8)}}));
}

} // namespace testpe

