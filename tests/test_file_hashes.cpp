// The whole file's SHA-256 and fuzzy hash against the sha256sum and ssdeep
// programs, and the digests of the file's parts against the bytes cut out of
// the file by the test itself.
#include "PEBuilder.h"
#include "TestUtil.h"
#include "core/FileWriter.h"
#include "core/Text.h"
#include "integrity/Checksums.h"
#include "integrity/FuzzyHash.h"
#include "integrity/Hashes.h"
#include "reader/FileParts.h"
#include "tools/SampleImage.h"
#include "core/OwnIdentity.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

using namespace modulart;

namespace {

std::string Digest(const EVP_MD* md, std::string_view data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1) return "?";
    std::string s;
    for (unsigned i = 0; i < len; ++i) s += Format("%02x", out[i]);
    return s;
}
std::string Md5(std::string_view data) { return Digest(EVP_md5(), data); }
std::string Sha256(std::string_view data) { return Digest(EVP_sha256(), data); }

std::span<const uint8_t> Span(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
std::string Text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

bool Have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// All lines a shell command prints.
std::vector<std::string> Lines(const std::string& command)
{
    std::vector<std::string> lines;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return lines;
    std::string all;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) all.append(buf, n);
    pclose(p);
    std::istringstream in(all);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The sections' raw data as the test reads the section table itself: name,
// offset and size cut to the file; sections without raw data left out.
struct TCut {
    std::string Name;
    uint64_t Offset, Size;
};
uint32_t Le(const std::string& d, size_t off, int n)
{
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(d.at(off + static_cast<size_t>(i)));
    return v;
}
std::vector<TCut> SectionCuts(const std::string& d)
{
    std::vector<TCut> cuts;
    const uint32_t nt = Le(d, 0x3C, 4), count = Le(d, nt + 6, 2), table = nt + 24 + Le(d, nt + 20, 2);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t h = table + 40 * i;
        const uint64_t size = Le(d, h + 16, 4), at = Le(d, h + 20, 4);
        if (size == 0 || at >= d.size()) continue;
        cuts.push_back({d.substr(h, 8).c_str(), at, std::min<uint64_t>(size, d.size() - at)});
    }
    return cuts;
}

// A PE image with two sections, and what a case changes in it.
struct TPartCase {
    const char* Name;
    bool Pe64;
    int64_t SecondRawSize; // -1: the data's size; larger: it runs past the end of the file
    size_t Overlay;        // bytes appended after the last section
    bool EmptySection;     // a third section without raw data
};

std::vector<uint8_t> Build(const TPartCase& c)
{
    testpe::PEBuilder pe;
    pe.Pe64 = c.Pe64;
    std::vector<uint8_t> code(0x300), data(5000);
    for (size_t i = 0; i < code.size(); ++i) code[i] = static_cast<uint8_t>(i * 31 + 7);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 131) ^ (i >> 5));
    pe.AddSection(".text", 0x1000, code);
    pe.AddSection(".data", 0x2000, data);
    if (c.SecondRawSize >= 0) pe.Sections.back().RawSize = c.SecondRawSize;
    if (c.EmptySection) {
        pe.AddSection(".bss", 0x4000, {});
        pe.Sections.back().VirtualSize = 0x100;
    }
    std::vector<uint8_t> bytes = pe.Build();
    for (size_t i = 0; i < c.Overlay; ++i) bytes.push_back(static_cast<uint8_t>(0xA5 ^ i));
    return bytes;
}

testutil::Loaded Sample()
{
    return testutil::Load(sample::BuildSampleImage(OwnVersionInfo()), "sample.exe");
}

} // namespace

