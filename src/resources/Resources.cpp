/*
 * Reads an image's resource directory into a list of items and provides lookup and byte access
 * over that list. TResourceWalker descends from the root through nested directories and calls a
 * visitor once per data entry, counting entries and name text against the caller's limits.
 * ReadResources turns each entry into a TResourceItem and caps the total data bytes. When it
 * exits, normally or by a throw, it sets the package flag and builds the name index. ResourceBytes
 * clips an item's data to the image; the raw stream and MakeBitmapFile read through it.
 */
#include "resources/Resources.h"

#include "core/Text.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace modulart {

namespace {

// A directory header is followed directly by its entries; EntryCount sums the two 16-bit counts at
// offsets 12 and 14.
constexpr uint64_t kDirectorySize = 16;
// Each entry is two 32-bit words: a name or ID at +0 and a target at +4.
constexpr uint64_t kEntrySize = 8;
// In a name word this bit marks a string rather than a number; in a target word it marks a
// subdirectory rather than a data entry. With the bit masked off, both are offsets from the root.
constexpr uint32_t kHighBit = 0x80000000u;

// The walk over one image: directories, entries and strings are addressed
// from the root of the resource directory.
class TResourceWalker {
public:
    // FImage and FVisit are references, so the walker must not outlive the call; WalkResources
    // builds it and runs it in one expression.
    TResourceWalker(const TExeImage& image, const std::function<void(const TResourceEntry&)>& visit,
                    const TResourceWalkLimits& limits)
        : FExe(image), FImage(image.Bytes()), FVisit(visit), FLimits(limits)
    {
    }

    void Run()
    {
        const TImageDataDirectory dir = FExe.DataDirectory(2);
        if (dir.Size == 0) return;
        // The root goes onto the path first, so a subdirectory pointing back at the root is not
        // entered.
        FRoot = FExe.RVAToOffset(dir.VirtualAddress);
        FPath.push_back(FRoot);
        const uint64_t count = EntryCount(FRoot);
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t entry = EntryAt(FRoot, i);
            const uint32_t typeValue = FImage.U32(entry);
            const std::string typeText = NameText(typeValue);
            // Each root entry is a type; its name text serves both as the type text and as the
            // name of data entries found directly below it.
            WalkResourceDirectory(entry, typeText, typeValue, typeText, 2);
        }
    }

private:
    void Spend(uint64_t textBytes)
    {
        // The running total covers the whole walk. A throw ends the walk, but the items already
        // visited are kept by ReadResources.
        FTextBytes += textBytes;
        if (FTextBytes > FLimits.TextBytes) throw EPEException("Resource directory exceeds the limits of the reader");
    }

    // For example, a root at 0x5000 and the word 0x80000040 give 0x5040.
    uint64_t ResourceNamePointer(uint32_t offset) const { return FRoot + (offset & ~kHighBit); }

    uint64_t EntryCount(uint64_t directory) const
    {
        FImage.Check(directory, kDirectorySize);
        // The counts are widened before adding, so a directory lists at most 131070 entries.
        return static_cast<uint64_t>(FImage.U16(directory + 12)) + FImage.U16(directory + 14);
    }

    uint64_t EntryAt(uint64_t directory, uint64_t i)
    {
        // The count covers every entry read in the walk, including repeated reads of a
        // subdirectory reached by several paths.
        if (++FEntriesRead > FLimits.Entries) throw EPEException("Resource directory exceeds the limits of the reader");
        const uint64_t at = directory + kDirectorySize + i * kEntrySize;
        FImage.Check(at, kEntrySize);
        return at;
    }

    // A directory string (length, then UTF-16 units) or the decimal ID.
    std::string NameText(uint32_t name)
    {
        // A numeric ID uses only its low 16 bits; 0x00000003 gives "3".
        if ((name & kHighBit) == 0) return std::to_string(name & 0xFFFF);
        const uint64_t at = ResourceNamePointer(name);
        const uint16_t length = FImage.U16(at);
        const auto bytes = FImage.Bytes(at + 2, 2ull * length);
        // Long names read again and again count against the text limit too.
        Spend(2ull * length);
        std::u16string units(length, u'\0');
        for (uint16_t k = 0; k < length; ++k) units[k] = static_cast<char16_t>(TByteView::Le16(bytes.data() + 2 * k));
        return Utf16ToUtf8(units);
    }

