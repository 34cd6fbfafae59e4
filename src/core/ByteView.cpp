/*
 * Holds the out-of-line parts of TByteView: the message of the read error, the zero-filled reads
 * and the two text reads. Each works within the view's own size, and errors give offsets in the
 * whole image.
 */
#include "core/ByteView.h"

#include "core/Text.h"

#include <cinttypes>
#include <cstdio>

namespace modulart {

namespace {
std::string ReadErrorText(uint64_t offset, uint64_t wanted, uint64_t size)
{
    // The fixed text plus three 64-bit numbers (at most 20 digits each) fits well within 160
    // bytes.
    char buf[160];
    std::snprintf(buf, sizeof buf, "Read of %" PRIu64 " bytes at offset 0x%" PRIX64 " lies outside the image of %" PRIu64 " bytes",
                  wanted, offset, size);
    return buf;
}
} // namespace

EReadError::EReadError(uint64_t offset, uint64_t wanted, uint64_t size)
    : EPEException(ReadErrorText(offset, wanted, size)), FOffset(offset), FWanted(wanted)
{
}

// Builds the value little-endian, one byte at a time, and stops at the view's end, so the missing
// high bytes stay 0; with FSize 10, off 8 and width 4, bytes 8 and 9 are read and bytes 10 and 11
// read as 0.
uint64_t TByteView::ZeroFilled(uint64_t off, unsigned width) const
{
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) {
        // Testing off > FSize first keeps FSize - off from wrapping around.
        if (off > FSize || FSize - off <= i) break;
        v |= static_cast<uint64_t>(FData[off + i]) << (8 * i);
    }
    return v;
}

std::string_view TByteView::CStr(uint64_t off, uint64_t maxLen) const
{
    Check(off, 1);
    // With FSize 100, off 90 and maxLen 64, at most 10 bytes are searched for the zero.
    uint64_t avail = FSize - off;
    if (avail > maxLen) avail = maxLen;
    const auto* p = reinterpret_cast<const char*>(FData + off);
    uint64_t n = 0;
    while (n < avail && p[n] != 0) ++n;
    return {p, static_cast<size_t>(n)};
}

std::string TByteView::WStr(uint64_t off, uint64_t maxUnits) const
{
    Check(off, 2);
    std::u16string units;
    // Stops at a zero unit, after maxUnits units, or when fewer than two bytes remain, so a
    // trailing odd byte is dropped.
    for (uint64_t i = 0; i < maxUnits && Has(off + 2 * i, 2); ++i) {
        uint16_t u = Le16(FData + off + 2 * i);
        if (u == 0) break;
        units.push_back(static_cast<char16_t>(u));
    }
    return Utf16ToUtf8(units);
}

} // namespace modulart