// Every corpus file: our SHA-256 and fuzzy hash equal the standard programs'.
TEST(FileHashes, Sha256AndSsdeepMatchTheTools)
{
    if (!testutil::HaveCorpus()) GTEST_SKIP() << testutil::NoCorpusLine();
    const bool sha = Have("sha256sum"), fuzzy = Have("ssdeep");
    if (!sha && !fuzzy) GTEST_SKIP() << "neither sha256sum nor ssdeep is installed";
    const std::vector<std::string> files = testutil::CorpusFiles();
    testutil::TempDir dir;
    const std::string list = dir.Path + "/files";
    {
        std::ofstream out(list, std::ios::binary);
        for (const std::string& f : files) out << f << '\0';
    }
    // Each program once over the whole list.
    std::map<std::string, std::string> sums, fuzzies;
    if (sha)
        for (const std::string& line : Lines("xargs -0 sha256sum -b < '" + list + "'"))
            if (line.size() > 66) sums[line.substr(66)] = line.substr(0, 64);
    if (fuzzy)
        for (const std::string& line : Lines("xargs -0 ssdeep -s < '" + list + "'")) {
            const size_t at = line.rfind(",\"");
            if (line.starts_with("ssdeep,") || at == std::string::npos || line.back() != '"') continue;
            fuzzies[line.substr(at + 2, line.size() - at - 3)] = line.substr(0, at);
        }
    size_t compared = 0;
    for (const std::string& path : files) {
        const std::string data = testutil::ReadFile(path);
        if (sha) {
            ASSERT_TRUE(sums.count(path)) << path;
            EXPECT_EQ(LowerAscii(BytesToHex(CalcChecksums(Span(data)).SHA256)), sums[path]) << path;
        }
        // ssdeep leaves out files too small for a hash (it says so on stderr).
        if (fuzzy && fuzzies.count(path)) {
            EXPECT_EQ(FuzzyHash(Span(data)), fuzzies[path]) << path;
            // Fed a piece at a time, as the window's worker does.
            const std::atomic<bool> running{false};
            EXPECT_EQ(FuzzyHash(Span(data), &running), fuzzies[path]) << path;
        }
        ++compared;
    }
    EXPECT_EQ(compared, files.size());
    if (fuzzy) EXPECT_GT(fuzzies.size(), files.size() / 2);
}

// The whole file's SHA-256 rides in the pass on one thread and on two, with
// and without the Authenticode ranges beside it.
TEST(FileHashes, Sha256InThePass)
{
    for (size_t size : {size_t{0}, size_t{100000}, size_t{3} << 20}) {
        std::string data(size, '\0');
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7919) ^ (i >> 9));
        const std::vector<TByteRange> ranges = {{0, size / 2}};
        for (const auto& asked : {std::vector<TByteRange>{}, ranges}) {
            const TChecksums sums = CalcChecksums(Span(data), kChecksumBlockSize, nullptr, asked);
            EXPECT_EQ(LowerAscii(BytesToHex(sums.SHA256)), Sha256(data)) << size << " " << asked.size();
            EXPECT_EQ(LaterChecksumRows(sums), TNameValueTable{"SHA256=" + BytesToHex(sums.SHA256)});
        }
    }
}

