// One opened file's bytes with their typed image, shared and immutable: the
// reader holds one, and results, views and script objects that point into the
// bytes hold one too, so the bytes stay mapped while any of them lives.
#pragma once

#include "core/ByteView.h"
#include "core/ExeImage.h"
#include "core/MappedFile.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace modulart {

class TImageData;
using TImageHandle = std::shared_ptr<const TImageData>;

class TImageData {
public:
    // Maps the named file read-only: null when it cannot be opened, is empty
    // or cannot be mapped, with error saying why (empty for an empty file).
    // `whole`: the caller reads every byte (TMappedFile::Map).
    static TImageHandle Map(const std::string& fileName, std::string& error, bool whole = true);
    // Over bytes that `owner` keeps alive (null: the caller keeps them alive
    // while the handle lives).
    static TImageHandle FromBytes(std::span<const uint8_t> bytes, std::shared_ptr<const void> owner = nullptr);
    // Over a copy the handle owns (for callers whose buffer does not last).
    static TImageHandle FromCopy(std::vector<uint8_t> bytes);

    TImageData(const TImageData&) = delete;
    TImageData& operator=(const TImageData&) = delete;

    const TByteView& Bytes() const { return FBytes; }
    // The typed headers and section table of the bytes.
    const TExeImage& Image() const { return FImage; }
    // The mapping, for a mapped file (times; empty otherwise).
    const TMappedFile& File() const { return FFile; }

private:
    TImageData() = default;
    void Parse(TByteView bytes);

    TMappedFile FFile;
    std::vector<uint8_t> FCopy;
    std::shared_ptr<const void> FOwner;
    TByteView FBytes;
    TExeImage FImage;
};

} // namespace modulart
