// The load configuration structure, PE32 and PE32+, up to the newest fields.
#include "runtime/Directories.h"

#include <algorithm>

namespace modulart {

namespace {

constexpr unsigned kLoadConfigDirectory = 10;

// The table's 18 rows end at the SE handler count, whatever the structure's
// Size says: older linkers wrote a Size smaller than the fields they filled.
constexpr uint32_t kRowsEnd32 = 72;
constexpr uint32_t kRowsEnd64 = 112;

} // namespace

void ReadLoadConfig(const TExeImage& image, TLoadConfigResult& out)
{
    out = {};
    const TImageDataDirectory dir = image.DataDirectory(kLoadConfigDirectory);
    if (dir.Size == 0) return;
    const TByteView& img = image.Bytes();
    TLoadConfig& config = out.Config;
    config.Is64 = image.Is64();
    config.Offset = image.RVAToOffset(dir.VirtualAddress);

    // Read through the rows' fields and the fields the Size covers, as far as
    // the layout we know and the file go.
    const uint32_t known = config.Is64 ? sizeof(TLoadConfigDirectory64) : sizeof(TLoadConfigDirectory32);
    const uint32_t rowsEnd = config.Is64 ? kRowsEnd64 : kRowsEnd32;
    const uint32_t size = img.Has(config.Offset, 4) ? img.U32(config.Offset) : 0;
    const uint32_t limit = std::max(rowsEnd, std::min(size, known));
    void* data = config.Is64 ? static_cast<void*>(&config.Dir64) : static_cast<void*>(&config.Dir32);
    config.ReadSize = ReadFieldPrefix(img, config.Offset, LoadConfigFields(config.Is64), limit, data);

    // A structure whose rows run past the end of the file ends the stage at
    // the first row that does.
    for (const TRowRead& r : LoadConfigRowReads(config.Is64)) img.Check(config.Offset + r.Offset, r.Width);
}

} // namespace modulart
