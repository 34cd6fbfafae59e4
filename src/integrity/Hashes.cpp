// The import hash, the Authenticode digest and the Rich header hash.
#include "integrity/Hashes.h"

#include "integrity/Authenticode.h"
#include "integrity/Checksums.h"
#include "reader/FileParts.h"
#include "reader/OrdinalNames.h"
#include "core/Text.h"

#include <algorithm>
#include <optional>
#include <span>
#include <system_error>

namespace modulart {

namespace {

// MD5 of the bytes as lower-case hexadecimal, the form both the import hash and the Rich header
// hash are shown in.
std::string Md5Text(std::span<const uint8_t> bytes) { return LowerHex(CalcHash(bytes, CALG_MD5)); }

} // namespace

// Walks refs in the order given, each ref indexing a module in modules and a function in that
// module's list. at() throws std::out_of_range for an index outside either. For example,
// CreateFileA from "KERNEL32.dll" adds "kernel32.createfilea".
std::string ImportHashText(const TImportData& modules, std::span<const TImportRef> refs)
{
    std::string text;
    for (const TImportRef& ref : refs) {
        const TImportItem& module = modules.at(ref.Module);
        const TExportItem& f = module.Functions.at(ref.Function);
        // The full lower-case name, extension included, is kept in lower for the ordinal-table
        // checks, while name loses its extension.
        const std::string lower = LowerAscii(module.Name);
        std::string name = lower;
        // Only the text after the last dot is tested: "my.app.dll" gives "my.app", while
        // "tool.exe" keeps its extension.
        const size_t dot = name.rfind('.');
        if (dot != std::string::npos) {
            const std::string_view ext = std::string_view(name).substr(dot + 1);
            if (ext == "dll" || ext == "ocx" || ext == "sys") name.resize(dot);
        }
        std::string function;
        if (f.ByOrdinal) {
            const char* known = nullptr;
            // wsock32's ordinals are read as ws2_32's, as the widely used definition does.
            if (lower == "ws2_32.dll" || lower == "wsock32.dll") known = OrdinalImportName("ws2_32.dll", f.Ordinal);
            if (lower == "oleaut32.dll") known = OrdinalImportName(lower, f.Ordinal);
            // An ordinal with no name in the tables, or from any other module, is written as "ord"
            // plus its decimal value, so ordinal 23 gives "ord23".
            function = known ? LowerAscii(known) : Format("ord%u", unsigned{f.Ordinal});
        } else {
            function = LowerAscii(f.Name);
        }
        if (!text.empty()) text += ',';
        text += name + '.' + function;
    }
    return text;
}

std::string ImportHashText(const TPEReader& reader) { return ImportHashText(reader.Imports(), reader.ImportRefs()); }

std::string ImportHash(const TImportData& modules, std::span<const TImportRef> refs)
{
    const std::string text = ImportHashText(modules, refs);
    // No imports yields an empty string rather than the MD5 of empty text, which lets callers drop
    // the row.
    if (text.empty()) return {};
    return Md5Text({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

std::string ImportHash(const TPEReader& reader) { return ImportHash(reader.Imports(), reader.ImportRefs()); }

std::vector<TByteRange> AuthenticodeHashRanges(const TExeImage& image)
{
    // A signature that does not match, or no optional header offset, gives no ranges.
    if (image.Signature() != 0x4550 || !image.OptionalHeaderOffset()) return {};
    const uint64_t size = image.Bytes().Size();
    const uint64_t checksum = image.ChecksumFieldOffset();
    const uint64_t dirEntry = image.DataDirectoryEntryOffset(4);
    // A certificate table inside the file ends the hashed bytes.
    uint64_t table = size;
    const TImageDataDirectory dir = image.DataDirectory(4);
    // Only a table with a nonzero address and size that starts inside the file moves the end of
    // the hashed bytes.
    if (dir.VirtualAddress != 0 && dir.Size != 0 && dir.VirtualAddress <= size) table = dir.VirtualAddress;
    // A table that would start before the end of its own directory entry is ignored and the file's
    // end used instead. If even the file ends before that point, no ranges can be formed.
    if (dirEntry + 8 > table) table = size;
    if (dirEntry + 8 > table) return {};
    // With size 10000, checksum at 216, entry at 296 and table at 9000, the ranges are {0,216},
    // {220,76} and {304,8696}. The 4-byte checksum and the 8-byte entry are skipped, and hashing
    // stops at the table.
    return {{0, checksum}, {checksum + 4, dirEntry - checksum - 4}, {dirEntry + 8, table - dirEntry - 8}};
}

std::string AuthenticodeHash(const TExeImage& image)
{
    if (!image.HasDosHeader() || image.HeaderError()) return {};
    const std::vector<TByteRange> ranges = AuthenticodeHashRanges(image);
    if (ranges.empty()) return {};
    const TByteView& img = image.Bytes();
    // The whole image is passed along with the ranges, so only bytes inside the three ranges reach
    // SHA-256.
    return LowerHex(CalcHash(img.Bytes(0, img.Size()), ranges, CALG_SHA_256));
}

std::string AuthenticodeHash(const TPEReader& reader) { return reader.Valid() ? AuthenticodeHash(reader.ExeImage()) : std::string(); }

std::string RichHeaderHash(const TByteView& image, const TRichHeader& rich)
{
    if (!rich.Present) return {};
    return Md5Text(RichClearBytes(image, rich));
}

std::string RichHeaderHash(const TPEReader& reader) { return RichHeaderHash(reader.Image(), reader.RichHeader()); }

TDigestInput DigestInput(const TPEReader& reader)
{
    // Only a valid reader supplies a handle; the import and Rich results are stored by value in
    // the input, so a pass on another thread needs nothing more from the reader.
    return {reader.Valid() ? reader.Handle() : nullptr, reader.Imports(), reader.ImportRefs(), reader.RichHeader()};
}

TNameValueTable AnalystHashRows(const TDigestInput& input, const TChecksums* sums)
{
    TNameValueTable rows;
    if (!input.Image || !input.Image->Image().HasPEHeaders()) return rows;
    const TExeImage& image = input.Image->Image();
    if (std::string h = ImportHash(input.Imports, input.ImportRefs); !h.empty()) rows.push_back("IMPHASH=" + h);
    std::string authentihash;
    // A ranged SHA-256 from the checksum pass is reused only when its ranges equal the ones worked
    // out from this image. Sums made from a different header parse therefore never supply the
    // digest.
    if (sums && !sums->RangesSHA256.empty()) {
        const std::vector<TByteRange> ranges = AuthenticodeHashRanges(image);
        const bool same = std::ranges::equal(ranges, sums->HashedRanges, [](const TByteRange& a, const TByteRange& b) {
            return a.Offset == b.Offset && a.Size == b.Size;
        });
        if (same) authentihash = LowerHex(sums->RangesSHA256);
    }
    // Falls back to a fresh SHA-256 pass over the image when there were no sums or their ranges
    // differ.
    if (authentihash.empty()) authentihash = AuthenticodeHash(image);
    if (!authentihash.empty()) rows.push_back("AUTHENTIHASH=" + authentihash);
    if (std::string h = RichHeaderHash(image.Bytes(), input.Rich); !h.empty()) rows.push_back("RICHHASH=" + h);
    return rows;
}

TNameValueTable AnalystHashRows(const TPEReader& reader, const TChecksums* sums)
{
    if (!reader.Valid() || !reader.ExeImage().HasPEHeaders()) return {};
    return AnalystHashRows(DigestInput(reader), sums);
}

TFileDigests FileDigests(const TDigestInput& input, const std::atomic<bool>* cancel)
{
    TFileDigests out;
    const TByteView img = input.Image ? input.Image->Bytes() : TByteView();
    const std::vector<TByteRange> ranges = input.Image ? AuthenticodeHashRanges(input.Image->Image()) : std::vector<TByteRange>{};
    // The Authenticode ranges ride along in the same pass, so AnalystHashRows can reuse its ranged
    // SHA-256 instead of reading the image again.
    out.Sums = CalcChecksums(img.Bytes(0, img.Size()), kChecksumBlockSize, cancel, ranges);
    // A cancelled pass returns without hash rows; its sums are partial.
    if (cancel && cancel->load()) return out;
    out.HashRows = AnalystHashRows(input, &out.Sums);
    return out;
}

TFileDigests FileDigests(const TPEReader& reader, const std::atomic<bool>* cancel)
{
    if (!reader.Valid()) {
        // No loaded executable: the four sums of whatever bytes the reader holds.
        TFileDigests out;
        const TByteView& img = reader.Image();
        out.Sums = CalcChecksums(img.Bytes(0, img.Size()), kChecksumBlockSize, cancel, {});
        return out;
    }
    return FileDigests(DigestInput(reader), cancel);
}

std::future<TChecksums> StartFileDigests(std::span<const uint8_t> bytes, const std::atomic<bool>* cancel)
{
    // The ranges are worked out on the calling thread. The lambda holds only the span, so the
    // bytes must stay alive until the future's result has been taken.
    auto pass = [bytes, cancel, ranges = AuthenticodeHashRanges(TExeImage(TByteView(bytes)))] {
        return CalcChecksums(bytes, kChecksumBlockSize, cancel, ranges);
    };
    try {
        // std::async throws std::system_error when no thread can be started; the deferred launch
        // then runs the same pass inside get().
        return std::async(std::launch::async, pass);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, pass); // no thread to be had
    }
}

TNameValueTable DigestRows(const TFileDigests& digests)
{
    TNameValueTable rows = ChecksumRows(digests.Sums);
    rows.insert(rows.end(), digests.HashRows.begin(), digests.HashRows.end());
    const TNameValueTable later = LaterChecksumRows(digests.Sums);
    rows.insert(rows.end(), later.begin(), later.end());
    if (!digests.Fuzzy.empty()) rows.push_back("SSDEEP=" + digests.Fuzzy);
    return rows;
}

TFileDigests FinishFileDigests(const TPEReader& reader, TChecksums sums)
{
    TFileDigests out{std::move(sums), {}, {}};
    // An invalid reader gives no hash rows; otherwise the sums' ranges are checked against the
    // reader's own.
    out.HashRows = AnalystHashRows(reader, &out.Sums);
    return out;
}

std::vector<TPartDigests> PartDigests(std::span<const uint8_t> bytes, std::span<const TByteRange> parts,
                                      const std::atomic<bool>* cancel)
{
    // Sized up front so that a cancel leaves the remaining entries empty while out[i] still
    // matches parts[i].
    std::vector<TPartDigests> out(parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        if (cancel && cancel->load(std::memory_order_relaxed)) break;
        // Each checks that the range lies in the bytes (empty when not).
        const std::span<const TByteRange> one(&parts[i], 1);
        out[i].MD5 = CalcHash(bytes, one, CALG_MD5);
        out[i].SHA256 = CalcHash(bytes, one, CALG_SHA_256);
    }
    return out;
}

std::vector<TDigestPart> DigestParts(const TPEReader& reader)
{
    std::vector<TDigestPart> parts;
    if (!reader.Valid()) return parts;
    const TExeImage& image = reader.ExeImage();
    for (uint32_t i = 0; i < reader.SectionCount(); ++i)
        if (const auto r = SectionRange(image, i)) parts.push_back({EDigestPart::Section, i, reader.GetSecItem(i).Name, *r});
    for (uint32_t i = 0; i < reader.ResourceCount(); ++i) {
        const TResourceItem& item = reader.ResourceItems()[i];
        std::optional<TByteRange> r = ResourceRange(image, item);
        // Skipped resources do not shift the list index of later ones.
        if (!r) continue;
        if (item.RawDataSize == 0) r->Size = 0; // the range shows one byte of an empty resource
        parts.push_back({EDigestPart::Resource, i, item.TypeName + "/" + item.Name, *r});
    }
    if (const auto overlay = FindOverlay(image)) parts.push_back({EDigestPart::Overlay, 0, "Overlay", {overlay->Offset, overlay->Size}});
    return parts;
}

} // namespace modulart
