/*
 * Builds a one-image .ico file from a module's icon resources. IconGroupEntries reads a group's
 * directory. BestIconEntry picks the entry nearest the wanted size. MakeIconFile writes a header
 * and one entry ahead of the icon resource's bytes. FirstIconFile runs these over the icon groups
 * in resource order, finds the chosen icon resource by its id, and stops at the first that yields
 * a non-empty image.
 */
#include "resources/Icons.h"

#include "core/Errors.h"
#include "resources/Resources.h"

#include <string>

namespace modulart {

namespace {

int Dim(uint8_t v) { return v == 0 ? 256 : v; }

void Put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, static_cast<uint16_t>(v));
    Put16(out, static_cast<uint16_t>(v >> 16));
}

} // namespace

std::vector<TIconGroupEntry> IconGroupEntries(const TByteView& group)
{
    // GRPICONDIR: reserved, type (1 for icons), count; then the entries.
    const uint16_t count = group.U16(4);
    // The count is the word at offset 4. Entry i starts at 6 + 14 * i, so the third lies at 34.
    // The byte at entry + 3 is not read.
    std::vector<TIconGroupEntry> entries;
    for (uint16_t i = 0; i < count && i < kMaxIconGroupEntries; ++i) {
        const uint64_t at = 6 + uint64_t(i) * 14;
        TIconGroupEntry e;
        e.Width = group.U8(at);
        e.Height = group.U8(at + 1);
        e.ColorCount = group.U8(at + 2);
        e.Planes = group.U16(at + 4);
        e.BitCount = group.U16(at + 6);
        e.BytesInRes = group.U32(at + 8);
        e.Id = group.U16(at + 12);
        entries.push_back(e);
    }
    return entries;
}

int BestIconEntry(const std::vector<TIconGroupEntry>& entries, int size)
{
    // Height counts only for the exact match; the other two compare widths. Example with widths
    // 16, 32, 32, 48 and bit counts 8, 4, 32, 32: size 32 picks index 2 (more bits), size 24 picks
    // index 1 (the first smallest larger), size 64 picks index 3. An empty list gives -1.
    int exact = -1, larger = -1, largest = -1;
    for (size_t i = 0; i < entries.size(); ++i) {
        const TIconGroupEntry& e = entries[i];
        const int w = Dim(e.Width);
        const int n = static_cast<int>(i);
        if (w == size && Dim(e.Height) == size) {
            if (exact < 0 || e.BitCount > entries[exact].BitCount) exact = n;
        } else if (w > size) {
            if (larger < 0 || w < Dim(entries[larger].Width)) larger = n;
        }
        if (largest < 0 || w > Dim(entries[largest].Width)) largest = n;
    }
    return exact >= 0 ? exact : larger >= 0 ? larger : largest;
}

void MakeIconFile(const TIconGroupEntry& entry, const TByteView& image, std::vector<uint8_t>& out, uint16_t fileType)
{
    out.clear();
    out.reserve(6 + 16 + image.Size());
    Put16(out, 0); // reserved
    Put16(out, fileType); // 1 icon, 2 cursor
    Put16(out, 1); // one image
    out.push_back(entry.Width);
    out.push_back(entry.Height);
    out.push_back(entry.ColorCount);
    out.push_back(0);
    Put16(out, entry.Planes);
    Put16(out, entry.BitCount);
    Put32(out, static_cast<uint32_t>(image.Size()));
    // Six header bytes and one 16-byte entry precede the image, so it starts at offset 22.
    Put32(out, 6 + 16); // the image follows the one entry
    out.insert(out.end(), image.Data(), image.Data() + image.Size());
}

bool FirstIconFile(const TImageResources& resources, std::vector<uint8_t>& out, int size)
{
    out.clear();
    for (const TResourceItem& item : resources.Items) {
        if (item.Typ != kResTypeGroupIcon) continue;
        try {
            const std::vector<TIconGroupEntry> entries = IconGroupEntries(resources.Bytes(item));
            const int best = BestIconEntry(entries, size);
            if (best < 0) continue;
            // The icon resource is looked up by the entry's id written in decimal. A negative
            // result means there is none.
            const int64_t icon = resources.Index.Find(kResTypeIcon, std::to_string(entries[best].Id));
            if (icon < 0) continue;
            const TByteView bytes = resources.Bytes(resources.Items.at(static_cast<uint32_t>(icon)));
            if (bytes.Empty()) continue;
            MakeIconFile(entries[best], bytes, out);
            return true;
        } catch (const EPEException&) {
            // A group that raises while being read, or whose icon does, is skipped, and the search
            // goes on with the next group.
            continue;
        }
    }
    return false;
}

} // namespace modulart
