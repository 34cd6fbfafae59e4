// The runtime directories: the CLR header with its metadata root, stream
// headers and tables; the debug, TLS, load configuration and exception
// directories. The input is a section (see FuzzCommon.h); the selector
// picks the directory that points into it and PE32 or PE32+; the typed
// structures are presented as JSON members too.
#include "FuzzCommon.h"
#include "reader/PEReader.h"
#include "report/PageText.h"
#include "report/RuntimeJson.h"
#include "report/RuntimeReport.h"
#include "runtime/Debug.h"

using namespace modulart;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const unsigned kDirectories[] = {14, 6, 9, 10, 3};
    const fuzz::TSectionInput in = fuzz::ParseSectionInput({data, size});
    const unsigned dir = kDirectories[(in.Selector >> 1) % std::size(kDirectories)];
    const testpe::Bytes image = fuzz::ImageWithSection(in, dir, in.Selector & 1);
    fuzz::KeepImage(image);
    TPEReader reader;
    try {
        reader.LoadFromMemory({image.data(), image.size()}, "fuzz.exe");
    } catch (const EPEException&) {
        return 0;
    }
    fuzz::Guard([&] {
        nlohmann::ordered_json doc;
        AddRuntimeJson(reader, doc);
        AddRuntimeFieldsJson(reader, doc);
        (void)doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    });
    fuzz::Guard([&] {
        std::vector<std::string> lines;
        TReportLines out(lines);
        ClrReportLines(reader, out);
        MetadataTableReportLines(reader, out);
        LoadConfigReportLines(reader, out);
        TLSReportLines(reader, out);
        DebugReportLines(reader, out);
        ExceptionReportLines(reader, out);
    });
    fuzz::Guard([&] {
        for (const auto& s : reader.MetadataStreams()) (void)MetadataStreamCells(s);
        for (const auto& x : reader.Exceptions()) (void)ExceptionCells(x, reader.Is64bit());
        for (const auto& d : reader.Debugs()) {
            (void)DebugListColumns(d);
            (void)DebugDetailRows(d);
        }
    });
    return 0;
}
