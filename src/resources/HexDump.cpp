/*
 * Formats bytes as text in three independent ways: dump lines of 16 bytes with offset, hex and
 * character columns; one line of blank-separated hex pairs; and a character view with dots.
 */
#include "resources/HexDump.h"

#include "core/Text.h"

#include <algorithm>

namespace modulart {

void HexDumpLines(const TByteView& bytes, std::vector<std::string>& lines, uint64_t limit)
{
    static const char kHex[] = "0123456789ABCDEF";
    lines.clear();
    const uint64_t length = std::min(bytes.Size(), limit);
    // One line per started row of 16: 33 bytes make 3 lines.
    lines.reserve(static_cast<size_t>((length + 15) / 16));
    for (uint64_t at = 0; at < length; at += 16) {
        const uint64_t n = std::min<uint64_t>(16, length - at);
        const std::span<const uint8_t> row = bytes.Bytes(at, n);
        // The offset in eight digits, the bytes padded to 48 columns, the characters.
        std::string& line = lines.emplace_back();
        line.reserve(8 + 2 + 48 + 2 + 2 * 16);
        const auto offset = static_cast<uint32_t>(at);
        for (int shift = 28; shift >= 0; shift -= 4) line += kHex[(offset >> shift) & 0xF];
        line += "  ";
        for (const uint8_t b : row) {
            line += kHex[b >> 4];
            line += kHex[b & 0xF];
            line += ' ';
        }
        // Each missing byte of a short last row becomes three blanks, so the character column
        // lines up. A 5-byte row gets 33.
        line.append(3 * (16 - row.size()), ' ');
        line += "  ";
        for (const uint8_t b : row) {
            // Bytes from 32 up are passed to AppendUtf8 as code points, so bytes from 128 take two
            // UTF-8 bytes.
            if (b < 32)
                line += '.';
            else
                AppendUtf8(line, b);
        }
    }
}

std::string HexBytesText(std::span<const uint8_t> bytes)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (uint8_t b : bytes) {
        // The separator goes before every pair but the first, so there is no trailing blank.
        if (!out.empty()) out += ' ';
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
    return out;
}

std::string PrintableText(std::span<const uint8_t> bytes)
{
    std::string out(bytes.size(), '.');
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] >= 0x20 && bytes[i] < 0x7F) out[i] = static_cast<char>(bytes[i]);
    return out;
}

} // namespace modulart
