// The hashes analysts search by: the import hash, the Authenticode digest
// and the Rich header hash. Rows "IMPHASH=...", "AUTHENTIHASH=...",
// "RICHHASH=..." (lower-case hexadecimal, as the tools that publish them write
// them) follow the four checksum rows wherever those are shown.
#pragma once

#include "integrity/Checksums.h"
#include "reader/PEReader.h"

#include <atomic>
#include <future>
#include <span>
#include <string>

namespace modulart {

// Each takes the results it needs; the reader versions take them from the
// reader.
//
// The text the import hash is taken over: "module.function" for every thunk
// of the import directory in file order, comma-joined; the module in lower
// case without a ".dll", ".ocx" or ".sys" extension, the function in lower
// case, or "ord" + the decimal ordinal for imports by ordinal (ws2_32
// and oleaut32 ordinals translated to their names first, wsock32 ones read as
// ws2_32's). Empty when
// the image imports nothing.
std::string ImportHashText(const TImportData& modules, std::span<const TImportRef> refs);
std::string ImportHashText(const TPEReader& reader);
// MD5 of that text; empty when the image imports nothing.
std::string ImportHash(const TImportData& modules, std::span<const TImportRef> refs);
std::string ImportHash(const TPEReader& reader);
// The Authenticode ranges, in file order: the file without the checksum
// field, the certificate-table entry and the certificate table (the whole
// file's end when the table's offset lies before the entry or past the end).
// Empty for a file without PE headers.
std::vector<TByteRange> AuthenticodeHashRanges(const TExeImage& image);
// SHA-256 of those ranges; empty for a file without PE headers.
std::string AuthenticodeHash(const TExeImage& image);
std::string AuthenticodeHash(const TPEReader& reader);
// MD5 of the decoded Rich header from "DanS" up to "Rich"; empty without one.
std::string RichHeaderHash(const TByteView& image, const TRichHeader& rich);
std::string RichHeaderHash(const TPEReader& reader);

// What the digests of a file are made from, taken from the reader on the
// thread that owns it, so that the pass can run on another: the image (its
// handle keeps the bytes mapped) and the results the hash rows need. No image
// when the reader holds no valid file.
struct TDigestInput {
    TImageHandle Image;
    TImportData Imports;
    std::vector<TImportRef> ImportRefs;
    TRichHeader Rich;
};
TDigestInput DigestInput(const TPEReader& reader);

// The rows of the three hashes that the file has, in that order. The
// Authenticode hash is taken from sums when they hashed its ranges in their
// pass (CalcChecksums with AuthenticodeHashRanges), else computed here.
TNameValueTable AnalystHashRows(const TDigestInput& input, const TChecksums* sums = nullptr);
TNameValueTable AnalystHashRows(const TPEReader& reader, const TChecksums* sums = nullptr);

// The checksums and the hash rows of the file the reader holds, from one
// pass over its image. When *cancel turns true the pass stops early and the
// result is to be thrown away. The fuzzy hash is not part of the pass: it is
// filled in (FuzzyHash) only where asked for.
struct TFileDigests {
    TChecksums Sums;
    TNameValueTable HashRows;
    std::string Fuzzy; // ssdeep's hash text; empty when not asked for
};
// All rows in the order they are shown: the four checksum rows, the hash
// rows, LaterChecksumRows ("SHA256=..."), then "SSDEEP=..." when the fuzzy
// hash was filled in.
TNameValueTable DigestRows(const TFileDigests& digests);
TFileDigests FileDigests(const TDigestInput& input, const std::atomic<bool>* cancel = nullptr);
TFileDigests FileDigests(const TPEReader& reader, const std::atomic<bool>* cancel = nullptr);
// The same in two steps, for a pass that starts the moment the file is
// mapped, beside the reader's load: the pass over the bytes (the Authenticode
// ranges from a parse of their headers of its own) on a thread of its own,
// or when its result is asked for if no thread can be had; then the rows,
// once the reader has loaded the same bytes.
std::future<TChecksums> StartFileDigests(std::span<const uint8_t> bytes, const std::atomic<bool>* cancel = nullptr);
TFileDigests FinishFileDigests(const TPEReader& reader, TChecksums sums);

// The digests of parts of a file, asked for one part at a time (each part is
// a pass of its own, so none of this is in the default pass).
struct TPartDigests {
    std::vector<uint8_t> MD5, SHA256; // empty when the part does not lie in the bytes
};
// MD5 and SHA-256 of each range of bytes, in the order given. When *cancel
// turns true the rest are left empty.
std::vector<TPartDigests> PartDigests(std::span<const uint8_t> bytes, std::span<const TByteRange> parts,
                                      const std::atomic<bool>* cancel = nullptr);

// The parts whose digests are shown: each section's raw data (by its index
// in the section list), each resource's data (by its index in the resource
// list) and the overlay, in that order, each cut to the file; sections
// without raw data and resources whose data lies outside the file left out.
enum class EDigestPart { Section, Resource, Overlay };
struct TDigestPart {
    EDigestPart Kind = EDigestPart::Section;
    uint32_t Index = 0;  // in the section or resource list; 0 for the overlay
    std::string Name;    // the section's name; "TYPE/NAME" of a resource; "Overlay"
    TByteRange Range;
};
std::vector<TDigestPart> DigestParts(const TPEReader& reader);

} // namespace modulart
