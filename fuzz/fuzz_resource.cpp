// The resource renderers fed resource bytes directly: the first byte picks
// the kind (string table, accelerators, menu, message table, dialog
// template, text, version information, icon group, bitmap, hex lines, and
// the 16-bit string table, accelerators, menu, dialog and version block).
#include "FuzzCommon.h"
#include "../tests/NeBuilder.h"
#include "../tests/ResBuilder.h"
#include "reader/PEReader.h"
#include "report/DialogJson.h"
#include "resources/DialogTemplate.h"
#include "resources/HexDump.h"
#include "resources/Icons.h"
#include "resources/ResourceScript.h"
#include "resources/VersionInfo.h"

using namespace modulart;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const TByteView bytes(data + 1, size - 1);
    TLines lines;
    switch (data[0] % 16) {
    case 0: fuzz::Guard([&] { RenderStringTable(bytes, "1", lines); }); break;
    case 1: fuzz::Guard([&] { RenderAccelerators(bytes, "1", lines); }); break;
    case 2: fuzz::Guard([&] { RenderMenu(bytes, "1", lines); }); break;
    case 3: fuzz::Guard([&] { RenderMessageTable(bytes, lines); }); break;
    case 4:
        fuzz::Guard([&] {
            (void)CanDisplayDialog(bytes);
            const TDialogTemplate dialog = ParseDialogTemplate(bytes);
            RenderDialog(dialog, "1", lines);
            (void)DialogTemplateJson(dialog).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
            (void)DialogStyleText(dialog.Style, dialog.ExStyle);
        });
        break;
    case 5: fuzz::Guard([&] { RenderText(bytes, lines); }); break;
    case 6:
        fuzz::Guard([&] {
            // The version block is read by the load from the first VERSION
            // resource named 1: an image holding it as that.
            using testpe::ResNode;
            const std::vector<uint8_t> block(bytes.Data(), bytes.Data() + bytes.Size());
            const testpe::Bytes image =
                testpe::ImageWithResources({ResNode::Dir(16, {ResNode::Dir(1, {ResNode::Data_(0x409, block)})})});
            TPEReader reader;
            reader.LoadFromMemory({image.data(), image.size()}, "fuzz.exe");
            const TVersionInformation* vi = reader.VersionInfo();
            if (!vi) return;
            (void)vi->ResourceLanguage();
            (void)vi->CompanyName();
            (void)FileTypeText(vi->FileType());
            (void)FileOSText(vi->FileOS());
            TLines text;
            for (const TResourceItem& item : reader.ResourceItems()) RenderResourceText(reader.ExeImage(), item, text);
        });
        break;
    case 7:
        fuzz::Guard([&] {
            // The group, then the image its chosen entry names.
            const uint64_t split = bytes.Size() < 2 ? 0 : 6 + 14ull * bytes.U16(4);
            const TByteView group = bytes.Sub(0, std::min<uint64_t>(split, bytes.Size()));
            const auto entries = IconGroupEntries(group);
            const int best = BestIconEntry(entries, 32);
            std::vector<uint8_t> ico;
            if (best >= 0 && split < bytes.Size()) MakeIconFile(entries[best], bytes.Sub(split, bytes.Size() - split), ico);
        });
        break;
    case 8:
        fuzz::Guard([&] {
            std::vector<uint8_t> bmp;
            MakeBitmapFile(bytes, bmp);
        });
        break;
    case 10: fuzz::Guard([&] { RenderStringTable16(bytes, "1", lines); }); break;
    case 11: fuzz::Guard([&] { RenderAccelerators16(bytes, "1", lines); }); break;
    case 12: fuzz::Guard([&] { RenderMenu16(bytes, "1", lines); }); break;
    case 13: fuzz::Guard([&] { RenderDialog16(bytes, "1", lines); }); break;
    case 14:
        fuzz::Guard([&] {
            // A 16-bit program holding the block as its version resource.
            testne::NeResource version{0x8010, "", 0x8001, "", {bytes.Data(), bytes.Data() + bytes.Size()}};
            const testpe::Bytes image = testne::MakeNe({version});
            TPEReader reader;
            reader.LoadFromMemory({image.data(), image.size()}, "fuzz.exe");
            const TVersionInformation* vi = reader.VersionInfo();
            if (vi) (void)vi->CompanyName();
            TLines text;
            for (const TResourceItem& item : reader.ResourceItems()) RenderResourceText(reader.ExeImage(), item, text);
        });
        break;
    default: fuzz::Guard([&] { HexDumpLines(bytes, lines); }); break;
    }
    return 0;
}
