#include "integrity/Checksums.h"

#include "core/MappedFile.h"
#include "core/Text.h"

#include <libdeflate.h>
// The digests run through OpenSSL's one-shot digest contexts: they need no
// provider to be fetched, so the first sum starts at once (the EVP layer's
// first use costs several milliseconds of set-up) and MD4 needs no legacy
// provider. The declarations are marked deprecated in OpenSSL 3; the
// functions are the same assembly the providers call.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md4.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace modulart {

namespace {

// One running digest by algorithm identifier. An unknown algorithm leaves it
// failed: its result is empty.
class TDigest {
public:
    explicit TDigest(uint32_t algId) : FAlg(algId)
    {
        switch (algId) {
#ifdef OPENSSL_NO_MD4
        case CALG_MD4: FOwnMD4.emplace(); break;
#else
        case CALG_MD4: MD4_Init(&FCtx.Md4); break;
#endif
        case CALG_MD5: MD5_Init(&FCtx.Md5); break;
        case CALG_SHA1: SHA1_Init(&FCtx.Sha1); break;
        case CALG_SHA_256: SHA256_Init(&FCtx.Sha256); break;
        case CALG_SHA_384: SHA384_Init(&FCtx.Sha512); break;
        case CALG_SHA_512: SHA512_Init(&FCtx.Sha512); break;
        default: FFailed = true; break;
        }
    }
    void Update(const uint8_t* p, size_t n)
    {
        if (FFailed) return;
        switch (FAlg) {
#ifdef OPENSSL_NO_MD4
        case CALG_MD4: FOwnMD4->Update(p, n); break;
#else
        case CALG_MD4: MD4_Update(&FCtx.Md4, p, n); break;
#endif
        case CALG_MD5: MD5_Update(&FCtx.Md5, p, n); break;
        case CALG_SHA1: SHA1_Update(&FCtx.Sha1, p, n); break;
        case CALG_SHA_256: SHA256_Update(&FCtx.Sha256, p, n); break;
        case CALG_SHA_384: SHA384_Update(&FCtx.Sha512, p, n); break;
        default: SHA512_Update(&FCtx.Sha512, p, n); break;
        }
    }
    std::vector<uint8_t> Final()
    {
        if (FFailed) return {};
        std::vector<uint8_t> out;
        switch (FAlg) {
#ifdef OPENSSL_NO_MD4
        case CALG_MD4: return FOwnMD4->Final();
#else
        case CALG_MD4: out.resize(MD4_DIGEST_LENGTH); MD4_Final(out.data(), &FCtx.Md4); break;
#endif
        case CALG_MD5: out.resize(MD5_DIGEST_LENGTH); MD5_Final(out.data(), &FCtx.Md5); break;
        case CALG_SHA1: out.resize(SHA_DIGEST_LENGTH); SHA1_Final(out.data(), &FCtx.Sha1); break;
        case CALG_SHA_256: out.resize(SHA256_DIGEST_LENGTH); SHA256_Final(out.data(), &FCtx.Sha256); break;
        case CALG_SHA_384: out.resize(SHA384_DIGEST_LENGTH); SHA384_Final(out.data(), &FCtx.Sha512); break;
        default: out.resize(SHA512_DIGEST_LENGTH); SHA512_Final(out.data(), &FCtx.Sha512); break;
        }
        return out;
    }

private:
    uint32_t FAlg;
    union {
        MD4_CTX Md4;
        MD5_CTX Md5;
        SHA_CTX Sha1;
        SHA256_CTX Sha256;
        SHA512_CTX Sha512;
    } FCtx{};
#ifdef OPENSSL_NO_MD4
    std::optional<TMD4> FOwnMD4;
#endif
    bool FFailed = false;
};

uint32_t Crc32Update(uint32_t crc, const uint8_t* p, size_t n)
{
    return libdeflate_crc32(crc, p, n);
}

size_t Block(size_t blockSize) { return blockSize == 0 ? kChecksumBlockSize : blockSize; }

// Inputs from this size on are summed on two threads; below it a thread's
// start costs more than it saves.
constexpr size_t kParallelChecksumSize = 1 << 20;
// The bytes each pass takes at a time.
constexpr size_t kChecksumChunkSize = 64 * 1024;

// The named file's bytes: mapped, or empty for an empty file. Raises when it
// cannot be opened.
struct TFileBytes {
    TMappedFile Map;
    std::span<const uint8_t> Bytes;
    explicit TFileBytes(const std::string& fileName)
    {
        const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw EPEException(Format("Cannot open file \"%s\". %s", fileName.c_str(), std::strerror(errno)));
        struct stat st {};
        const bool ok = ::fstat(fd, &st) == 0;
        ::close(fd);
        if (!ok) throw EPEException(Format("Cannot open file \"%s\".", fileName.c_str()));
        if (st.st_size == 0) return;
        if (!Map.Map(fileName)) throw EPEException(Format("Cannot open file \"%s\".", fileName.c_str()));
        Bytes = {Map.Data(), static_cast<size_t>(Map.Size())};
    }
};

// True when the ranges lie in size bytes, ascending and apart.
bool RangesInOrder(std::span<const TByteRange> ranges, uint64_t size)
{
    uint64_t at = 0;
    for (const TByteRange& r : ranges) {
        if (r.Offset < at || r.Offset > size || r.Size > size - r.Offset) return false;
        at = r.Offset + r.Size;
    }
    return true;
}

// Feeds a digest the parts of the ranges that each chunk holds, the chunks
// coming in file order.
class TRangeFeed {
public:
    explicit TRangeFeed(std::span<const TByteRange> ranges) : FRanges(ranges) {}
    void Update(TDigest& digest, uint64_t offset, const uint8_t* p, size_t n)
    {
        const uint64_t end = offset + n;
        while (FNext < FRanges.size()) {
            const TByteRange& r = FRanges[FNext];
            const uint64_t from = std::max(offset, r.Offset), to = std::min(end, r.Offset + r.Size);
            if (from >= end) return; // the range starts in a later chunk
            if (from < to) digest.Update(p + (from - offset), static_cast<size_t>(to - from));
            if (r.Offset + r.Size > end) return; // goes on in the next chunk
            ++FNext;
        }
    }

private:
    std::span<const TByteRange> FRanges;
    size_t FNext = 0;
};

} // namespace

