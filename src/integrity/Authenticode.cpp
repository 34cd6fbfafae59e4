/*
 * Verifies the Authenticode signature of a PE image and reports it as a verdict and text lines.
 * VerifyImage reads the single WIN_CERTIFICATE from the certificate table, parses its PKCS#7
 * SignedData, builds a trust store and calls VerifySignature. That function checks, in order, the
 * unsigned fields, the signed image digest against the file, the signer's signature, any RFC 3161
 * time stamp or counter-signature, and the chain and code-signing use at the stamped or current
 * time. Nested signatures go through the same function one level down. Failures throw EVerify,
 * which is caught once per signature into Result and Reason of TSignerDetails, and
 * SignerDetailLines turns those details into text.
 */
#include "integrity/Authenticode.h"

#include "core/ImageHandle.h"
#include "reader/PEReader.h"
#include "core/Text.h"
#include "resources/VersionInfo.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <stdexcept>

namespace modulart {

namespace {

// The headers a signature check reads: a PE image whose header stage passed.
bool HeadersUsable(const TExeImage& image)
{
    // The image needs a DOS header, no header error, the PE signature and an optional header;
    // otherwise no offsets used below can be trusted.
    return image.HasDosHeader() && !image.HeaderError() && image.Signature() == 0x4550 && image.OptionalHeaderOffset();
}

// --- OpenSSL handles

template <class T, void (*Free)(T*)>
struct TFree {
    // Calls the OpenSSL free function fixed at compile time, so each unique_ptr alias releases its
    // own kind of object.
    void operator()(T* p) const { Free(p); }
};
using PKCS7Ptr = std::unique_ptr<PKCS7, TFree<PKCS7, PKCS7_free>>;
using BIOPtr = std::unique_ptr<BIO, TFree<BIO, BIO_free_all>>;
using StorePtr = std::unique_ptr<X509_STORE, TFree<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, TFree<X509_STORE_CTX, X509_STORE_CTX_free>>;
using ObjectPtr = std::unique_ptr<ASN1_OBJECT, TFree<ASN1_OBJECT, ASN1_OBJECT_free>>;
using TstInfoPtr = std::unique_ptr<TS_TST_INFO, TFree<TS_TST_INFO, TS_TST_INFO_free>>;
using TsVerifyPtr = std::unique_ptr<TS_VERIFY_CTX, TFree<TS_VERIFY_CTX, TS_VERIFY_CTX_free>>;
using SignerInfoPtr = std::unique_ptr<PKCS7_SIGNER_INFO, TFree<PKCS7_SIGNER_INFO, PKCS7_SIGNER_INFO_free>>;
struct TStackFree {
    // Frees only the stack, not the certificates in it. This fits the stack from
    // PKCS7_get0_signers, whose certificates stay owned by the PKCS7.
    void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};
using X509StackPtr = std::unique_ptr<STACK_OF(X509), TStackFree>;
struct TStackPopFree {
    // Frees the stack and every certificate in it.
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
using X509OwnedStackPtr = std::unique_ptr<STACK_OF(X509), TStackPopFree>;

// Ends a verification with a result and its reason.
struct EVerify {
    int32_t Result;
    std::string Reason;
};
// Throws EVerify, caught by VerifyImage or, for nested signatures, by NestedSignatures.
[[noreturn]] void Fail(int32_t result, std::string reason) { throw EVerify{result, std::move(reason)}; }

// The most recent OpenSSL error as text (and the queue emptied).
std::string OpenSSLError()
{
    // Reports the newest error's reason, or "error" when it has no text; an empty queue gives an
    // empty string.
    unsigned long e = ERR_peek_last_error();
    std::string s = e ? ERR_reason_error_string(e) ? ERR_reason_error_string(e) : "error" : "";
    // Clearing the queue keeps stale errors out of later messages.
    ERR_clear_error();
    return s;
}

// --- object identifiers

constexpr const char* kSpcIndirectData = "1.3.6.1.4.1.311.2.1.4";
constexpr const char* kSpcPEImageData = "1.3.6.1.4.1.311.2.1.15";
constexpr const char* kSpcNestedSignature = "1.3.6.1.4.1.311.2.4.1";
constexpr const char* kSpcRFC3161 = "1.3.6.1.4.1.311.3.3.1";

std::string OidText(const ASN1_OBJECT* o)
{
    char buf[128];
    const int n = OBJ_obj2txt(buf, sizeof buf, o, 1);
    // Numeric dotted form, so results compare with the constants above. A text too long for the
    // buffer gives an empty string, which matches none.
    return n > 0 && n < static_cast<int>(sizeof buf) ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// --- a small DER walker over TByteView

struct TDer {
    uint8_t Tag = 0;
    uint64_t Offset = 0; // of the element within the view
    uint64_t HeaderSize = 0;
    TByteView Content;
    // The offset where the next sibling element starts.
    uint64_t End() const { return Offset + HeaderSize + Content.Size(); }
};

TDer ReadDer(const TByteView& v, uint64_t off, uint8_t wantedTag)
{
    TDer d;
    d.Offset = off;
    d.Tag = v.U8(off);
    // A wrong tag ends the whole verification as malformed.
    if (d.Tag != wantedTag) Fail(vrMalformed, Format("unexpected ASN.1 tag 0x%02X in the signed content", d.Tag));
    const uint8_t l0 = v.U8(off + 1);
    uint64_t len = l0;
    d.HeaderSize = 2;
    if (l0 & 0x80) {
        // Only definite lengths of 1 to 4 bytes are read: 0x82 0x01 0x00 gives 256 with a 4-byte
        // header. The indefinite form 0x80 is refused.
        const unsigned n = l0 & 0x7F;
        if (n == 0 || n > 4) Fail(vrMalformed, "bad ASN.1 length in the signed content");
        len = 0;
        for (unsigned i = 0; i < n; ++i) len = (len << 8) | v.U8(off + 2 + i);
        d.HeaderSize += n;
    }
    d.Content = v.Sub(off + d.HeaderSize, len);
    return d;
}

ObjectPtr ReadOid(const TByteView& v, uint64_t off)
{
    const TDer d = ReadDer(v, off, 0x06);
    // d2i wants the whole element, tag and length included, not just its content.
    const auto bytes = v.Bytes(off, d.HeaderSize + d.Content.Size());
    const unsigned char* p = bytes.data();
    ObjectPtr o(d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(bytes.size())));
    if (!o) Fail(vrMalformed, "bad object identifier in the signed content");
    return o;
}

// SpcIndirectDataContent ::= SEQUENCE { data SpcAttributeTypeAndOptionalValue,
//                                       messageDigest DigestInfo }
struct TIndirectData {
    const EVP_MD* Digest = nullptr;
    std::string DigestName;
    std::vector<uint8_t> Value;
    TByteView Signed; // the content octets of the SEQUENCE: what the signer's messageDigest covers
};

TIndirectData ReadIndirectData(PKCS7* p7)
{
    PKCS7* content = p7->d.sign->contents;
    // The signed content must carry the SPC indirect data type.
    if (!content || OidText(content->type) != kSpcIndirectData)
        Fail(vrMalformed, "the signed content is not Authenticode indirect data");
    const ASN1_TYPE* other = content->d.other;
    if (!other || other->type != V_ASN1_SEQUENCE || !other->value.sequence)
        Fail(vrMalformed, "the indirect data content is missing");
    const ASN1_STRING* seq = other->value.sequence;
    // A negative length becomes an empty view, so the reads below fail as malformed.
    const TByteView v(seq->data, static_cast<uint64_t>(std::max(seq->length, 0)));
    TIndirectData r;
    const TDer outer = ReadDer(v, 0, 0x30);
    // The messageDigest attribute covers the content octets of this SEQUENCE, without its tag and
    // length, which is why PKCS7_verify gets these bytes later.
    r.Signed = outer.Content;
    const TByteView& c = outer.Content;
    const TDer data = ReadDer(c, 0, 0x30);
    // The first element's type must be the PE image data identifier.
    if (OidText(ReadOid(data.Content, 0).get()) != kSpcPEImageData)
        Fail(vrMalformed, "the signature is not one of a PE image");
    // The DigestInfo starts where the data element ends.
    const TDer digestInfo = ReadDer(c, data.End(), 0x30);
    const TDer alg = ReadDer(digestInfo.Content, 0, 0x30);
    ObjectPtr algOid = ReadOid(alg.Content, 0);
    const TDer value = ReadDer(digestInfo.Content, alg.End(), 0x04);
    // Only these four SHA digests are accepted, each with a name for the report.
    switch (OBJ_obj2nid(algOid.get())) {
    case NID_sha1: r.Digest = EVP_sha1(); r.DigestName = "SHA1"; break;
    case NID_sha256: r.Digest = EVP_sha256(); r.DigestName = "SHA256"; break;
    case NID_sha384: r.Digest = EVP_sha384(); r.DigestName = "SHA384"; break;
    case NID_sha512: r.Digest = EVP_sha512(); r.DigestName = "SHA512"; break;
    default: Fail(vrMalformed, "unsupported image digest algorithm " + OidText(algOid.get()));
    }
    const auto bytes = value.Content.Bytes(0, value.Content.Size());
    r.Value.assign(bytes.begin(), bytes.end());
    return r;
}

// --- certificates

std::string NameText(const X509_NAME* name)
{
    BIOPtr b(BIO_new(BIO_s_mem()));
    if (!b || !name) return {};
    // One-line form with UTF-8 conversion; high bytes are not escaped, so UTF-8 names print as
    // they are.
    X509_NAME_print_ex(b.get(), name, 0, (XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB) | ASN1_STRFLGS_UTF8_CONVERT);
    char* data = nullptr;
    const long n = BIO_get_mem_data(b.get(), &data);
    return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

int64_t TimeOf(const ASN1_TIME* t)
{
    struct tm tm {};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return 0;
    // timegm reads the fields as UTC. A missing or unparsable time gives 0.
    return static_cast<int64_t>(timegm(&tm));
}

std::string SerialText(const ASN1_INTEGER* serial)
{
    std::unique_ptr<BIGNUM, TFree<BIGNUM, BN_free>> bn(ASN1_INTEGER_to_BN(serial, nullptr));
    if (!bn) return {};
    // Upper-case hex without a prefix; the OpenSSL buffer is released with OPENSSL_free.
    char* hex = BN_bn2hex(bn.get());
    std::string s = hex ? hex : "";
    OPENSSL_free(hex);
    return s;
}

std::string Trimmed(std::string s)
{
    // Control characters, space and DEL count as blank at both ends.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; };
    while (!s.empty() && blank(s.back())) s.pop_back();
    size_t i = 0;
    while (i < s.size() && blank(s[i])) ++i;
    return s.substr(i);
}

TCertificateInfo CertificateInfo(const X509* cert)
{
    TCertificateInfo info;
    if (!cert) return info;
    info.Subject = NameText(X509_get_subject_name(cert));
    info.Issuer = NameText(X509_get_issuer_name(cert));
    info.Serial = SerialText(X509_get0_serialNumber(cert));
    info.SimpleName = GetSignerName(cert);
    info.NotBefore = TimeOf(X509_get0_notBefore(cert));
    info.NotAfter = TimeOf(X509_get0_notAfter(cert));
    return info;
}

// --- trust store

// The system bundle, read once per process: parsing its hundred and more
// certificates costs far more than checking one signature, and every file
// opened or reported would pay it again. Never changed after it is read.
const X509_STORE* SystemStore()
{
    // A static local is initialised once, even across threads. A failed load leaves an empty store
    // and drops the error.
    static const StorePtr system = [] {
        StorePtr store(X509_STORE_new());
        if (store && X509_STORE_load_file(store.get(), kSystemTrustBundle) != 1) ERR_clear_error();
        return store;
    }();
    return system.get();
}

// A fresh store per verification. RFC3161TimeStamp sets the verify time on the store it gets, so
// the cached system store is only read from, never handed on.
StorePtr BuildStore(const TTrustOptions& trust)
{
    StorePtr store(X509_STORE_new());
    if (!store) Fail(vrUntrustedChain, "no trust store");
    auto load = [&](const std::string& file) {
        if (!file.empty() && X509_STORE_load_file(store.get(), file.c_str()) != 1) ERR_clear_error();
    };
    if (trust.UseSystemStore) {
        if (const X509_STORE* system = SystemStore()) {
            // Adds every certificate and CRL held in the cached store to this call's store.
            STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(system);
            for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
                const X509_OBJECT* object = sk_X509_OBJECT_value(objects, i);
                if (X509* cert = X509_OBJECT_get0_X509(object)) X509_STORE_add_cert(store.get(), cert);
                else if (X509_CRL* crl = X509_OBJECT_get0_X509_CRL(object)) X509_STORE_add_crl(store.get(), crl);
            }
            // Errors from the adds, such as duplicates, are dropped so they do not surface in
            // later messages.
            ERR_clear_error();
        }
    }
    if (trust.UseEnvironment) {
        if (const char* env = std::getenv("MODULART_TRUST")) {
            std::string list = env;
            size_t start = 0;
            // Paths are separated by colons, and empty parts are skipped by `load`. "a.pem::b.pem"
            // loads two files, and a trailing colon ends with one empty part.
            while (start <= list.size()) {
                const size_t colon = std::min(list.find(':', start), list.size());
                load(list.substr(start, colon - start));
                start = colon + 1;
            }
        }
    }
    // Explicit files load last; ones that fail to load are skipped.
    for (const auto& f : trust.TrustFiles) load(f);
    return store;
}

struct TChainResult {
    int Error = X509_V_OK;
    // How far up the chain the error was found, 0 being the leaf.
    int Depth = 0;
    std::vector<TCertificateInfo> Chain;
    bool Ok() const { return Error == X509_V_OK; }
};

// Builds and checks the chain of leaf at the given time; purpose 0 checks none.
TChainResult VerifyChain(X509_STORE* store, X509* leaf, STACK_OF(X509) * untrusted, int64_t when, int purpose)
{
    TChainResult r;
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store, leaf, untrusted) != 1) {
        r.Error = X509_V_ERR_UNSPECIFIED;
        return r;
    }
    // Checks the chain at the given time instead of the clock, so a time stamp can fix it.
    X509_STORE_CTX_set_time(ctx.get(), 0, static_cast<time_t>(when));
    X509_VERIFY_PARAM_set_depth(X509_STORE_CTX_get0_param(ctx.get()), static_cast<int>(kMaxChainLength));
    // Purpose 0 leaves the purpose unchecked; callers pass one when they need it.
    if (purpose) X509_STORE_CTX_set_purpose(ctx.get(), purpose);
    if (X509_verify_cert(ctx.get()) != 1) {
        r.Error = X509_STORE_CTX_get_error(ctx.get());
        r.Depth = X509_STORE_CTX_get_error_depth(ctx.get());
        // A failure that sets no error code still counts as a failure.
        if (r.Error == X509_V_OK) r.Error = X509_V_ERR_UNSPECIFIED;
    }
    // The chain is collected even after a failure, leaf first and capped at kMaxChainLength, so
    // the report shows how far it got.
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
    for (int i = 0; chain && i < sk_X509_num(chain) && r.Chain.size() < kMaxChainLength; ++i)
        r.Chain.push_back(CertificateInfo(sk_X509_value(chain, i)));
    ERR_clear_error();
    return r;
}

// The chain below the trust anchor must allow code signing: a certificate
// that restricts its extended key usage must name code signing (or any use).
bool AllowsCodeSigning(X509_STORE* store, X509* leaf, STACK_OF(X509) * untrusted, int64_t when)
{
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store, leaf, untrusted) != 1) return false;
    X509_STORE_CTX_set_time(ctx.get(), 0, static_cast<time_t>(when));
    if (X509_verify_cert(ctx.get()) != 1) return false;
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
    const int n = chain ? sk_X509_num(chain) : 0;
    // The last entry is the trust anchor and is exempt from the usage check.
    for (int i = 0; i + 1 < n; ++i) {
        X509* c = sk_X509_value(chain, i);
        const uint32_t xku = X509_get_extended_key_usage(c);
        // UINT32_MAX means the certificate has no extended key usage and so restricts nothing.
        if (xku != UINT32_MAX && !(xku & (XKU_CODE_SIGN | XKU_ANYEKU))) return false;
    }
    const uint32_t ku = X509_get_key_usage(leaf);
    // The leaf's key usage, when present, must allow digital signatures.
    return ku == UINT32_MAX || (ku & KU_DIGITAL_SIGNATURE);
}

