// The exception directory: the function table of begin address, end address
// and a third value (the unwind information in x64 files), 12 bytes an entry.
#include "reader/PEReader.h"

namespace modulart {

namespace {
constexpr unsigned kExceptionDirectory = 3;
} // namespace

void TPEReader::ReadExceptions32() { ReadExceptions(); }

// PE32+ entries have the same 12-byte form; only their display differs.
void TPEReader::ReadExceptions64() { ReadExceptions(); }

void TPEReader::ReadExceptions()
{
    const TImageDataDirectory dir = GetDataDirectory(kExceptionDirectory);
    if (dir.Size == 0) return;
    const uint64_t start = DirectoryPointer(kExceptionDirectory);
    const uint64_t count = dir.Size / kExceptionEntrySize;
    // Every entry is read from the file, so the walk ends at its end at the latest.
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t e = start + i * kExceptionEntrySize;
        FImage.Check(e, kExceptionEntrySize);
        FXD.push_back({FImage.U32(e), FImage.U32(e + 4), FImage.U32(e + 8)});
    }
}

} // namespace modulart
