// The certificate table and the PKCS#7 / Authenticode parsing, time stamps
// and nested signatures included: a small image whose certificate table is
// the input.
#include "FuzzCommon.h"
#include "integrity/Authenticode.h"
#include "reader/PEReader.h"

using namespace modulart;

namespace {

// The image without its table, built once; the table starts at its end
// (eight-byte aligned, as signing tools place it).
const testpe::Bytes& Base()
{
    static const testpe::Bytes base = [] {
        testpe::PEBuilder pe;
        pe.AddSection(".text", 0x1000, std::vector<uint8_t>(64, 0xC3));
        testpe::Bytes b = pe.Build();
        b.resize((b.size() + 7) & ~size_t(7));
        return b;
    }();
    return base;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    testpe::Bytes image = Base();
    const uint32_t table = static_cast<uint32_t>(image.size());
    image.insert(image.end(), data, data + size);
    // The directory entry (index 4 holds a file offset, not an RVA).
    const uint32_t dirs = 0x80 + 24 + 96;
    image.Put32(dirs + 8 * 4, table).Put32(dirs + 8 * 4 + 4, static_cast<uint32_t>(size));
    fuzz::KeepImage(image);
    TPEReader reader;
    try {
        reader.LoadFromMemory({image.data(), image.size()}, "fuzz.exe");
    } catch (const EPEException&) {
        return 0;
    }
    fuzz::Guard([&] {
        TTrustOptions trust;
        trust.UseSystemStore = false;
        trust.UseEnvironment = false;
        trust.CheckTime = 1700000000;
        TSignerDetails details;
        const int32_t result = VerifyImage(reader, details, trust);
        (void)SignerDetailLines(details);
        (void)SignerLabel(reader, result, details.SignerName);
        (void)VerifyResultText(result);
    });
    return 0;
}