// --- the certificate table

struct TTable {
    uint64_t Offset = 0, Size = 0;
};

bool AllZero(const TByteView& img, uint64_t off, uint64_t n)
{
    const auto bytes = img.Bytes(off, n);
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// Reads the WIN_CERTIFICATE entries; the one signature must be the only entry.
TByteView ReadCertificateTable(const TExeImage& image, TTable& table, std::vector<TWinCertificate>& entries)
{
    const TByteView& img = image.Bytes();
    const TImageDataDirectory dir = image.DataDirectory(4);
    // For the certificate table this directory entry holds a file offset, not an address.
    table = {dir.VirtualAddress, dir.Size};
    if (dir.Size == 0) Fail(vrNoSignature, "the file carries no signature");
    if (dir.VirtualAddress == 0) Fail(vrMalformed, "the certificate table has no file offset");
    if (dir.Size < 8) Fail(vrMalformed, "the certificate table is too small");
    if (dir.Size > kMaxCertificateTableSize) Fail(vrMalformed, "the certificate table is too large");
    if (!img.Has(dir.VirtualAddress, dir.Size)) Fail(vrMalformed, "the certificate table lies beyond the end of the file");
    // The table must end the file exactly.
    if (static_cast<uint64_t>(dir.VirtualAddress) + dir.Size != img.Size())
        Fail(vrMalformed, "data follows the certificate table");
    const uint64_t entryEnd = image.DataDirectoryEntryOffset(4) + sizeof(TImageDataDirectory);
    // The table cannot begin before the end of its own directory entry, which the digest ranges
    // depend on.
    if (dir.VirtualAddress < entryEnd) Fail(vrMalformed, "the certificate table overlaps the headers");

    uint64_t off = 0;
    while (off < dir.Size) {
        if (entries.size() == kMaxCertificateEntries) Fail(vrMalformed, "too many certificate entries");
        // Fewer than 8 bytes left cannot hold an entry header, and may only be zeros.
        if (dir.Size - off < 8) {
            if (!AllZero(img, dir.VirtualAddress + off, dir.Size - off))
                Fail(vrMalformed, "the certificate table ends in a truncated entry");
            break;
        }
        TWinCertificate e;
        e.Offset = dir.VirtualAddress + off;
        e.Length = img.U32(e.Offset);
        e.Revision = img.U16(e.Offset + 4);
        e.Type = img.U16(e.Offset + 6);
        // A zero length with only zeros to the end is treated as padding.
        if (e.Length == 0 && AllZero(img, e.Offset, dir.Size - off)) break; // zero padding to the end
        entries.push_back(e);
        // The entry is recorded before its length is judged, so the details list a bad entry too.
        if (e.Length < 8 || e.Length > dir.Size - off) Fail(vrMalformed, "a certificate entry has an impossible length");
        // Entries are 8-byte aligned: an entry of 1234 bytes at offset 0 puts the next one at
        // 1240, and bytes 1234 to 1239 must be zero.
        const uint64_t next = std::min<uint64_t>((off + e.Length + 7) & ~uint64_t{7}, dir.Size);
        if (!AllZero(img, dir.VirtualAddress + off + e.Length, next - off - e.Length))
            Fail(vrMalformed, "non-zero padding after a certificate entry");
        off = next;
    }
    if (entries.empty()) Fail(vrMalformed, "the certificate table holds no entry");
    if (entries.size() > 1) Fail(vrMalformed, "the certificate table holds more than one entry");
    const TWinCertificate& e = entries.front();
    // Only revision 2.0 entries of the PKCS#7 SignedData type are read.
    if (e.Revision != 0x0200) Fail(vrMalformed, Format("unsupported certificate revision 0x%04X", e.Revision));
    if (e.Type != 0x0002) Fail(vrMalformed, Format("the certificate entry is not PKCS#7 SignedData (type %u)", e.Type));
    // The 8-byte entry header is stripped; what is left is the DER signature.
    return img.Sub(e.Offset + 8, e.Length - 8);
}

PKCS7Ptr ParsePKCS7(const TByteView& der, bool allowZeroPadding)
{
    const auto bytes = der.Bytes(0, der.Size());
    const unsigned char* p = bytes.data();
    PKCS7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(bytes.size())));
    if (!p7) Fail(vrMalformed, "the signature is not valid PKCS#7 (" + OpenSSLError() + ")");
    // d2i advances p past what it parsed, so the difference is the length used.
    const uint64_t used = static_cast<uint64_t>(p - bytes.data());
    // Bytes after the signature pass only as zeros, and only when the caller allows padding, as
    // the outer table does.
    if (used != der.Size() && !(allowZeroPadding && AllZero(der, used, der.Size() - used)))
        Fail(vrMalformed, "bytes follow the PKCS#7 signature");
    if (!PKCS7_type_is_signed(p7.get()) || !p7->d.sign) Fail(vrMalformed, "the signature is not PKCS#7 SignedData");
    return p7;
}

