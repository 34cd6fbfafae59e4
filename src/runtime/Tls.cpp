// The thread-local storage directory as a name/value table.
#include "core/Text.h"
#include "runtime/Directories.h"

namespace modulart {

namespace {

constexpr unsigned kTLSDirectory = 9;

void TlsRows32(const TByteView& img, uint64_t at, TNameValueTable& rows)
{
    auto hex = [&](const char* name, uint64_t off) { rows.push_back(Format("%s=0x%8.8X", name, img.U32(at + off))); };
    hex("Start address of raw data", 0);
    hex("End address of raw data", 4);
    hex("Address of index", 8);
    hex("Address of callbacks", 12);
    rows.push_back(Format("%s=%d", "Size of zero fill", img.I32(at + 16)));
    hex("Characteristics", 20);
}

void TlsRows64(const TByteView& img, uint64_t at, TNameValueTable& rows)
{
    auto hex64 = [&](const char* name, uint64_t off) {
        rows.push_back(Format("%s=0x%16.16llX", name, static_cast<unsigned long long>(img.U64(at + off))));
    };
    hex64("Start address of raw data", 0);
    hex64("End address of raw data", 8);
    hex64("Address of index", 16);
    hex64("Address of callbacks", 24);
    rows.push_back(Format("%s=%d", "Size of zero fill", img.I32(at + 32)));
    rows.push_back(Format("%s=0x%8.8X", "Characteristics", img.U32(at + 36)));
}

} // namespace

void ReadTLS(const TExeImage& image, TTlsResult& out)
{
    out = {};
    const TImageDataDirectory dir = image.DataDirectory(kTLSDirectory);
    if (dir.Size == 0) return;
    const uint64_t at = image.RVAToOffset(dir.VirtualAddress);
    if (image.Is64())
        TlsRows64(image.Bytes(), at, out.Rows);
    else
        TlsRows32(image.Bytes(), at, out.Rows);
}

} // namespace modulart
