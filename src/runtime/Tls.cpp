// The thread-local storage directory with its callback array.
#include "runtime/Directories.h"

namespace modulart {

namespace {

constexpr unsigned kTLSDirectory = 9;

// The callback array: addresses up to a zero entry, at most
// kTlsCallbackLimit, ending at the end of the file.
void ReadCallbacks(const TExeImage& image, TTlsDirectory& tls)
{
    const TByteView& img = image.Bytes();
    const uint64_t imageBase = image.ImageBase();
    const uint64_t array = tls.Is64 ? tls.Dir64.AddressOfCallBacks : tls.Dir32.AddressOfCallBacks;
    if (array == 0 || array < imageBase) return;
    const uint64_t at = image.RVAToOffset(array - imageBase);
    const uint32_t width = tls.Is64 ? 8 : 4;
    const uint64_t mask = tls.Is64 ? ~0ull : 0xFFFFFFFFull;
    for (uint32_t i = 0; i < kTlsCallbackLimit; ++i) {
        const uint64_t entry = at + uint64_t{i} * width;
        if (!img.Has(entry, width)) break;
        const uint64_t address = tls.Is64 ? img.U64(entry) : img.U32(entry);
        if (address == 0) break;
        tls.Callbacks.push_back((address - imageBase) & mask);
    }
}

} // namespace

void ReadTLS(const TExeImage& image, TTlsResult& out)
{
    out = {};
    const TImageDataDirectory dir = image.DataDirectory(kTLSDirectory);
    if (dir.Size == 0) return;
    const TByteView& img = image.Bytes();
    TTlsDirectory& tls = out.Directory;
    tls.Is64 = image.Is64();
    tls.Offset = image.RVAToOffset(dir.VirtualAddress);
    const auto fields = TlsFields(tls.Is64);
    const uint32_t known = tls.Is64 ? sizeof(TTlsDirectory64) : sizeof(TTlsDirectory32);
    void* data = tls.Is64 ? static_cast<void*>(&tls.Dir64) : static_cast<void*>(&tls.Dir32);
    tls.ReadSize = ReadFieldPrefix(img, tls.Offset, fields, known, data);
    if (tls.Has(fields[3])) ReadCallbacks(image, tls); // AddressOfCallBacks
    // A directory cut by the end of the file ends the stage there.
    for (const TFieldDescriptor& f : fields) img.Check(tls.Offset + f.Offset, f.Size);
}

} // namespace modulart