// --- the image digest

struct TRange {
    uint64_t Offset, Size;
};

std::vector<uint8_t> DigestRanges(const TByteView& img, const EVP_MD* md, const std::vector<TRange>& ranges)
{
    std::unique_ptr<EVP_MD_CTX, TFree<EVP_MD_CTX, EVP_MD_CTX_free>> ctx(EVP_MD_CTX_new());
    // Any digest failure returns an empty vector, which never equals a signed digest.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return {};
    for (const TRange& r : ranges) {
        const auto bytes = img.Bytes(r.Offset, r.Size);
        if (EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1) return {};
    }
    std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1) return {};
    out.resize(len);
    return out;
}

// The excluded ranges: the checksum field and the certificate-table entry.
bool Exclusions(const TExeImage& image, uint64_t tableOffset, uint64_t& checksum, uint64_t& dirEntry)
{
    if (!HeadersUsable(image)) return false;
    // The checksum field is 4 bytes and the directory entry 8; both are left out of the hash.
    checksum = image.ChecksumFieldOffset();
    dirEntry = image.DataDirectoryEntryOffset(4);
    // The directory entry must end before the table, and the table may not start past the file's
    // end.
    return dirEntry + 8 <= tableOffset && tableOffset <= image.Bytes().Size();
}

// Every byte before the table except the two excluded fields, in file order.
std::vector<TRange> LinearRanges(uint64_t checksum, uint64_t dirEntry, uint64_t tableOffset)
{
    // For checksum 216, entry 280 and table 5000 the ranges are [0,216), [220,280) and [288,5000).
    return {{0, checksum}, {checksum + 4, dirEntry - checksum - 4}, {dirEntry + 8, tableOffset - dirEntry - 8}};
}

