// The debug directory: its entries, the program-database reference of
// CodeView records and the file name of Misc records; the texts the Debug
// page shows for them.
#include "runtime/Debug.h"

#include "core/Errors.h"
#include "core/Text.h"
#include "runtime/Directories.h"

#include <algorithm>
#include <cstring>

namespace modulart {

namespace {

constexpr unsigned kDebugDirectory = 6;

} // namespace

std::string GuidText(const TGuid& g)
{
    const uint32_t data1 = TByteView::Le32(g.data());
    const unsigned data2 = TByteView::Le16(g.data() + 4);
    const unsigned data3 = TByteView::Le16(g.data() + 6);
    return Format("{%8.8X-%4.4X-%4.4X-%2.2X%2.2X-%2.2X%2.2X%2.2X%2.2X%2.2X%2.2X}", data1, data2, data3, g[8], g[9], g[10],
                  g[11], g[12], g[13], g[14], g[15]);
}

std::string GetDebugTypeName(uint32_t typ)
{
    switch (typ) {
    case 1: return "COFF";
    case 2: return "CodeView";
    case 3: return "FPO";
    case 4: return "Misc";
    case 5: return "Exception";
    case 6: return "Fixup";
    case 9: return "Borland";
    case 10: return "Reserved10";
    default: return Format("unknown 0x%8.8X", typ);
    }
}

std::string CodeViewSignatureText(uint32_t signature)
{
    std::string bytes;
    for (unsigned i = 0; i < 4; ++i) {
        const char c = static_cast<char>(signature >> (8 * i) & 0xFF);
        if (c == 0) break;
        bytes.push_back(c);
    }
    return AnsiToUtf8(bytes);
}

std::vector<std::pair<std::string, std::string>> DebugDetailRows(const TDebugItem& item)
{
    std::vector<std::pair<std::string, std::string>> rows;
    if (item.Typ == kDebugTypeCodeView) {
        rows.emplace_back("Signature", CodeViewSignatureText(item.Signature));
        if (item.Signature == kCodeViewRSDS) rows.emplace_back("GUID", GuidText(item.GUID));
        rows.emplace_back("Age", Format("%u", item.Age));
        rows.emplace_back("PDB Filename", item.PDBFilename);
    } else if (item.Typ == kDebugTypeMisc) {
        rows.emplace_back("DBG Filename", item.PDBFilename);
    }
    return rows;
}

std::vector<std::string> DebugListColumns(const TDebugItem& item)
{
    return {item.TypeName,
            Format("%d", static_cast<int32_t>(item.SizeOfData)),
            Format("0x%8.8X", item.AddressOfRawData),
            Format("0x%8.8X", item.PointerToRawData),
            Format("0x%8.8X", item.Characteristics),
            DateTimeText(item.TimeStamp),
            Format("%d.%d", item.MajorVersion, item.MinorVersion)};
}

void ReadDebug(const TExeImage& image, TDebugResult& out)
{
    out = {};
    const TImageDataDirectory dir = image.DataDirectory(kDebugDirectory);
    if (dir.Size == 0) return;
    const uint64_t start = image.RVAToOffset(dir.VirtualAddress);
    const uint64_t count = dir.Size / kDebugEntrySize;
    const TByteView& img = image.Bytes();
    // Every entry is read from the file, so the walk ends at its end at the
    // latest; the entry limit bounds the memory the items and names take.
    for (uint64_t i = 0; i < std::min(count, kMaxDebugEntries); ++i) {
        const uint64_t e = start + i * kDebugEntrySize;
        img.Check(e, kDebugEntrySize);
        const uint32_t typ = img.U32(e + 12);
        if (typ == 0) continue;
        TDebugItem d;
        d.Typ = typ;
        d.Characteristics = img.U32(e);
        d.TimeStamp = UnixTimeToDateTime(img.U32(e + 4));
        d.MajorVersion = img.U16(e + 8);
        d.MinorVersion = img.U16(e + 10);
        d.TypeName = GetDebugTypeName(typ);
        d.SizeOfData = img.U32(e + 16);
        d.AddressOfRawData = img.U32(e + 20);
        d.PointerToRawData = img.U32(e + 24);
        out.Items.push_back(std::move(d));
        // The entry stays listed when its record cannot be read. The record
        // lies at a file offset; its own size is not consulted.
        TDebugItem& item = out.Items.back();
        const uint64_t record = item.PointerToRawData;
        if (typ == kDebugTypeCodeView) {
            const uint32_t signature = img.U32(record);
            if (signature == kCodeViewNB10) {
                item.Signature = signature;
                item.Age = img.U32(record + 12);
                item.PDBFilename = AnsiToUtf8(img.CStr(record + 16, kMaxDebugFileName));
            } else if (signature == kCodeViewRSDS) {
                item.Signature = signature;
                std::memcpy(item.GUID.data(), img.Bytes(record + 4, 16).data(), 16);
                item.Age = img.U32(record + 20);
                item.PDBFilename = AnsiToUtf8(img.CStr(record + 24, kMaxDebugFileName));
            }
        } else if (typ == kDebugTypeMisc) {
            // The record's length and its Unicode flag are not consulted.
            item.PDBFilename = AnsiToUtf8(img.CStr(record + 12, kMaxDebugFileName));
        }
    }
    if (count > kMaxDebugEntries)
        throw EPEException(Format("The debug directory lists %llu entries; only the first %llu are read",
                                  static_cast<unsigned long long>(count), static_cast<unsigned long long>(kMaxDebugEntries)));
}

} // namespace modulart
