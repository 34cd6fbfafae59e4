// The whole file through the load, the text report, the JSON document (the
// checksums and the signature check included) and the search, as the
// command-line tool and the window's save and search do.
#include "FuzzCommon.h"
#include "reader/PEReader.h"
#include "report/Json.h"
#include "report/Report.h"
#include "report/Search.h"

using namespace modulart;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TPEReader reader;
    try {
        reader.LoadFromMemory({data, size}, "fuzz.exe");
    } catch (const EPEException&) {
        return 0;
    }
    if (!reader.Valid()) return 0;
    fuzz::Guard([&] {
        std::vector<std::string> lines;
        BuildReport(reader, lines);
        (void)ReportText(lines);
    });
    // The whole document with the parts' digests (sections, resources and overlay cut from the file).
    fuzz::Guard([&] {
        const TJsonOptions parts{false, true};
        (void)ReaderToJson(reader, nullptr, parts).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    });
    fuzz::Guard([&] {
        for (const TSearchResult& hit : SearchText(reader, "a")) (void)SearchPositionText(hit);
    });
    return 0;
}
