// Shared pieces of the fuzz targets: the guard that lets the reader's own
// errors pass (they are its answer to bad input) and the small images the
// targets wrap their input in.
#pragma once

#include "../tests/PEBuilder.h"
#include "core/Errors.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <span>
#include <vector>

namespace fuzz {

// Runs fn; the reader's errors are expected, anything else escapes and is a
// finding.
template <class F> void Guard(F&& fn)
{
    try {
        fn();
    } catch (const modulart::EPEException&) {
    }
}

// Little-endian field of the input, 0 past its end.
inline uint32_t Field32(std::span<const uint8_t> in, size_t at)
{
    uint32_t v = 0;
    for (size_t i = 0; i < 4 && at + i < in.size(); ++i) v |= static_cast<uint32_t>(in[at + i]) << (8 * i);
    return v;
}

// The header of a section input: a selector byte, the section's RVA, the
// directory's offset in the section and its size; the section's bytes follow.
constexpr size_t kSectionInputHeader = 13;

struct TSectionInput {
    uint8_t Selector = 0;
    uint32_t SectionRva = 0x1000;
    uint32_t DirOffset = 0;
    uint32_t DirSize = 0;
    std::vector<uint8_t> Data;
};

inline TSectionInput ParseSectionInput(std::span<const uint8_t> in)
{
    TSectionInput s;
    if (in.empty()) return s;
    s.Selector = in[0];
    // Section RVAs from 0x1000 to 0x0FFFF000, page aligned, so the headers
    // never overlap the section.
    s.SectionRva = (Field32(in, 1) & 0x0FFFF000u) | 0x1000u;
    s.DirOffset = Field32(in, 5);
    s.DirSize = Field32(in, 9);
    if (in.size() > kSectionInputHeader) s.Data.assign(in.begin() + kSectionInputHeader, in.end());
    if (!s.Data.empty()) s.DirOffset %= static_cast<uint32_t>(s.Data.size());
    return s;
}

// A PE32 (or PE32+) image whose one section holds the data, with data
// directory `dir` pointing at the given place in it.
inline testpe::Bytes ImageWithSection(const TSectionInput& s, unsigned dir, bool pe64)
{
    testpe::PEBuilder pe;
    pe.Pe64 = pe64;
    if (pe64) pe.Machine = 0x8664;
    pe.AddSection(".data", s.SectionRva, s.Data, 0xC0000040);
    pe.SetDirectory(dir, s.SectionRva + s.DirOffset, s.DirSize);
    return pe.Build();
}

// When FUZZ_IMAGE names a file, the image built for the input is written
// there, so a finding can be replayed with the command-line tool.
inline const testpe::Bytes& KeepImage(const testpe::Bytes& image)
{
    if (const char* path = std::getenv("FUZZ_IMAGE"))
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                    static_cast<std::streamsize>(image.size()));
    return image;
}

} // namespace fuzz
