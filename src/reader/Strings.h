// The string stage: runs of printable ASCII in the image, as bytes and as
// UTF-16LE.
#pragma once

#include "core/ExeImage.h"
#include "core/StringList.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

namespace modulart {

// Size limits of the string scan, in characters.
constexpr size_t kMinStringLength = 5;
constexpr size_t kMaxStringLength = 1024;
// The strings of the image: ANSI ones as views into it, UTF-16 ones in the
// list's own arena. The image must outlive the ANSI list.
void ScanAnsiStrings(std::span<const uint8_t> image, TStringList& out);
void ScanUnicodeStrings(std::span<const uint8_t> image, TStringList& out);
// The ANSI (or UTF-16) strings of the image written to `out`, one a line,
// as the scans above find them, without keeping a list.
void WriteStringLines(std::span<const uint8_t> image, bool unicode, std::FILE* out);

struct TStringsResult {
    TStringList Ansi;    // views into the image, which must outlive the list
    TStringList Unicode; // in the list's own arena
};
// Both scans over the whole image (on two threads for a large one).
void ReadStrings(const TExeImage& image, TStringsResult& out);

} // namespace modulart
