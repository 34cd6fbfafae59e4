/*
 * Splits a PE file into its on-disk parts (headers, each section with raw data, the certificate
 * table and the overlay), sorts them by offset, and measures the Shannon entropy of whole spans or
 * fixed-size blocks. FindOverlay starts at the furthest end of section raw data and steps around a
 * certificate table that sits at either end of that range. The range helpers turn section,
 * directory, resource and debug entries into byte ranges cut to the file. The reader overloads
 * check the index, then call the image versions.
 */
#include "reader/FileParts.h"

#include "reader/PEReader.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace modulart {

namespace {

// Byte counts in four interleaved tables, so that runs of one value do not
// wait on the same counter.
std::array<uint64_t, 256> Histogram(std::span<const uint8_t> bytes)
{
    std::array<uint64_t, 256> total{};
    // A chunk of 2^30 bytes puts at most 2^28 counts in each table slot, far below 2^32; each
    // chunk's sums go into 64-bit totals.
    constexpr size_t kChunk = size_t(1) << 30; // keeps the 32-bit counters from wrapping
    for (size_t start = 0; start < bytes.size(); start += kChunk) {
        const std::span<const uint8_t> chunk = bytes.subspan(start, std::min(kChunk, bytes.size() - start));
        std::array<std::array<uint32_t, 256>, 4> t{};
        size_t i = 0;
        for (; i + 4 <= chunk.size(); i += 4) {
            ++t[0][chunk[i]];
            ++t[1][chunk[i + 1]];
            ++t[2][chunk[i + 2]];
            ++t[3][chunk[i + 3]];
        }
        // Bytes left over when the chunk length is not a multiple of four go into table 0: a
        // 7-byte chunk counts 4 in the loop above and 3 here.
        for (; i < chunk.size(); ++i) ++t[0][chunk[i]];
        for (int v = 0; v < 256; ++v) total[v] += uint64_t(t[0][v]) + t[1][v] + t[2][v] + t[3][v];
    }
    return total;
}

double EntropyOf(const std::array<uint64_t, 256>& counts, uint64_t n)
{
    // Result is in bits per byte, from 0 to 8: one repeated byte value gives 0, and all 256 values
    // once each give 8. An empty input gives 0.
    if (n == 0) return 0;
    double h = 0;
    const double dn = static_cast<double>(n);
    for (uint64_t c : counts)
        if (c != 0) {
            const double p = static_cast<double>(c) / dn;
            h -= p * std::log2(p);
        }
    return h < 0 ? 0 : h;
}

// [offset, offset + size) cut to the file.
TFilePart Cut(EFilePart kind, std::string name, uint64_t offset, uint64_t size, uint64_t fileSize)
{
    // Clamping the offset to fileSize first keeps fileSize - p.Offset from wrapping. With a
    // 1000-byte file, offset 900 and size 300 give size 100; offset 1200 gives offset 1000 and
    // size 0.
    TFilePart p{kind, std::move(name), std::min(offset, fileSize), 0};
    p.Size = std::min(size, fileSize - p.Offset);
    return p;
}

std::optional<TFilePart> Certificates(const TExeImage& image)
{
    // The certificate table's entry holds a file offset, not an address.
    const TImageDataDirectory d = image.DataDirectory(4);
    // A table starting at or past the end of the file yields no part.
    if (d.VirtualAddress == 0 || d.Size == 0 || d.VirtualAddress >= image.Bytes().Size()) return std::nullopt;
    return Cut(EFilePart::Certificates, "Certificates", d.VirtualAddress, d.Size, image.Bytes().Size());
}

} // namespace

double ShannonEntropy(std::span<const uint8_t> bytes) { return EntropyOf(Histogram(bytes), bytes.size()); }

std::vector<float> BlockEntropy(std::span<const uint8_t> bytes, size_t blockSize)
{
    std::vector<float> out;
    if (blockSize == 0) return out;
    // One value per block, and the last block may be short: 10 bytes in blocks of 4 give 3 values,
    // the last one over 2 bytes. A block size of zero gives an empty result.
    out.reserve((bytes.size() + blockSize - 1) / blockSize);
    for (size_t start = 0; start < bytes.size(); start += blockSize) {
        const size_t n = std::min(blockSize, bytes.size() - start);
        std::array<uint32_t, 256> t{};
        for (size_t i = 0; i < n; ++i) ++t[bytes[start + i]];
        double h = 0;
        for (uint32_t c : t)
            if (c != 0) {
                const double p = static_cast<double>(c) / static_cast<double>(n);
                h -= p * std::log2(p);
            }
        out.push_back(static_cast<float>(h < 0 ? 0 : h));
    }
    return out;
}

std::optional<TFilePart> FindOverlay(const TExeImage& image)
{
    if (!image.HasPEHeaders()) return std::nullopt;
    const uint64_t fileSize = image.Bytes().Size();
    uint64_t start = 0;
    bool any = false;
    for (const TImageSectionHeader& s : image.Sections()) {
        if (s.SizeOfRawData == 0) continue;
        // Summed in 64 bits so that a pointer plus size near 2^32 does not wrap.
        start = std::max(start, uint64_t(s.PointerToRawData) + s.SizeOfRawData);
        any = true;
    }
    if (!any) return std::nullopt;
    uint64_t end = fileSize;
    if (start >= end) return std::nullopt;
    if (const auto cert = Certificates(image)) {
        const uint64_t certEnd = cert->Offset + cert->Size;
        // Example: raw data ends at 0x5000, the file is 0x6000 bytes, and the certificates run
        // 0x5800–0x6000. The second branch sets end to 0x5800, giving a 0x800-byte overlay. A
        // certificate table in the middle of the range leaves it unchanged.
        if (cert->Offset <= start && certEnd > start) start = certEnd;      // at the start of the range
        else if (cert->Offset > start && certEnd >= end) end = cert->Offset; // at its end
    }
    if (start >= end) return std::nullopt;
    return TFilePart{EFilePart::Overlay, "Overlay", start, end - start};
}