    // Walks the subdirectory of an entry whose name text is parentName.
    void WalkResourceDirectory(uint64_t entry, const std::string& parentName, uint32_t typeValue,
                               const std::string& typeText, unsigned level)
    {
        const uint64_t directory = ResourceNamePointer(FImage.U32(entry + 4));
        // A directory already on the path (one that contains itself, or a
        // longer cycle) and one below the last level are not entered.
        if (level > FLimits.Levels || std::find(FPath.begin(), FPath.end(), directory) != FPath.end()) return;
        const uint64_t count = EntryCount(directory);
        // An empty directory returns before the push, so there is nothing to pop.
        if (count == 0) return;
        // The push here and the pop after the loop keep only ancestors on the path; a directory
        // reached by two different paths is walked each time.
        FPath.push_back(directory);
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t e = EntryAt(directory, i);
            const uint32_t name = FImage.U32(e);
            const uint32_t target = FImage.U32(e + 4);
            if (target & kHighBit) {
                // The entry's own name text becomes the parent name of the leaves below it.
                WalkResourceDirectory(e, NameText(name), typeValue, typeText, level + 1);
                continue;
            }
            const uint64_t data = ResourceNamePointer(target);
            TResourceEntry r;
            r.TypeValue = typeValue;
            r.TypeText = typeText;
            r.Name = parentName;
            // At a leaf, the entry's own name is the language and the parent's name text is the
            // resource name.
            r.Lang = NameText(name);
            // A data entry holds the data's RVA at +0, its size at +4 and its code page at +8.
            r.DataRVA = FImage.U32(data);
            r.Size = FImage.U32(data + 4);
            r.CodePage = FImage.U32(data + 8);
            Spend(r.TypeText.size() + r.Name.size() + r.Lang.size());
            FVisit(r);
        }
        FPath.pop_back();
    }

    const TExeImage& FExe;
    const TByteView& FImage;
    const std::function<void(const TResourceEntry&)>& FVisit;
    const TResourceWalkLimits FLimits;
    uint64_t FRoot = 0;
    std::vector<uint64_t> FPath; // directories from the root to the one being walked
    uint64_t FEntriesRead = 0;
    uint64_t FTextBytes = 0;
};

} // namespace

void WalkResources(const TExeImage& image, const std::function<void(const TResourceEntry&)>& visit,
                   const TResourceWalkLimits& limits)
{
    TResourceWalker(image, visit, limits).Run();
}

std::string ResourceTypeName(int32_t typ)
{
    static const char* const kNames[] = {nullptr,       "CURSOR",       "BITMAP",  "ICON",         "MENU",
                                         "DIALOG",      "STRING",       "FONTDIR", "FONT",         "ACCELERATOR",
                                         "RCDATA",      "MESSAGETABLE", "GROUP_CURSOR", nullptr,   "GROUP_ICON",
                                         nullptr,       "VERSION",      "DLGINCLUDE",   nullptr,   "PLUGPLAY",
                                         "VXD",         "ANICURSOR",    "ANIICON", "HTML",         "MANIFEST"};
    // Indexes 13, 15 and 18 have no name and fall through to the switch; any unnamed type gives an
    // empty string.
    if (typ > 0 && typ < static_cast<int32_t>(std::size(kNames)) && kNames[typ]) return kNames[typ];
    switch (typ) {
    case kResTypeRegistry: return "REGISTRY";
    case kResTypeTypeLib: return "TYPELIB";
    case kResTypeAvi: return "AVI";
    default: return {};
    }
}

int32_t ResourceTypeOf(uint32_t typeValue, std::string_view typeText)
{
    // The subtraction is unsigned, so 0 wraps past 24 and only 1 to 24 pass. Other values are
    // matched by text, case-insensitively, or kept as they are; a named type's word has its high
    // bit set and becomes negative.
    if (typeValue - 1u < 24u) return static_cast<int32_t>(typeValue);
    if (SameText(typeText, "REGISTRY")) return kResTypeRegistry;
    if (SameText(typeText, "TYPELIB")) return kResTypeTypeLib;
    if (SameText(typeText, "AVI")) return kResTypeAvi;
    return static_cast<int32_t>(typeValue);
}

