// File checksums: CRC-32, MD4, MD5, SHA-1 and SHA-256 of the whole file, all
// fed from one pass over the bytes.
#pragma once

#include "reader/PEReader.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace modulart {

// Algorithm identifiers of the digests, as CryptoAPI numbers them.
constexpr uint32_t CALG_MD4 = 0x8002;
constexpr uint32_t CALG_MD5 = 0x8003;
constexpr uint32_t CALG_SHA1 = 0x8004;
constexpr uint32_t CALG_SHA_256 = 0x800C;
constexpr uint32_t CALG_SHA_384 = 0x800D;
constexpr uint32_t CALG_SHA_512 = 0x800E;

// The block size the checksum rows are computed with.
constexpr size_t kChecksumBlockSize = 1024;

struct TChecksums {
    uint32_t CRC32 = 0;
    std::vector<uint8_t> MD4, MD5, SHA1; // empty when the digest could not be computed
    std::vector<uint8_t> SHA256;          // of the whole file, likewise
    // The ranges asked to be hashed with SHA-256 in the same pass (the bytes
    // the Authenticode hash covers), and that digest; both empty when none
    // were asked or they do not lie in the bytes in ascending order.
    std::vector<TByteRange> HashedRanges;
    std::vector<uint8_t> RangesSHA256;
};

// One pass over the bytes, in blocks of blockSize, feeding all five
// computations (two threads for large inputs), and SHA-256 over sha256Ranges
// (ascending, not overlapping, inside the bytes) when given. When *cancel
// turns true the passes stop early and the result is to be thrown away.
TChecksums CalcChecksums(std::span<const uint8_t> bytes, size_t blockSize = kChecksumBlockSize,
                         const std::atomic<bool>* cancel = nullptr, std::span<const TByteRange> sha256Ranges = {});

// CRC-32 (reflected polynomial 0xEDB88320, as zip and PNG use it) of the named file. Raises
// EPEException when the file cannot be opened.
uint32_t CalcFileCRC32(const std::string& fileName, size_t blockSize = kChecksumBlockSize);
// Digest of the named file by algorithm identifier; digest is empty when the
// algorithm is unknown or cannot be computed. Raises EPEException when the
// file cannot be opened.
void CalcFileHash(const std::string& fileName, uint32_t algId, size_t blockSize, std::vector<uint8_t>& digest);
// Digest of bytes by algorithm identifier (empty when unknown or failed).
std::vector<uint8_t> CalcHash(std::span<const uint8_t> bytes, uint32_t algId, size_t blockSize = kChecksumBlockSize);
// Digest of the ranges of bytes, one after another in the order given; empty
// when a range does not lie in the bytes.
std::vector<uint8_t> CalcHash(std::span<const uint8_t> bytes, std::span<const TByteRange> ranges, uint32_t algId);

// Two upper-case hexadecimal digits per byte, no separators.
std::string BytesToHex(std::span<const uint8_t> bytes);
// The same in lower case, as the tools that publish hashes write them.
std::string LowerHex(std::span<const uint8_t> bytes);

// The four rows "CRC32=...", "MD4=...", "MD5=...", "SHA1=...".
TNameValueTable ChecksumRows(const TChecksums& sums);
// The rows that come after those and after an executable's hash rows (see
// DigestRows in Hashes.h, which puts them all in order): "SHA256=...".
TNameValueTable LaterChecksumRows(const TChecksums& sums);
// The rows of a file without the executable's hash rows: ChecksumRows, then
// LaterChecksumRows. Of the whole file the reader holds, from its mapped image.
TNameValueTable FileChecksumRows(const TPEReader& reader);
// The rows of the named file (an empty file gives the sums of empty input).
// Raises EPEException when the file cannot be opened.
TNameValueTable FileChecksumRows(const std::string& fileName);

// MD4 of our own (RFC 1320), used where OpenSSL is built without MD4.
class TMD4 {
public:
    TMD4();
    void Update(const uint8_t* data, size_t size);
    std::vector<uint8_t> Final();

private:
    void Block(const uint8_t* p);
    uint32_t FState[4];
    uint64_t FLength = 0;
    uint8_t FBuffer[64] = {};
    size_t FUsed = 0;
};

} // namespace modulart
