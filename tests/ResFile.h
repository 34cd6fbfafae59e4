// Reads the compiled resource files (.res) the resource compiler writes, so
// that tests can hand single resources to the renderers.
#pragma once

#include "TestUtil.h"
#include "core/ByteView.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace testres {

// Type and Name are each a decimal ordinal or a name string; Data is a copy of the record's bytes.
struct Resource {
    std::string Type; // a number in decimal, or the name
    std::string Name;
    std::vector<uint8_t> Data;
};

// A 0xFFFF marker is followed by a 16-bit ordinal (4 bytes, e.g. FFFF 0005 gives "5"); otherwise a
// zero-terminated string of 16-bit units, each cast to char, so only its low byte is kept. `at`
// ends past the ordinal or the terminator.
inline std::string NameOrId(const modulart::TByteView& v, uint64_t& at)
{
    if (v.U16(at) == 0xFFFF) {
        std::string s = std::to_string(v.U16(at + 2));
        at += 4;
        return s;
    }
    std::string s;
    while (uint16_t u = v.U16(at)) {
        s.push_back(static_cast<char>(u));
        at += 2;
    }
    at += 2;
    return s;
}

inline std::vector<Resource> ReadRes(const std::string& path)
{
    const std::string bytes = testutil::ReadFile(path);
    modulart::TByteView v(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    std::vector<Resource> out;
    uint64_t at = 0;
    // A record is DataSize, HeaderSize, then type and name; its data starts HeaderSize bytes after
    // the record, and the next record starts at the end rounded up to 4 (header 32 and data 5 at 0
    // give 40).
    while (v.Has(at, 8)) {
        const uint32_t dataSize = v.U32(at), headerSize = v.U32(at + 4);
        uint64_t p = at + 8;
        Resource r;
        r.Type = NameOrId(v, p);
        r.Name = NameOrId(v, p);
        auto data = v.Bytes(at + headerSize, dataSize);
        r.Data.assign(data.begin(), data.end());
        // A record with no data and type 0 is skipped.
        if (dataSize != 0 || r.Type != "0") out.push_back(std::move(r));
        at = (at + headerSize + dataSize + 3) & ~3ull;
    }
    return out;
}

// Reads the whole file on each call and returns the first record that matches; throws
// runtime_error naming the pair and the file when none does.
inline Resource Find(const std::string& path, const std::string& type, const std::string& name)
{
    for (auto& r : ReadRes(path))
        if (r.Type == type && r.Name == name) return r;
    throw std::runtime_error("no resource " + type + "/" + name + " in " + path);
}

inline std::string Fixture(const std::string& file)
{
    return std::string(MODULART_SOURCE_DIR) + "/tests/fixtures/rscript/" + file;
}

} // namespace testres