// The order Windows documents: the headers up to SizeOfHeaders, the sections'
// raw data sorted by file offset, then the data after the last section.
// Empty when the layout does not allow it.
std::vector<TRange> SectionRanges(const TExeImage& image, uint64_t checksum, uint64_t dirEntry, uint64_t tableOffset)
{
    const uint64_t headers = image.SizeOfHeaders();
    // The headers must include the directory entry and end before the table; otherwise no section
    // order is possible.
    if (headers < dirEntry + 8 || headers > tableOffset) return {};
    std::vector<TRange> ranges = {{0, checksum}, {checksum + 4, dirEntry - checksum - 4}, {dirEntry + 8, headers - dirEntry - 8}};
    std::vector<TRange> sections;
    for (const TImageSectionHeader& s : image.Sections()) {
        if (s.SizeOfRawData == 0) continue;
        // A section reaching into the table makes the order impossible.
        if (static_cast<uint64_t>(s.PointerToRawData) + s.SizeOfRawData > tableOffset) return {};
        sections.push_back({s.PointerToRawData, s.SizeOfRawData});
    }
    // The stable sort keeps sections with equal offsets in header order.
    std::stable_sort(sections.begin(), sections.end(), [](const TRange& a, const TRange& b) { return a.Offset < b.Offset; });
    uint64_t end = headers;
    for (const TRange& r : sections) {
        ranges.push_back(r);
        // `end` tracks the furthest byte covered, which handles overlapping sections.
        end = std::max(end, r.Offset + r.Size);
    }
    // Everything from the last section's end to the table is hashed last. The checks above keep
    // `end` at or before the table.
    ranges.push_back({end, tableOffset - end});
    return ranges;
}

// True when the ranges cover [0, tableOffset) apart from the excluded fields
// exactly once and in order, so that both orders hash the same bytes.
bool IsLinear(const std::vector<TRange>& ranges, uint64_t tableOffset)
{
    uint64_t at = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
        const TRange& r = ranges[i];
        // Ranges 1 and 2 start after the excluded fields. In the example above they start at 220
        // and 288, where `at` jumps.
        if (i == 1 || i == 2) at = r.Offset; // after the two excluded fields
        if (r.Offset != at) return false;
        at += r.Size;
    }
    return at == tableOffset;
}

// True when every byte before the table that the ranges leave out (apart
// from the excluded fields) is zero.
bool GapsAreZero(const TByteView& img, std::vector<TRange> ranges, uint64_t checksum, uint64_t dirEntry,
                 uint64_t tableOffset)
{
    // The excluded fields are added so they are not counted as gaps.
    ranges.push_back({checksum, 4});
    ranges.push_back({dirEntry, 8});
    std::sort(ranges.begin(), ranges.end(), [](const TRange& a, const TRange& b) { return a.Offset < b.Offset; });
    uint64_t at = 0;
    for (const TRange& r : ranges) {
        if (r.Offset > at && !AllZero(img, at, r.Offset - at)) return false;
        // max() keeps overlapping ranges from moving `at` backwards.
        at = std::max(at, r.Offset + r.Size);
    }
    return at >= tableOffset || AllZero(img, at, tableOffset - at);
}

