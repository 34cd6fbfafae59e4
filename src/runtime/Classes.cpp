// The class list: the class tables the native compiler family keeps in the
// code section, found by their self pointer.
#include "runtime/NativeStages.h"

#include <algorithm>
#include <optional>

namespace modulart {

namespace {

// Offsets, relative to a class table, of the entries the scan checks.
constexpr int64_t kSelfPtr = -88;
constexpr int64_t kIntfTable = -84;
constexpr int64_t kAutoTable = -80;
constexpr int64_t kInitTable = -76;
constexpr int64_t kTypeInfo = -72;
constexpr int64_t kFieldTable = -68;
constexpr int64_t kMethodTable = -64;
constexpr int64_t kDynamicTable = -60;
constexpr int64_t kClassName = -56;

bool IsNameStart(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(uint8_t c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

} // namespace

void ReadClasses(const TExeImage& image, TClassesResult& out)
{
    out = {};
    if (image.Is64() || !image.NTHeaders()) return;
    int index = image.FindSection("CODE");
    if (index < 0) index = image.FindSection(".text");
    if (index < 0) return;
    const TImageSectionHeader* section = &image.Sections()[static_cast<size_t>(index)];
    const TByteView& img = image.Bytes();

    const uint64_t imageBase = image.ImageBase();
    const uint64_t start = imageBase + section->VirtualAddress;
    if (section->SizeOfRawData < 4) return;
    const uint64_t end = start + section->SizeOfRawData - 4;

    // Values at image addresses, read through the RVA conversion; an address
    // outside the image gives nothing.
    const auto valueAt = [&](uint64_t address) -> std::optional<uint32_t> {
        if (address < imageBase) return std::nullopt;
        const uint64_t off = image.RVAToOffset(address - imageBase);
        if (!img.Has(off, 4)) return std::nullopt;
        return img.U32(off);
    };
    const auto nameAt = [&](uint64_t address) -> std::optional<std::string> {
        if (address < imageBase) return std::nullopt;
        const uint64_t off = image.RVAToOffset(address - imageBase);
        if (!img.Has(off, 1)) return std::nullopt;
        const uint8_t length = img.U8(off);
        if (length == 0 || !img.Has(off + 1, length)) return std::nullopt;
        const uint8_t* p = img.Data() + off + 1;
        if (!IsNameStart(p[0])) return std::nullopt;
        for (unsigned i = 1; i < length; ++i)
            if (!IsNameChar(p[i])) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(p), length);
    };

    // Only positions whose bytes lie in the file can hold a self pointer:
    // the scan never runs longer than the file is.
    const uint64_t fileBytes = img.Size() > section->PointerToRawData ? img.Size() - section->PointerToRawData : 0;
    const uint64_t last = std::min(end, start + fileBytes);
    for (uint64_t p = start; p < last; p += 4) {
        const std::optional<uint32_t> v = valueAt(p);
        if (!v || *v != p - kSelfPtr) continue;
        const uint64_t t = *v;
        const auto inRange = [&](int64_t offset, uint64_t low) {
            const std::optional<uint32_t> x = valueAt(t + offset);
            return x && (*x == 0 || (*x >= low && *x <= end));
        };
        if (!inRange(kClassName, t) || !inRange(kDynamicTable, t) || !inRange(kMethodTable, t) ||
            !inRange(kFieldTable, t))
            continue;
        if (!inRange(kTypeInfo, start) || !inRange(kInitTable, start) || !inRange(kAutoTable, start) ||
            !inRange(kIntfTable, start))
            continue;
        const uint32_t namePtr = *valueAt(t + kClassName);
        if (namePtr == 0) continue;
        std::optional<std::string> name = nameAt(namePtr);
        if (!name) continue;
        out.Items.push_back({static_cast<uint32_t>(t), std::move(*name)});
    }
}

} // namespace modulart
