// The indicators over a whole file: the load with the stages they read,
// then every finding, whose bytes must lie in the file and whose categories
// must stay together; and the string matchers over the input as text.
#include "FuzzCommon.h"
#include "reader/PEReader.h"
#include "triage/Indicators.h"

#include <string_view>

using namespace modulart;

// The matchers get at most this much of the input as one text (the string
// scan never hands them longer strings than this).
constexpr size_t kMaxText = 4096;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), std::min(size, kMaxText));
    for (auto find : {FindUrls, FindIPv4, FindIPv6, FindEmails, FindRegistryPaths, FindFilePaths, FindBase64})
        for (const TTextMatch& m : find(text))
            if (m.Length == 0 || m.Start > text.size() || m.Length > text.size() - m.Start) std::abort();

    TPEReader reader;
    reader.SetLoadStages(IndicatorStages());
    try {
        reader.LoadFromMemory({data, size}, "fuzz.exe");
    } catch (const EPEException&) {
        return 0;
    }
    if (!reader.Valid()) return 0;
    fuzz::Guard([&] {
        TIndicatorOptions options;
        options.Now = 1767225600; // the same answer for the same input
        const std::vector<TIndicator> list = Indicators(reader, options);
        for (size_t i = 0; i < list.size(); ++i) {
            const TIndicator& x = list[i];
            if (x.Message.empty() || x.Offset > size || x.Size > size - x.Offset) std::abort();
            if (i && list[i - 1].Category > x.Category) std::abort();
        }
    });
    return 0;
}
