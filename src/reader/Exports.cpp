// The export stage: one item per used slot of the export address table, in
// slot order, named through the name and name-ordinal tables.
#include "core/Errors.h"
#include "reader/Symbols.h"
#include "core/Text.h"

#include <unordered_map>

namespace modulart {

void ReadExports(const TExeImage& image, TExportsResult& out, uint64_t& nameBytes)
{
    out.Items.clear();
    const TImageDataDirectory dir = image.DataDirectory(0);
    if (dir.Size == 0) return;
    const TByteView& img = image.Bytes();
    const uint64_t at = image.RVAToOffset(dir.VirtualAddress);
    const uint32_t base = img.U32(at + 16);
    const int32_t functionCount = img.I32(at + 20);
    const uint32_t nameCount = img.U32(at + 24);
    const uint64_t functions = image.RVAToOffset(img.U32(at + 28));
    const uint64_t names = image.RVAToOffset(img.U32(at + 32));
    const uint64_t nameOrdinals = image.RVAToOffset(img.U32(at + 36));

    // The first name-ordinal entry of each function index. The table is read
    // once, up to its count or the first entry outside the image: looking an
    // index up there gives the same answer as scanning the table for it.
    std::unordered_map<uint32_t, uint32_t> firstName;
    for (uint32_t n = 0; n < nameCount; ++n) {
        const uint64_t entry = nameOrdinals + 2ull * n;
        if (!img.Has(entry, 2)) break;
        firstName.emplace(img.U16(entry), n);
    }

    for (int32_t i = 0; i < functionCount; ++i) {
        const uint32_t slot = img.U32(functions + 4ull * static_cast<uint32_t>(i));
        if (slot == 0) continue; // an unused ordinal
        TExportItem item;
        item.Ordinal = static_cast<uint16_t>(base + static_cast<uint32_t>(i));
        item.Address = slot;
        bool named = false;
        if (auto it = firstName.find(static_cast<uint32_t>(i)); it != firstName.end()) {
            try {
                const uint64_t text = image.RVAToOffset(img.U32(names + 4ull * it->second));
                item.Name = AnsiToUtf8(img.CStr(text, kMaxSymbolNameLength));
                named = true;
            } catch (const EReadError&) {
                // A name that cannot be read gives the fallback below.
            }
        }
        if (!named) item.Name = std::to_string(static_cast<uint64_t>(i) + 1);
        nameBytes += item.Name.size();
        if (nameBytes > kMaxSymbolNameBytes) throw EPEException("Export names exceed the limit of the reader");
        out.Items.push_back(std::move(item));
    }
}

} // namespace modulart
