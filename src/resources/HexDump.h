// Hexadecimal dump lines of a resource's bytes, as the resources page and
// `modulart resource --as hex` show them.
#pragma once

#include "core/ByteView.h"

#include <span>
#include <string>
#include <vector>

namespace modulart {

// Bytes beyond this many are not dumped; the caller warns about the cut.
constexpr uint64_t kMaxHexDumpBytes = 65536;

// One line per 16 bytes: "%8.8x  %s  %s" of the line's offset, the bytes as
// "%.2x " padded to 48 characters, and the bytes as characters ("." below 32,
// else the Latin-1 character of the byte, in UTF-8). `lines` is replaced; at
// most `limit` bytes are dumped.
void HexDumpLines(const TByteView& bytes, std::vector<std::string>& lines, uint64_t limit = kMaxHexDumpBytes);

// Bytes the hex view copies at most (hex text is three times as long).
constexpr uint64_t kMaxCopyBytes = 16ull << 20;
// The bytes as upper-case hex pairs separated by blanks: "4D 5A 90".
std::string HexBytesText(std::span<const uint8_t> bytes);
// The bytes as text: printable ASCII as it is, every other byte as ".".
std::string PrintableText(std::span<const uint8_t> bytes);

} // namespace modulart
