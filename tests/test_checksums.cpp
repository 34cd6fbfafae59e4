// Checksums: the rows against independent computations (zlib and OpenSSL
// one-shot calls, md5sum, sha1sum and sha256sum), their text forms, the
// report section and the command.
#include "PEBuilder.h"
#include "TestUtil.h"
#include "integrity/Checksums.h"
#include "integrity/Hashes.h"
#include "core/FileWriter.h"
#include "core/Text.h"
#include "report/Report.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

using namespace modulart;

namespace {

std::string Hex(const unsigned char* p, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i) s += Format("%02X", p[i]);
    return s;
}

// One-shot digest through a library context of the test's own.
std::string OneShot(const char* name, const std::string& data)
{
    OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(ctx, "legacy");
    OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(ctx, "default");
    unsigned char md[EVP_MAX_MD_SIZE];
    size_t len = 0;
    std::string out;
    if (EVP_Q_digest(ctx, name, nullptr, data.data(), data.size(), md, &len) == 1) out = Hex(md, len);
    if (legacy) OSSL_PROVIDER_unload(legacy);
    if (deflt) OSSL_PROVIDER_unload(deflt);
    OSSL_LIB_CTX_free(ctx);
    return out;
}

// The first word that a shell tool prints for the file.
std::string Tool(const std::string& command, const std::string& path)
{
    std::string cmd = command + " '" + path + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {};
    char buf[256] = {};
    std::string out = fgets(buf, sizeof buf, p) ? buf : "";
    pclose(p);
    out = out.substr(0, out.find_first_of(" \n"));
    std::transform(out.begin(), out.end(), out.begin(), ::toupper);
    return out;
}

TNameValueTable Expected(const std::string& data)
{
    const uint32_t crc = static_cast<uint32_t>(
        crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    return {Format("CRC32=%X", crc), "MD4=" + OneShot("MD4", data), "MD5=" + OneShot("MD5", data),
            "SHA1=" + OneShot("SHA1", data)};
}

// The rows of a file: the four, then the whole file's SHA-256.
TNameValueTable ExpectedFile(const std::string& data)
{
    TNameValueTable rows = Expected(data);
    rows.push_back("SHA256=" + OneShot("SHA256", data));
    return rows;
}

std::span<const uint8_t> Span(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

} // namespace

TEST(Checksums, EmptyInputAndKnownDigests)
{
    testutil::TempDir dir;
    const std::string empty = dir.Path + "/empty";
    WriteFileAtomic(empty, std::string());
    const TNameValueTable rows = FileChecksumRows(empty);
    EXPECT_EQ(rows, (TNameValueTable{"CRC32=0", "MD4=31D6CFE0D16AE931B73C59D7E0C089C0",
                                     "MD5=D41D8CD98F00B204E9800998ECF8427E",
                                     "SHA1=DA39A3EE5E6B4B0D3255BFEF95601890AFD80709",
                                     "SHA256=E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"}));
    EXPECT_EQ(CalcFileCRC32(empty), 0u);
    std::vector<uint8_t> d{1, 2, 3};
    CalcFileHash(empty, CALG_MD5, 1024, d);
    EXPECT_EQ(BytesToHex(d), "D41D8CD98F00B204E9800998ECF8427E");
    CalcFileHash(empty, 0x1234, 1024, d); // unknown algorithm: empty digest
    EXPECT_TRUE(d.empty());
    EXPECT_THROW(CalcFileCRC32(dir.Path + "/missing"), EPEException);
    EXPECT_THROW(FileChecksumRows(dir.Path + "/missing"), EPEException);
}

TEST(Checksums, OwnMD4MatchesRfc1320)
{
    const std::pair<std::string, std::string> kVectors[] = {
        {"", "31D6CFE0D16AE931B73C59D7E0C089C0"},
        {"abc", "A448017AAF21D8525FC10AE87AA6729D"},
        {"message digest", "D9130A8164549FE818874806E1C7014B"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "E33B4DDC9C38F2199C3E7B164FCC0536"}};
    for (const auto& [in, want] : kVectors) {
        TMD4 md4;
        // Fed in uneven pieces to cross block boundaries.
        for (size_t off = 0; off < in.size(); off += 7)
            md4.Update(reinterpret_cast<const uint8_t*>(in.data()) + off, std::min<size_t>(7, in.size() - off));
        EXPECT_EQ(BytesToHex(md4.Final()), want) << in;
    }
}

TEST(Checksums, TextForms)
{
    EXPECT_EQ(BytesToHex(std::vector<uint8_t>{0x00, 0x0A, 0xFF}), "000AFF");
    EXPECT_EQ(BytesToHex(std::vector<uint8_t>{}), "");
    // A CRC-32 whose top digit is 0 shows fewer than eight digits.
    std::string data = "x";
    uint32_t crc = 0;
    for (int i = 0; i < 1000; ++i) {
        data = Format("n%d", i);
        crc = CalcChecksums(Span(data)).CRC32;
        if (crc < 0x10000000u) break;
    }
    ASSERT_LT(crc, 0x10000000u);
    const std::string row = ChecksumRows(CalcChecksums(Span(data))).front();
    EXPECT_EQ(row, Format("CRC32=%X", crc));
    EXPECT_LT(row.size(), 6 + 8u);
    EXPECT_EQ(ChecksumRows(TChecksums{0xABCDEF, {}, {}, {}}),
              (TNameValueTable{"CRC32=ABCDEF", "MD4=", "MD5=", "SHA1="}));
}

TEST(Checksums, BlockSizeDoesNotChangeTheResult)
{
    std::string data(100000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) ^ (i >> 7));
    const TNameValueTable want = Expected(data);
    for (size_t block : {size_t{1}, size_t{63}, size_t{64}, size_t{1024}, size_t{1} << 20})
        EXPECT_EQ(ChecksumRows(CalcChecksums(Span(data), block)), want) << block;
    EXPECT_EQ(BytesToHex(CalcHash(Span(data), CALG_SHA_256)), OneShot("SHA256", data));
}

