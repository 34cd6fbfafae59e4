// Authenticode verification of the signature embedded in a PE file, with
// OpenSSL: the certificate table, the PKCS#7 SignedData, the image digest,
// the signer's signature, time stamps and the chain to the trust store.
#pragma once

#include "core/ByteView.h"
#include "core/ExeImage.h"

#include <openssl/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace modulart {

class TPEReader;

// Results of VerifyFile: 0 alone means verified. The other values are the
// trust service's numbers for the same reasons.
constexpr int32_t vrVerified = 0;
constexpr int32_t vrNoSignature = static_cast<int32_t>(0x800B0100);    // TRUST_E_NOSIGNATURE
constexpr int32_t vrMalformed = static_cast<int32_t>(0x80096011);      // TRUST_E_MALFORMED_SIGNATURE
constexpr int32_t vrDigestMismatch = static_cast<int32_t>(0x80096010); // TRUST_E_BAD_DIGEST
constexpr int32_t vrBadSignature = static_cast<int32_t>(0x80090006);   // NTE_BAD_SIGNATURE
constexpr int32_t vrUntrustedChain = static_cast<int32_t>(0x800B0109); // CERT_E_UNTRUSTEDROOT
constexpr int32_t vrExpired = static_cast<int32_t>(0x800B0101);        // CERT_E_EXPIRED

// Limits on what a certificate table may hold.
constexpr uint32_t kMaxCertificateTableSize = 16u << 20;
constexpr size_t kMaxCertificateEntries = 16;
constexpr size_t kMaxNestedSignatures = 8;
constexpr size_t kMaxChainLength = 16;

// Where the trust anchors come from: the system bundle, the PEM files named
// by MODULART_TRUST (colon-separated) and the caller's own PEM files.
struct TTrustOptions {
    std::vector<std::string> TrustFiles;
    bool UseSystemStore = true;
    bool UseEnvironment = true;
    std::optional<int64_t> CheckTime; // seconds since 1970; the present when unset
};
constexpr const char* kSystemTrustBundle = "/etc/ssl/certs/ca-certificates.crt";

struct TCertificateInfo {
    std::string Subject, Issuer; // one-line distinguished names
    std::string Serial;          // upper-case hexadecimal
    std::string SimpleName;      // common name, else OU, O, e-mail
    int64_t NotBefore = 0, NotAfter = 0; // seconds since 1970
};

struct TTimeStampInfo {
    std::string Kind; // "RFC 3161" or "counter-signature"
    int64_t Time = 0;
    TCertificateInfo Signer;
    bool Valid = false;
    std::string Problem; // why it was not accepted
};

// One WIN_CERTIFICATE entry of the certificate table.
struct TWinCertificate {
    uint64_t Offset = 0; // image offset of the entry
    uint32_t Length = 0; // dwLength, header included
    uint16_t Revision = 0, Type = 0;
};

// What the signer-details view shows.
struct TSignerDetails {
    bool Present = false; // a signature was found
    int32_t Result = vrNoSignature;
    std::string Reason;   // why it is not verified, or "" when verified
    std::string SignerName;
    TCertificateInfo Signer;
    std::string DigestAlgorithm;     // of the image digest and the signature: "SHA1", "SHA256", ...
    std::string SignedDigest;        // the image digest the signature holds, hexadecimal
    std::string ImageDigest;         // the image digest computed over the file
    std::vector<TCertificateInfo> Chain; // signer first, trust anchor last (as far as it was built)
    std::optional<TTimeStampInfo> TimeStamp;
    std::vector<TWinCertificate> Certificates;
    std::vector<TSignerDetails> Nested; // nested signatures
    bool Verified() const { return Result == vrVerified; }
};

// Verifies the signature embedded in the image (its headers, certificate
// table and bytes are all it reads); the reader version checks the image the
// reader holds.
int32_t VerifyImage(const TExeImage& image, TSignerDetails& details, const TTrustOptions& trust = {});
int32_t VerifyImage(const TPEReader& reader, TSignerDetails& details, const TTrustOptions& trust = {});
// Opens the named file and verifies it; signerName gets the first signer's
// simple display name whenever a signer certificate was found (also when the
// file is not verified).
int32_t VerifyFile(const std::string& fileName, std::string& signerName, TSignerDetails* details = nullptr,
                   const TTrustOptions& trust = {});

// The Authenticode image digest: every byte before the certificate table
// except the checksum field and the certificate-table directory entry.
// Empty when the image has no usable PE headers or no such algorithm.
std::vector<uint8_t> AuthenticodeDigest(const TExeImage& image, const char* digestName, uint64_t tableOffset);

// The simple display name of a certificate: its common name, else its
// organisational unit, organisation or e-mail address; blanks and control
// characters at both ends removed; empty when it has none of them.
std::string GetSignerName(const X509* cert);

// The same bytes in the order Windows documents: the headers up to
// SizeOfHeaders, the sections' raw data sorted by file offset, then the data
// after the last section. A signature over this digest is accepted only when
// every byte the order leaves out is zero; empty otherwise, or when the
// layout does not allow this order.
std::vector<uint8_t> AuthenticodeSectionDigest(const TExeImage& image, const char* digestName, uint64_t tableOffset);

// Short text of a result ("Verified", "No signature", ...).
std::string VerifyResultText(int32_t result);
// The signature label: "(Verified) " + signer, or "(UNVERIFIED) " + the
// company name of the file's version information.
std::string SignerLabel(std::string_view companyName, int32_t result, const std::string& signerName);
std::string SignerLabel(const TPEReader& reader, int32_t result, const std::string& signerName);
// The details as lines of text, for the command-line tool and the report of the details dialog.
std::vector<std::string> SignerDetailLines(const TSignerDetails& details);

} // namespace modulart
