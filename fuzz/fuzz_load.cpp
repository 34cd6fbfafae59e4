// The load pipeline over a whole file and what the window shows from it
// without a pass over the whole file: the texts of the pages, the icon of
// the information strip, the resource tree and properties, the hex lines
// and the form sources. The report, the JSON document and the search (which
// read every byte for the checksums, the signature and the strings) are
// fuzz_report's.
#include "FuzzCommon.h"
#include "reader/PEReader.h"
#include "report/ExeTables.h"
#include "report/PageText.h"
#include "resources/HexDump.h"
#include "resources/Icons.h"
#include "runtime/Debug.h"
#include "runtime/PackageInfo.h"

using namespace modulart;

// Resources rendered one by one per input (the search renders them all).
constexpr size_t kMaxResourcesShown = 64;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TPEReader reader;
    try {
        reader.LoadFromMemory({data, size}, "fuzz.exe");
    } catch (const EPEException&) {
        return 0;
    }
    if (!reader.Valid()) return 0;
    // The export records and the export list come from one walk: record i is
    // item i's slot (the records may stop early at their limit).
    const TExportData& exports = reader.Exports();
    const TExportRecords& records = reader.ExportRecords();
    if (records.size() > exports.size()) std::abort();
    for (size_t i = 0; i < records.size(); ++i)
        if (static_cast<uint16_t>(records[i].Ordinal) != exports[i].Ordinal || records[i].Rva != exports[i].Address)
            std::abort();
    fuzz::Guard([&] { (void)InfoStripTexts(reader); });
    fuzz::Guard([&] {
        for (uint32_t i = 0; i < reader.SectionCount(); ++i) (void)SectionCells(reader.GetSecItem(i));
        for (uint32_t i = 0; i < reader.DirectoryCount(); ++i) (void)DirectoryCells(reader.GetDirItem(i));
        for (const auto& e : reader.Exports()) (void)ExportCells(e);
        for (const auto& m : reader.Imports()) {
            (void)ImportModuleText(m);
            for (const auto& f : m.Functions) {
                (void)ImportFunctionText(f);
                (void)ImportFunctionText(m, f);
            }
            (void)ImportModuleOfItem(reader, ImportModuleText(m));
        }
        for (const auto& x : reader.Exceptions()) (void)ExceptionCells(x, reader.Is64bit());
        for (const auto& s : reader.MetadataStreams()) (void)MetadataStreamCells(s);
        for (const auto& d : reader.Debugs()) {
            (void)DebugListColumns(d);
            (void)DebugDetailRows(d);
        }
        (void)PackageFlagLines(reader.PackageFlags(), reader.PackageDescription());
        (void)RichHeaderRows(reader);
        (void)RichClearBytes(reader.Image(), reader.RichHeader());
    });
    fuzz::Guard([&] {
        for (int k = 0; k < etCount; ++k) (void)ExeTable(reader, static_cast<TExeTableKind>(k));
    });
    fuzz::Guard([&] {
        std::vector<uint8_t> ico;
        (void)FirstIconFile(reader.ImageResources(), ico);
    });
    fuzz::Guard([&] {
        (void)GroupResourcesByType(reader.ResourceItems());
        for (size_t i = 0; i < reader.ResourceItems().size() && i < kMaxResourcesShown; ++i) {
            const TResourceItem& item = reader.ResourceItems()[i];
            (void)ResourceProperties(item);
            std::vector<std::string> hex;
            HexDumpLines(reader.ResourceBytes(item), hex);
        }
    });
    fuzz::Guard([&] {
        for (uint32_t i = 0; i < reader.FormCount() && i < kMaxResourcesShown; ++i) {
            std::vector<std::string> lines;
            fuzz::Guard([&] { reader.GetFormSource(i, lines); });
            (void)FormClassNames(lines, reader.GetFormItem(i));
            (void)FormIndexOfItem(reader, reader.GetFormItem(i));
        }
    });
    return 0;
}
