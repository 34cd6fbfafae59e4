// Builds small 16-bit NE and linear (LX) executables for the tests: the
// header, its tables and a resource of every 16-bit kind, laid out the way a
// 16-bit linker lays them out.
#pragma once

#include "PEBuilder.h"

#include <string>
#include <utility>
#include <vector>

namespace testne {

using testpe::Bytes;

// A length byte and the 8-bit text.
inline std::vector<uint8_t> Counted(const std::string& s)
{
    std::vector<uint8_t> b{static_cast<uint8_t>(s.size())};
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

inline void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& b) { to.insert(to.end(), b.begin(), b.end()); }
inline void Append16(std::vector<uint8_t>& to, uint16_t v)
{
    to.push_back(static_cast<uint8_t>(v));
    to.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Append32(std::vector<uint8_t>& to, uint32_t v)
{
    Append16(to, static_cast<uint16_t>(v));
    Append16(to, static_cast<uint16_t>(v >> 16));
}
inline void AppendZ(std::vector<uint8_t>& to, const std::string& s)
{
    to.insert(to.end(), s.begin(), s.end());
    to.push_back(0);
}

// One resource of the table: a type id (0x8000|n) or a type name, a name id
// (0x8000|n) or a name, and the data.
struct NeResource {
    uint16_t TypeId = 0;
    std::string TypeName;
    uint16_t NameId = 0;
    std::string Name;
    std::vector<uint8_t> Data;
};

// The 16-bit version block: WORD length, WORD value length, 8-bit key,
// padding to four bytes, value, children.
inline std::vector<uint8_t> VersionBlock(const std::string& key, const std::vector<uint8_t>& value,
                                         const std::vector<std::vector<uint8_t>>& children)
{
    std::vector<uint8_t> b(4);
    AppendZ(b, key);
    while (b.size() % 4) b.push_back(0);
    Append(b, value);
    for (const auto& c : children) {
        while (b.size() % 4) b.push_back(0);
        Append(b, c);
    }
    b[0] = static_cast<uint8_t>(b.size());
    b[1] = static_cast<uint8_t>(b.size() >> 8);
    b[2] = static_cast<uint8_t>(value.size());
    b[3] = static_cast<uint8_t>(value.size() >> 8);
    return b;
}

inline std::vector<uint8_t> VersionString(const std::string& key, const std::string& value)
{
    std::vector<uint8_t> v(value.begin(), value.end());
    v.push_back(0);
    return VersionBlock(key, v, {});
}

inline std::vector<uint8_t> VersionResource16()
{
    std::vector<uint8_t> fixed;
    for (uint32_t v : {0xFEEF04BDu, 0x10000u, 0x00020003u, 0x00040005u, 0x00020003u, 0x00040005u, 0x3Fu, 0x2u,
                       0x1u, 0x1u, 0x0u, 0x0u, 0x0u})
        Append32(fixed, v);
    std::vector<uint8_t> translation;
    Append16(translation, 0x0409);
    Append16(translation, 1252);
    return VersionBlock(
        "VS_VERSION_INFO", fixed,
        {VersionBlock("StringFileInfo", {},
                      {VersionBlock("040904E4", {},
                                    {VersionString("CompanyName", "Kavex Test"),
                                     VersionString("FileDescription", "Sixteen-bit caf\xE9"),
                                     VersionString("FileVersion", "2.3")})}),
         VersionBlock("VarFileInfo", {}, {VersionBlock("Translation", translation, {})})});
}

inline std::vector<NeResource> StandardResources()
{
    std::vector<NeResource> r;
    // String table 2: strings 16..31; 16 "One", 18 "Caf\xE9".
    {
        std::vector<uint8_t> d;
        Append(d, Counted("One"));
        d.push_back(0);
        Append(d, Counted("Caf\xE9"));
        for (int i = 3; i < 16; ++i) d.push_back(0);
        r.push_back({0x8006, "", 0x8002, "", d});
    }
    // Accelerators: "a" id 10; VK_F5 virtual with control id 11, last.
    {
        std::vector<uint8_t> d{0x00};
        Append16(d, 'a');
        Append16(d, 10);
        d.push_back(0x01 | 0x08 | 0x80);
        Append16(d, 0x74);
        Append16(d, 11);
        r.push_back({0x8009, "", 0, "KEYS", d});
    }
    // Menu: POPUP "&File" { "&Open" 100, separator, "E&xit" 101 grayed, last }, last.
    {
        std::vector<uint8_t> d(4);
        Append16(d, 0x10 | 0x80);
        AppendZ(d, "&File");
        Append16(d, 0);
        Append16(d, 100);
        AppendZ(d, "&Open");
        Append16(d, 0);
        Append16(d, 0);
        AppendZ(d, "");
        Append16(d, 0x80 | 0x01);
        Append16(d, 101);
        AppendZ(d, "E&xit");
        r.push_back({0x8004, "", 0, "MAINMENU", d});
    }
    // Dialog: style WS_POPUP|DS_SETFONT|DS_MODALFRAME, two controls.
    {
        std::vector<uint8_t> d;
        Append32(d, 0x800000C0u);
        d.push_back(2);
        for (int v : {10, 20, 100, 50}) Append16(d, static_cast<uint16_t>(v));
        d.push_back(0);       // no menu
        AppendZ(d, "");       // no class
        AppendZ(d, "About");  // caption
        Append16(d, 8);
        AppendZ(d, "Helv");
        for (int v : {5, 6, 40, 12}) Append16(d, static_cast<uint16_t>(v));
        Append16(d, 1);
        Append32(d, 0x50010000u);
        d.push_back(0x80); // BUTTON
        AppendZ(d, "OK");
        d.push_back(0);
        for (int v : {5, 25, 60, 8}) Append16(d, static_cast<uint16_t>(v));
        Append16(d, 0xFFFF);
        Append32(d, 0x50000000u);
        d.push_back(0x82); // STATIC
        AppendZ(d, "Hello");
        d.push_back(0);
        r.push_back({0x8005, "", 0x8064, "", d});
    }
    r.push_back({0x8010, "", 0x8001, "", VersionResource16()});
    r.push_back({0, "MYDATA", 0, "BLOB", {'r', 'a', 'w', 0x01}});
    return r;
}

struct NeLayout {
    uint32_t SegmentData[2] = {}; // file offsets of the two segments' data
    uint32_t ResourceData[16] = {};
};

// An NE program with two segments (the first with three relocation records
// importing USER.5, USER!MessageBox and KERNEL.3), entries 1..2 fixed in
// segment 1, ordinal 3 unused, 4 movable in segment 2, resident names
// (module "TESTNE", ordinal 1 "FIRST") and non-resident names (description
// "Test program", ordinal 4 "FOURTH"), and the resources given.
inline Bytes MakeNe(const std::vector<NeResource>& resources, NeLayout* layout = nullptr, uint16_t resShift = 4)
{
    const uint32_t ne = 0x40;
    Bytes b = testpe::MakeMZ(ne, 0x40);
    std::vector<uint8_t> tables; // everything after the header, from ne + 0x40

    // Segment table at 0x40: filled in below once data offsets are known.
    const uint16_t segTable = 0x40;
    tables.resize(16);

    // Resource table.
    const uint16_t resTable = static_cast<uint16_t>(0x40 + tables.size());
    std::vector<uint8_t> rt;
    Append16(rt, resShift);
    std::vector<uint8_t> names; // name strings after the type list
    std::vector<size_t> entryAt;
    // Types in order of first appearance.
    std::vector<std::pair<uint16_t, std::string>> types;
    for (const auto& r : resources) {
        const auto key = std::make_pair(r.TypeId, r.TypeName);
        bool have = false;
        for (const auto& t : types) have = have || t == key;
        if (!have) types.push_back(key);
    }
    size_t listSize = 2;
    for (const auto& t : types) {
        size_t n = 0;
        for (const auto& r : resources) n += std::make_pair(r.TypeId, r.TypeName) == t;
        listSize += 8 + 12 * n;
    }
    listSize += 2;
    auto nameId = [&](uint16_t id, const std::string& name) -> uint16_t {
        if (id) return id;
        const auto at = static_cast<uint16_t>(listSize + names.size());
        Append(names, Counted(name));
        return at;
    };
    std::vector<const NeResource*> order;
    for (const auto& t : types) {
        size_t n = 0;
        for (const auto& r : resources) n += std::make_pair(r.TypeId, r.TypeName) == t;
        Append16(rt, nameId(t.first, t.second));
        Append16(rt, static_cast<uint16_t>(n));
        Append32(rt, 0);
        for (const auto& r : resources) {
            if (std::make_pair(r.TypeId, r.TypeName) != t) continue;
            entryAt.push_back(rt.size());
            order.push_back(&r);
            Append16(rt, 0); // offset, filled below
            Append16(rt, 0); // length
            Append16(rt, 0x30);
            Append16(rt, nameId(r.NameId, r.Name));
            Append32(rt, 0);
        }
    }
    Append16(rt, 0);
    Append(rt, names);
    const size_t rtAt = tables.size();
    Append(tables, rt);

    const uint16_t resident = static_cast<uint16_t>(0x40 + tables.size());
    Append(tables, Counted("TESTNE"));
    Append16(tables, 0);
    Append(tables, Counted("FIRST"));
    Append16(tables, 1);
    tables.push_back(0);

    const uint16_t modRefs = static_cast<uint16_t>(0x40 + tables.size());
    Append16(tables, 1); // USER at imported names + 1
    Append16(tables, 6); // KERNEL
    const uint16_t imported = static_cast<uint16_t>(0x40 + tables.size());
    tables.push_back(0);
    Append(tables, Counted("USER"));        // 1
    Append(tables, Counted("KERNEL"));      // 6
    Append(tables, Counted("MessageBox"));  // 13

    const uint16_t entries = static_cast<uint16_t>(0x40 + tables.size());
    const size_t entriesStart = tables.size();
    tables.insert(tables.end(), {2, 1, 0x01, 0x10, 0x00, 0x03, 0x20, 0x00}); // fixed, segment 1
    tables.insert(tables.end(), {1, 0});                                      // ordinal 3 unused
    tables.insert(tables.end(), {1, 0xFF, 0x03, 0xCD, 0x3F, 2, 0x44, 0x00});  // movable, segment 2
    tables.insert(tables.end(), {0});
    const uint16_t entriesSize = static_cast<uint16_t>(tables.size() - entriesStart);

    const uint32_t nonResident = ne + 0x40 + static_cast<uint32_t>(tables.size());
    const size_t nrStart = tables.size();
    Append(tables, Counted("Test program"));
    Append16(tables, 0);
    Append(tables, Counted("FOURTH"));
    Append16(tables, 4);
    tables.push_back(0);
    const uint16_t nrSize = static_cast<uint16_t>(tables.size() - nrStart);

    // Data from 0x400: segment 1 (32 bytes + 3 relocation records), segment 2, resources.
    b.Fit(ne + 0x40 + tables.size());
    size_t at = 0x400;
    NeLayout l;
    std::vector<uint8_t> seg1(32, 0x90);
    Append16(seg1, 3);
    seg1.insert(seg1.end(), {3, 1, 0x02, 0x00, 1, 0, 5, 0});   // USER.5
    seg1.insert(seg1.end(), {3, 2, 0x06, 0x00, 1, 0, 13, 0});  // USER!MessageBox
    seg1.insert(seg1.end(), {3, 1, 0x0A, 0x00, 2, 0, 3, 0});   // KERNEL.3
    l.SegmentData[0] = static_cast<uint32_t>(at);
    b.PutBytes(at, seg1);
    at += 0x40;
    l.SegmentData[1] = static_cast<uint32_t>(at);
    b.PutBytes(at, std::vector<uint8_t>(16, 0xCC));
    at += 0x10;
    auto putSeg = [&](int i, uint16_t flags, uint16_t length, uint16_t minAlloc) {
        const size_t e = 8 * static_cast<size_t>(i);
        const uint16_t sector = static_cast<uint16_t>(l.SegmentData[i] >> 4);
        tables[e] = static_cast<uint8_t>(sector);
        tables[e + 1] = static_cast<uint8_t>(sector >> 8);
        tables[e + 2] = static_cast<uint8_t>(length);
        tables[e + 3] = static_cast<uint8_t>(length >> 8);
        tables[e + 4] = static_cast<uint8_t>(flags);
        tables[e + 5] = static_cast<uint8_t>(flags >> 8);
        tables[e + 6] = static_cast<uint8_t>(minAlloc);
        tables[e + 7] = static_cast<uint8_t>(minAlloc >> 8);
    };
    putSeg(0, 0x0150, 32, 0);    // code, moveable, preload, relocations; min. allocation 64 KiB
    putSeg(1, 0x1C31, 16, 0x80); // data, moveable, shareable, discardable
    const uint32_t unit = 1u << (resShift > 15 ? 4 : resShift);
    for (size_t i = 0; i < order.size(); ++i) {
        at = (at + unit - 1) / unit * unit;
        l.ResourceData[i] = static_cast<uint32_t>(at);
        b.PutBytes(at, order[i]->Data);
        const auto off = static_cast<uint16_t>(at / unit);
        const auto len = static_cast<uint16_t>((order[i]->Data.size() + unit - 1) / unit);
        const size_t e = rtAt + entryAt[i];
        tables[e] = static_cast<uint8_t>(off);
        tables[e + 1] = static_cast<uint8_t>(off >> 8);
        tables[e + 2] = static_cast<uint8_t>(len);
        tables[e + 3] = static_cast<uint8_t>(len >> 8);
        at += order[i]->Data.size();
    }
    b.Fit((at + unit - 1) / unit * unit);
    b.PutBytes(ne + 0x40, tables);

    b.Put16(ne, 0x454E).Put8(ne + 2, 5).Put8(ne + 3, 10);
    b.Put16(ne + 0x04, entries).Put16(ne + 0x06, entriesSize);
    b.Put16(ne + 0x0C, 0x0302).Put16(ne + 0x0E, 2);
    b.Put16(ne + 0x1C, 2).Put16(ne + 0x1E, 2).Put16(ne + 0x20, nrSize);
    b.Put16(ne + 0x22, segTable).Put16(ne + 0x24, resTable).Put16(ne + 0x26, resident);
    b.Put16(ne + 0x28, modRefs).Put16(ne + 0x2A, imported).Put32(ne + 0x2C, nonResident);
    b.Put16(ne + 0x30, 1).Put16(ne + 0x32, 4).Put8(ne + 0x36, 2).Put16(ne + 0x3E, 0x030A);
    if (layout) *layout = l;
    return b;
}

// An LX module: two objects, entries 1..2 (32-bit, object 1) and 3 (16-bit,
// object 2), resident name "TESTLX" and ordinal 1 "alpha", non-resident
// "Test library" and ordinal 3 "gamma", import modules DOSCALLS and EMX.
inline Bytes MakeLx(uint16_t signature = 0x584C)
{
    const uint32_t lx = 0x80;
    Bytes b = testpe::MakeMZ(lx, 0x80);
    std::vector<uint8_t> t; // loader section from lx + 0xC4
    const uint32_t objects = 0xC4;
    for (uint32_t v : {0x1000u, 0x10000u, 0x2005u, 1u, 1u, 0u}) Append32(t, v);
    for (uint32_t v : {0x20u, 0x20000u, 0x2003u, 2u, 1u, 0u}) Append32(t, v);
    const uint32_t resident = objects + static_cast<uint32_t>(t.size());
    Append(t, Counted("TESTLX"));
    Append16(t, 0);
    Append(t, Counted("alpha"));
    Append16(t, 1);
    t.push_back(0);
    const uint32_t entries = objects + static_cast<uint32_t>(t.size());
    t.insert(t.end(), {2, 3, 1, 0, 0x03, 0x10, 0, 0, 0, 0x01, 0x20, 0, 0, 0});
    t.insert(t.end(), {1, 1, 2, 0, 0x01, 0x08, 0x00});
    t.push_back(0);
    const uint32_t imports = objects + static_cast<uint32_t>(t.size());
    Append(t, Counted("DOSCALLS"));
    Append(t, Counted("EMX"));
    b.PutBytes(lx + objects, t);
    const uint32_t nonResident = static_cast<uint32_t>(b.size());
    std::vector<uint8_t> nr = Counted("Test library");
    Append16(nr, 0);
    Append(nr, Counted("gamma"));
    Append16(nr, 3);
    nr.push_back(0);
    b.PutBytes(nonResident, nr);
    b.Put16(lx, signature).Put16(lx + 8, 2).Put16(lx + 0x0A, 1).Put32(lx + 0x28, 0x1000);
    b.Put32(lx + 0x40, objects).Put32(lx + 0x44, 2).Put32(lx + 0x58, resident).Put32(lx + 0x5C, entries);
    b.Put32(lx + 0x70, imports).Put32(lx + 0x74, 2);
    b.Put32(lx + 0x88, nonResident).Put32(lx + 0x8C, static_cast<uint32_t>(nr.size()));
    return b;
}

// One entry of a 16-bit resource file: type and name as 0xFF and an ordinal
// word, the flags word, the data's size, the data.
inline std::vector<uint8_t> ResEntry16(uint16_t type, uint16_t name, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> e{0xFF};
    Append16(e, type);
    e.push_back(0xFF);
    Append16(e, name);
    Append16(e, 0x0030);
    Append32(e, static_cast<uint32_t>(data.size()));
    Append(e, data);
    return e;
}

// A virtual device driver: the module of MakeLx with the LE signature and the
// given Windows resource area appended to the file, the header's resource
// offset and length naming it.
inline Bytes MakeVxd(const std::vector<uint8_t>& resources)
{
    const uint32_t le = 0x80;
    Bytes b = MakeLx(0x454C);
    const uint32_t at = static_cast<uint32_t>(b.size());
    b.PutBytes(at, resources);
    b.Put32(le + 0xB8, at).Put32(le + 0xBC, static_cast<uint32_t>(resources.size()));
    return b;
}

} // namespace testne
