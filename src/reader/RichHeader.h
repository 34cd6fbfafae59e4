// The Rich header: the linker's record of the tools that built the image,
// XOR-encoded between the DOS stub and the PE header. It starts with "DanS"
// (encoded), three zero words and the entries (product id and build number,
// then a use count), and ends with "Rich" and the key.
#pragma once

#include "core/ByteView.h"

#include <cstdint>
#include <string>
#include <vector>

namespace modulart {

struct TRichEntry {
    uint16_t ProductId = 0;
    uint16_t Build = 0;
    uint32_t Count = 0;
    uint32_t CompId() const { return (uint32_t{ProductId} << 16) | Build; }
};

struct TRichHeader {
    bool Present = false;
    uint64_t Offset = 0;     // image offset of "DanS"
    uint64_t RichOffset = 0; // image offset of "Rich"; the key follows it
    uint32_t Key = 0;
    uint32_t Checksum = 0;   // computed as the linker does; valid when equal to Key
    std::vector<TRichEntry> Entries;
    bool ChecksumValid() const { return Present && Checksum == Key; }
};

// Finds and decodes the Rich header in front of the PE header at peOffset
// (only the bytes from 0x40 to peOffset are searched). Not present when there
// is no "Rich" word with its key, or no encoded "DanS" in front of it.
TRichHeader ReadRichHeader(const TByteView& image, uint64_t peOffset);

// The decoded bytes from "DanS" up to "Rich" (the "DanS" word, the three zero
// words and the entries), as the Rich header hash covers them.
std::vector<uint8_t> RichClearBytes(const TByteView& image, const TRichHeader& rich);

// The name of a product id from the published lists of linker, compiler,
// assembler and library tools; empty when not known.
std::string RichProductName(uint16_t productId);

} // namespace modulart
