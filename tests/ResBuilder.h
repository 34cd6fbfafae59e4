// Builds resource directories for the tests: a tree of named or numbered
// entries whose leaves are data entries, laid out behind one another.
#pragma once

#include "PEBuilder.h"

#include <string>
#include <vector>

namespace testpe {

// A node of the resource tree: a leaf writes Id as its entry's id and fills a data entry from Data
// and CodePage, with Children unused; any other node writes Name, or Id when Name is empty, and a
// subdirectory built from Children.
struct ResNode {
    uint32_t Id = 0;
    std::string Name; // a directory string when not empty, else Id
    std::vector<ResNode> Children;
    bool Leaf = false;
    std::vector<uint8_t> Data;
    uint32_t CodePage = 0;

    // Aggregate initialization leaves Leaf false, Data empty and CodePage 0, so these nodes are
    // always directories.
    static ResNode Dir(uint32_t id, std::vector<ResNode> children) { return {id, {}, std::move(children)}; }
    static ResNode Dir(const std::string& name, std::vector<ResNode> children) { return {0, name, std::move(children)}; }
    static ResNode Data_(uint32_t lang, std::vector<uint8_t> data, uint32_t codePage = 0)
    {
        ResNode n;
        n.Id = lang;
        n.Leaf = true;
        n.Data = std::move(data);
        n.CodePage = codePage;
        return n;
    }
};

// The bytes of a resource section at `rva` whose root holds `types`.
inline Bytes BuildResources(const std::vector<ResNode>& types, uint32_t rva)
{
    Bytes b;
    struct Writer {
        Bytes& B;
        uint32_t Rva;
        uint32_t Append(size_t n)
        {
            // Rounds the current end up to a multiple of 4 before reserving, so every table,
            // string, data entry and data block starts 4-aligned; e.g. size 18 and n 16 give at 20
            // and a fit to 36. Returned offsets are relative to the section start.
            const uint32_t at = static_cast<uint32_t>((B.size() + 3) & ~size_t(3));
            B.Fit(at + n);
            return at;
        }
        uint32_t Directory(const std::vector<ResNode>& entries)
        {
            // Named entries are counted first because the header stores the named count at +12 and
            // the numbered count at +14; entries are still written in the order given.
            uint16_t named = 0;
            for (const auto& e : entries) named += !e.Name.empty();
            // The whole table (16-byte header plus 8 bytes per entry, e.g. 40 bytes for 3 entries)
            // is reserved before any child, so its entries stay contiguous and subtrees follow it
            // depth-first.
            const uint32_t at = Append(16 + 8 * entries.size());
            B.Put16(at + 12, named).Put16(at + 14, static_cast<uint16_t>(entries.size() - named));
            for (size_t i = 0; i < entries.size(); ++i) {
                const ResNode& e = entries[i];
                const uint32_t entry = at + 16 + 8 * static_cast<uint32_t>(i);
                if (!e.Name.empty()) {
                    // A name string is a 16-bit character count followed by the characters; the
                    // entry holds its offset with the top bit set to mark it as a name.
                    const uint32_t s = Append(2 + 2 * e.Name.size());
                    B.Put16(s, static_cast<uint16_t>(e.Name.size())).PutWStr(s + 2, e.Name);
                    B.Put32(entry, s | 0x80000000u);
                } else {
                    B.Put32(entry, e.Id);
                }
                if (e.Leaf) {
                    // The 16-byte data entry is reserved before the data it points at; unlike
                    // every other offset here, its first field is an RVA, so it adds the section's
                    // Rva.
                    const uint32_t d = Append(16);
                    const uint32_t data = Append(e.Data.size());
                    B.PutBytes(data, e.Data);
                    B.Put32(d, Rva + data).Put32(d + 4, static_cast<uint32_t>(e.Data.size())).Put32(d + 8, e.CodePage);
                    B.Put32(entry + 4, d);
                } else {
                    // The child's offset is only known after the recursion returns, which is why
                    // it is written afterwards; `entry` stays valid because it is an offset, not a
                    // pointer.
                    B.Put32(entry + 4, Directory(e.Children) | 0x80000000u);
                }
            }
            return at;
        }
    } w{b, rva};
    // The buffer is empty here, so the root directory lands at offset 0.
    w.Directory(types);
    return b;
}

// A PE32 image whose resource section (at 0x3000) holds `types`.
inline Bytes ImageWithResources(const std::vector<ResNode>& types, PEBuilder pe = {})
{
    // The same 0x3000 must go to BuildResources, AddSection and SetDirectory, since data entries
    // hold absolute RVAs; directory 2 is the resource directory and the flags mark initialized,
    // readable data.
    Bytes rsrc = BuildResources(types, 0x3000);
    pe.AddSection(".rsrc", 0x3000, rsrc, 0x40000040);
    pe.SetDirectory(2, 0x3000, static_cast<uint32_t>(rsrc.size()));
    return pe.Build();
}

} // namespace testpe
