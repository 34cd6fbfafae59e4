#include "resources/VersionInfo.h"

#include "core/Text.h"

#include <algorithm>
#include <optional>

namespace modulart {

void TVersionInformation::SetFileName(const std::string& fileName)
{
    if (!FFilename.empty() && SameText(FFilename, fileName)) return;
    FFilename = fileName;
    RefreshData();
}

void TVersionInformation::RefreshData()
{
    if (FImage && FResources) {
        ReadVersionInfo(*FImage, *FResources, *this);
    } else {
        Clear();
    }
}

void TVersionInformation::Clear()
{
    FValid = false;
    FComplete = true;
    FFVN = {};
    FPVN = {};
    FFF = {};
    FOS = 0;
    FType = 0;
    FVI.clear();
    FRL.clear();
}

namespace {

constexpr uint32_t kFixedSignature = 0xFEEF04BD;
constexpr uint64_t kVersionHeaderSize = 92; // the root's header, key and fixed part
constexpr uint64_t kBlockHeaderSize = 6;    // wLength, wValueLength, wType

uint64_t Align4(uint64_t v) { return (v + 3) & ~uint64_t(3); }

// UTF-16 units from off up to a zero unit or the end of the view.
std::u16string UnitsAt(const TByteView& v, uint64_t off, uint64_t maxUnits)
{
    std::u16string units;
    for (uint64_t i = 0; i < maxUnits && v.Has(off + 2 * i, 2); ++i) {
        const uint16_t u = v.U16(off + 2 * i);
        if (u == 0) break;
        units.push_back(static_cast<char16_t>(u));
    }
    return units;
}

bool KeyIs(const TByteView& v, uint64_t off, uint64_t maxUnits, std::string_view key)
{
    return SameText(Utf16ToUtf8(UnitsAt(v, off, maxUnits)), key);
}

// The value of the child block named key among the children that lie
// between from and to; returns the value's bytes (wValueLength of them).
bool FindChildValue(const TByteView& block, uint64_t from, uint64_t to, std::string_view key, TByteView& value,
                    uint64_t* childStart = nullptr, uint64_t* childEnd = nullptr)
{
    for (uint64_t at = from; at + kBlockHeaderSize <= to && block.Has(at, kBlockHeaderSize);) {
        const uint16_t length = block.U16(at);
        if (length < kBlockHeaderSize) return false;
        const uint64_t keyUnits = UnitsAt(block, at + kBlockHeaderSize, (length - kBlockHeaderSize) / 2).size();
        if (KeyIs(block, at + kBlockHeaderSize, keyUnits + 1, key)) {
            const uint64_t valueAt = Align4(at + kBlockHeaderSize + 2 * (keyUnits + 1));
            const uint64_t end = std::min<uint64_t>(at + length, to);
            const uint64_t valueLength = std::min<uint64_t>(block.U16(at + 2), end > valueAt ? end - valueAt : 0);
            value = block.Sub(std::min(valueAt, block.Size()), block.Has(valueAt, valueLength) ? valueLength : 0);
            if (childStart) *childStart = valueAt + valueLength;
            if (childEnd) *childEnd = end;
            return true;
        }
        at = Align4(at + length);
    }
    return false;
}

uint16_t HexWord(std::string_view digits)
{
    uint16_t v = 0;
    for (char c : digits) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return 0;
        v = static_cast<uint16_t>(v * 16 + d);
    }
    return v;
}

TVersionNumber SplitVersion(uint32_t ms, uint32_t ls)
{
    return {static_cast<int32_t>(ms >> 16), static_cast<int32_t>(ms & 0xFFFF), static_cast<int32_t>(ls >> 16),
            static_cast<int32_t>(ls & 0xFFFF)};
}

} // namespace

