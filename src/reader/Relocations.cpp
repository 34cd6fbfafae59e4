// The base-relocation walk.
#include "reader/Relocations.h"

#include "core/Text.h"

namespace modulart {

namespace {

// A block header is the page RVA and the block size, one 32-bit word each, read at offsets 0 and 4
// below.
constexpr uint32_t kBlockHeaderSize = 8;

} // namespace

const char* RelocationTypeName(unsigned type)
{
    static const char* const kNames[] = {"ABSOLUTE", "HIGH",     "LOW",        "HIGHLOW", "HIGHADJ",        "MIPS_JMPADDR",
                                         "SECTION",  "REL32",    "RESERVED1",  "MIPS_JMPADDR16", "DIR64", "HIGH3ADJ"};
    // Types 0 to 11 have names; type 10 gives "DIR64", and 12 to 15 give "UNKNOWN".
    return type < std::size(kNames) ? kNames[type] : "UNKNOWN";
}

void ReadRelocationBlocks(const TByteView& image, uint64_t at, uint32_t size, TRelocations& out)
{
    out.Clear();
    // Every block takes at least its header, so the walk ends after
    // size / 8 blocks; every entry read lies inside the image.
    uint32_t done = 0;
    // done never exceeds size, since a block reaching past the directory throws first, so this
    // subtraction cannot wrap; fewer than 8 bytes left end the walk.
    while (size - done >= kBlockHeaderSize) {
        const uint64_t block = at + done;
        const uint32_t page = image.U32(block);
        const uint32_t blockSize = image.U32(block + 4);
        if (blockSize < kBlockHeaderSize)
            throw EPEException(Format("Relocation block at 0x%llX has a size of %u bytes",
                                      static_cast<unsigned long long>(block), blockSize));
        if (blockSize > size - done)
            throw EPEException(Format("Relocation block at 0x%llX reaches past the directory",
                                      static_cast<unsigned long long>(block)));
        // An odd byte left after the header is no entry: a blockSize of 13 gives count 2.
        const uint32_t count = (blockSize - kBlockHeaderSize) / 2;
        const std::span<const uint8_t> bytes = image.Bytes(block + kBlockHeaderSize, uint64_t{count} * 2);
        // First is taken before this block's entries are appended, so it indexes the block's first
        // one.
        TRelocationBlock b{page, blockSize, block, static_cast<uint32_t>(out.Entries.size()), count};
        for (uint32_t i = 0; i < count; ++i)
            out.Entries.push_back(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
        out.Blocks.push_back(b);
        done += blockSize;
    }
}

} // namespace modulart