TChecksums CalcChecksums(std::span<const uint8_t> bytes, size_t blockSize, const std::atomic<bool>* cancel,
                         std::span<const TByteRange> sha256Ranges)
{
    // Each pass walks the bytes a chunk at a time, feeding its computations
    // one after another while the chunk is still in the cache. The sums do not
    // depend on how the bytes are cut, so the chunk (a whole number of blocks)
    // goes to each computation in one call.
    const size_t block = Block(blockSize);
    const size_t chunkSize = std::max<size_t>(block, kChecksumChunkSize / block * block);
    auto walk = [&](auto&& update) {
        for (size_t chunk = 0; chunk < bytes.size(); chunk += chunkSize) {
            if (cancel && cancel->load(std::memory_order_relaxed)) return;
            update(chunk, bytes.data() + chunk, std::min(chunkSize, bytes.size() - chunk));
        }
    };
    TChecksums out;
    const bool ranged = !sha256Ranges.empty() && RangesInOrder(sha256Ranges, bytes.size());
    // The computations a pass feeds; each writes its own member of out.
    enum : unsigned { kMD5 = 1, kCRC = 2, kMD4 = 4, kSHA1 = 8, kSHA256 = 16, kFileSHA256 = 32 };
    auto pass = [&](unsigned work) {
        std::optional<TDigest> md5, md4, sha1, sha256, fileSha256;
        if (work & kMD5) md5.emplace(CALG_MD5);
        if (work & kMD4) md4.emplace(CALG_MD4);
        if (work & kSHA1) sha1.emplace(CALG_SHA1);
        if (work & kSHA256) sha256.emplace(CALG_SHA_256);
        if (work & kFileSHA256) fileSha256.emplace(CALG_SHA_256);
        uint32_t crc = 0;
        TRangeFeed feed(sha256Ranges);
        walk([&](size_t offset, const uint8_t* p, size_t n) {
            if (md5) md5->Update(p, n);
            if (work & kCRC) crc = Crc32Update(crc, p, n);
            if (md4) md4->Update(p, n);
            if (sha1) sha1->Update(p, n);
            if (fileSha256) fileSha256->Update(p, n);
            if (sha256) feed.Update(*sha256, offset, p, n);
        });
        if (md5) out.MD5 = md5->Final();
        if (work & kCRC) out.CRC32 = crc;
        if (md4) out.MD4 = md4->Final();
        if (sha1) out.SHA1 = sha1->Final();
        if (fileSha256) out.SHA256 = fileSha256->Final();
        if (sha256) {
            out.HashedRanges.assign(sha256Ranges.begin(), sha256Ranges.end());
            out.RangesSHA256 = sha256->Final();
        }
    };
    // Independent passes, MD5 (the slowest digest), CRC-32 and the whole
    // file's SHA-256 on one, the others on a second; with the ranges' SHA-256
    // and a third core, three passes of about equal work (on two cores a third
    // thread only adds switching). Per byte, with the processor's SHA
    // instructions, MD5 costs about 2.2 times SHA-1, MD4 1.6 times, SHA-256
    // 0.9, CRC-32 a sixteenth: the whole file's SHA-256 goes to the pass with
    // the least work (on two cores MD5 + CRC-32 is about 2.3 units against 3.5
    // for the other pass with the ranges, 2.6 without them; on three, MD4 +
    // CRC-32). Large inputs run the passes on threads of their own beside
    // this one.
    std::vector<unsigned> passes = {kMD5 | kCRC | kFileSHA256, kMD4 | kSHA1 | (ranged ? unsigned{kSHA256} : 0u)};
    if (ranged && std::thread::hardware_concurrency() >= 3) passes = {kMD5, kMD4 | kCRC | kFileSHA256, kSHA1 | kSHA256};
    if (bytes.size() < kParallelChecksumSize) {
        for (unsigned work : passes) pass(work);
        return out;
    }
    std::vector<std::jthread> workers;
    for (size_t i = 1; i < passes.size(); ++i) {
        try {
            workers.emplace_back(pass, passes[i]);
        } catch (const std::system_error&) {
            pass(passes[i]); // no thread to be had: one after the other
        }
    }
    pass(passes[0]);
    for (std::jthread& w : workers) w.join();
    return out;
}