void ReadVersionInfo(const TExeImage& image, const TResourceData& resources, TVersionInformation& out)
{
    out.Clear();
    if (image.Signature() == 0x454E || image.Signature() == 0x454C) {
        // A 16-bit program or a virtual device driver: its version resources
        // are in the resource list, in the 16-bit layout.
        std::optional<TByteView> block;
        for (const TResourceItem& r : resources) {
            if (r.Typ != 16) continue;
            out.FRL.push_back({r.Name, 0, 0, r.RawDataSize});
            if (!block || r.Name == "1") block = ResourceBytes(image.Bytes(), r);
        }
        if (block && !block->Empty()) out.ParseBlock16(*block);
        return;
    }
    if (image.Signature() != 0x4550) return;

    // Every version resource of the file, and the block: the first type-16
    // resource named 1 in walk order.
    std::optional<TByteView> block;
    try {
        WalkResources(image, [&](const TResourceEntry& e) {
            if (e.TypeValue != 16) return;
            TResItem item;
            item.Name = e.Name;
            item.Lang = 0;
            if (!e.Lang.empty() && e.Lang.size() <= 10 && std::all_of(e.Lang.begin(), e.Lang.end(), [](char c) { return c >= '0' && c <= '9'; }))
                item.Lang = static_cast<uint32_t>(std::stoull(e.Lang));
            item.CodePage = e.CodePage;
            item.RawDataSize = e.Size;
            out.FRL.push_back(std::move(item));
            if (!block && e.Name == "1") {
                TResourceItem r;
                r.RawDataAddress = image.RVAToOffset(e.DataRVA);
                r.RawDataSize = e.Size;
                block = ResourceBytes(image.Bytes(), r);
            }
        });
    } catch (const EPEException&) {
        // The list stays as far as the walk got.
    }
    if (!block || block->Empty()) return;
    out.ParseBlock(*block);
}

namespace {

// The root block's length, its first word in both layouts, lies within the
// resource: a longer block was cut (even one too short to be read at all).
bool RootFits(const TByteView& block) { return !block.Has(0, 2) || block.U16(0) <= block.Size(); }

} // namespace

