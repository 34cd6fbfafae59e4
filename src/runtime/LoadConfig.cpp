// The load configuration structure as a name/value table of 18 rows, in the
// PE32 and the PE32+ layout. Neither the directory's size nor the
// structure's own size limits what is read.
#include "core/Text.h"
#include "runtime/Directories.h"

namespace modulart {

namespace {

constexpr unsigned kLoadConfigDirectory = 10;

enum class EWidth { U16, U32, U64 };

struct TLoadConfigRow {
    const char* Name;
    uint64_t Offset32;
    EWidth Width32;
    uint64_t Offset64;
    EWidth Width64;
    const char* Format64; // pattern of the PE32+ value (PE32 values follow their width)
};

// Rows 3 to 18; the time stamp and the version come first.
constexpr TLoadConfigRow kRows[] = {
    {"Global flags clear", 12, EWidth::U32, 12, EWidth::U32, "%s=0x%8.8llX"},
    {"Global flags set", 16, EWidth::U32, 16, EWidth::U32, "%s=0x%8.8llX"},
    {"Critical section default timeout", 20, EWidth::U32, 20, EWidth::U32, "%s=0x%8.8llX"},
    {"DeCommit free block threshold", 24, EWidth::U32, 24, EWidth::U64, "%s=0x%16.16llX"},
    {"DeCommit total free threshold", 28, EWidth::U32, 32, EWidth::U64, "%s=0x%16.16llX"},
    {"Lock prefix table", 32, EWidth::U32, 40, EWidth::U64, "%s=0x%16.16llX"},
    {"Maximum allocation size", 36, EWidth::U32, 48, EWidth::U64, "%s=0x%16.16llX"},
    {"Virtual memory threshold", 40, EWidth::U32, 56, EWidth::U64, "%s=0x%16.16llX"},
    // In the PE32+ layout the affinity mask (64) comes before the heap flags (72).
    {"Process heap flags", 44, EWidth::U32, 72, EWidth::U32, "%s=0x%8.8llX"},
    {"Process affinity mask", 48, EWidth::U32, 64, EWidth::U64, "%s=0x%8.8llX"},
    {"CSD version", 52, EWidth::U16, 76, EWidth::U16, "%s=0x%4.4llX"},
    {"Reserved1", 54, EWidth::U16, 78, EWidth::U16, "%s=0x%4.4llX"},
    {"Edit list", 56, EWidth::U32, 80, EWidth::U64, "%s=0x%16.16llX"},
    {"Security cookie", 60, EWidth::U32, 88, EWidth::U64, "%s=0x%16.16llX"},
    {"SE handler table", 64, EWidth::U32, 96, EWidth::U64, "%s=0x%16.16llX"},
    {"SE handler count", 68, EWidth::U32, 104, EWidth::U64, "%s=0x%16.16llX"},
};

uint64_t ReadField(const TByteView& img, uint64_t at, EWidth width)
{
    switch (width) {
    case EWidth::U16: return img.U16(at);
    case EWidth::U32: return img.U32(at);
    case EWidth::U64: return img.U64(at);
    }
    return 0;
}

void LoadConfigRows(const TByteView& img, uint64_t at, bool pe64, TNameValueTable& out)
{
    out.push_back(Format("%s=%s", "Timestamp", DateTimeText(UnixTimeToDateTime(img.U32(at + 4))).c_str()));
    out.push_back(Format("%s=%d.%d", "Version", img.U16(at + 8), img.U16(at + 10)));
    for (const auto& r : kRows) {
        const EWidth width = pe64 ? r.Width64 : r.Width32;
        const unsigned long long v = ReadField(img, at + (pe64 ? r.Offset64 : r.Offset32), width);
        const char* pattern = pe64 ? r.Format64 : (width == EWidth::U16 ? "%s=0x%4.4llX" : "%s=0x%8.8llX");
        out.push_back(Format(pattern, r.Name, v));
    }
}

} // namespace

void ReadLoadConfig(const TExeImage& image, TLoadConfigResult& out)
{
    out = {};
    const TImageDataDirectory dir = image.DataDirectory(kLoadConfigDirectory);
    if (dir.Size == 0) return;
    LoadConfigRows(image.Bytes(), image.RVAToOffset(dir.VirtualAddress), image.Is64(), out.Rows);
}

} // namespace modulart