std::vector<uint8_t> CalcHash(std::span<const uint8_t> bytes, uint32_t algId, size_t blockSize)
{
    const size_t block = Block(blockSize);
    TDigest d(algId);
    for (size_t off = 0; off < bytes.size(); off += block) d.Update(bytes.data() + off, std::min(block, bytes.size() - off));
    return d.Final();
}

std::vector<uint8_t> CalcHash(std::span<const uint8_t> bytes, std::span<const TByteRange> ranges, uint32_t algId)
{
    TDigest d(algId);
    for (const TByteRange& r : ranges) {
        if (r.Offset > bytes.size() || r.Size > bytes.size() - r.Offset) return {};
        d.Update(bytes.data() + r.Offset, static_cast<size_t>(r.Size));
    }
    return d.Final();
}

uint32_t CalcFileCRC32(const std::string& fileName, size_t blockSize)
{
    const TFileBytes file(fileName);
    const size_t block = Block(blockSize);
    uint32_t crc = 0;
    for (size_t off = 0; off < file.Bytes.size(); off += block)
        crc = Crc32Update(crc, file.Bytes.data() + off, std::min(block, file.Bytes.size() - off));
    return crc;
}

void CalcFileHash(const std::string& fileName, uint32_t algId, size_t blockSize, std::vector<uint8_t>& digest)
{
    digest.clear();
    const TFileBytes file(fileName);
    digest = CalcHash(file.Bytes, algId, blockSize);
}