// Each section's, the overlay's and each resource's digests against the
// bytes the test cuts out itself.
TEST(FileHashes, PartDigestsMatchTheBytesCutOut)
{
    const TPartCase kCases[] = {
        {"PE32, two sections", false, -1, 0, false},
        {"PE32+, overlay", true, -1, 777, false},
        {"raw data past the end of the file", false, 0x10000, 0, false},
        {"a section without raw data, overlay", false, -1, 1, true},
    };
    std::vector<std::pair<std::string, testutil::Loaded>> images;
    for (const TPartCase& c : kCases) images.emplace_back(c.Name, testutil::Load(Build(c)));
    images.emplace_back("sample", Sample());
    for (auto& [name, loaded] : images) {
        SCOPED_TRACE(name);
        const std::string data = Text(loaded.Bytes);
        const std::vector<TDigestPart> parts = DigestParts(*loaded);
        std::vector<TByteRange> ranges;
        for (const TDigestPart& p : parts) ranges.push_back(p.Range);
        const std::vector<TPartDigests> got = PartDigests(Span(data), ranges);
        ASSERT_EQ(got.size(), parts.size());
        const std::vector<TCut> cuts = SectionCuts(data);
        size_t i = 0, sectionEnd = 0;
        for (; i < parts.size() && parts[i].Kind == EDigestPart::Section; ++i) {
            ASSERT_LT(i, cuts.size());
            EXPECT_EQ(parts[i].Name, cuts[i].Name);
            EXPECT_EQ(parts[i].Range.Offset, cuts[i].Offset);
            const std::string cut = data.substr(cuts[i].Offset, cuts[i].Size);
            EXPECT_EQ(LowerAscii(BytesToHex(got[i].MD5)), Md5(cut)) << cuts[i].Name;
            EXPECT_EQ(LowerAscii(BytesToHex(got[i].SHA256)), Sha256(cut)) << cuts[i].Name;
            sectionEnd = std::max<size_t>(sectionEnd, cuts[i].Offset + cuts[i].Size);
        }
        EXPECT_EQ(i, cuts.size());
        for (; i < parts.size() && parts[i].Kind == EDigestPart::Resource; ++i) {
            const TResourceItem& item = loaded->ResourceItems().at(parts[i].Index);
            EXPECT_EQ(parts[i].Name, item.TypeName + "/" + item.Name);
            const std::string cut = data.substr(item.RawDataAddress, item.RawDataSize);
            EXPECT_EQ(LowerAscii(BytesToHex(got[i].MD5)), Md5(cut)) << parts[i].Name;
        }
        // No certificate table here: the overlay is all that follows the sections.
        if (sectionEnd < data.size()) {
            ASSERT_EQ(i + 1, parts.size());
            EXPECT_EQ(parts[i].Kind, EDigestPart::Overlay);
            EXPECT_EQ(LowerAscii(BytesToHex(got[i].SHA256)), Sha256(data.substr(sectionEnd)));
        } else {
            EXPECT_EQ(i, parts.size());
        }
    }
    EXPECT_GT(images.back().second->ResourceCount(), 5u);
}

// Ranges at the end of the bytes, one byte over and past 2^64: the digests of
// the empty input at the very end, none for the others.
TEST(FileHashes, PartDigestsBounds)
{
    const std::string data(100, 'x');
    const std::vector<TByteRange> ranges = {{100, 0}, {99, 1}, {99, 2}, {101, 0}, {1, UINT64_MAX}, {UINT64_MAX, 2}};
    const std::vector<TPartDigests> got = PartDigests(Span(data), ranges);
    ASSERT_EQ(got.size(), ranges.size());
    EXPECT_EQ(LowerAscii(BytesToHex(got[0].MD5)), Md5(""));
    EXPECT_EQ(LowerAscii(BytesToHex(got[1].SHA256)), Sha256("x"));
    for (size_t i = 2; i < got.size(); ++i) EXPECT_TRUE(got[i].MD5.empty() && got[i].SHA256.empty()) << i;
    std::atomic<bool> cancel{true};
    EXPECT_TRUE(PartDigests(Span(data), ranges, &cancel)[0].MD5.empty());
}

