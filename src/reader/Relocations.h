// Base relocations: the blocks of the base-relocation directory, one per
// page, each with its fix-up entries (type in the high 4 bits, offset in the
// page in the low 12).
#pragma once

#include "core/ByteView.h"

#include <cstdint>
#include <string>
#include <vector>

namespace modulart {

struct TRelocationBlock {
    uint32_t PageRVA = 0;
    uint32_t BlockSize = 0;  // bytes of the block, header included
    uint64_t Offset = 0;     // image offset of the block header
    uint32_t First = 0;      // index of its first entry in TRelocations::Entries
    uint32_t Count = 0;      // its entries: (BlockSize - 8) / 2
};

struct TRelocations {
    std::vector<TRelocationBlock> Blocks;
    std::vector<uint16_t> Entries; // the raw entries of every block, in file order
    bool Empty() const { return Blocks.empty(); }
    void Clear()
    {
        Blocks.clear();
        Entries.clear();
    }
};

inline unsigned RelocationType(uint16_t entry) { return entry >> 12; }
inline unsigned RelocationOffset(uint16_t entry) { return entry & 0x0FFFu; }
// The short type name as GNU objdump prints it ("ABSOLUTE", "HIGHLOW",
// "DIR64", ...; "UNKNOWN" beyond the known ones).
const char* RelocationTypeName(unsigned type);

// Walks the directory of `size` bytes at image offset `at` into `out`. A block
// smaller than its 8-byte header or reaching past the directory ends the walk
// with EPEException (the blocks before it stay); a read past the image ends it
// with EReadError.
void ReadRelocationBlocks(const TByteView& image, uint64_t at, uint32_t size, TRelocations& out);

} // namespace modulart
