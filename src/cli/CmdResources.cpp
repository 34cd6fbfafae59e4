// resources and resource: the resource list, and one resource as hex dump lines or raw bytes.
#include "cli/Cli.h"
#include "core/Text.h"
#include "resources/HexDump.h"
#include "resources/ResourceScript.h"

#include <charconv>
#include <iostream>

#ifdef MODULART_HAVE_IMAGING
#include "imaging/AviClip.h"
#include "imaging/ResImage.h"
#include "core/FileWriter.h"

#include <QCoreApplication>
#include <filesystem>
#include <memory>
#endif

namespace modulart::cli {

namespace {

constexpr const char* kResourcesUsage = "modulart resources FILE";
// The view defaults to hex. The image and frames views exist only in builds with the picture
// library.
constexpr const char* kResourceUsage = "modulart resource FILE INDEX [--as hex|text|raw|image|frames] [-o OUT]";

#ifdef MODULART_HAVE_IMAGING
// Qt's image plugins are found through the application object.
struct TQtCore {
    // Holds an application object only when this helper created one, and it is destroyed together
    // with the helper.
    std::unique_ptr<QCoreApplication> App;
    TQtCore()
    {
        // An application object that already exists in the process is reused and not replaced.
        if (QCoreApplication::instance()) return;
        // These are static because QCoreApplication keeps references to argc and argv for its
        // whole lifetime, so they must outlive this constructor.
        static int argc = 1;
        static char name[] = "modulart";
        static char* argv[] = {name, nullptr};
        App = std::make_unique<QCoreApplication>(argc, argv);
    }
};

// --as image: the picture the image viewer shows, as PNG with its alpha.
int WriteImage(const TResourceItem& item, const TByteView& bytes, const std::optional<std::string>& out)
{
    const TQtCore qt;
    // When PictureKindOf reports the hex kind, the resource is not decoded at all. The null
    // picture that results is reported just below as not a picture.
    const int kind = imaging::PictureKindOf(item.Typ, bytes);
    const imaging::TPicture picture = kind == imaging::vkHex ? imaging::TPicture() : imaging::ResourcePicture(item.Typ, bytes, kind);
    if (picture.Null()) {
        std::cerr << "Resource is not a picture (bitmap, icon, cursor, JPEG, PNG or GIF)\n";
        return kExitUnusable;
    }
    const std::vector<uint8_t> png = imaging::EncodePng(picture.Image);
    // The PNG bytes go to -o when it is given, or to standard output otherwise.
    WriteOutput(out, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    return kExitOk;
}

// --as frames -o DIR: every frame of an AVI clip as DIR/frame-0001.png ...
int WriteFrames(const TByteView& bytes, const std::optional<std::string>& out)
{
    // Checked before any Qt setup: frames are written as separate files, so a folder is required.
    if (!out) throw EUsage("--as frames needs -o DIR");
    const TQtCore qt;
    imaging::TAviClip clip;
    if (!clip.Open(bytes)) {
        std::cerr << "Resource is not an AVI clip we can play: " << clip.Error() << "\n";
        return kExitUnusable;
    }
    std::error_code ec;
    // The error_code overload does not throw. The is_directory check that follows catches both a
    // failed creation and a path that already exists as a plain file.
    std::filesystem::create_directories(*out, ec);
    if (!std::filesystem::is_directory(*out)) {
        std::cerr << "Cannot create the folder " << *out << "\n";
        return kExitUnusable;
    }
    for (size_t i = 0; i < clip.FrameCount(); ++i) {
        // Frames are read in order through NextFrame and numbered from 1 with four digits, so the
        // fifth frame becomes frame-0005.png.
        const std::vector<uint8_t> png = imaging::EncodePng(clip.NextFrame());
        WriteFileAtomic((std::filesystem::path(*out) / Format("frame-%04zu.png", i + 1)).string(), png);
    }
    // The frame count goes to standard output once every file has been written.
    std::cout << Format("%zu frame(s)\n", clip.FrameCount());
    return kExitOk;
}
#endif

int RunResources(const std::vector<std::string>& words)
{
    auto args = ParseArgs(words, kResourcesUsage, {}, {});
    if (!args) return kExitOk;
    TPEReader reader;
    if (!OpenFile(reader, args->Need(0, "FILE"))) return kExitUnusable;
    // Names come from the file: line breaks and tabs in them are escaped as search does.
    std::string text;
    // The first column is the index that the resource command takes as INDEX.
    for (uint32_t i = 0; i < reader.ResourceCount(); ++i) {
        const TResourceItem& r = reader.ResourceItems()[i];
        text += Format("%u\t%s\t%s\t%s\t%u\t0x%8.8X\t%u\n", i, OneLineField(r.TypeName).c_str(), OneLineField(r.Name).c_str(),
                       OneLineField(r.Lang).c_str(), r.CodePage, r.Offset, r.RawDataSize);
    }
    WriteOutput(std::nullopt, text);
    return kExitOk;
}

int RunResource(const std::vector<std::string>& words)
{
    auto args = ParseArgs(words, kResourceUsage, {"--as", "-o"}, {});
    if (!args) return kExitOk;
    const std::string& file = args->Need(0, "FILE");
    const std::string& indexText = args->Need(1, "INDEX");
    uint32_t index = 0;
    // The whole argument must be a decimal number that fits 32 bits. "12a", "-1" and "" are all
    // refused.
    const auto [end, ec] = std::from_chars(indexText.data(), indexText.data() + indexText.size(), index);
    if (ec != std::errc() || end != indexText.data() + indexText.size()) throw EUsage("INDEX must be a number: " + indexText);
    const std::string as = args->Option("--as").value_or("hex");
    if (as != "hex" && as != "text" && as != "raw" && as != "image" && as != "frames")
        throw EUsage("unknown view " + as + " (hex, text, raw, image or frames)");
#ifndef MODULART_HAVE_IMAGING
    // In builds without the picture library, these views are refused before the file is opened.
    if (as == "image" || as == "frames") throw EUsage("this modulart was built without the picture library (Qt)");
#endif

    TPEReader reader;
    if (!OpenFile(reader, file)) return kExitUnusable;
    // The index can only be checked once the file is loaded. For example, index 7 in a file with 7
    // resources is refused.
    if (index >= reader.ResourceCount())
        throw EUsage(Format("no resource %u: the file has %u", index, reader.ResourceCount()));
    const TByteView bytes = reader.ResourceBytes(reader.ResourceItems()[index]);
    if (as == "raw") {
        // Raw bytes are written exactly as stored, to -o or to standard output.
        WriteOutput(args->Option("-o"), std::string_view(reinterpret_cast<const char*>(bytes.Data()), bytes.Size()));
        return kExitOk;
    }
#ifdef MODULART_HAVE_IMAGING
    if (as == "image") return WriteImage(reader.ResourceItems()[index], bytes, args->Option("-o"));
    if (as == "frames") return WriteFrames(bytes, args->Option("-o"));
#endif
    std::vector<std::string> lines;
    if (as == "text") {
        // When the text rendering is incomplete, whatever lines it produced are still written, and
        // a note goes to stderr.
        if (!RenderResourceText(reader.ExeImage(), reader.ResourceItems()[index], lines)) std::cerr << kIncompleteTextNote << "\n";
    } else {
        // The warning appears only when the resource is larger than kMaxHexDumpBytes. The dump
        // lines themselves come from HexDumpLines in either case.
        if (bytes.Size() > kMaxHexDumpBytes) std::cerr << "Resource is too big and it will be truncated for viewing.\n";
        HexDumpLines(bytes, lines);
    }
    std::string text;
    for (const auto& l : lines) {
        text += l;
        text += '\n';
    }
    // Hex and text lines are each ended with a newline and written to -o or to standard output.
    WriteOutput(args->Option("-o"), text);
    return kExitOk;
}

const TRegisterCommand kResources({"resources", kResourcesUsage,
                                   "one line per resource: index, type, name, language, code page, offset, size", RunResources});
const TRegisterCommand kResource({"resource", kResourceUsage, "one resource as hex dump lines, resource-script text, raw bytes, its picture as PNG or an AVI clip's frames as PNG files", RunResource});

} // namespace

} // namespace modulart::cli