std::vector<uint8_t> SectionDigest(const TExeImage& image, const EVP_MD* md, uint64_t tableOffset)
{
    uint64_t checksum = 0, dirEntry = 0;
    if (!Exclusions(image, tableOffset, checksum, dirEntry)) return {};
    const std::vector<TRange> ranges = SectionRanges(image, checksum, dirEntry, tableOffset);
    if (ranges.empty() || !GapsAreZero(image.Bytes(), ranges, checksum, dirEntry, tableOffset)) return {};
    return DigestRanges(image.Bytes(), md, ranges);
}

// Compares the signed image digest with the file: in file order, or in the
// documented section order when the bytes that order leaves out are zero.
void CheckImageDigest(const TExeImage& image, const EVP_MD* md, uint64_t tableOffset, const std::vector<uint8_t>& wanted)
{
    uint64_t checksum = 0, dirEntry = 0;
    if (!Exclusions(image, tableOffset, checksum, dirEntry)) Fail(vrMalformed, "the headers do not allow an image digest");
    if (DigestRanges(image.Bytes(), md, LinearRanges(checksum, dirEntry, tableOffset)) == wanted) return;
    const std::vector<TRange> bySection = SectionRanges(image, checksum, dirEntry, tableOffset);
    // The section order is tried only when it hashes different bytes; when it is the same as file
    // order, its digest has already failed.
    if (!bySection.empty() && !IsLinear(bySection, tableOffset) && SectionDigest(image, md, tableOffset) == wanted) return;
    Fail(vrDigestMismatch, "the file's digest differs from the signed digest (the file was changed after signing)");
}

// --- time stamps

// The signer's signature value: what a time stamp or counter-signature covers.
const ASN1_OCTET_STRING* SignatureValue(PKCS7_SIGNER_INFO* si) { return si->enc_digest; }

std::optional<TTimeStampInfo> RFC3161TimeStamp(PKCS7_SIGNER_INFO* si, X509_STORE* store)
{
    // Argument 1 accepts only the dotted form of the identifier.
    ObjectPtr oid(OBJ_txt2obj(kSpcRFC3161, 1));
    STACK_OF(X509_ATTRIBUTE)* attrs = si->unauth_attr;
    const int idx = attrs ? X509at_get_attr_by_OBJ(attrs, oid.get(), -1) : -1;
    // Without this attribute the caller falls back to a counter-signature.
    if (idx < 0) return std::nullopt;
    TTimeStampInfo ts;
    ts.Kind = "RFC 3161";
    X509_ATTRIBUTE* attr = X509at_get_attr(attrs, idx);
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attr, 0);
    if (!value || value->type != V_ASN1_SEQUENCE) {
        ts.Problem = "malformed time stamp";
        return ts;
    }
    // The attribute value is the time-stamp token, a DER PKCS#7 SignedData.
    const unsigned char* p = value->value.sequence->data;
    PKCS7Ptr token(d2i_PKCS7(nullptr, &p, value->value.sequence->length));
    if (!token || !PKCS7_type_is_signed(token.get())) {
        ERR_clear_error();
        ts.Problem = "malformed time stamp";
        return ts;
    }
    TstInfoPtr tst(PKCS7_to_TS_TST_INFO(token.get()));
    if (!tst) {
        ERR_clear_error();
        ts.Problem = "malformed time stamp";
        return ts;
    }
    ts.Time = TimeOf(TS_TST_INFO_get_time(tst.get()));
    // The first signer is reported. Only the stack is freed, since its certificates belong to the
    // token.
    if (STACK_OF(X509)* signers = PKCS7_get0_signers(token.get(), nullptr, 0)) {
        if (sk_X509_num(signers) > 0) ts.Signer = CertificateInfo(sk_X509_value(signers, 0));
        sk_X509_free(signers);
    }
    ERR_clear_error();

    TsVerifyPtr vctx(TS_VERIFY_CTX_new());
    const ASN1_OCTET_STRING* sig = SignatureValue(si);
    // The token's message imprint covers the signer's signature bytes, which are its data here.
    BIO* data = BIO_new_mem_buf(sig->data, sig->length);
    // The context frees the store it gets when it is freed, so the extra reference keeps the
    // caller's store alive. The data BIO is freed by hand only on this path; once set, the context
    // owns it.
    if (!vctx || !data || X509_STORE_up_ref(store) != 1) {
        BIO_free(data);
        ts.Problem = "cannot check the time stamp";
        return ts;
    }
    // Checks the token's signature, its imprint over the data and its version, but no nonce or
    // authority name.
    TS_VERIFY_CTX_set_flags(vctx.get(), TS_VFY_SIGNATURE | TS_VFY_DATA | TS_VFY_VERSION);
    TS_VERIFY_CTX_set_data(vctx.get(), data);
    TS_VERIFY_CTX_set_store(vctx.get(), store);
    // The token's own certificates serve as untrusted intermediates, with their own references.
    if (STACK_OF(X509)* certs = token->d.sign->cert) TS_VERIFY_CTS_set_certs(vctx.get(), X509_chain_up_ref(certs));
    // The token's chain is checked at the stamped time.
    X509_VERIFY_PARAM_set_time(X509_STORE_get0_param(store), static_cast<time_t>(ts.Time));
    ts.Valid = TS_RESP_verify_token(vctx.get(), token.get()) == 1;
    // Turning the fixed time off again keeps later checks on this store from inheriting it.
    X509_VERIFY_PARAM_clear_flags(X509_STORE_get0_param(store), X509_V_FLAG_USE_CHECK_TIME);
    if (!ts.Valid) ts.Problem = "the time stamp does not verify (" + OpenSSLError() + ")";
    ERR_clear_error();
    return ts;
}

