// Finding, decoding and checking the Rich header.
#include "reader/RichHeader.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <utility>

namespace modulart {

namespace {

constexpr uint32_t kRich = 0x68636952; // "Rich"
constexpr uint32_t kDanS = 0x536E6144; // "DanS"
constexpr uint64_t kStubStart = 0x40;  // the DOS header ends here
constexpr uint64_t kEntriesStart = 16; // "DanS" and three zero words

} // namespace

TRichHeader ReadRichHeader(const TByteView& image, uint64_t peOffset)
{
    TRichHeader r;
    const uint64_t end = std::min(peOffset, image.Size());
    // "Rich" and its key, word-aligned, the first one from the stub on.
    uint64_t rich = 0;
    for (uint64_t at = kStubStart; at + 8 <= end; at += 4) {
        if (image.U32(at) == kRich) {
            rich = at;
            break;
        }
    }
    if (rich == 0) return r;
    const uint32_t key = image.U32(rich + 4);
    // Backwards to the encoded "DanS"; the walk ends at the stub's start.
    uint64_t dans = 0;
    for (uint64_t at = rich; at >= kStubStart + 4;) {
        at -= 4;
        if ((image.U32(at) ^ key) == kDanS) {
            dans = at;
            break;
        }
    }
    if (dans == 0 || rich - dans < kEntriesStart) return r;
    r.Present = true;
    r.Offset = dans;
    r.RichOffset = rich;
    r.Key = key;
    const uint64_t count = (rich - dans - kEntriesStart) / 8;
    r.Entries.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t at = dans + kEntriesStart + 8 * i;
        const uint32_t comp = image.U32(at) ^ key;
        r.Entries.push_back({static_cast<uint16_t>(comp >> 16), static_cast<uint16_t>(comp), image.U32(at + 4) ^ key});
    }
    // The linker's checksum: the offset of "DanS", each byte before it
    // (except e_lfanew) rotated left by its offset, and each entry's id
    // rotated left by its count.
    uint32_t sum = static_cast<uint32_t>(dans);
    for (uint64_t i = 0; i < dans; ++i) {
        if (i >= 0x3C && i < 0x40) continue;
        sum += std::rotl(static_cast<uint32_t>(image.U8(i)), static_cast<int>(i % 32));
    }
    for (const TRichEntry& e : r.Entries) sum += std::rotl(e.CompId(), static_cast<int>(e.Count % 32));
    r.Checksum = sum;
    return r;
}

std::vector<uint8_t> RichClearBytes(const TByteView& image, const TRichHeader& rich)
{
    std::vector<uint8_t> out;
    if (!rich.Present) return out;
    const std::span<const uint8_t> bytes = image.Bytes(rich.Offset, rich.RichOffset - rich.Offset);
    out.assign(bytes.begin(), bytes.end());
    for (size_t i = 0; i + 4 <= out.size(); i += 4)
        for (size_t k = 0; k < 4; ++k) out[i + k] ^= static_cast<uint8_t>(rich.Key >> (8 * k));
    return out;
}

std::string RichProductName(uint16_t productId)
{
    // Only ids whose tool is well established in the published lists.
    static const std::pair<uint16_t, const char*> kNames[] = {
        {0x0000, "Unknown"},     {0x0001, "Import0"},     {0x0091, "Linker900"},   {0x0092, "Export900"},
        {0x0093, "Implib900"},   {0x0094, "Cvtres900"},   {0x0095, "Masm900"},     {0x00FF, "Cvtres1400"},
        {0x0100, "Export1400"},  {0x0101, "Implib1400"},  {0x0102, "Linker1400"},  {0x0103, "Masm1400"},
        {0x0104, "Utc1900_C"},   {0x0105, "Utc1900_CPP"},
    };
    for (const auto& [id, name] : kNames)
        if (id == productId) return name;
    return {};
}

} // namespace modulart