std::span<const uint8_t> PartBytes(const TExeImage& image, const TFilePart& part)
{
    const TByteView& bytes = image.Bytes();
    // A part not wholly inside the file gives an empty span, so its entropy comes out 0.
    if (!bytes.Has(part.Offset, part.Size)) return {};
    return {bytes.Data() + part.Offset, static_cast<size_t>(part.Size)};
}

std::vector<TFilePart> FileParts(const TExeImage& image)
{
    std::vector<TFilePart> parts;
    if (!image.HasPEHeaders()) return parts;
    const uint64_t fileSize = image.Bytes().Size();
    parts.push_back(Cut(EFilePart::Headers, "Headers", 0, image.SizeOfHeaders(), fileSize));
    // When SizeOfHeaders is zero, or is cut to zero, the headers part is taken as the first 0x400
    // bytes, or the whole file if it is shorter.
    if (parts.back().Size == 0) parts.back().Size = std::min<uint64_t>(fileSize, 0x400);
    for (const TImageSectionHeader& s : image.Sections()) {
        // Sections starting past the end of the file are dropped. Cut trims the others to the
        // file.
        if (s.SizeOfRawData == 0 || s.PointerToRawData >= fileSize) continue;
        parts.push_back(Cut(EFilePart::Section, SectionName(s), s.PointerToRawData, s.SizeOfRawData, fileSize));
    }
    if (const auto cert = Certificates(image)) parts.push_back(*cert);
    if (const auto overlay = FindOverlay(image)) parts.push_back(*overlay);
    // A stable sort keeps the push order for equal offsets, so the headers stay ahead of any part
    // that also starts at 0.
    std::stable_sort(parts.begin(), parts.end(),
                     [](const TFilePart& a, const TFilePart& b) { return a.Offset < b.Offset; });
    return parts;
}

std::vector<TPartEntropy> PartsWithEntropy(const TExeImage& image)
{
    std::vector<TPartEntropy> out;
    for (TFilePart& p : FileParts(image)) {
        const double h = ShannonEntropy(PartBytes(image, p));
        out.push_back({std::move(p), h});
    }
    return out;
}

const TFilePart* PartAt(const std::vector<TFilePart>& parts, uint64_t offset)
{
    const TFilePart* best = nullptr;
    for (const TFilePart& p : parts)
        if (offset >= p.Offset && offset - p.Offset < p.Size && (!best || p.Size < best->Size)) best = &p;
    return best;
}

namespace {

std::optional<TByteRange> InFile(const TExeImage& image, uint64_t offset, uint64_t size)
{
    const uint64_t fileSize = image.Bytes().Size();
    if (offset >= fileSize) return std::nullopt;
    return TByteRange{offset, std::min(size, fileSize - offset)};
}

} // namespace

std::optional<TByteRange> SectionRange(const TExeImage& image, uint32_t index)
{
    if (index >= image.Sections().size()) return std::nullopt;
    const TImageSectionHeader& s = image.Sections()[index];
    if (s.SizeOfRawData == 0) return std::nullopt;
    return InFile(image, s.PointerToRawData, s.SizeOfRawData);
}

std::optional<TByteRange> DirectoryRange(const TExeImage& image, uint32_t index)
{
    const TImageDataDirectory d = image.DataDirectory(index);
    if (d.VirtualAddress == 0 || d.Size == 0) return std::nullopt;
    // The certificate table's entry holds a file offset, every other one an address.
    return InFile(image, index == 4 ? d.VirtualAddress : image.RVAToOffset(d.VirtualAddress), d.Size);
}

std::optional<TByteRange> ResourceRange(const TExeImage& image, const TResourceItem& item)
{
    // A resource with size 0 is widened to one byte, so its offset still yields a range.
    return InFile(image, item.RawDataAddress, std::max<uint64_t>(item.RawDataSize, 1));
}

std::optional<TByteRange> DebugRange(const TExeImage& image, const TDebugItem& item)
{
    if (item.PointerToRawData == 0 || item.SizeOfData == 0) return std::nullopt;
    return InFile(image, item.PointerToRawData, item.SizeOfData);
}

std::optional<TByteRange> SectionRange(const TPEReader& reader, uint32_t index)
{
    return SectionRange(reader.ExeImage(), index);
}

std::optional<TByteRange> DirectoryRange(const TPEReader& reader, uint32_t index)
{
    return DirectoryRange(reader.ExeImage(), index);
}

std::optional<TByteRange> ResourceRange(const TPEReader& reader, uint32_t index)
{
    // An index past the reader's count gives no range instead of reading past the list.
    if (index >= reader.ResourceCount()) return std::nullopt;
    return ResourceRange(reader.ExeImage(), reader.ResourceItems()[index]);
}

std::optional<TByteRange> DebugRange(const TPEReader& reader, uint32_t index)
{
    if (index >= reader.DebugCount()) return std::nullopt;
    return DebugRange(reader.ExeImage(), reader.Debugs()[index]);
}

} // namespace modulart