std::optional<TTimeStampInfo> CounterSignature(PKCS7* p7, PKCS7_SIGNER_INFO* si, X509_STORE* store)
{
    // Looks for the PKCS#9 counter-signature among the signer's unauthenticated attributes.
    ASN1_TYPE* value = PKCS7_get_attribute(si, NID_pkcs9_countersignature);
    if (!value) return std::nullopt;
    TTimeStampInfo ts;
    ts.Kind = "counter-signature";
    if (value->type != V_ASN1_SEQUENCE) {
        ts.Problem = "malformed counter-signature";
        return ts;
    }
    const unsigned char* p = value->value.sequence->data;
    SignerInfoPtr csi(d2i_PKCS7_SIGNER_INFO(nullptr, &p, value->value.sequence->length));
    if (!csi) {
        ERR_clear_error();
        ts.Problem = "malformed counter-signature";
        return ts;
    }
    if (ASN1_TYPE* t = PKCS7_get_signed_attribute(csi.get(), NID_pkcs9_signingTime))
        if (t->type == V_ASN1_UTCTIME || t->type == V_ASN1_GENERALIZEDTIME) ts.Time = TimeOf(t->value.utctime);
    // The counter-signer's certificate must sit in the outer signature's bag.
    X509* cert = X509_find_by_issuer_and_serial(p7->d.sign->cert, csi->issuer_and_serial->issuer,
                                                csi->issuer_and_serial->serial);
    if (!cert) {
        ts.Problem = "the counter-signer's certificate is missing";
        return ts;
    }
    ts.Signer = CertificateInfo(cert);
    const EVP_MD* md = EVP_get_digestbyobj(csi->digest_alg->algorithm);
    // A digest BIO over a null sink hashes the signature value as it is written.
    // PKCS7_signatureVerify then compares that hash with the counter-signer's message digest and
    // checks its signature.
    BIOPtr chain(BIO_new(BIO_f_md()));
    BIO* sink = BIO_new(BIO_s_null());
    if (!md || !chain || !sink) {
        BIO_free(sink);
        ts.Problem = "unsupported counter-signature digest";
        return ts;
    }
    BIO_set_md(chain.get(), md);
    BIO_push(chain.get(), sink);
    const ASN1_OCTET_STRING* sig = SignatureValue(si);
    BIO_write(chain.get(), sig->data, sig->length);
    if (PKCS7_signatureVerify(chain.get(), p7, csi.get(), cert) != 1) {
        ts.Problem = "the counter-signature does not verify (" + OpenSSLError() + ")";
        return ts;
    }
    const TChainResult c = VerifyChain(store, cert, p7->d.sign->cert, ts.Time, X509_PURPOSE_TIMESTAMP_SIGN);
    // Valid needs a chain fit for time-stamp signing at the stamped time and a non-zero time.
    ts.Valid = c.Ok() && ts.Time != 0;
    if (!ts.Valid) ts.Problem = std::string("the counter-signer is not trusted: ") + X509_verify_cert_error_string(c.Error);
    ERR_clear_error();
    return ts;
}

// --- one signature

bool NullOrAbsentParameters(const X509_ALGOR* alg)
{
    int ptype = V_ASN1_UNDEF;
    const void* pval = nullptr;
    const ASN1_OBJECT* obj = nullptr;
    X509_ALGOR_get0(&obj, &ptype, &pval, alg);
    // An absent parameter or an explicit NULL is accepted; anything else is refused.
    return ptype == V_ASN1_UNDEF || ptype == V_ASN1_NULL;
}

// The fields of the SignedData that the signature does not cover must hold
// what Authenticode prescribes, so that no byte of the table can change
// without the file losing its verdict.
void CheckUnsignedFields(PKCS7* p7, PKCS7_SIGNER_INFO* si, X509* signer)
{
    // SignedData and SignerInfo must both have version 1.
    if (ASN1_INTEGER_get(p7->d.sign->version) != 1 || ASN1_INTEGER_get(si->version) != 1)
        Fail(vrMalformed, "unexpected SignedData or SignerInfo version");
    STACK_OF(X509_ALGOR)* algs = p7->d.sign->md_algs;
    // Only the digests Authenticode uses (anything else would also make
    // OpenSSL's PKCS7_verify fail on a path that leaks its input copy).
    static const int kDigests[] = {NID_sha1, NID_sha256, NID_sha384, NID_sha512};
    // Each listed digest algorithm must be one of the four SHA digests with no parameters.
    for (int i = 0; algs && i < sk_X509_ALGOR_num(algs); ++i) {
        const X509_ALGOR* alg = sk_X509_ALGOR_value(algs, i);
        if (!NullOrAbsentParameters(alg)) Fail(vrMalformed, "unexpected digest algorithm parameters");
        if (std::find(std::begin(kDigests), std::end(kDigests), OBJ_obj2nid(alg->algorithm)) == std::end(kDigests))
            Fail(vrMalformed, "unsupported digest algorithm in the signature");
    }
    if (!NullOrAbsentParameters(si->digest_alg) || !NullOrAbsentParameters(si->digest_enc_alg))
        Fail(vrMalformed, "unexpected algorithm parameters in the signer information");
    const int enc = OBJ_obj2nid(si->digest_enc_alg->algorithm);
    const EVP_PKEY* key = X509_get0_pubkey(signer);
    const int keyType = key ? EVP_PKEY_get_base_id(key) : NID_undef;
    static const int kRSA[] = {NID_rsaEncryption, NID_sha1WithRSAEncryption, NID_sha256WithRSAEncryption,
                               NID_sha384WithRSAEncryption, NID_sha512WithRSAEncryption};
    static const int kEC[] = {NID_X9_62_id_ecPublicKey, NID_ecdsa_with_SHA1, NID_ecdsa_with_SHA256,
                              NID_ecdsa_with_SHA384, NID_ecdsa_with_SHA512};
    const auto in = [enc](const auto& list) { return std::find(std::begin(list), std::end(list), enc) != std::end(list); };
    // The algorithm must fit the key. An RSA key accepts the RSA identifiers and an EC key the
    // ECDSA ones, so an RSA key with ecdsa-with-SHA256 is refused.
    if (!((keyType == EVP_PKEY_RSA && in(kRSA)) || (keyType == EVP_PKEY_EC && in(kEC))))
        Fail(vrMalformed, "the signature algorithm does not fit the signer's key");
}

void VerifySignature(const TExeImage& image, PKCS7* p7, uint64_t tableOffset, X509_STORE* store,
                     const TTrustOptions& trust, TSignerDetails& d, bool nested);

void NestedSignatures(const TExeImage& image, PKCS7_SIGNER_INFO* si, uint64_t tableOffset, X509_STORE* store,
                      const TTrustOptions& trust, TSignerDetails& d)
{
    ObjectPtr oid(OBJ_txt2obj(kSpcNestedSignature, 1));
    STACK_OF(X509_ATTRIBUTE)* attrs = si->unauth_attr;
    // Walks every nested-signature attribute and every value in each, up to kMaxNestedSignatures
    // in all.
    int idx = attrs ? X509at_get_attr_by_OBJ(attrs, oid.get(), -1) : -1;
    for (; idx >= 0; idx = X509at_get_attr_by_OBJ(attrs, oid.get(), idx)) {
        X509_ATTRIBUTE* attr = X509at_get_attr(attrs, idx);
        for (int k = 0; k < X509_ATTRIBUTE_count(attr); ++k) {
            if (d.Nested.size() == kMaxNestedSignatures) return;
            // The entry is added before the check, so a failing nested signature still shows with
            // its reason.
            TSignerDetails& n = d.Nested.emplace_back();
            n.Present = true;
            try {
                ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attr, k);
                if (!value || value->type != V_ASN1_SEQUENCE) Fail(vrMalformed, "malformed nested signature");
                const ASN1_STRING* seq = value->value.sequence;
                // Zero padding after a nested signature is not allowed.
                PKCS7Ptr inner = ParsePKCS7(TByteView(seq->data, static_cast<uint64_t>(std::max(seq->length, 0))), false);
                // `nested` is true, so a nested signature's own nested signatures are not read.
                VerifySignature(image, inner.get(), tableOffset, store, trust, n, true);
            } catch (const EVerify& e) {
                n.Result = e.Result;
                n.Reason = e.Reason;
            } catch (const std::exception& e) {
                n.Result = vrMalformed;
                n.Reason = e.what();
            }
        }
    }
}