// The repository's own executables always, and the first corpus files where
// a corpus is present.
TEST(Checksums, FilesMatchTheStandardTools)
{
    std::vector<std::string> files;
    for (const char* name : {"hello32-dual.exe", "hello64-sha256.exe", "hello64-unsigned.exe"})
        files.push_back(std::string(MODULART_SOURCE_DIR) + "/tests/fixtures/signing/" + name);
    const auto corpus = testutil::CorpusFiles();
    files.insert(files.end(), corpus.begin(), corpus.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(6, corpus.size())));
    int checked = 0;
    for (const std::string& path : files) {
        ++checked;
        const std::string data = testutil::ReadFile(path);
        const TNameValueTable rows = FileChecksumRows(path);
        EXPECT_EQ(rows, ExpectedFile(data)) << path;
        // The coreutils tools as a second, independent opinion.
        const std::string md5 = Tool("md5sum", path), sha1 = Tool("sha1sum", path), sha256 = Tool("sha256sum", path);
        if (!md5.empty()) EXPECT_EQ(RowValue(rows[2]), md5) << path;
        if (!sha1.empty()) EXPECT_EQ(RowValue(rows[3]), sha1) << path;
        if (!sha256.empty()) EXPECT_EQ(RowValue(rows[4]), sha256) << path;
        // The single computations (one digest per pass) agree with the one-pass rows.
        EXPECT_EQ(Format("%X", CalcFileCRC32(path)), RowValue(rows[0]));
        std::vector<uint8_t> md4;
        CalcFileHash(path, CALG_MD4, kChecksumBlockSize, md4);
        EXPECT_EQ(BytesToHex(md4), RowValue(rows[1]));
    }
    EXPECT_GE(checked, 3);
}

TEST(Checksums, ReportSectionAndCommand)
{
    testutil::TempDir dir;
    testpe::PEBuilder pe;
    pe.AddSection(".data", 0x1000, std::vector<uint8_t>(300, 0x41));
    const auto bytes = pe.Build();
    const std::string path = dir.Path + "/a.exe";
    WriteFileAtomic(path, std::span<const uint8_t>(bytes.data(), bytes.size()));
    const std::string data(bytes.begin(), bytes.end());
    const TNameValueTable want = ExpectedFile(data);

    auto loaded = testutil::Load(bytes);
    std::vector<std::string> lines;
    BuildReport(*loaded, lines);
    auto at = std::find(lines.begin(), lines.end(), "CHECKSUMS");
    ASSERT_NE(at, lines.end());
    ASSERT_EQ(*(at - 1), "");
    const char* names[] = {"CRC32:", "MD4:", "MD5:", "SHA1:"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(at[1 + i], Format("  %-10s %s", names[i], RowValue(want[i]).c_str()));
    // An executable's hashes follow: this one has neither imports nor a Rich header.
    const std::string authentihash = AuthenticodeHash(*loaded);
    EXPECT_EQ(at[5], "  AUTHENTIHASH: " + authentihash);
    // The whole file's SHA-256 comes after them.
    EXPECT_EQ(at[6], "  SHA256:    " + RowValue(want[4]));
    EXPECT_EQ(at[7], "");

    auto r = testutil::RunCli({"checksums", path});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, want[0] + "\n" + want[1] + "\n" + want[2] + "\n" + want[3] + "\nAUTHENTIHASH=" + authentihash + "\n" +
                         want[4] + "\n");
    // Any other file has the five rows only.
    const std::string text = dir.Path + "/a.txt";
    WriteFileAtomic(text, std::span<const uint8_t>(bytes.data() + 2, 100));
    const std::string plain = testutil::RunCli({"checksums", text}).Out;
    EXPECT_EQ(std::count(plain.begin(), plain.end(), '\n'), 5) << plain;
    EXPECT_EQ(testutil::RunCli({"checksums", dir.Path + "/missing"}).Status, 1);
    EXPECT_EQ(testutil::RunCli({"checksums"}).Status, 2);
}

