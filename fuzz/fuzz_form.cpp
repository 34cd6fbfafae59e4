// The form reader (binary form stream to form text) and the package
// information: the first byte picks which one reads the rest.
#include "FuzzCommon.h"
#include "report/PageText.h"
#include "runtime/Forms.h"
#include "runtime/PackageInfo.h"

using namespace modulart;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const TByteView bytes(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        fuzz::Guard([&] {
            if (!IsFormStream(bytes)) return;
            std::vector<std::string> lines;
            RenderForm(bytes, lines);
            (void)FormClassNames(lines, "Form1");
        });
        break;
    case 1:
        fuzz::Guard([&] {
            const int32_t flags = ParsePackageInfo(bytes, [](const std::string&, TPackageNameKind, uint8_t) {});
            (void)PackageFlagLines(flags, "");
        });
        break;
    default: fuzz::Guard([&] { (void)PackageFlagLines(0, PackageDescriptionText(bytes)); }); break;
    }
    return 0;
}