std::string ResourceTypeNameOf(int32_t typ, std::string_view typeText)
{
    // An unnamed type is shown as its quoted text; a numeric type 240 has the text "240" and gives
    // "\"240\"".
    if (typ == 0) return {};
    std::string name = ResourceTypeName(typ);
    if (!name.empty()) return name;
    name.reserve(typeText.size() + 2);
    name.push_back('"');
    name.append(typeText);
    name.push_back('"');
    return name;
}

std::vector<TResourceTypeGroup> GroupResourcesByType(const TResourceData& items)
{
    std::vector<TResourceTypeGroup> groups;
    std::unordered_map<std::string, size_t> index; // upper-case type name -> group
    for (uint32_t i = 0; i < items.size(); ++i) {
        // Type names are compared in upper case, and groups keep the order of first appearance;
        // each group records its first item's index, then every member's index.
        const auto [at, added] = index.emplace(UpperAscii(items[i].TypeName), groups.size());
        if (added) groups.push_back({i, {}});
        groups[at->second].Resources.push_back(i);
    }
    return groups;
}

std::vector<std::string> ResourceProperties(const TResourceItem& item)
{
    // The "RVA" value comes from RawDataOffset, which ReadResources fills with the data's RVA;
    // "Offset" is the file offset.
    return {"Name=" + item.Name,
            "Type=" + item.TypeName,
            "Language=" + item.Lang,
            Format("Code page=%u", item.CodePage),
            Format("RVA=0x%8.8X", item.RawDataOffset),
            Format("Offset=0x%8.8X", item.Offset),
            Format("Size=%d B", static_cast<int32_t>(item.RawDataSize))};
}

namespace {

// The key of the resource index: the type, then the name in upper case.
std::string ResourceKey(int32_t typ, std::string_view name)
{
    // The type's four raw bytes have a fixed width, so the name that follows cannot blur into the
    // type.
    std::string key(reinterpret_cast<const char*>(&typ), sizeof typ);
    key += UpperAscii(name);
    return key;
}

} // namespace

void ReadResources(const TExeImage& image, TResourcesResult& out)
{
    out = {};
    // The package flag and the index are set from what was listed even when
    // the walk ends early.
    struct TFinish {
        TResourcesResult& R;
        ~TFinish()
        {
            R.HasPackageInfo = std::any_of(R.Items.begin(), R.Items.end(), [](const TResourceItem& i) {
                // Type 10 is RCDATA in ResourceTypeName's table.
                return i.Typ == 10 && SameText(i.Name, "PACKAGEINFO");
            });
            R.Index.Build(R.Items);
        }
    } finish{out};
    const TByteView& bytes = image.Bytes();
    uint64_t dataBytes = 0;
    WalkResources(image, [&](const TResourceEntry& e) {
        TResourceItem item;
        item.Typ = ResourceTypeOf(e.TypeValue, e.TypeText);
        item.TypeName = ResourceTypeNameOf(item.Typ, e.TypeText);
        item.Name = e.Name;
        item.Lang = e.Lang;
        item.CodePage = e.CodePage;
        item.RawDataAddress = image.RVAToOffset(e.DataRVA);
        // Offset keeps only the low 32 bits of the address, for display.
        item.Offset = static_cast<uint32_t>(item.RawDataAddress);
        item.RawDataOffset = e.DataRVA;
        item.RawDataSize = e.Size;
        // The size is counted after clipping to the image, so an entry reaching past the end adds
        // only the bytes inside it.
        dataBytes += ResourceBytes(bytes, item).Size();
        if (dataBytes > MaxResourceDataBytes(bytes.Size()))
            throw EPEException("Resource directory exceeds the limits of the reader");
        out.Items.push_back(std::move(item));
    });
}

void TResourceIndex::Build(const TResourceData& items) noexcept
{
    FFirst.clear();
    try {
        FFirst.reserve(items.size());
        // emplace keeps the first item for a repeated key, so Find returns the earliest resource
        // of that type and case-insensitively equal name.
        for (uint32_t i = 0; i < items.size(); ++i) FFirst.emplace(ResourceKey(items[i].Typ, items[i].Name), i);
    } catch (...) {
        // Out of memory while indexing: lookups find nothing.
        FFirst.clear();
    }
}

