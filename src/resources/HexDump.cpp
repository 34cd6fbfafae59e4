#include "resources/HexDump.h"

#include "reader/Text.h"

#include <algorithm>

namespace modulart {

void HexDumpLines(const TByteView& bytes, std::vector<std::string>& lines, uint64_t limit)
{
    lines.clear();
    const uint64_t length = std::min(bytes.Size(), limit);
    lines.reserve(static_cast<size_t>((length + 15) / 16));
    for (uint64_t at = 0; at < length; at += 16) {
        const uint64_t n = std::min<uint64_t>(16, length - at);
        std::string hex, chars;
        for (uint64_t k = 0; k < n; ++k) {
            const uint8_t b = bytes.U8(at + k);
            hex += Format("%.2X ", b);
            if (b < 32)
                chars += '.';
            else
                AppendUtf8(chars, b);
        }
        hex.resize(48, ' ');
        lines.push_back(Format("%8.8X  %s  %s", static_cast<unsigned>(at), hex.c_str(), chars.c_str()));
    }
}

std::string HexBytesText(std::span<const uint8_t> bytes)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (uint8_t b : bytes) {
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
