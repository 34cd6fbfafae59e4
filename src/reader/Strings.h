// The string stage: runs of printable ASCII in the image, as bytes and as
// UTF-16LE.
#pragma once

#include "reader/ExeImage.h"
#include "reader/StringList.h"

namespace modulart {

struct TStringsResult {
    TStringList Ansi;    // views into the image, which must outlive the list
    TStringList Unicode; // in the list's own arena
};
// Both scans over the whole image (on two threads for a large one).
void ReadStrings(const TExeImage& image, TStringsResult& out);

} // namespace modulart
