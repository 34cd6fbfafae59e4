// The resource directory: the flat list of resources the reader builds from
// it, the one walk of the directory tree that every user of resources shares,
// a read-only stream over a resource's bytes and the bitmap-file builder.
#pragma once

#include "core/ByteView.h"
#include "core/ExeImage.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace modulart {

// Numeric types of the named types the reader knows.
constexpr int32_t kResTypeRegistry = 125;
constexpr int32_t kResTypeTypeLib = 126;
constexpr int32_t kResTypeAvi = 127;

// One resource data entry of the directory.
struct TResourceItem {
    int32_t Typ = 0;        // type ID 1..24, 125..127 for REGISTRY/TYPELIB/AVI, else the raw type field
    std::string TypeName;   // "ICON", or the type's text in double quotes
    std::string Name;       // the resource's name string or decimal ID
    std::string Lang;       // the language's decimal ID or name string
    uint32_t CodePage = 0;
    uint32_t Offset = 0;          // file offset of the data (the RVA when no section holds it)
    uint64_t RawDataAddress = 0;  // image offset of the data (the same conversion, all 64 bits)
    uint32_t RawDataOffset = 0;   // the data entry's RVA as stored
    uint32_t RawDataSize = 0;     // the data entry's size field
};
using TResourceData = std::vector<TResourceItem>;

// One data entry as the walk meets it.
struct TResourceEntry {
    uint32_t TypeValue = 0;  // the type entry's raw name field
    std::string TypeText;    // the type's name string or decimal ID
    std::string Name;        // the text of the entry whose subdirectory holds the data entry
    std::string Lang;        // the text of the entry that points at the data entry
    uint32_t DataRVA = 0;
    uint32_t Size = 0;
    uint32_t CodePage = 0;
};

// Limits of the walk: levels of directories below and including the root,
// directory entries read in all, and bytes of name texts read and handed out
// in all.
constexpr unsigned kMaxResourceLevels = 8;
constexpr uint64_t kMaxResourceEntries = 1u << 18;
constexpr uint64_t kMaxResourceTextBytes = 16ull << 20;
// Bytes of data the listed resources may span in all. The resources of a
// sound file never share their data, so their sizes add up to less than the
// image; a directory whose entries name the same data again and again would
// hand every renderer and the search the same bytes thousands of times.
constexpr uint64_t kResourceDataSlack = 16ull << 20;
inline uint64_t MaxResourceDataBytes(uint64_t imageSize) { return 2 * imageSize + kResourceDataSlack; }
struct TResourceWalkLimits {
    unsigned Levels = kMaxResourceLevels;
    uint64_t Entries = kMaxResourceEntries;
    uint64_t TextBytes = kMaxResourceTextBytes;
};

// Walks the resource directory (data directory 2) of a PE image in stored
// order and calls `visit` for every data entry. A directory already on the
// current path or deeper than kMaxResourceLevels is not entered. A fault (a
// read outside the image, an exhausted limit) is raised after the entries
// met so far were handed out.
void WalkResources(const TExeImage& image, const std::function<void(const TResourceEntry&)>& visit,
                   const TResourceWalkLimits& limits = {});

// The first resource of each type and name (ASCII case ignored), built once
// with the list: a hostile directory lists 2^18 resources, and the window
// asks for one per icon group and form.
class TResourceIndex {
public:
    // Indexes the list; when memory runs out the index stays empty and
    // lookups find nothing.
    void Build(const TResourceData& items) noexcept;
    void Clear() { FFirst.clear(); }
    // Index of the first resource of the type whose name is name; -1 when none.
    int64_t Find(int32_t typ, std::string_view name) const;

private:
    std::unordered_map<std::string, uint32_t> FFirst; // type and upper-case name -> list index
};

// What the resource stage read.
struct TResourcesResult {
    TResourceData Items;         // every data entry, in walk order
    TResourceIndex Index;        // over Items
    bool HasPackageInfo = false; // an RCDATA resource named PACKAGEINFO is listed
};
// The resource stage of a PE image: lists the data entries of the resource
// directory into `out`. A fault ends the walk and is raised after the index
// and the package flag were set from what was listed.
void ReadResources(const TExeImage& image, TResourcesResult& out);

// The resource's bytes in the image, without copying; cut at the end of the
// image, empty when they start beyond it.
TByteView ResourceBytes(const TByteView& image, const TResourceItem& item);

// An image's resources as the resource stage left them: the image their data
// lies in, the list read from it and the list's index. It only refers to
// them, so it must not outlive them.
struct TImageResources {
    const TExeImage& Image;
    const TResourceData& Items;
    const TResourceIndex& Index;

    // The item's bytes in the image (as ResourceBytes above).
    TByteView Bytes(const TResourceItem& item) const { return ResourceBytes(Image.Bytes(), item); }
};

// The display name of a numeric type ("ICON"); empty for a type outside the table.
std::string ResourceTypeName(int32_t typ);
// Typ and TypeName of a resource from its type entry's raw field and text.
int32_t ResourceTypeOf(uint32_t typeValue, std::string_view typeText);
std::string ResourceTypeNameOf(int32_t typ, std::string_view typeText);

// The resource tree of the window: one group per distinct TypeName (ASCII
// case ignored), in order of first appearance, each with the indexes of its
// resources in list order.
struct TResourceTypeGroup {
    uint32_t First = 0;               // index of the resource whose TypeName the group shows
    std::vector<uint32_t> Resources;  // every member, in list order
};
std::vector<TResourceTypeGroup> GroupResourcesByType(const TResourceData& items);

// The property rows of one resource ("Name=...", "Type=...", "Language=...",
// "Code page=...", "RVA=0x...", "Offset=0x...", "Size=... B").
std::vector<std::string> ResourceProperties(const TResourceItem& item);

// A read-only stream over a resource's bytes in the image: it neither copies
// nor owns them (they live as long as the reader keeps its file), and a write
// stores nothing.
class TResourceRawStream {
public:
    enum TSeekOrigin { soBeginning, soCurrent, soEnd };
    explicit TResourceRawStream(TByteView bytes) : FBytes(bytes) {}
    // Over the item's bytes in the image.
    TResourceRawStream(const TExeImage& image, const TResourceItem& item);

    uint64_t Size() const { return FBytes.Size(); }
    uint64_t Position() const { return FPosition; }
    // Returns the number of bytes copied into buffer (fewer at the end).
    uint64_t Read(void* buffer, uint64_t count);
    // Returns the new position; it may lie past the end, where reads give nothing.
    uint64_t Seek(int64_t offset, TSeekOrigin origin);
    // Stores nothing; the image is never modified.
    uint64_t Write(const void* buffer, uint64_t count) { return 0; }
    const TByteView& Bytes() const { return FBytes; }

private:
    TByteView FBytes;
    uint64_t FPosition = 0;
};

// Turns the bytes of a BITMAP resource into a complete bitmap file: the
// 14-byte file header, then every byte of the resource. `out` is replaced;
// false (and `out` empty) when the resource is shorter than the header it
// starts with, or starts with no known header.
bool MakeBitmapFile(const TByteView& resource, std::vector<uint8_t>& out);

} // namespace modulart
