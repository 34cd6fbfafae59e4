// The import hash, the Authenticode digest and the Rich header hash.
#include "integrity/Hashes.h"

#include "integrity/Authenticode.h"
#include "integrity/Checksums.h"
#include "reader/OrdinalNames.h"
#include "reader/Text.h"

#include <span>

namespace modulart {

namespace {

std::string LowerHex(std::span<const uint8_t> bytes) { return LowerAscii(BytesToHex(bytes)); }

std::string Md5Text(std::span<const uint8_t> bytes) { return LowerHex(CalcHash(bytes, CALG_MD5)); }

} // namespace

std::string ImportHashText(const TPEReader& reader)
{
    std::string text;
    for (const TImportRef& ref : reader.ImportRefs()) {
        const TImportItem& module = reader.Imports().at(ref.Module);
        const TExportItem& f = module.Functions.at(ref.Function);
        const std::string lower = LowerAscii(module.Name);
        std::string name = lower;
        const size_t dot = name.rfind('.');
        if (dot != std::string::npos) {
            const std::string_view ext = std::string_view(name).substr(dot + 1);
            if (ext == "dll" || ext == "ocx" || ext == "sys") name.resize(dot);
        }
        std::string function;
        if (f.ByOrdinal) {
            const char* known = nullptr;
            // wsock32's ordinals are read as ws2_32's, as the widely used definition does.
            if (lower == "ws2_32.dll" || lower == "wsock32.dll") known = OrdinalImportName("ws2_32.dll", f.Ordinal);
            if (lower == "oleaut32.dll") known = OrdinalImportName(lower, f.Ordinal);
            function = known ? LowerAscii(known) : Format("ord%u", unsigned{f.Ordinal});
        } else {
            function = LowerAscii(f.Name);
        }
        if (!text.empty()) text += ',';
        text += name + '.' + function;
    }
    return text;
}

std::string ImportHash(const TPEReader& reader)
{
    const std::string text = ImportHashText(reader);
    if (text.empty()) return {};
    return Md5Text({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

std::string AuthenticodeHash(const TPEReader& reader)
{
    const uint64_t size = reader.Image().Size();
    uint64_t table = size;
    // A certificate table inside the file ends the hashed bytes.
    const TImageDataDirectory dir = reader.GetDataDirectory(4);
    if (dir.VirtualAddress != 0 && dir.Size != 0 && dir.VirtualAddress <= size) table = dir.VirtualAddress;
    std::vector<uint8_t> digest = AuthenticodeDigest(reader, "SHA256", table);
    if (digest.empty() && table != size) digest = AuthenticodeDigest(reader, "SHA256", size);
    return LowerHex(digest);
}

std::string RichHeaderHash(const TPEReader& reader)
{
    if (!reader.RichHeader().Present) return {};
    const std::vector<uint8_t> clear = RichClearBytes(reader.Image(), reader.RichHeader());
    return Md5Text(clear);
}

TNameValueTable AnalystHashRows(const TPEReader& reader)
{
    TNameValueTable rows;
    if (!reader.Valid() || !reader.ExeImage().HasPEHeaders()) return rows;
    if (std::string h = ImportHash(reader); !h.empty()) rows.push_back("IMPHASH=" + h);
    if (std::string h = AuthenticodeHash(reader); !h.empty()) rows.push_back("AUTHENTIHASH=" + h);
    if (std::string h = RichHeaderHash(reader); !h.empty()) rows.push_back("RICHHASH=" + h);
    return rows;
}

} // namespace modulart