int64_t TResourceIndex::Find(int32_t typ, std::string_view name) const
{
    const auto found = FFirst.find(ResourceKey(typ, name));
    return found == FFirst.end() ? -1 : static_cast<int64_t>(found->second);
}

TByteView ResourceBytes(const TByteView& image, const TResourceItem& item)
{
    const uint64_t at = item.RawDataAddress;
    // For example, with a 1000-byte image, an address of 900 and a size of 200 give 100 bytes; an
    // address of 1000 or more gives an empty view.
    if (at >= image.Size()) return {};
    return image.Sub(at, std::min<uint64_t>(item.RawDataSize, image.Size() - at));
}

TResourceRawStream::TResourceRawStream(const TExeImage& image, const TResourceItem& item)
    : FBytes(ResourceBytes(image.Bytes(), item))
{
}

uint64_t TResourceRawStream::Read(void* buffer, uint64_t count)
{
    // A position at or past the end, set by Seek, reads nothing.
    if (FPosition >= FBytes.Size()) return 0;
    const uint64_t n = std::min(count, FBytes.Size() - FPosition);
    if (n != 0) std::memcpy(buffer, FBytes.Data() + FPosition, n);
    FPosition += n;
    return n;
}

uint64_t TResourceRawStream::Seek(int64_t offset, TSeekOrigin origin)
{
    const int64_t from = origin == soBeginning ? 0 : origin == soCurrent ? static_cast<int64_t>(FPosition)
                                                                         : static_cast<int64_t>(FBytes.Size());
    // A position before the start is the start; one beyond what 64 bits hold
    // is the largest (reads there give nothing).
    int64_t to = 0;
    // For example, soCurrent at 10 with INT64_MAX overflows and becomes INT64_MAX; any negative
    // result becomes 0 on the next line.
    if (__builtin_add_overflow(from, offset, &to)) to = offset < 0 ? 0 : INT64_MAX;
    FPosition = to < 0 ? 0 : static_cast<uint64_t>(to);
    return FPosition;
}

bool MakeBitmapFile(const TByteView& resource, std::vector<uint8_t>& out)
{
    out.clear();
    // The header is a BITMAPCOREHEADER (12 bytes) or one of the 40-byte
    // BITMAPINFOHEADER family; a resource shorter than the header it names
    // has no picture.
    if (!resource.Has(0, 4)) return false;
    const uint32_t headerSize = resource.U32(0);
    // Headers sized 13 to 39 are refused; any size of 40 or more is read as the 40-byte form.
    if (headerSize != 12 && headerSize < 40) return false;
    if (!resource.Has(0, headerSize)) return false;
    auto colours = [](uint16_t bitCount, uint32_t used) -> uint32_t {
        // A nonzero count of used colours wins; otherwise only 1-, 4- and 8-bit pictures have a
        // palette.
        if (used != 0) return used;
        switch (bitCount) {
        case 1: return 2;
        case 4: return 16;
        case 8: return 256;
        default: return 0;
        }
    };
    uint32_t offBits;
    // The pixels follow the 14-byte file header, the header and the palette. For example, an 8-bit
    // picture with no used count gives 256 × 4 + 54 = 1078; a 4-bit core header gives 16 × 3 + 26
    // = 74.
    if (headerSize >= 40)
        offBits = colours(resource.U16(14), resource.U32(32)) * 4 + 54;
    else
        offBits = colours(resource.U16(10), 0) * 3 + 26;
    const uint32_t size = static_cast<uint32_t>(resource.Size());
    out.assign(14, 0);
    auto put16 = [&](size_t at, uint16_t v) {
        out[at] = static_cast<uint8_t>(v);
        out[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        put16(at, static_cast<uint16_t>(v));
        put16(at + 2, static_cast<uint16_t>(v >> 16));
    };
    put16(0, 0x4D42);
    // The file size is the resource plus the 14-byte file header; bytes 6 to 9 stay zero.
    put32(2, size + 14);
    put32(10, offBits);
    out.insert(out.end(), resource.Data(), resource.Data() + resource.Size());
    return true;
}

} // namespace modulart
