// Where the parts of an executable lie in its file: the headers, each
// section's raw data, the certificate table and the overlay (the data after
// the last section that the loader never maps), with the Shannon entropy of
// any range and of fixed-size blocks for the file-layout picture.
#pragma once

#include "core/ExeImage.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace modulart {

class TPEReader;
struct TResourceItem;
struct TDebugItem;

// Shannon entropy of the bytes in bits per byte, 0 (one value or none) to 8.
double ShannonEntropy(std::span<const uint8_t> bytes);
// The entropy of each block of blockSize bytes in order (the last may be shorter).
constexpr size_t kEntropyBlockSize = 4096;
std::vector<float> BlockEntropy(std::span<const uint8_t> bytes, size_t blockSize = kEntropyBlockSize);

enum class EFilePart { Headers, Section, Certificates, Overlay };

struct TFilePart {
    EFilePart Kind = EFilePart::Headers;
    std::string Name;       // "Headers", the section's name, "Certificates", "Overlay"
    uint64_t Offset = 0;    // file offset
    uint64_t Size = 0;      // bytes that lie in the file
};

// The overlay of a PE file: from the end of the section whose raw data ends
// last to the end of the file, without the certificate table where it lies
// at either end of that range. None when nothing is left.
std::optional<TFilePart> FindOverlay(const TExeImage& image);

// The bytes of a part (a view into the image).
std::span<const uint8_t> PartBytes(const TExeImage& image, const TFilePart& part);

// The parts in file order (by offset; sections without raw data left out),
// each cut to the file. PE files only; empty otherwise.
std::vector<TFilePart> FileParts(const TExeImage& image);

// The parts with the entropy of each, each part's bytes read once: the
// report and the JSON take the overlay's figures from here too.
struct TPartEntropy {
    TFilePart Part;
    double Entropy = 0;
};
std::vector<TPartEntropy> PartsWithEntropy(const TExeImage& image);

// The part that holds the file offset: the smallest one when parts overlap.
const TFilePart* PartAt(const std::vector<TFilePart>& parts, uint64_t offset);

// Where the items of the lists lie in the file, for "Show in Hex View": cut
// to the file; none when nothing of the item lies in it. Each over the image
// and the item; the reader versions look the item up by its index.
std::optional<TByteRange> SectionRange(const TExeImage& image, uint32_t index);         // its raw data
std::optional<TByteRange> DirectoryRange(const TExeImage& image, uint32_t index);       // its data
std::optional<TByteRange> ResourceRange(const TExeImage& image, const TResourceItem& item);
std::optional<TByteRange> DebugRange(const TExeImage& image, const TDebugItem& item);   // its raw data
std::optional<TByteRange> SectionRange(const TPEReader& reader, uint32_t index);   // its raw data
std::optional<TByteRange> DirectoryRange(const TPEReader& reader, uint32_t index); // its data
std::optional<TByteRange> ResourceRange(const TPEReader& reader, uint32_t index);
std::optional<TByteRange> DebugRange(const TPEReader& reader, uint32_t index);     // its raw data

} // namespace modulart