// The pass hashes given ranges with SHA-256 beside the four sums: ranges that
// cross its chunks, empty ones and one at the very end, on an input small
// enough for one thread and one large enough for two; ranges out of order or
// past the end are not hashed, the sums still are.
TEST(Checksums, OnePassHashesRanges)
{
    for (size_t size : {size_t{100000}, size_t{3} << 20}) {
        std::string data(size, '\0');
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7919) ^ (i >> 9));
        const TNameValueTable sums = Expected(data);
        auto picked = [&](const std::vector<TByteRange>& ranges) {
            std::string s;
            for (const TByteRange& r : ranges) s += data.substr(r.Offset, r.Size);
            return OneShot("SHA256", s);
        };
        const std::vector<std::vector<TByteRange>> good = {
            {{0, size}},
            {{0, 216}, {220, 132}, {360, size - 360}},           // the Authenticode shape
            {{65530, 12}, {65542, 0}, {80000, 20000}, {size, 0}}, // across chunks, empty ones
            {{size - 1, 1}},
        };
        for (const auto& ranges : good) {
            SCOPED_TRACE(Format("%zu bytes, %zu ranges from %llu", size, ranges.size(),
                                static_cast<unsigned long long>(ranges[0].Offset)));
            const TChecksums got = CalcChecksums(Span(data), kChecksumBlockSize, nullptr, ranges);
            EXPECT_EQ(ChecksumRows(got), sums);
            EXPECT_EQ(BytesToHex(got.RangesSHA256), picked(ranges));
            EXPECT_EQ(got.HashedRanges.size(), ranges.size());
            EXPECT_EQ(BytesToHex(CalcHash(Span(data), ranges, CALG_SHA_256)), picked(ranges));
        }
        const std::vector<std::vector<TByteRange>> bad = {
            {{100, 10}, {50, 10}}, {{0, 20}, {10, 20}}, {{0, size + 1}}, {{size + 1, 0}}};
        for (const auto& ranges : bad) {
            const TChecksums got = CalcChecksums(Span(data), kChecksumBlockSize, nullptr, ranges);
            EXPECT_EQ(ChecksumRows(got), sums);
            EXPECT_TRUE(got.RangesSHA256.empty());
            EXPECT_TRUE(got.HashedRanges.empty());
        }
    }
}

// The hash rows are the same whether the Authenticode hash comes from the
// pass or is computed on its own, also for sums of some other ranges, and
// the file's digests in one call are the two together.
TEST(Checksums, AuthenticodeHashFromThePass)
{
    testpe::PEBuilder pe;
    pe.AddSection(".data", 0x1000, std::vector<uint8_t>(5000, 0x41));
    auto bytes = pe.Build();
    // A certificate table at the end: not hashed.
    const uint32_t entry = pe.Lfanew + 24 + 96 + 4 * 8, end = static_cast<uint32_t>(bytes.size());
    bytes.Put32(entry, end).Put32(entry + 4, 16);
    bytes.resize(end + 16, 0x5A);
    auto loaded = testutil::Load(bytes);
    const TByteView& img = loaded->Image();
    const std::span<const uint8_t> all = img.Bytes(0, img.Size());
    const TNameValueTable want = AnalystHashRows(*loaded);
    ASSERT_EQ(want.size(), 1u);
    const std::vector<TByteRange> ranges = AuthenticodeHashRanges(loaded->ExeImage());
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(ranges[2].Offset + ranges[2].Size, end);
    const TChecksums sums = CalcChecksums(all, kChecksumBlockSize, nullptr, ranges);
    EXPECT_EQ(AnalystHashRows(*loaded, &sums), want);
    const std::vector<TByteRange> other = {{0, end}};
    const TChecksums others = CalcChecksums(all, kChecksumBlockSize, nullptr, other);
    EXPECT_EQ(AnalystHashRows(*loaded, &others), want);
    const TFileDigests digests = FileDigests(*loaded);
    EXPECT_EQ(ChecksumRows(digests.Sums), ChecksumRows(CalcChecksums(all)));
    EXPECT_EQ(digests.HashRows, want);
    // All rows in order: the four, the hash rows, the whole file's SHA-256;
    // the fuzzy hash last when it was filled in.
    TNameValueTable rows = ChecksumRows(digests.Sums);
    rows.insert(rows.end(), want.begin(), want.end());
    rows.push_back("SHA256=" + BytesToHex(CalcHash(all, CALG_SHA_256)));
    EXPECT_EQ(DigestRows(digests), rows);
    TFileDigests withFuzzy = digests;
    withFuzzy.Fuzzy = "3:abc:def";
    rows.push_back("SSDEEP=3:abc:def");
    EXPECT_EQ(DigestRows(withFuzzy), rows);
    // No PE headers: no ranges.
    EXPECT_TRUE(AuthenticodeHashRanges(TExeImage(TByteView(all.subspan(2)))).empty());
}
