// The .NET metadata read to the end: the input is a metadata root (the
// "BSJB" header, its stream headers and streams) placed in a managed image
// after its CLI header; every view runs over it: the tables with every cell,
// names, signatures, attributes, resources, user strings, the IL of the
// first methods, the JSON member and the report's sections.
#include "../tests/MetadataBuilder.h"
#include "FuzzCommon.h"
#include "reader/PEReader.h"
#include "report/DotNetViews.h"

using namespace modulart;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const testpe::Bytes image = testpe::MdManaged(testpe::Bytes(data, data + size));
    fuzz::KeepImage(image);
    TPEReader reader;
    reader.SetLoadStages(TStage::Clr);
    try {
        reader.LoadFromMemory({image.data(), image.size()}, "fuzz.dll");
    } catch (const EPEException&) {
        return 0;
    }
    fuzz::Guard([&] {
        const auto net = OpenDotNet(reader);
        if (!net) return;
        (void)DotNetJson(*net).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        for (unsigned t = 0; t < kTableBitCount; ++t) (void)DotNetTableLines(*net, t);
        (void)DotNetTypeLines(*net);
        (void)DotNetSummaryLines(*net);
        const uint32_t methods = std::min<uint32_t>(net->Md().Rows(ETable::MethodDef), 64);
        for (uint32_t r = 1; r <= methods; ++r) (void)net->IlListing(Token(ETable::MethodDef, r));
        std::vector<std::string> lines;
        TReportLines out(lines);
        DotNetReportLines(reader, out);
    });
    return 0;
}