// The command's rows and part lines, and the JSON's additions, only when asked.
TEST(FileHashes, CommandsAddOnlyWhatIsAsked)
{
    testutil::TempDir dir;
    const std::vector<uint8_t> bytes = Build({"overlay", false, -1, 300, false});
    const std::string path = dir.Path + "/a.exe", data = Text(bytes);
    WriteFileAtomic(path, std::span<const uint8_t>(bytes.data(), bytes.size()));
    const std::string plain = testutil::RunCli({"checksums", path}).Out;
    const std::string sha = "SHA256=" + UpperAscii(Sha256(data)) + "\n";
    ASSERT_TRUE(plain.ends_with(sha)) << plain;

    const auto fuzzy = testutil::RunCli({"checksums", path, "--fuzzy"});
    EXPECT_EQ(fuzzy.Status, 0);
    EXPECT_EQ(fuzzy.Out, plain + "SSDEEP=" + FuzzyHash(Span(data)) + "\n");

    const auto parts = testutil::RunCli({"checksums", path, "--parts"});
    ASSERT_TRUE(parts.Out.starts_with(plain)) << parts.Out;
    const std::vector<TCut> cuts = SectionCuts(data);
    ASSERT_EQ(cuts.size(), 2u);
    std::string want;
    for (const TCut& c : cuts) {
        const std::string cut = data.substr(c.Offset, c.Size);
        want += Format("%s\t0x%08llX\t%llu\t%s\t%s\t%.3f\n", c.Name.c_str(), static_cast<unsigned long long>(c.Offset),
                       static_cast<unsigned long long>(c.Size), Md5(cut).c_str(), Sha256(cut).c_str(),
                       ShannonEntropy(Span(cut)));
    }
    const size_t end = cuts[1].Offset + cuts[1].Size;
    const std::string overlay = data.substr(end);
    want += Format("Overlay\t0x%08zX\t300\t%s\t%s\t%.3f\n", end, Md5(overlay).c_str(), Sha256(overlay).c_str(),
                   ShannonEntropy(Span(overlay)));
    EXPECT_EQ(parts.Out.substr(plain.size()), want);

    using json = nlohmann::ordered_json;
    const json doc = json::parse(testutil::RunCli({"json", path}).Out);
    EXPECT_EQ(doc["checksums"].back(), UpperAscii(Sha256(data)));
    EXPECT_FALSE(doc["checksums"].contains("SSDEEP"));
    EXPECT_FALSE(doc["sections"][0].contains("hashes"));
    EXPECT_FALSE(doc["overlay"].contains("hashes"));
    const json asked = json::parse(testutil::RunCli({"json", path, "--fuzzy", "--part-hashes"}).Out);
    EXPECT_EQ(asked["checksums"]["SSDEEP"], FuzzyHash(Span(data)));
    EXPECT_EQ(asked["sections"][1]["hashes"]["md5"], Md5(data.substr(cuts[1].Offset, cuts[1].Size)));
    EXPECT_EQ(asked["overlay"]["hashes"]["sha256"], Sha256(overlay));
    // Taking the additions out again leaves the default document.
    json back = asked;
    back["checksums"].erase("SSDEEP");
    for (json& s : back["sections"]) s.erase("hashes");
    back["overlay"].erase("hashes");
    EXPECT_EQ(back, doc);
    // Only the members asked for get them.
    const json some = json::parse(testutil::RunCli({"json", path, "--fields", "overlay", "--part-hashes"}).Out);
    EXPECT_EQ(some.size(), 1u);
    EXPECT_EQ(some["overlay"]["hashes"]["md5"], Md5(overlay));

    const auto scan = testutil::RunCli({"scan", path, "--jobs", "1", "--fields", "checksums", "--fuzzy"});
    EXPECT_EQ(json::parse(scan.Out)["checksums"]["SSDEEP"], FuzzyHash(Span(data))) << scan.Out << scan.Err;
    EXPECT_FALSE(json::parse(testutil::RunCli({"scan", path, "--jobs", "1"}).Out)["checksums"].contains("SSDEEP"));
}

// The fuzzy hash of no bytes and of a file, and a missing file.
TEST(FileHashes, FuzzyHashOfFiles)
{
    testutil::TempDir dir;
    WriteFileAtomic(dir.Path + "/empty", std::string());
    EXPECT_EQ(FuzzyHash({}), "3::");
    EXPECT_EQ(FileFuzzyHash(dir.Path + "/empty"), "3::");
    EXPECT_EQ(testutil::RunCli({"checksums", dir.Path + "/empty", "--fuzzy"}).Out.substr(0, 6), "CRC32=");
    EXPECT_TRUE(testutil::RunCli({"checksums", dir.Path + "/empty", "--fuzzy"}).Out.ends_with("SSDEEP=3::\n"));
    EXPECT_THROW(FileFuzzyHash(dir.Path + "/missing"), EPEException);
    const std::string data(3u << 20, 'q');
    const std::atomic<bool> running{false}, stopped{true};
    EXPECT_EQ(FuzzyHash(Span(data), &running), FuzzyHash(Span(data)));
    EXPECT_TRUE(FuzzyHash(Span(data), &stopped).empty());
}
