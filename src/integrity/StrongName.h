// The public key token of a strong-named assembly: the last 8 bytes of the
// SHA-1 of its public key blob, in reverse order.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace modulart {

// 8 bytes; empty for an empty key or when the digest cannot be computed.
std::vector<uint8_t> PublicKeyToken(std::span<const uint8_t> publicKey);
// Lower-case hexadecimal of bytes ("b77a5c561934e089").
std::string HexBytes(std::span<const uint8_t> bytes);

} // namespace modulart
