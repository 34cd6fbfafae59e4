// The resource directory walk and every resource shown from it: the input
// is a section (see FuzzCommon.h) that data directory 2 points into; each
// listed resource is rendered as the resource page and the search show it.
#include "FuzzCommon.h"
#include "reader/PEReader.h"
#include "report/DialogJson.h"
#include "report/JsonOut.h"
#include "report/Search.h"
#include "resources/Icons.h"
#include "resources/ResourceScript.h"
#include "report/TypeLibSource.h"

using namespace modulart;

constexpr size_t kMaxResourcesShown = 256;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fuzz::TSectionInput in = fuzz::ParseSectionInput({data, size});
    const testpe::Bytes image = fuzz::ImageWithSection(in, 2, in.Selector & 1);
    fuzz::KeepImage(image);
    TPEReader reader;
    try {
        reader.LoadFromMemory({image.data(), image.size()}, "fuzz.exe");
    } catch (const EPEException&) {
        return 0;
    }
    for (size_t i = 0; i < reader.ResourceItems().size() && i < kMaxResourcesShown; ++i) {
        const TResourceItem& item = reader.ResourceItems()[i];
        fuzz::Guard([&] {
            TLines lines;
            RenderResourceText(reader.ExeImage(), item, lines);
        });
        fuzz::Guard([&] {
            std::vector<std::string> lines;
            SearchableLines(reader, item, lines);
        });
    }
    fuzz::Guard([&] {
        std::vector<uint8_t> ico;
        (void)FirstIconFile(reader.ImageResources(), ico);
    });
    fuzz::Guard([&] {
        std::string text;
        WriteDialogsJson(reader, *JsonTextOut(text, EJsonStyle::Compact));
    });
    fuzz::Guard([&] { (void)typelib::FindTypeLibResource(reader); });
    return 0;
}