void TVersionInformation::ParseBlock(const TByteView& block)
{
    FComplete = RootFits(block);
    if (!block.Has(0, kVersionHeaderSize) || block.U32(40) != kFixedSignature) return;
    FFVN = SplitVersion(block.U32(48), block.U32(52));
    FPVN = SplitVersion(block.U32(56), block.U32(60));
    FOS = block.U32(72);
    FType = block.U32(76);
    const uint8_t f = static_cast<uint8_t>(block.U32(68) & block.U32(64));
    const std::pair<uint8_t, TFileFlag> kBits[] = {{0x01, ffDebug},        {0x10, ffInfoInferred}, {0x04, ffPatched},
                                                   {0x02, ffPreRelease},   {0x08, ffPrivateBuild}, {0x20, ffSpecialBuild}};
    for (const auto& [bit, flag] : kBits)
        if (f & bit) FFF.Add(flag);

    // Nothing is read past the end of the root block.
    const uint64_t rootLength = std::min<uint64_t>(block.U16(0), block.Size());
    const TByteView root = block.Sub(0, std::max(rootLength, kVersionHeaderSize));

    // VarFileInfo\Translation: one translation per four bytes.
    bool noTranslations = true;
    TByteView var, translation;
    uint64_t varChildren = 0, varEnd = 0;
    if (FindChildValue(root, kVersionHeaderSize, root.Size(), "VarFileInfo", var, &varChildren, &varEnd) &&
        FindChildValue(root, Align4(varChildren), varEnd, "Translation", translation)) {
        for (uint64_t at = 0; at + 4 <= translation.Size(); at += 4)
            FVI.push_back({TTranslation{translation.U16(at), translation.U16(at + 2)}, {}});
        noTranslations = false;
    }

    // The string tables, read from the children that follow the fixed part.
    const TByteView data = root.Sub(kVersionHeaderSize, root.Size() - kVersionHeaderSize);
    bool inTables = false; // a block without string tables ends before them
    try {
        uint64_t pos = 0;
        uint64_t start = 0;
        uint16_t length = data.U16(0);
        if (!KeyIs(data, kBlockHeaderSize, 15, "StringFileInfo")) {
            // StringFileInfo is the second child.
            start = Align4(length);
            length = data.U16(start);
        }
        data.Check(start, kBlockHeaderSize + 30);
        inTables = true;
        pos = start + kBlockHeaderSize + 30;
        size_t i = 0;
        while (pos < start + length) {
            const uint64_t table = pos;
            const uint16_t tableLength = data.U16(table);
            data.Check(table, kBlockHeaderSize + 18);
            const std::string key = Utf16ToUtf8(UnitsAt(data, table + kBlockHeaderSize, 8));
            pos = table + kBlockHeaderSize + 18;
            if (noTranslations || i == FVI.size()) {
                FVI.push_back({TTranslation{HexWord(std::string_view(key).substr(0, std::min<size_t>(4, key.size()))),
                                            HexWord(key.size() > 4 ? std::string_view(key).substr(4, 4) : std::string_view())},
                               {}});
                i = FVI.size() - 1;
            }
            while (pos - table < tableLength) {
                const uint16_t stringLength = data.U16(pos);
                data.Check(pos, kBlockHeaderSize);
                const uint64_t nameAt = pos + kBlockHeaderSize;
                std::u16string name;
                uint64_t p = nameAt;
                while (data.Has(p, 2) && data.U16(p) != 0) {
                    name.push_back(static_cast<char16_t>(data.U16(p)));
                    p += 2;
                }
                while (data.Has(p, 2) && data.U16(p) == 0) p += 2;
                int64_t n = static_cast<int64_t>(stringLength) - static_cast<int64_t>(kBlockHeaderSize) -
                            static_cast<int64_t>(p - nameAt);
                // As required: the length is padded by its own low two bits
                // (n += n & 3), not rounded up to four; the value texts shown
                // depend on this reading, so it is kept.
                n += n & 3;
                std::u16string value;
                if (n > 0) {
                    const TByteView bytes = data.Sub(p, static_cast<uint64_t>(n));
                    value = UnitsAt(bytes, 0, static_cast<uint64_t>(n) / 2);
                    p += static_cast<uint64_t>(n);
                }
                FVI[i].Values.push_back({Utf16ToUtf8(name), Utf16ToUtf8(value)});
                pos = p;
            }
            ++i;
        }
    } catch (const EReadError&) {
        // The tables and values read so far stand.
        if (inTables) FComplete = false;
    }
    FValid = true;
}

namespace {

// One block of the 16-bit layout: WORD length, WORD value length, the key as
// 8-bit text with its zero, the value and the children each on a four-byte
// boundary.
struct TBlock16 {
    std::string Key;
    uint64_t ValueAt = 0, ValueLength = 0, ChildrenAt = 0, End = 0;
};

bool ReadBlock16(const TByteView& v, uint64_t at, uint64_t limit, TBlock16& b)
{
    if (at + 4 > limit || !v.Has(at, 4)) return false;
    const uint16_t length = v.U16(at);
    if (length < 5) return false;
    b.End = std::min<uint64_t>({at + length, limit, v.Size()});
    const std::string_view key = v.CStr(at + 4, b.End > at + 4 ? b.End - (at + 4) : 0);
    b.Key = AnsiToUtf8(key);
    b.ValueAt = std::min(Align4(at + 4 + key.size() + 1), b.End);
    b.ValueLength = std::min<uint64_t>(v.U16(at + 2), b.End - b.ValueAt);
    b.ChildrenAt = Align4(b.ValueAt + b.ValueLength);
    return true;
}

// 8-bit text of at most n bytes from off, up to a zero byte.
std::string Text8(const TByteView& v, uint64_t off, uint64_t n)
{
    if (n == 0 || off >= v.Size()) return {};
    return AnsiToUtf8(v.CStr(off, n));
}

} // namespace

