// The exception directory: the function table of begin address, end address
// and a third value (the unwind information in x64 files), 12 bytes an entry.
#include "runtime/Directories.h"

namespace modulart {

namespace {
constexpr unsigned kExceptionDirectory = 3;
} // namespace

void ReadExceptions(const TExeImage& image, TExceptionsResult& out)
{
    out = {};
    const TImageDataDirectory dir = image.DataDirectory(kExceptionDirectory);
    if (dir.Size == 0) return;
    const TByteView& img = image.Bytes();
    const uint64_t start = image.RVAToOffset(dir.VirtualAddress);
    const uint64_t count = dir.Size / kExceptionEntrySize;
    // Every entry is read from the file, so the walk ends at its end at the latest.
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t e = start + i * kExceptionEntrySize;
        img.Check(e, kExceptionEntrySize);
        out.Items.push_back({img.U32(e), img.U32(e + 4), img.U32(e + 8)});
    }
}

} // namespace modulart
