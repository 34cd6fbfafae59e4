// Authenticode verification over files signed with osslsigncode
// (tests/fixtures/signing/make.sh), tampered copies of them, malformed
// certificate tables and the signed corpus file. Every verdict on a fixture
// is compared with `osslsigncode verify` when that tool is installed.
#include "PEBuilder.h"
#include "TestUtil.h"
#include "integrity/Authenticode.h"
#include "core/FileWriter.h"
#include "core/Text.h"
#include "resources/VersionInfo.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <random>
#include <sys/wait.h>

using namespace modulart;

namespace {

// Fixture paths are absolute, built from MODULART_SOURCE_DIR, so the tests do not depend on the
// working directory.
std::string Fixture(const std::string& name) { return std::string(MODULART_SOURCE_DIR) + "/tests/fixtures/signing/" + name; }
const std::string kRoot = Fixture("test-root.pem");
// The signer's display name that the verified fixtures must report, both in the details and in the
// "(Verified) " label.
const std::string kSigner = "Kavex Test Code Signer";

std::vector<uint8_t> Bytes(const std::string& path)
{
    // testutil::ReadFile returns the whole file as a std::string; it is copied byte for byte into
    // the vector that Load and Verify take.
    const std::string s = testutil::ReadFile(path);
    return {s.begin(), s.end()};
}

// A moment inside the fixtures' validity (a day after the signer's
// certificate was made), so that the verdicts do not change with the years.
int64_t FixtureTime()
{
    // The static initializer runs once per process, so every later CheckTime in the file uses the
    // same moment. Verifying with no trust sources still fills the signer's certificate details,
    // which is all this needs. NotBefore + 86400 puts the check one day inside the certificate's
    // validity.
    static const int64_t when = [] {
        auto l = testutil::Load(Bytes(Fixture("hello64-sha256.exe")));
        TTrustOptions none;
        none.UseSystemStore = false;
        none.UseEnvironment = false;
        TSignerDetails d;
        VerifyImage(*l, d, none);
        return d.Signer.NotBefore + 86400;
    }();
    return when;
}

// Trust only the fixtures' own root, at the fixed FixtureTime. The system store and the
// environment are both off, so neither the machine nor MODULART_TRUST can change a verdict.
TTrustOptions OnlyTestRoot()
{
    TTrustOptions t;
    t.UseSystemStore = false;
    t.UseEnvironment = false;
    t.TrustFiles = {kRoot};
    t.CheckTime = FixtureTime();
    return t;
}

// Trust sources other than the environment stay at their defaults, which include the system store,
// and the store does not hold the test root. The test-root files therefore verify here only up to
// vrUntrustedChain.
TTrustOptions NoTestRoot()
{
    TTrustOptions t;
    t.UseEnvironment = false;
    return t;
}

// Every verification in the file goes through here, so each one also checks that the returned code
// equals the Result stored in the details. `out`, when given, receives the details for further
// checks.
int32_t Verify(const std::vector<uint8_t>& bytes, const TTrustOptions& trust, TSignerDetails* out = nullptr)
{
    auto l = testutil::Load(bytes);
    TSignerDetails d;
    const int32_t r = VerifyImage(*l, d, trust);
    EXPECT_EQ(r, d.Result);
    if (out) *out = d;
    return r;
}

// std::system returns 0 only when the shell ran the command and it exited with 0, so a missing
// tool gives false.
bool HaveOsslsigncode() { return std::system("osslsigncode --version >/dev/null 2>&1") == 0; }

// osslsigncode's verdict on the file: true when it verifies.
bool OsslsigncodeVerifies(const std::string& path, bool withRoot)
{
    // Both paths are wrapped in single quotes for the shell.
    std::string cmd = "osslsigncode verify -in '" + path + "'";
    // With the root, the CA and the time-stamping CA are both the test root, since OnlyTestRoot
    // trusts nothing else. -time passes the same FixtureTime, so the external tool judges the same
    // moment as our check.
    if (withRoot) cmd += " -CAfile '" + kRoot + "' -TSA-CAfile '" + kRoot + "' -time " + std::to_string(FixtureTime());
    cmd += " >/dev/null 2>&1";
    const int st = std::system(cmd.c_str());
    // A signal or abnormal end counts as "does not verify", like any non-zero exit status.
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Our verdict and osslsigncode's on the same bytes, written to a file.
void ExpectSameVerdictAsOsslsigncode(const std::vector<uint8_t>& bytes, bool withRoot, const std::string& what)
{
    // Without osslsigncode the comparison is skipped silently, so the tests still pass on machines
    // that lack the tool.
    if (!HaveOsslsigncode()) return;
    testutil::TempDir dir;
    const std::string path = dir.Path + "/f.exe";
    // osslsigncode reads a path, so the bytes, often tampered in memory, are first written to a
    // temporary file.
    WriteFileAtomic(path, std::span<const uint8_t>(bytes.data(), bytes.size()));
    // withRoot picks the matching trust on our side: only the test root, or the system store
    // without it. That lets the two verdicts be compared like for like.
    const bool ours = Verify(bytes, withRoot ? OnlyTestRoot() : NoTestRoot()) == vrVerified;
    EXPECT_EQ(ours, OsslsigncodeVerifies(path, withRoot)) << what;
}

// Image offsets a test needs in a PE file.
struct TLayout {
    // All values are file offsets in bytes, except TableSize, which is a length. Table and
    // TableSize come from data directory entry 4, whose "virtual address" for the certificate
    // table is a file offset.
    uint64_t Opt = 0, Checksum = 0, DirEntry = 0, Table = 0, TableSize = 0, FirstSectionData = 0, SectionTable = 0;
};
TLayout Layout(const std::vector<uint8_t>& bytes)
{
    auto l = testutil::Load(bytes);
    TLayout t;
    t.Opt = *l->OptionalHeader();
    // Per the PE format, CheckSum lies 64 bytes into the optional header. Its 4 bytes are excluded
    // from the Authenticode digest.
    t.Checksum = t.Opt + 64;
    // Data directories begin at 96 (PE32) or 112 (PE32+) in the optional header. Entry 4, the
    // certificate table, is 32 bytes further on, giving 128 or 144. Its 8 bytes (offset, then
    // size) are excluded from the digest.
    t.DirEntry = t.Opt + (l->Is64bit() ? 144 : 128);
    t.Table = l->GetDataDirectory(4).VirtualAddress;
    t.TableSize = l->GetDataDirectory(4).Size;
    t.FirstSectionData = l->GetSecItem(0).Data.PointerToRawData;
    // The section table offset is the NT headers' offset plus l->HeadersSize().
    t.SectionTable = *l->ImageNTHeaders() + l->HeadersSize();
    return t;
}

// Writes v little-endian, as the PE fields are stored. For example, 0x12345678 becomes 78 56 34 12
// at off..off+3. Callers must keep off + 4 within the vector.
void Put32(std::vector<uint8_t>& b, uint64_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

TEST(Authenticode, SignedFixturesWithAndWithoutTheTestRoot)
{
    struct Case {
        const char* File;
        int32_t WithRoot;
        const char* Digest;
        bool TimeStamp;
        size_t Nested;
    };
    // WithRoot is the verdict under OnlyTestRoot. Digest is the algorithm name expected in the
    // details, empty for the unsigned file. TimeStamp means a valid stamp is present. Nested
    // counts the nested signatures.
    const Case cases[] = {
        {"hello32-sha1.exe", vrVerified, "SHA1", false, 0},
        {"hello64-sha256.exe", vrVerified, "SHA256", false, 0},
        {"hello64-timestamped.exe", vrVerified, "SHA256", true, 0},
        {"hello32-dual.exe", vrVerified, "SHA256", false, 1},
        {"hello32-tls.exe", vrUntrustedChain, "SHA256", false, 0},
        {"hello64-unsigned.exe", vrNoSignature, "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        const auto bytes = Bytes(Fixture(c.File));
        TSignerDetails d;
        // The reason is streamed on failure so that a wrong verdict also shows why.
        EXPECT_EQ(Verify(bytes, OnlyTestRoot(), &d), c.WithRoot) << d.Reason;
        EXPECT_EQ(d.DigestAlgorithm, c.Digest);
        EXPECT_EQ(d.Nested.size(), c.Nested);
        EXPECT_EQ(d.TimeStamp.has_value() && d.TimeStamp->Valid, c.TimeStamp);
        if (c.WithRoot == vrVerified) {
            EXPECT_EQ(d.SignerName, kSigner);
            // For a verified file the digest stored in the signature must equal the one computed
            // over the image.
            EXPECT_EQ(d.SignedDigest, d.ImageDigest);
            // The chain is the signer and the test root, the root last, so the signer's issuer
            // must equal the root's subject.
            ASSERT_EQ(d.Chain.size(), 2u);
            EXPECT_EQ(d.Chain[1].SimpleName, "Kavex Test Root CA");
            EXPECT_EQ(d.Signer.Issuer, d.Chain[1].Subject);
            for (const auto& n : d.Nested) {
                EXPECT_EQ(n.Result, vrVerified) << n.Reason;
                // The nested signature is verified on its own and uses SHA1 in this fixture.
                EXPECT_EQ(n.DigestAlgorithm, "SHA1");
            }
        }
        // The system store alone does not know the test root.
        const int32_t without = Verify(bytes, NoTestRoot(), &d);
        // Without the test root, a signed file can only reach vrUntrustedChain. An unsigned file
        // stays vrNoSignature.
        EXPECT_EQ(without, c.WithRoot == vrNoSignature ? vrNoSignature : vrUntrustedChain);
        // The signer's name is filled even when the chain is not trusted.
        if (c.WithRoot != vrNoSignature) EXPECT_FALSE(d.SignerName.empty());
        ExpectSameVerdictAsOsslsigncode(bytes, true, c.File);
        ExpectSameVerdictAsOsslsigncode(bytes, false, c.File);
    }
}

TEST(Authenticode, VerifyFileTrustFromTheEnvironmentAndTheLabel)
{
    std::string name;
    TTrustOptions none = NoTestRoot();
    EXPECT_EQ(VerifyFile(Fixture("hello64-sha256.exe"), name, nullptr, none), vrUntrustedChain);
    EXPECT_EQ(name, kSigner); // the signer is named even when not trusted
    // The variable holds a colon-separated list whose first entry does not exist. The test expects
    // that entry to be passed over and the second, the test root, to be trusted. unsetenv right
    // after keeps the variable out of the other tests.
    setenv("MODULART_TRUST", ("/nonexistent.pem:" + kRoot).c_str(), 1);
    // No trust options are passed here, so VerifyFile's defaults apply, and these read
    // MODULART_TRUST.
    EXPECT_EQ(VerifyFile(Fixture("hello64-sha256.exe"), name), vrVerified);
    unsetenv("MODULART_TRUST");
    // A file that cannot be read counts as unsigned and leaves the name empty.
    EXPECT_EQ(VerifyFile("/nonexistent/file.exe", name), vrNoSignature);
    EXPECT_EQ(name, "");

    auto signedFile = testutil::Load(Bytes(Fixture("hello64-sha256.exe")));
    EXPECT_EQ(SignerLabel(*signedFile, vrVerified, kSigner), "(Verified) Kavex Test Code Signer");
    // For an untrusted signature the label does not use the signer's name. It uses text from the
    // version resource when that resource is valid, and otherwise it ends right after the prefix.
    const std::string label = SignerLabel(*signedFile, vrUntrustedChain, kSigner);
    if (const TVersionInformation* vi = signedFile->VersionInfo(); vi && vi->Valid())
        EXPECT_EQ(label, "(UNVERIFIED) Kavex Test Company");
    else
        EXPECT_EQ(label, "(UNVERIFIED) ");
}

TEST(Authenticode, AnyChangedByteOutsideTheExcludedFieldsBreaksTheSignature)
{
    const auto original = Bytes(Fixture("hello64-sha256.exe"));
    const TLayout t = Layout(original);
    TSignerDetails d;
    ASSERT_EQ(Verify(original, OnlyTestRoot(), &d), vrVerified);
    // Where the signed digest and the signature value lie in the table.
    const auto at = [&](const std::string& hex) {
        std::vector<uint8_t> b;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return static_cast<uint64_t>(std::search(original.begin(), original.end(), b.begin(), b.end()) - original.begin());
    };
    const uint64_t signedDigest = at(d.SignedDigest);
    ASSERT_LT(signedDigest, original.size());
    // The signed digest must lie inside the certificate table, past its start, or the "signed
    // digest in the table" case would test the wrong bytes.
    ASSERT_GT(signedDigest, t.Table);

    struct Case {
        const char* What;
        uint64_t Offset;
        int32_t Result; // 0: still verified
    };
    // Each case flips bit 0 of one byte. Only the checksum field is excluded from the digest and
    // from the signature, so that case alone still verifies. The bytes just around the checksum
    // and the directory entry are included. A change in the stored digest gives a mismatch against
    // the computed one. A byte near the table's end lands in the signature value. Bytes of the
    // 8-byte certificate header (length, revision, type) make the table malformed.
    const Case cases[] = {
        {"section data", t.FirstSectionData + 0x10, vrDigestMismatch},
        {"section table", t.SectionTable + 1, vrDigestMismatch},
        {"DOS header", 0x40, vrDigestMismatch},
        {"byte before the checksum", t.Checksum - 1, vrDigestMismatch},
        {"checksum field", t.Checksum + 2, vrVerified},
        {"byte after the checksum", t.Checksum + 4, vrDigestMismatch},
        {"byte before the table entry", t.DirEntry - 1, vrDigestMismatch},
        {"byte after the table entry", t.DirEntry + 8, vrDigestMismatch},
        {"trailing data", t.Table - 12, vrDigestMismatch},
        {"last byte before the table", t.Table - 1, vrDigestMismatch},
        {"signed digest in the table", signedDigest + 3, vrDigestMismatch},
        {"signature value", t.Table + t.TableSize - 20, vrBadSignature},
        {"certificate revision", t.Table + 5, vrMalformed},
        {"certificate type", t.Table + 6, vrMalformed},
        {"certificate length", t.Table + 1, vrMalformed},
    };
    for (const Case& c : cases) {
        auto bytes = original;
        // Each case starts from a fresh copy, so the changes never add up.
        bytes[c.Offset] ^= 0x01;
        TSignerDetails changed;
        EXPECT_EQ(Verify(bytes, OnlyTestRoot(), &changed), c.Result) << c.What << ": " << changed.Reason;
        // Every failing verdict must carry a reason that can be shown to the user.
        if (c.Result != vrVerified) EXPECT_FALSE(changed.Reason.empty()) << c.What;
        ExpectSameVerdictAsOsslsigncode(bytes, true, c.What);
    }
}

TEST(Authenticode, EveryByteOfATableWithoutUnsignedAttributesCounts)
{
    // The signature has no unsigned attributes (no time stamp, no nested
    // signature), so every byte of the certificate table is bound: by the
    // signature, by the chain, or by the checks of the fields neither covers.
    const auto original = Bytes(Fixture("hello64-sha256.exe"));
    const TLayout t = Layout(original);
    std::vector<uint64_t> verified;
    // Flips bit 0 of each table byte in turn, one full verification per byte. Any offset, relative
    // to the table start, that still verifies is collected and printed if the list is not empty.
    for (uint64_t off = t.Table; off < t.Table + t.TableSize; ++off) {
        auto bytes = original;
        bytes[off] ^= 0x01;
        if (Verify(bytes, OnlyTestRoot()) == vrVerified) verified.push_back(off - t.Table);
    }
    EXPECT_TRUE(verified.empty()) << ::testing::PrintToString(verified);

    // Tables with a time stamp or a nested signature: their unsigned
    // attributes are not bound by the signature, but no change may crash or leak.
    const std::vector<int32_t> known = {vrVerified, vrMalformed, vrDigestMismatch, vrBadSignature, vrUntrustedChain};
    for (const char* name : {"hello64-timestamped.exe", "hello32-dual.exe"}) {
        const auto signedBytes = Bytes(Fixture(name));
        const TLayout l = Layout(signedBytes);
        // Only every second byte is changed here, to halve the number of verifications. The test
        // checks only that each verdict is one of the known codes.
        for (uint64_t off = l.Table; off < l.Table + l.TableSize; off += 2) {
            auto bytes = signedBytes;
            bytes[off] ^= 0x01;
            const int32_t r = Verify(bytes, OnlyTestRoot());
            EXPECT_NE(std::find(known.begin(), known.end(), r), known.end()) << name << " " << off;
        }
    }
}

TEST(Authenticode, ExpiryAndTimeStamps)
{
    TSignerDetails d;
    ASSERT_EQ(Verify(Bytes(Fixture("hello64-timestamped.exe")), OnlyTestRoot(), &d), vrVerified);
    ASSERT_TRUE(d.TimeStamp);
    EXPECT_EQ(d.TimeStamp->Kind, "RFC 3161");
    EXPECT_EQ(d.TimeStamp->Signer.SimpleName, "Kavex Test Time Stamping");
    // The stamped time must not lie before the signer's certificate became valid.
    EXPECT_GE(d.TimeStamp->Time, d.Signer.NotBefore);

    TTrustOptions later = OnlyTestRoot();
    // One day after the signer's certificate expires.
    later.CheckTime = d.Signer.NotAfter + 86400;
    // Without a time stamp the signature expires with its certificate ...
    EXPECT_EQ(Verify(Bytes(Fixture("hello64-sha256.exe")), later), vrExpired);
    // ... with one, the chain is checked at the stamped time.
    EXPECT_EQ(Verify(Bytes(Fixture("hello64-timestamped.exe")), later), vrVerified);
    TTrustOptions before = OnlyTestRoot();
    before.CheckTime = d.Signer.NotBefore - 86400;
    // One day before the certificate becomes valid also gives vrExpired, for a file without a time
    // stamp.
    EXPECT_EQ(Verify(Bytes(Fixture("hello32-sha1.exe")), before), vrExpired);

    // A time stamp that no longer matches the signature is not used.
    auto bytes = Bytes(Fixture("hello64-timestamped.exe"));
    const TLayout t = Layout(bytes);
    const std::string imprint = "Kavex Test Time Stamping"; // inside the TSA certificate
    // The search starts at the table, so the match lies in the certificate data and not elsewhere
    // in the file.
    auto pos = std::search(bytes.begin() + static_cast<long>(t.Table), bytes.end(), imprint.begin(), imprint.end());
    ASSERT_NE(pos, bytes.end());
    *pos ^= 0x20;
    TSignerDetails broken;
    // With the stamp invalid, the check at the later time falls back to the certificate's own
    // validity and the verdict is expired.
    EXPECT_EQ(Verify(bytes, later, &broken), vrExpired);
    ASSERT_TRUE(broken.TimeStamp);
    EXPECT_FALSE(broken.TimeStamp->Valid);
    EXPECT_EQ(Verify(bytes, OnlyTestRoot()), vrVerified); // still fine while the certificate is valid
}

namespace {

// A certificate made in the test: self-signed when issuer is null.
X509* MakeCert(const char* cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey,
               const std::vector<std::pair<int, const char*>>& extensions)
{
    X509* c = X509_new();
    // Version value 2 means an X.509 v3 certificate, which is needed for the extensions below.
    X509_set_version(c, 2);
    // std::rand is never seeded in this file, so serials repeat between runs. Root and
    // time-stamping certificates made in one run still differ.
    ASN1_INTEGER_set(X509_get_serialNumber(c), std::rand() & 0x7FFFFFFF);
    ASN1_TIME_set(X509_getm_notBefore(c), 946684800);  // 2000-01-01
    ASN1_TIME_set(X509_getm_notAfter(c), 4102444800);  // 2100-01-01
    X509_NAME_add_entry_by_txt(X509_get_subject_name(c), "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : X509_get_subject_name(c));
    X509_set_pubkey(c, key);
    X509V3_CTX ctx;
    // The context names the issuer (or the certificate itself when self-signed) so that extensions
    // taken from the issuer can be filled in.
    X509V3_set_ctx(&ctx, issuer ? issuer : c, c, nullptr, nullptr, 0);
    for (const auto& [nid, value] : extensions) {
        // X509_add_ext stores its own copy, so each extension is freed at once. The caller owns
        // and must free the returned certificate.
        X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        X509_add_ext(c, e, -1);
        X509_EXTENSION_free(e);
    }
    // Self-signed certificates sign with their own key, the others with the issuer's.
    X509_sign(c, issuerKey ? issuerKey : key, EVP_sha256());
    return c;
}

// The signed fixture with a counter-signature added to its signer: signed at
// `when` by a time-stamping certificate of a root made here (written to rootPem).
// Its message digest covers the signer's signature value, or other data when coverTheSignature is false.
std::vector<uint8_t> AddCounterSignature(const std::vector<uint8_t>& original, int64_t when, const std::string& rootPem,
                                         bool coverTheSignature)
{
    // The layout is read before any change. The rebuilt file reuses Table and DirEntry from it.
    const TLayout t = Layout(original);
    EVP_PKEY* rootKey = EVP_EC_gen("P-256");
    EVP_PKEY* tsaKey = EVP_EC_gen("P-256");
    X509* root = MakeCert("Counter Root", rootKey, nullptr, nullptr,
                          {{NID_basic_constraints, "critical,CA:TRUE"}, {NID_key_usage, "critical,keyCertSign"}});
    X509* tsa = MakeCert("Counter Signer", tsaKey, root, rootKey,
                         {{NID_key_usage, "critical,digitalSignature"}, {NID_ext_key_usage, "critical,timeStamping"}});
    // The root is written out so that a test can add it to TrustFiles.
    FILE* f = fopen(rootPem.c_str(), "w");
    PEM_write_X509(f, root);
    fclose(f);

    // The PKCS#7 DER starts 8 bytes into the table, after the WIN_CERTIFICATE header: length (4),
    // revision (2), type (2).
    const unsigned char* p = original.data() + t.Table + 8;
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(t.TableSize - 8));
    PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
    PKCS7_SIGNER_INFO* csi = PKCS7_SIGNER_INFO_new();
    // The counter-signer info is set up with the time-stamping certificate and key, using SHA-256.
    PKCS7_SIGNER_INFO_set(csi, tsa, tsaKey, EVP_sha256());
    PKCS7_add_signed_attribute(csi, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data));
    ASN1_UTCTIME* tm = ASN1_UTCTIME_set(nullptr, static_cast<time_t>(when));
    PKCS7_add_signed_attribute(csi, NID_pkcs9_signingTime, V_ASN1_UTCTIME, tm);
    // 32 bytes holds a SHA-256 result.
    unsigned char md[32];
    unsigned len = 0;
    const ASN1_OCTET_STRING* sig = si->enc_digest;
    const std::string other = "something else";
    // A counter-signature's message digest must cover the signer's signature value, enc_digest.
    // Hashing other text makes a counter-signature that is well formed but does not match.
    if (coverTheSignature) EVP_Digest(sig->data, static_cast<size_t>(sig->length), md, &len, EVP_sha256(), nullptr);
    else EVP_Digest(other.data(), other.size(), md, &len, EVP_sha256(), nullptr);
    ASN1_OCTET_STRING* mdValue = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(mdValue, md, static_cast<int>(len));
    PKCS7_add_signed_attribute(csi, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, mdValue);
    // The signed attributes above must all be added before signing, since the signature covers
    // them.
    EXPECT_EQ(PKCS7_SIGNER_INFO_sign(csi), 1);
    unsigned char* der = nullptr;
    const int derLen = i2d_PKCS7_SIGNER_INFO(csi, &der);
    ASN1_STRING* seq = ASN1_STRING_new();
    ASN1_STRING_set(seq, der, derLen);
    OPENSSL_free(der);
    // The counter-signature becomes an unsigned attribute of the first signer, so the signer's own
    // signature, and with it the verdict, stays unchanged. The time-stamping certificate goes into
    // the certificate set so that its chain can be built.
    PKCS7_add_attribute(si, NID_pkcs9_countersignature, V_ASN1_SEQUENCE, seq);
    PKCS7_add_certificate(p7, tsa);

    unsigned char* out = nullptr;
    const int outLen = i2d_PKCS7(p7, &out);
    // The new file keeps everything before the table. The old table is dropped and rebuilt, and it
    // stays the last thing in the file.
    std::vector<uint8_t> bytes(original.begin(), original.begin() + static_cast<long>(t.Table));
    const uint32_t entry = 8 + static_cast<uint32_t>(outLen);
    // The entry is padded up to a multiple of 8. For example, an entry of 8 + 1501 = 1509 bytes
    // becomes 1512, with the 3 extra bytes zero.
    const uint32_t padded = (entry + 7) & ~7u;
    bytes.resize(t.Table + padded, 0);
    Put32(bytes, t.Table, entry);
    // Revision 0x0200 and type 0x0002 (PKCS signed data) are written as their high and low bytes.
    // The rest of the header stays zero from resize.
    bytes[t.Table + 5] = 0x02;
    bytes[t.Table + 6] = 0x02;
    std::copy(out, out + outLen, bytes.begin() + static_cast<long>(t.Table + 8));
    // The directory size is the padded length. The table offset stays the same because the table
    // does not move.
    Put32(bytes, t.DirEntry + 4, padded);
    OPENSSL_free(out);
    PKCS7_SIGNER_INFO_free(csi);
    PKCS7_free(p7);
    X509_free(tsa);
    X509_free(root);
    EVP_PKEY_free(tsaKey);
    EVP_PKEY_free(rootKey);
    return bytes;
}

} // namespace

TEST(Authenticode, CounterSignatureFixesTheTime)
{
    testutil::TempDir dir;
    const auto original = Bytes(Fixture("hello64-sha256.exe"));
    TSignerDetails first;
    ASSERT_EQ(Verify(original, OnlyTestRoot(), &first), vrVerified);
    // One hour after the signer's certificate became valid, so the counter-signed time falls
    // inside its validity.
    const int64_t when = first.Signer.NotBefore + 3600;
    TTrustOptions later = OnlyTestRoot();
    // The root file is only written by AddCounterSignature. Here its path is added to the trust
    // list ahead of time.
    later.TrustFiles.push_back(dir.Path + "/counter-root.pem");
    // Checked after the signer's certificate has expired, so only a valid counter-signature time
    // can give vrVerified.
    later.CheckTime = first.Signer.NotAfter + 86400;

    TSignerDetails d;
    // On failure the message shows both the verdict's reason and the time stamp's own problem
    // text.
    EXPECT_EQ(Verify(AddCounterSignature(original, when, dir.Path + "/counter-root.pem", true), later, &d), vrVerified)
        << d.Reason << (d.TimeStamp ? " / " + d.TimeStamp->Problem : "");
    ASSERT_TRUE(d.TimeStamp);
    EXPECT_EQ(d.TimeStamp->Kind, "counter-signature");
    EXPECT_TRUE(d.TimeStamp->Valid);
    EXPECT_EQ(d.TimeStamp->Time, when);
    EXPECT_EQ(d.TimeStamp->Signer.SimpleName, "Counter Signer");

    // A counter-signature over other data, or from an untrusted signer, gives no time.
    EXPECT_EQ(Verify(AddCounterSignature(original, when, dir.Path + "/counter-root.pem", false), later, &d), vrExpired);
    ASSERT_TRUE(d.TimeStamp);
    EXPECT_FALSE(d.TimeStamp->Valid);
    TTrustOptions untrusted = OnlyTestRoot();
    untrusted.CheckTime = later.CheckTime;
    // These trust options lack the counter root, so the counter-signer's chain fails and the later
    // check reports an expired signature.
    EXPECT_EQ(Verify(AddCounterSignature(original, when, dir.Path + "/counter-root.pem", true), untrusted, &d), vrExpired);
    // Still verified now: the counter-signature is an unauthenticated addition.
    EXPECT_EQ(Verify(AddCounterSignature(original, when, dir.Path + "/counter-root.pem", false), OnlyTestRoot()), vrVerified);
}

TEST(Authenticode, MalformedCertificateTables)
{
    const auto original = Bytes(Fixture("hello64-sha256.exe"));
    const TLayout t = Layout(original);
    using Edit = std::function<void(std::vector<uint8_t>&)>;
    // Each edit breaks one rule of the table. Its size may not run short of or past the file, its
    // offset may not be 0 or inside the headers, and it must be long enough for its header. The
    // entry length must agree with the PKCS#7 and the table. Revision and type must be the
    // expected ones. The DER must parse. A second entry, or non-zero bytes after the PKCS#7, are
    // refused.
    const std::pair<const char*, Edit> cases[] = {
        {"table shorter than the file", [&](auto& b) { Put32(b, t.DirEntry + 4, static_cast<uint32_t>(t.TableSize - 8)); }},
        {"absurd table size", [&](auto& b) { Put32(b, t.DirEntry + 4, 0xFFFFFFF0u); }},
        {"table past the end", [&](auto& b) { Put32(b, t.DirEntry, static_cast<uint32_t>(b.size() + 16)); }},
        {"table offset 0", [&](auto& b) { Put32(b, t.DirEntry, 0); }},
        {"table inside the headers", [&](auto& b) {
             // The table is moved to offset 0x10, and its size is stretched to reach the end of
             // the file.
             Put32(b, t.DirEntry, 0x10);
             Put32(b, t.DirEntry + 4, static_cast<uint32_t>(b.size() - 0x10));
         }},
        {"table of 4 bytes", [&](auto& b) {
             // The file is cut 4 bytes into the table.
             b.resize(t.Table + 4);
             Put32(b, t.DirEntry + 4, 4);
         }},
        {"entry length 0xFFFFFFFF", [&](auto& b) { Put32(b, t.Table, 0xFFFFFFFFu); }},
        {"entry length 4", [&](auto& b) { Put32(b, t.Table, 4); }},
        {"entry length cuts the PKCS#7", [&](auto& b) { Put32(b, t.Table, 200); }},
        {"file cut in the PKCS#7", [&](auto& b) {
             // The file is cut 300 bytes into the table, partway through the DER, and the size is
             // shortened to match.
             b.resize(t.Table + 300);
             Put32(b, t.DirEntry + 4, 300);
         }},
        {"revision 1", [&](auto& b) { b[t.Table + 5] = 0x01; }},
        {"X.509 type", [&](auto& b) { b[t.Table + 6] = 0x01; }},
        {"garbage PKCS#7", [&](auto& b) { std::fill(b.begin() + static_cast<long>(t.Table + 8), b.end(), 0xA5); }},
        {"PKCS#7 of zeros", [&](auto& b) { std::fill(b.begin() + static_cast<long>(t.Table + 8), b.end(), 0); }},
        {"second entry", [&](auto& b) {
             // A second 16-byte entry appended after the first; the directory size grows to
             // include it.
             const std::vector<uint8_t> extra = {16, 0, 0, 0, 0, 2, 1, 0, 'E', 'X', 'T', 'R', 'A', 0, 0, 0};
             b.insert(b.end(), extra.begin(), extra.end());
             Put32(b, t.DirEntry + 4, static_cast<uint32_t>(t.TableSize + extra.size()));
         }},
        {"data after the PKCS#7", [&](auto& b) { b[b.size() - 1] = 0x55; }},
    };
    for (const auto& [what, edit] : cases) {
        auto bytes = original;
        edit(bytes);
        TSignerDetails d;
        const int32_t r = Verify(bytes, OnlyTestRoot(), &d);
        // Each malformed table must fail in its own way, never as verified and never as if
        // unsigned.
        EXPECT_NE(r, vrVerified) << what;
        EXPECT_NE(r, vrNoSignature) << what;
        EXPECT_FALSE(d.Reason.empty()) << what;
        // The label and the details never fail either.
        auto l = testutil::Load(bytes);
        // The label must still start with "(UNVERIFIED) ".
        EXPECT_EQ(SignerLabel(*l, r, d.SignerName).rfind("(UNVERIFIED) ", 0), 0u) << what;
        // The detail lines must never be empty, even for a broken table.
        EXPECT_FALSE(SignerDetailLines(d).empty());
        // Unlike osslsigncode, bytes hidden in the padding of the table are
        // refused (as Windows does with its padding check).
        if (std::string(what) != "data after the PKCS#7") ExpectSameVerdictAsOsslsigncode(bytes, true, what);
    }

    // Random single-byte changes and cuts anywhere in the table: any verdict, never a crash.
    std::mt19937 rng(7);
    const std::vector<int32_t> known = {vrVerified, vrNoSignature, vrMalformed, vrDigestMismatch,
                                        vrBadSignature, vrUntrustedChain, vrExpired};
    for (int i = 0; i < 150; ++i) {
        auto bytes = original;
        const uint64_t off = t.Table + rng() % t.TableSize;
        bytes[off] = static_cast<uint8_t>(rng());
        // Every third case also cuts the file right after the changed byte and shortens the table
        // size to match. For example, off = Table + 100 leaves a table of 101 bytes.
        if (i % 3 == 0) {
            bytes.resize(off + 1);
            Put32(bytes, t.DirEntry + 4, static_cast<uint32_t>(off + 1 - t.Table));
        }
        const int32_t r = Verify(bytes, OnlyTestRoot());
        EXPECT_NE(std::find(known.begin(), known.end(), r), known.end()) << off;
    }
}

TEST(Authenticode, DigestCoversEveryByteButTheExcludedFields)
{
    testpe::PEBuilder pe;
    pe.AddSection(".text", 0x1000, std::vector<uint8_t>(0x180, 0x90));
    pe.AddSection(".data", 0x2000, std::vector<uint8_t>(0x80, 0x11));
    auto base = pe.Build();
    // The digest is taken over the whole unsigned file: its end, table - 8, equals base.size().
    const uint64_t table = base.size() + 8;
    auto l0 = testutil::Load(base);
    const uint64_t opt = *l0->OptionalHeader();
    const uint64_t checksum = opt + 64, entry = opt + (l0->Is64bit() ? 144 : 128);
    const std::vector<uint8_t> want = AuthenticodeDigest(l0->ExeImage(), "SHA256", table - 8);
    ASSERT_EQ(want.size(), 32u);
    // An end past the file's size gives an empty digest, and so does an unknown algorithm name.
    EXPECT_TRUE(AuthenticodeDigest(l0->ExeImage(), "SHA256", base.size() + 1).empty()); // past the end
    EXPECT_TRUE(AuthenticodeDigest(l0->ExeImage(), "NOSUCH", table - 8).empty());
    // Flips the top bit of each byte in turn. Only the checksum's 4 bytes and the directory
    // entry's 8 bytes may leave the digest unchanged.
    for (uint64_t off = 0; off < base.size(); ++off) {
        auto bytes = base;
        bytes[off] ^= 0x80;
        auto l = testutil::Load(bytes);
        // Some flips break the headers or move the optional header. The excluded offsets would
        // then lie elsewhere, so those cases are skipped.
        if (!l->Valid() || !l->OptionalHeader() || *l->OptionalHeader() != opt) continue; // headers moved
        const bool excluded = (off >= checksum && off < checksum + 4) || (off >= entry && off < entry + 8);
        EXPECT_EQ(AuthenticodeDigest(l->ExeImage(), "SHA256", table - 8) == want, excluded) << off;
    }
}

TEST(Authenticode, SectionOrderDigestOnlyWithZeroGaps)
{
    testpe::PEBuilder pe;
    pe.AddSection(".text", 0x1000, std::vector<uint8_t>(0x200, 0x90));
    auto& data = pe.AddSection(".data", 0x2000, std::vector<uint8_t>(0x200, 0x11));
    data.RawPointer = 0x800; // a gap of 0x200 bytes after .text (which starts at 0x200)
    // .text lies at 0x200..0x400 and .data at 0x800..0xA00, so 0x400..0x800 is a gap between them.
    auto bytes = pe.Build();
    // resize pads with 0x77 up to 0xA30. The digest's end, `table`, is then the end of the file.
    bytes.resize(0xA00 + 0x30, 0x77); // trailing data
    const uint64_t table = bytes.size();
    auto l = testutil::Load(bytes);
    const uint64_t opt = *l->OptionalHeader();
    // 128 is the PE32 offset of the certificate directory entry, the builder's default format
    // here.
    const uint64_t checksum = opt + 64, entry = opt + 128;
    ASSERT_EQ(l->GetSecItem(0).Data.PointerToRawData, 0x200u);

    // The expected bytes, put together by hand.
    std::string in(bytes.begin(), bytes.begin() + static_cast<long>(checksum));
    in.append(bytes.begin() + static_cast<long>(checksum + 4), bytes.begin() + static_cast<long>(entry));
    in.append(bytes.begin() + static_cast<long>(entry + 8), bytes.begin() + 0x200); // headers
    in.append(bytes.begin() + 0x200, bytes.begin() + 0x400);                        // .text
    in.append(bytes.begin() + 0x800, bytes.begin() + 0xA00);                        // .data
    in.append(bytes.begin() + 0xA00, bytes.end());                                  // trailing data
    std::vector<uint8_t> want(32);
    unsigned len = 0;
    EVP_Digest(in.data(), in.size(), want.data(), &len, EVP_sha256(), nullptr);
    EXPECT_EQ(AuthenticodeSectionDigest(l->ExeImage(), "SHA256", table), want);
    // The file-order digest hashes the gap too, so it must differ from the section-order one.
    EXPECT_NE(AuthenticodeDigest(l->ExeImage(), "SHA256", table), want);

    // A non-zero byte in the gap is not covered by this order: no digest.
    bytes[0x500] = 1;
    auto withData = testutil::Load(bytes);
    EXPECT_TRUE(AuthenticodeSectionDigest(withData->ExeImage(), "SHA256", table).empty());
    // A section reaching into the certificate table does not allow this order.
    EXPECT_TRUE(AuthenticodeSectionDigest(l->ExeImage(), "SHA256", 0x900).empty());
}

TEST(Authenticode, SignerNameOrder)
{
    struct Case {
        std::vector<std::pair<const char*, const char*>> Fields;
        const char* Want;
    };
    // The cases show the order the name is picked in: CN, then OU, then O, then emailAddress, with
    // surrounding blanks and tabs trimmed. A CN of only blanks is skipped. With none of these
    // fields the name is empty.
    const Case cases[] = {
        {{{"O", "Org"}, {"OU", "Unit"}, {"CN", "  Common Name \t"}}, "Common Name"},
        {{{"O", "Org"}, {"OU", "Unit"}, {"emailAddress", "a@b.example"}}, "Unit"},
        {{{"O", "Org"}, {"emailAddress", "a@b.example"}}, "Org"},
        {{{"C", "DE"}, {"emailAddress", "a@b.example"}}, "a@b.example"},
        {{{"C", "DE"}}, ""},
        {{{"CN", "   "}, {"O", "Org"}}, "Org"},
    };
    for (const Case& c : cases) {
        X509* cert = X509_new();
        X509_NAME* name = X509_get_subject_name(cert);
        for (const auto& [field, value] : c.Fields)
            X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value), -1, -1, 0);
        EXPECT_EQ(GetSignerName(cert), c.Want);
        X509_free(cert);
    }
    // A null certificate gives an empty name.
    EXPECT_EQ(GetSignerName(nullptr), "");
}

TEST(Authenticode, SignedCorpusFileIsIntactButUntrusted)
{
    MODULART_REQUIRE_CORPUS();
    const std::string path = testutil::CorpusPath("real/shim-fbx64.efi.signed");
    auto l = testutil::Load(Bytes(path));
    TSignerDetails d;
    // The corpus signature is intact, since the signed digest equals the image digest. Its root is
    // not in the system store here, so the chain is untrusted.
    EXPECT_EQ(VerifyImage(*l, d, NoTestRoot()), vrUntrustedChain) << d.Reason;
    EXPECT_EQ(d.SignedDigest, d.ImageDigest);
    EXPECT_EQ(d.SignerName, "Debian Secure Boot Signer 2022 - shim");
    EXPECT_EQ(d.DigestAlgorithm, "SHA256");
    TSignerDetails unsignedDetails;
    auto u = testutil::Load(Bytes(testutil::CorpusPath("real/shim-fbx64.efi")));
    EXPECT_EQ(VerifyImage(*u, unsignedDetails, NoTestRoot()), vrNoSignature);

    // Every corpus file gets a verdict with a reason, never a crash; the signed
    // ones get the same verdict from osslsigncode.
    const std::vector<int32_t> known = {vrNoSignature, vrMalformed, vrDigestMismatch, vrBadSignature, vrUntrustedChain,
                                        vrExpired};
    int signedFiles = 0;
    for (const std::string& f : testutil::CorpusFiles()) {
        const auto bytes = Bytes(f);
        testutil::Loaded c;
        // Files that Load cannot take as an executable throw and are skipped.
        try {
            c = testutil::Load(bytes);
        } catch (const std::exception&) {
            continue; // not an executable at all
        }
        TSignerDetails cd;
        // Every corpus file gets a known verdict with a reason. Signed ones must also fail
        // osslsigncode's check without the test root.
        const int32_t result = VerifyImage(*c, cd, NoTestRoot());
        EXPECT_NE(std::find(known.begin(), known.end(), result), known.end()) << f;
        EXPECT_FALSE(cd.Reason.empty()) << f;
        if (result == vrNoSignature) continue;
        ++signedFiles;
        if (HaveOsslsigncode()) EXPECT_FALSE(OsslsigncodeVerifies(f, false)) << f;
        if (f.ends_with("/kernel32.dll")) {
            EXPECT_EQ(result, vrUntrustedChain) << cd.Reason;
            EXPECT_EQ(cd.SignedDigest, cd.ImageDigest);
        }
        // This corpus file carries a signature that does not match its image.
        if (f.ends_with("/standard.exe")) EXPECT_EQ(result, vrDigestMismatch);
    }
    // At least one corpus file must be signed, or the loop would check nothing.
    EXPECT_GE(signedFiles, 1);

    auto r = testutil::RunCli({"verify", path});
    // verify exits with 1 for an unverified file and prints the label first.
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Out.rfind("(UNVERIFIED) ", 0), 0u);
    EXPECT_NE(r.Out.find("Subject:             CN = Debian Secure Boot Signer 2022 - shim"), std::string::npos);
}