void VerifySignature(const TExeImage& image, PKCS7* p7, uint64_t tableOffset, X509_STORE* store,
                     const TTrustOptions& trust, TSignerDetails& d, bool nested)
{
    STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7);
    // Exactly one SignerInfo is allowed.
    if (!infos || sk_PKCS7_SIGNER_INFO_num(infos) != 1) Fail(vrMalformed, "the signature must have exactly one signer");
    PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(infos, 0);
    // PKCS7_get0_signers finds the signer's certificate in the bag; the stack is freed, its
    // certificates are not.
    X509StackPtr signers(PKCS7_get0_signers(p7, nullptr, 0));
    if (!signers || sk_X509_num(signers.get()) != 1) {
        ERR_clear_error();
        Fail(vrMalformed, "the signer's certificate is missing");
    }
    X509* signer = sk_X509_value(signers.get(), 0);
    d.Signer = CertificateInfo(signer);
    d.SignerName = d.Signer.SimpleName;
    // Field checks come before any digest or signature work.
    CheckUnsignedFields(p7, si, signer);
    STACK_OF(X509)* bag = p7->d.sign->cert;

    const TIndirectData indirect = ReadIndirectData(p7);
    d.DigestAlgorithm = indirect.DigestName;
    for (uint8_t b : indirect.Value) d.SignedDigest += Format("%02X", b);
    // Nested signatures are checked before this one's digest, so their results stand even when the
    // outer signature fails below.
    if (!nested) NestedSignatures(image, si, tableOffset, store, trust, d);

    // The file must still be what was signed.
    const std::vector<uint8_t> wanted = indirect.Value;
    {
        uint64_t checksum = 0, dirEntry = 0;
        // The file's digest is shown in file order whether or not it matches.
        if (Exclusions(image, tableOffset, checksum, dirEntry)) {
            const std::vector<uint8_t> now =
                DigestRanges(image.Bytes(), indirect.Digest, LinearRanges(checksum, dirEntry, tableOffset));
            for (uint8_t b : now) d.ImageDigest += Format("%02X", b);
        }
    }
    // Throws on mismatch, so the signature and chain checks below run only for an unchanged file.
    CheckImageDigest(image, indirect.Digest, tableOffset, wanted);

    // The signer's signature over its authenticated attributes, whose
    // message digest covers the indirect data.
    const auto signedBytes = indirect.Signed.Bytes(0, indirect.Signed.Size());
    BIOPtr content(BIO_new_mem_buf(signedBytes.data(), static_cast<int>(signedBytes.size())));
    if (!content) Fail(vrBadSignature, "cannot check the signature");
    // NOVERIFY skips the chain, which is checked below at the right time. With the indirect data
    // as content, PKCS7_verify checks the messageDigest attribute against it and then the
    // signature over the attributes.
    if (PKCS7_verify(p7, nullptr, nullptr, content.get(), nullptr, PKCS7_NOVERIFY | PKCS7_BINARY) != 1)
        Fail(vrBadSignature, "the signer's signature does not verify (" + OpenSSLError() + ")");

    // A valid time stamp fixes the time at which the chain must hold.
    d.TimeStamp = RFC3161TimeStamp(si, store);
    // A counter-signature is read only when there is no RFC 3161 stamp.
    if (!d.TimeStamp) d.TimeStamp = CounterSignature(p7, si, store);
    const bool stamped = d.TimeStamp && d.TimeStamp->Valid;
    const int64_t now = trust.CheckTime ? *trust.CheckTime : static_cast<int64_t>(std::time(nullptr));
    // A stamp that does not verify is ignored: the chain must then hold at the check time or now.
    const int64_t when = stamped ? d.TimeStamp->Time : now;

    const TChainResult chain = VerifyChain(store, signer, bag, when, 0);
    d.Chain = chain.Chain;
    if (!chain.Ok()) {
        // Expiry failures get their own verdict, worded by whether a valid stamp fixed the time.
        if (chain.Error == X509_V_ERR_CERT_HAS_EXPIRED || chain.Error == X509_V_ERR_CERT_NOT_YET_VALID) {
            if (!stamped) Fail(vrExpired, std::string("the certificate chain is not valid now and the signature has no valid time stamp (") +
                                              X509_verify_cert_error_string(chain.Error) + ")");
            Fail(vrExpired, std::string("the certificate chain was not valid at the time stamp (") +
                                X509_verify_cert_error_string(chain.Error) + ")");
        }
        Fail(vrUntrustedChain, std::string("the certificate chain is not trusted (") +
                                   X509_verify_cert_error_string(chain.Error) + ")");
    }
    // Code-signing use is checked separately, at the same time as the chain.
    if (!AllowsCodeSigning(store, signer, bag, when))
        Fail(vrUntrustedChain, "the signer's certificate is not valid for code signing");
    d.Result = vrVerified;
    d.Reason.clear();
}

} // namespace

std::string GetSignerName(const X509* cert)
{
    if (!cert) return {};
    const X509_NAME* name = X509_get_subject_name(cert);
    // The first non-empty name among common name, unit, organisation and e-mail is used, in that
    // order.
    for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
        const int idx = X509_NAME_get_index_by_NID(name, nid, -1);
        if (idx < 0) continue;
        const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx));
        unsigned char* utf8 = nullptr;
        // The UTF-8 copy is allocated by OpenSSL and freed below.
        const int n = ASN1_STRING_to_UTF8(&utf8, data);
        if (n < 0) {
            ERR_clear_error();
            continue;
        }
        std::string s = Trimmed(std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(n)));
        OPENSSL_free(utf8);
        if (!s.empty()) return s;
    }
    return {};
}

std::vector<uint8_t> AuthenticodeDigest(const TExeImage& image, const char* digestName, uint64_t tableOffset)
{
    uint64_t checksum = 0, dirEntry = 0;
    // Hashes in file order only, like the file digest in the report; the name is looked up by
    // OpenSSL, e.g. "SHA256".
    if (!Exclusions(image, tableOffset, checksum, dirEntry)) return {};
    const EVP_MD* md = EVP_get_digestbyname(digestName);
    if (!md) return {};
    return DigestRanges(image.Bytes(), md, LinearRanges(checksum, dirEntry, tableOffset));
}

