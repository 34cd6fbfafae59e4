// .NET metadata built row by row for the tests and the fuzz targets: the
// tables stream with its heaps (small heaps: 2-byte heap indexes unless
// HeapSizes says otherwise), wrapped in a managed image by MakeManaged.
#pragma once

#include "PEBuilder.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace testpe {

// A metadata root ("BSJB", version text, stream headers) with its streams.
inline Bytes MdRootWith(const std::vector<std::pair<std::string, Bytes>>& streams)
{
    Bytes b;
    const std::string version = "v4.0.30319";
    b.Put32(0, 0x424A5342).Put16(4, 1).Put16(6, 1).Put32(12, 12).PutStr(16, version);
    b.Fit(28);
    b.Put16(30, static_cast<uint16_t>(streams.size()));
    size_t at = 32, data = 32;
    for (const auto& s : streams) data += 8 + (s.first.size() + 4) / 4 * 4;
    for (const auto& [name, bytes] : streams) {
        b.Put32(at, static_cast<uint32_t>(data)).Put32(at + 4, static_cast<uint32_t>(bytes.size()));
        b.PutStr(at + 8, name).Put8(at + 8 + name.size(), 0);
        at += 8 + (name.size() + 4) / 4 * 4;
        b.PutBytes(data, bytes);
        data = (data + bytes.size() + 3) / 4 * 4;
    }
    b.Fit(data);
    return b;
}

// A PE32 DLL whose .text section (RVA 0x2000) holds the CLI header and the
// metadata root after it.
inline Bytes MdManaged(const Bytes& root)
{
    Bytes text(0x48);
    text.Put32(0, 72).Put16(4, 2).Put16(6, 5).Put32(8, 0x2000 + 0x48);
    text.Put32(12, static_cast<uint32_t>(root.size())).Put32(16, 1);
    text.PutBytes(0x48, root);
    PEBuilder pe;
    pe.AddSection(".text", 0x2000, text);
    pe.SetDirectory(14, 0x2000, 72);
    return pe.Build();
}

struct MdRow : Bytes {
    MdRow& U16(uint16_t v) { return Put16(size(), v), *this; }
    MdRow& U32(uint32_t v) { return Put32(size(), v), *this; }
};

struct MdBuilder {
    std::map<unsigned, std::vector<MdRow>> Tables; // by table number
    std::string Strings = std::string(1, '\0');
    Bytes Blobs = Bytes(1);
    Bytes UserStrings = Bytes(1);
    std::vector<std::pair<std::string, Bytes>> ExtraStreams;
    uint8_t HeapSizes = 0;

    uint16_t Str(const std::string& s)
    {
        const size_t at = Strings.size();
        Strings += s;
        Strings += '\0';
        return static_cast<uint16_t>(at);
    }
    // A blob with its compressed length (up to 0x3FFF bytes).
    uint16_t Blob(const std::vector<uint8_t>& b)
    {
        const size_t at = Blobs.size();
        if (b.size() < 0x80) {
            Blobs.push_back(static_cast<uint8_t>(b.size()));
        } else {
            Blobs.push_back(static_cast<uint8_t>(0x80 | (b.size() >> 8)));
            Blobs.push_back(static_cast<uint8_t>(b.size()));
        }
        Blobs.insert(Blobs.end(), b.begin(), b.end());
        return static_cast<uint16_t>(at);
    }
    template <class T>
    void Add(T table, MdRow r)
    {
        Tables[static_cast<unsigned>(table)].push_back(std::move(r));
    }

    Bytes TablesStream() const
    {
        uint64_t valid = 0;
        std::vector<uint32_t> counts;
        for (const auto& [t, rows] : Tables) {
            valid |= uint64_t{1} << t;
            counts.push_back(static_cast<uint32_t>(rows.size()));
        }
        Bytes s(24);
        s.Put8(4, 2).Put64(8, valid);
        for (size_t i = 0; i < counts.size(); ++i) s.Put32(24 + 4 * i, counts[i]);
        s.Put8(6, HeapSizes);
        for (const auto& [t, rows] : Tables)
            for (const MdRow& r : rows) s.PutBytes(s.size(), r);
        return s;
    }
    Bytes Root(const Bytes& tables) const
    {
        Bytes strings(Strings.begin(), Strings.end());
        std::vector<std::pair<std::string, Bytes>> streams = {
            {"#~", tables}, {"#Strings", strings}, {"#US", UserStrings}, {"#GUID", Bytes(16)}, {"#Blob", Blobs}};
        for (const auto& s : ExtraStreams) streams.push_back(s);
        return MdRootWith(streams);
    }
    Bytes Image() const { return MdManaged(Root(TablesStream())); }
};

// Table numbers of the rows below (ECMA-335 II.22).
enum : unsigned {
    kMdModule = 0,
    kMdTypeRef = 1,
    kMdTypeDef = 2,
    kMdMethodDef = 6,
    kMdMemberRef = 10,
    kMdCustomAttribute = 12,
    kMdStandAloneSig = 17,
    kMdTypeSpec = 27,
    kMdGenericParam = 42
};

// TypeRef rows: 1 System.Collections.Generic.List`1, 2 System.Runtime.CompilerServices.IsVolatile,
// 3 System.Object; TypeDef 1 Demo.Box`1 with generic parameter T; MethodDef 1 M<U>.
inline MdBuilder SignatureMetadata()
{
    MdBuilder b;
    b.Add(kMdModule, MdRow().U16(0).U16(b.Str("sig.dll")).U16(1).U16(0).U16(0));
    b.Add(kMdTypeRef, MdRow().U16(0).U16(b.Str("List`1")).U16(b.Str("System.Collections.Generic")));
    b.Add(kMdTypeRef, MdRow().U16(0).U16(b.Str("IsVolatile")).U16(b.Str("System.Runtime.CompilerServices")));
    b.Add(kMdTypeRef, MdRow().U16(0).U16(b.Str("Object")).U16(b.Str("System")));
    b.Add(kMdTypeDef, MdRow().U32(0x100001).U16(b.Str("Box`1")).U16(b.Str("Demo")).U16((3 << 2) | 1).U16(1).U16(1));
    b.Add(kMdMethodDef, MdRow().U32(0).U16(0).U16(0x16).U16(b.Str("M")).U16(b.Blob({0x10, 1, 0, 0x01})).U16(1));
    b.Add(kMdGenericParam, MdRow().U16(0).U16(0).U16((1 << 1) | 0).U16(b.Str("T")));
    b.Add(kMdGenericParam, MdRow().U16(0).U16(0).U16((1 << 1) | 1).U16(b.Str("U")));
    return b;
}

} // namespace testpe