std::string BytesToHex(std::span<const uint8_t> bytes)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
    return s;
}

std::string LowerHex(std::span<const uint8_t> bytes) { return LowerAscii(BytesToHex(bytes)); }

TNameValueTable ChecksumRows(const TChecksums& sums)
{
    return {Format("CRC32=%X", sums.CRC32), "MD4=" + BytesToHex(sums.MD4), "MD5=" + BytesToHex(sums.MD5),
            "SHA1=" + BytesToHex(sums.SHA1)};
}

TNameValueTable LaterChecksumRows(const TChecksums& sums) { return {"SHA256=" + BytesToHex(sums.SHA256)}; }

namespace {

TNameValueTable AllChecksumRows(const TChecksums& sums)
{
    TNameValueTable rows = ChecksumRows(sums);
    const TNameValueTable later = LaterChecksumRows(sums);
    rows.insert(rows.end(), later.begin(), later.end());
    return rows;
}

} // namespace

TNameValueTable FileChecksumRows(const TPEReader& reader)
{
    const TByteView& img = reader.Image();
    return AllChecksumRows(CalcChecksums(img.Bytes(0, img.Size())));
}

TNameValueTable FileChecksumRows(const std::string& fileName)
{
    const TFileBytes file(fileName);
    return AllChecksumRows(CalcChecksums(file.Bytes));
}

// --- MD4 (RFC 1320)

namespace {

inline uint32_t Rol(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

} // namespace

TMD4::TMD4() : FState{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u} {}

void TMD4::Block(const uint8_t* p)
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = TByteView::Le32(p + 4 * i);
    uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3];
    auto f = [](uint32_t x_, uint32_t y, uint32_t z) { return (x_ & y) | (~x_ & z); };
    auto g = [](uint32_t x_, uint32_t y, uint32_t z) { return (x_ & y) | (x_ & z) | (y & z); };
    auto h = [](uint32_t x_, uint32_t y, uint32_t z) { return x_ ^ y ^ z; };
    static const int kS1[4] = {3, 7, 11, 19}, kS2[4] = {3, 5, 9, 13}, kS3[4] = {3, 9, 11, 15};
    for (int i = 0; i < 16; ++i) {
        const uint32_t t = Rol(a + f(b, c, d) + x[i], kS1[i % 4]);
        a = d; d = c; c = b; b = t;
    }
    for (int i = 0; i < 16; ++i) {
        const int k = (i % 4) * 4 + i / 4;
        const uint32_t t = Rol(a + g(b, c, d) + x[k] + 0x5A827999u, kS2[i % 4]);
        a = d; d = c; c = b; b = t;
    }
    static const int kOrder3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    for (int i = 0; i < 16; ++i) {
        const uint32_t t = Rol(a + h(b, c, d) + x[kOrder3[i]] + 0x6ED9EBA1u, kS3[i % 4]);
        a = d; d = c; c = b; b = t;
    }
    FState[0] += a;
    FState[1] += b;
    FState[2] += c;
    FState[3] += d;
}

void TMD4::Update(const uint8_t* data, size_t size)
{
    FLength += size;
    while (size > 0) {
        const size_t n = std::min(size, sizeof FBuffer - FUsed);
        std::memcpy(FBuffer + FUsed, data, n);
        FUsed += n;
        data += n;
        size -= n;
        if (FUsed == sizeof FBuffer) {
            Block(FBuffer);
            FUsed = 0;
        }
    }
}

std::vector<uint8_t> TMD4::Final()
{
    const uint64_t bits = FLength * 8;
    const uint8_t one = 0x80, zero = 0;
    Update(&one, 1);
    while (FUsed != 56) Update(&zero, 1);
    uint8_t len[8];
    for (int i = 0; i < 8; ++i) len[i] = static_cast<uint8_t>(bits >> (8 * i));
    Update(len, 8);
    std::vector<uint8_t> out(16);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) out[4 * i + k] = static_cast<uint8_t>(FState[i] >> (8 * k));
    return out;
}

} // namespace modulart