TEST(Authenticode, VerifyAndJsonCommands)
{
    const std::string file = Fixture("hello64-timestamped.exe");
    auto ok = testutil::RunCli({"verify", file, "--trust", kRoot});
    // With --trust the verify command exits with 0. The first line is the label, and the second is
    // the verdict with its code in 8 hex digits.
    EXPECT_EQ(ok.Status, 0) << ok.Err;
    const auto lines = SplitLines(ok.Out);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "(Verified) Kavex Test Code Signer");
    EXPECT_EQ(lines[1], "Verdict:             Verified (0x00000000)");
    EXPECT_NE(ok.Out.find("Time stamp:          RFC 3161 (valid)"), std::string::npos);
    auto no = testutil::RunCli({"verify", file});
    EXPECT_EQ(no.Status, 1);
    EXPECT_EQ(no.Out.rfind("(UNVERIFIED) ", 0), 0u);
    // A trust file that does not exist, or a missing file argument, gives exit status 2.
    EXPECT_EQ(testutil::RunCli({"verify", file, "--trust", "/nonexistent.pem"}).Status, 2);
    EXPECT_EQ(testutil::RunCli({"verify"}).Status, 2);

    // No trust is given to the json command, so the dual-signed fixture reports an untrusted
    // chain, with its one nested signature.
    auto json = testutil::RunCli({"json", Fixture("hello32-dual.exe")});
    ASSERT_EQ(json.Status, 0) << json.Err;
    const auto doc = nlohmann::json::parse(json.Out);
    const auto& sig = doc.at("signature");
    EXPECT_EQ(sig.at("result").get<int64_t>(), vrUntrustedChain);
    EXPECT_EQ(sig.at("label").get<std::string>().rfind("(UNVERIFIED) ", 0), 0u);
    EXPECT_EQ(sig.at("signerName"), kSigner);
    EXPECT_EQ(sig.at("nested").size(), 1u);
    // Certificate type 2 is the WIN_CERTIFICATE PKCS signed data type written in the table header.
    EXPECT_EQ(sig.at("certificates").at(0).at("type"), 2);
    EXPECT_TRUE(doc.at("checksums").at("CRC32").is_number());
}
