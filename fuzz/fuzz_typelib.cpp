// The type-library reader and every generator over its result: the
// viewer's tree, the declaration text and the JSON document.
#include "FuzzCommon.h"
#include "typelib/TLBViewer.h"
#include "typelib/TypeLib.h"
#include "typelib/TypeLibJson.h"
#include "report/TypeLibSource.h"

using namespace modulart;
using namespace modulart::typelib;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Guard([&] {
        HRESULT hr = S_OK;
        std::unique_ptr<TTypeLib> lib = LoadTypeLibFromBytes(TByteView(data, size), hr);
        if (!lib) return;
        TObjectData object;
        object.Server = "fuzz.tlb";
        std::vector<std::string> lines;
        TypeLibViewLines(object, *lib, lines);
        std::string unitName;
        lines.clear();
        GenerateTypeLibSource(object, *lib, lines, unitName);
        (void)TypeLibToJson(*lib).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    });
    return 0;
}
