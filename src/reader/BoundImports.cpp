// The bound import directory: for each module whose import address table was
// bound to its addresses, the time stamp of the module it was bound to and the
// modules that one forwards to. Each entry is 8 bytes (time stamp, offset of
// the module name from the directory's start, and in a module's entry the
// number of forwarder entries that follow it).
#include "core/Errors.h"
#include "core/Text.h"
#include "reader/Symbols.h"

namespace modulart {

namespace {

constexpr uint64_t kBoundEntrySize = 8;

} // namespace

void ReadBoundImports(const TExeImage& image, TBoundImportsResult& out)
{
    out.Records.clear();
    const TImageDataDirectory dir = image.DataDirectory(11);
    if (dir.VirtualAddress == 0 || dir.Size == 0) return;
    const TByteView& img = image.Bytes();
    const uint64_t start = image.RVAToOffset(dir.VirtualAddress);
    // The loader uses the directory only to check bindings and passes over one
    // that does not start inside the image; so does the stage (no fault).
    if (!img.Has(start, kBoundEntrySize)) return;

    uint64_t nameBytes = 0;
    auto name = [&](uint16_t offset) {
        std::string text = AnsiToUtf8(img.CStr(start + offset, kMaxSymbolNameLength));
        nameBytes += text.size();
        if (nameBytes > kMaxSymbolNameBytes) throw EPEException("Bound import names exceed the limit of the reader");
        return text;
    };
    uint64_t records = 0;
    auto count = [&] {
        if (++records > kMaxSymbolRecords) throw EPEException("Bound import entries exceed the limit of the reader");
    };

    // Entries are read only inside the directory: the walk ends at the entry
    // with neither time stamp nor name, or where the directory ends (pos never
    // passes dir.Size).
    for (uint64_t pos = 0; dir.Size - pos >= kBoundEntrySize;) {
        const uint32_t stamp = img.U32(start + pos);
        const uint16_t nameOffset = img.U16(start + pos + 4);
        const uint16_t forwarders = img.U16(start + pos + 6);
        if (stamp == 0 && nameOffset == 0) break;
        pos += kBoundEntrySize;
        count();
        out.Records.push_back({name(nameOffset), stamp, {}});
        TBoundImportRecord& module = out.Records.back();
        for (uint32_t k = 0; k < forwarders && dir.Size - pos >= kBoundEntrySize; ++k, pos += kBoundEntrySize) {
            count();
            const uint32_t forwarderStamp = img.U32(start + pos);
            module.Forwarders.push_back({name(img.U16(start + pos + 4)), forwarderStamp});
        }
    }
}

} // namespace modulart