std::vector<uint8_t> AuthenticodeSectionDigest(const TExeImage& image, const char* digestName, uint64_t tableOffset)
{
    const EVP_MD* md = EVP_get_digestbyname(digestName);
    return md ? SectionDigest(image, md, tableOffset) : std::vector<uint8_t>{};
}

int32_t VerifyImage(const TExeImage& image, TSignerDetails& details, const TTrustOptions& trust)
{
    // Details are reset so nothing carries over from an earlier call.
    details = TSignerDetails{};
    try {
        if (!HeadersUsable(image))
            Fail(vrNoSignature, "the file is not a PE image and carries no signature");
        const TImageDataDirectory dir = image.DataDirectory(4);
        // Both fields zero means unsigned. A size of zero with an offset reaches
        // ReadCertificateTable, which also reports no signature.
        if (dir.VirtualAddress == 0 && dir.Size == 0) Fail(vrNoSignature, "the file carries no signature");
        details.Present = true;
        TTable table;
        const TByteView der = ReadCertificateTable(image, table, details.Certificates);
        // The outer signature may be followed by zero padding up to the entry's length.
        PKCS7Ptr p7 = ParsePKCS7(der, true);
        StorePtr store = BuildStore(trust);
        VerifySignature(image, p7.get(), table.Offset, store.get(), trust, details, false);
    } catch (const EVerify& e) {
        details.Result = e.Result;
        details.Reason = e.Reason;
    } catch (const std::exception& e) {
        details.Result = vrMalformed;
        // Other exceptions, such as failed reads of the image, are reported as a malformed
        // signature.
        details.Reason = std::string("malformed signature: ") + e.what();
    }
    // Present is cleared for every unsigned verdict, including those reached after it was set.
    if (details.Result == vrNoSignature) details.Present = false;
    ERR_clear_error();
    return details.Result;
}

int32_t VerifyFile(const std::string& fileName, std::string& signerName, TSignerDetails* details,
                   const TTrustOptions& trust)
{
    signerName.clear();
    TSignerDetails own;
    TSignerDetails& d = details ? *details : own;
    std::string error;
    const TImageHandle file = TImageData::Map(fileName, error);
    // A file that cannot be mapped is verified as an empty image, which gives the no-signature
    // verdict.
    const int32_t result = VerifyImage(file ? file->Image() : TExeImage(), d, trust);
    signerName = d.SignerName;
    return result;
}

std::string VerifyResultText(int32_t result)
{
    switch (result) {
    case vrVerified: return "Verified";
    case vrNoSignature: return "No signature";
    case vrMalformed: return "Malformed signature";
    case vrDigestMismatch: return "Digest mismatch";
    case vrBadSignature: return "Bad signature";
    case vrUntrustedChain: return "Untrusted certificate chain";
    case vrExpired: return "Expired without a time stamp";
    // Unknown codes print as hex.
    default: return Format("Error 0x%08X", static_cast<uint32_t>(result));
    }
}

std::string SignerLabel(std::string_view companyName, int32_t result, const std::string& signerName)
{
    // A verified file shows its signer; any other verdict shows the version information's company
    // name.
    if (result == vrVerified) return "(Verified) " + signerName;
    return "(UNVERIFIED) " + std::string(companyName);
}

std::string SignerLabel(const TPEReader& reader, int32_t result, const std::string& signerName)
{
    // Without version information the company name is empty.
    const TVersionInformation* vi = reader.VersionInfo();
    return SignerLabel(vi ? vi->CompanyName() : std::string(), result, signerName);
}

int32_t VerifyImage(const TPEReader& reader, TSignerDetails& details, const TTrustOptions& trust)
{
    return VerifyImage(reader.ExeImage(), details, trust);
}

namespace {

void CertificateLines(const TCertificateInfo& c, const std::string& indent, std::vector<std::string>& out)
{
    out.push_back(Format("%s%-20s %s", indent.c_str(), "Subject:", c.Subject.c_str()));
    out.push_back(Format("%s%-20s %s", indent.c_str(), "Issuer:", c.Issuer.c_str()));
    out.push_back(Format("%s%-20s %s", indent.c_str(), "Serial number:", c.Serial.c_str()));
    out.push_back(Format("%s%-20s %s", indent.c_str(), "Valid from:", DateTimeText(c.NotBefore).c_str()));
    out.push_back(Format("%s%-20s %s", indent.c_str(), "Valid to:", DateTimeText(c.NotAfter).c_str()));
}

void DetailLines(const TSignerDetails& d, const std::string& indent, std::vector<std::string>& out)
{
    auto row = [&](const char* label, const std::string& value) {
        out.push_back(Format("%s%-20s %s", indent.c_str(), label, value.c_str()));
    };
    row("Verdict:", VerifyResultText(d.Result) + Format(" (0x%08X)", static_cast<uint32_t>(d.Result)));
    if (!d.Reason.empty()) row("Reason:", d.Reason);
    // Without a signature only the verdict and the reason are listed.
    if (!d.Present) return;
    row("Signer:", d.SignerName);
    if (!d.Signer.Subject.empty()) CertificateLines(d.Signer, indent, out);
    row("Digest algorithm:", d.DigestAlgorithm);
    row("Signed digest:", d.SignedDigest);
    row("File digest:", d.ImageDigest);
    if (!d.Chain.empty()) {
        out.push_back(indent + "Chain:");
        // Chain entries are numbered from 0, the leaf.
        for (size_t i = 0; i < d.Chain.size(); ++i)
            out.push_back(Format("%s  %zu: %s", indent.c_str(), i, d.Chain[i].Subject.c_str()));
    }
    if (d.TimeStamp) {
        const TTimeStampInfo& t = *d.TimeStamp;
        row("Time stamp:", t.Kind + (t.Valid ? " (valid)" : " (not valid: " + t.Problem + ")"));
        if (t.Time != 0) row("Time stamp time:", DateTimeText(t.Time));
        if (!t.Signer.Subject.empty()) row("Time stamp signer:", t.Signer.Subject);
    } else {
        row("Time stamp:", "none");
    }
    for (size_t i = 0; i < d.Nested.size(); ++i) {
        out.push_back(Format("%sNested signature %zu:", indent.c_str(), i + 1));
        // Nested signatures are listed after the outer one, indented by two more spaces each
        // level.
        DetailLines(d.Nested[i], indent + "  ", out);
    }
}

} // namespace

std::vector<std::string> SignerDetailLines(const TSignerDetails& details)
{
    std::vector<std::string> out;
    DetailLines(details, "", out);
    return out;
}

} // namespace modulart
