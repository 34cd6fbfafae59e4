/*
 * Computes a strong-name public key token with OpenSSL: the SHA-1 of the key blob, with its last 8
 * bytes reversed. Also renders bytes as lower-case hex.
 */
#include "integrity/StrongName.h"

#include "integrity/Checksums.h"

#include <openssl/evp.h>

namespace modulart {

std::vector<uint8_t> PublicKeyToken(std::span<const uint8_t> publicKey)
{
    if (publicKey.empty()) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!EVP_Digest(publicKey.data(), publicKey.size(), digest, &size, EVP_sha1(), nullptr) || size != 20) return {};
    std::vector<uint8_t> token(8);
    // digest[19] becomes token[0] and digest[12] becomes token[7].
    for (int i = 0; i < 8; ++i) token[static_cast<size_t>(i)] = digest[19 - i];
    return token;
}

std::string HexBytes(std::span<const uint8_t> bytes) { return LowerHex(bytes); }

} // namespace modulart