void TVersionInformation::ParseBlock16(const TByteView& block)
{
    // The walks below stay inside the data.
    FComplete = RootFits(block);
    TBlock16 root;
    if (!ReadBlock16(block, 0, block.Size(), root) || !SameText(root.Key, "VS_VERSION_INFO")) return;
    if (root.ValueLength < 52 || block.U32(root.ValueAt) != kFixedSignature) return;
    const TByteView fixed = block.Sub(root.ValueAt, 52);
    FFVN = SplitVersion(fixed.U32(8), fixed.U32(12));
    FPVN = SplitVersion(fixed.U32(16), fixed.U32(20));
    FOS = fixed.U32(32);
    FType = fixed.U32(36);
    const uint8_t f = static_cast<uint8_t>(fixed.U32(28) & fixed.U32(24));
    const std::pair<uint8_t, TFileFlag> kBits[] = {{0x01, ffDebug},        {0x10, ffInfoInferred}, {0x04, ffPatched},
                                                   {0x02, ffPreRelease},   {0x08, ffPrivateBuild}, {0x20, ffSpecialBuild}};
    for (const auto& [bit, flag] : kBits)
        if (f & bit) FFF.Add(flag);

    // Every child moves on by at least four bytes: the walks end.
    std::vector<TStringFileInfo> tables;
    std::vector<TTranslation> translations;
    TBlock16 child;
    for (uint64_t at = root.ChildrenAt; ReadBlock16(block, at, root.End, child); at = Align4(child.End)) {
        if (SameText(child.Key, "StringFileInfo")) {
            TBlock16 table;
            for (uint64_t t = child.ChildrenAt; ReadBlock16(block, t, child.End, table); t = Align4(table.End)) {
                const std::string_view key = table.Key;
                TStringFileInfo info;
                info.Translation = {HexWord(key.substr(0, std::min<size_t>(4, key.size()))),
                                    HexWord(key.size() > 4 ? key.substr(4, 4) : std::string_view())};
                TBlock16 value;
                for (uint64_t s = table.ChildrenAt; ReadBlock16(block, s, table.End, value); s = Align4(value.End))
                    info.Values.push_back({value.Key, Text8(block, value.ValueAt, value.ValueLength)});
                tables.push_back(std::move(info));
            }
        } else if (SameText(child.Key, "VarFileInfo")) {
            TBlock16 var;
            for (uint64_t t = child.ChildrenAt; ReadBlock16(block, t, child.End, var); t = Align4(var.End))
                if (SameText(var.Key, "Translation"))
                    for (uint64_t k = 0; k + 4 <= var.ValueLength; k += 4)
                        translations.push_back({block.U16(var.ValueAt + k), block.U16(var.ValueAt + k + 2)});
        }
    }
    // The translations lead, as in the 32-bit layout; the string tables fill them in order.
    for (size_t i = 0; i < translations.size(); ++i) {
        FVI.push_back({translations[i], {}});
        if (i < tables.size()) FVI.back().Values = std::move(tables[i].Values);
    }
    for (size_t i = translations.size(); i < tables.size(); ++i) FVI.push_back(std::move(tables[i]));
    FValid = true;
}

TTranslation TVersionInformation::ResourceLanguage() const
{
    if (FRL.empty()) return {};
    return TTranslation{static_cast<uint16_t>(FRL.front().Lang), static_cast<uint16_t>(FRL.front().CodePage)};
}

std::string TVersionInformation::Value(std::string_view name) const
{
    if (FVI.empty()) return {};
    for (const auto& v : FVI.front().Values)
        if (SameText(v.Name, name)) return v.Value;
    return {};
}

std::string FileTypeText(uint32_t fileType)
{
    switch (fileType) {
    case 1: return "Application";
    case 2: return "Dynamic Link Library";
    case 3: return "Driver";
    case 4: return "Font";
    case 5: return "Virtual Device";
    case 7: return "Static Link Library ";
    default: return "Unknown";
    }
}

std::string FileOSText(uint32_t fileOS)
{
    switch (fileOS) {
    case 1: return "Win16";
    case 4: return "Win32";
    case 0x10000: return "DOS";
    case 0x10001: return "Win16(DOS)";
    case 0x10004: return "Win32(DOS)";
    case 0x40000:
    case 0x40004: return "Win32(NT)";
    default: return "Unknown";
    }
}

} // namespace modulart
