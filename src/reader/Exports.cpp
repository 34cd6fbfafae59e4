// The export stage: one item per used slot of the export address table, in
// slot order, named through the name and name-ordinal tables, and beside it
// the slot's record with every name that points at it and its forwarder text.
#include "core/Errors.h"
#include "core/Text.h"
#include "reader/Symbols.h"

#include <algorithm>

namespace modulart {

namespace {

constexpr uint32_t kNoName = 0xFFFFFFFFu;

// What the records keep beyond the display list (the second and later names
// of a function, forwarder texts, the records themselves) has budgets of its
// own: the display list comes out as it would without the records, and when a
// budget runs out the records stop growing and the stage reports it at its end.
struct TRecordBudget {
    uint64_t Bytes = 0;
    bool Cut = false;
    // Whether a text of `bytes` may be kept; once one may not, none more is.
    bool Spend(uint64_t bytes)
    {
        if (!Cut && bytes <= kMaxSymbolNameBytes - Bytes) {
            Bytes += bytes;
            return true;
        }
        Cut = true;
        return false;
    }
};

} // namespace

void ReadExports(const TExeImage& image, TExportsResult& out, uint64_t& nameBytes)
{
    out.Items.clear();
    out.Records.clear();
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
    // A slot whose value lies in this range holds the RVA of a forwarder text.
    const uint64_t dirStart = dir.VirtualAddress;
    const uint64_t dirEnd = dirStart + dir.Size;

    // The name-ordinal table, read once up to its count or the first entry
    // outside the image: the first entry of each function index (the name the
    // list shows) and the further entries of an index (its other names), in
    // table order.
    std::vector<uint32_t> firstName(0x10000, kNoName);
    std::vector<std::pair<uint16_t, uint32_t>> moreNames;
    TRecordBudget budget;
    bool namesCut = false; // more further names than records: the rest are not kept
    for (uint32_t n = 0; n < nameCount; ++n) {
        const uint64_t entry = nameOrdinals + 2ull * n;
        if (!img.Has(entry, 2)) break;
        const uint16_t index = img.U16(entry);
        if (firstName[index] == kNoName)
            firstName[index] = n;
        else if (moreNames.size() < kMaxSymbolRecords)
            moreNames.emplace_back(index, n);
        else
            namesCut = true;
    }
    std::stable_sort(moreNames.begin(), moreNames.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    // The name of table entry n, or none when a read fails.
    auto nameAt = [&](uint32_t n) -> std::optional<std::string> {
        try {
            const uint64_t text = image.RVAToOffset(img.U32(names + 4ull * n));
            return AnsiToUtf8(img.CStr(text, kMaxSymbolNameLength));
        } catch (const EReadError&) {
            return std::nullopt;
        }
    };

    for (int32_t i = 0; i < functionCount; ++i) {
        const uint32_t index = static_cast<uint32_t>(i);
        const uint32_t slot = img.U32(functions + 4ull * index);
        if (slot == 0) continue; // an unused ordinal
        TExportItem item;
        item.Ordinal = static_cast<uint16_t>(base + index);
        item.Address = slot;
        const uint32_t first = index < firstName.size() ? firstName[index] : kNoName;
        std::optional<std::string> firstText;
        if (first != kNoName) firstText = nameAt(first);
        item.Name = firstText ? *firstText : std::to_string(static_cast<uint64_t>(index) + 1);
        nameBytes += item.Name.size();
        if (nameBytes > kMaxSymbolNameBytes) throw EPEException("Export names exceed the limit of the reader");

        if (out.Records.size() >= kMaxSymbolRecords) {
            budget.Cut = true;
        } else {
            TExportRecord record;
            record.Ordinal = base + index;
            record.Rva = slot;
            if (firstText) record.Names.push_back(std::move(*firstText)); // counted with the list's names
            if (index < firstName.size()) {
                const auto more = std::equal_range(moreNames.begin(), moreNames.end(),
                                                   std::pair<uint16_t, uint32_t>(static_cast<uint16_t>(index), 0),
                                                   [](const auto& a, const auto& b) { return a.first < b.first; });
                for (auto it = more.first; it != more.second && !budget.Cut; ++it)
                    if (std::optional<std::string> name = nameAt(it->second); name && budget.Spend(name->size()))
                        record.Names.push_back(std::move(*name));
            }
            if (slot >= dirStart && slot < dirEnd && !budget.Cut) {
                try {
                    const uint64_t room = std::min<uint64_t>(kMaxSymbolNameLength, dirEnd - slot);
                    std::string text = AnsiToUtf8(img.CStr(image.RVAToOffset(slot), room));
                    if (budget.Spend(text.size())) record.Forwarder = std::move(text);
                } catch (const EReadError&) {
                    // A forwarder text outside the image: the record keeps the address alone.
                }
            }
            out.Records.push_back(std::move(record));
        }
        out.Items.push_back(std::move(item));
    }
    if (budget.Cut || namesCut) throw EPEException("Export records exceed the limit of the reader");
}

} // namespace modulart
