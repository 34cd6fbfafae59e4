/*
 * Turns reader data into the display strings the window's pages show: sizes, file-system times,
 * the information strip and list cells. Most functions are pure formatters over one item. Two
 * functions map a selected list item's text back to an index into the reader's imports or forms.
 */
#include "report/PageText.h"

#include "reader/OrdinalNames.h"

#include "reader/PEReader.h"
#include "core/Text.h"

#include <clocale>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

namespace modulart {

namespace {

} // namespace

// Thresholds are powers of two, checked from largest down. For example, 3145728 is at least 1<<20
// but below 1<<30, so it gives "3.00 MB", and 1023 gives "1023.00 B".
std::string FileSizeText(uint64_t size)
{
    const double s = static_cast<double>(size);
    if (size >= (uint64_t(1) << 30)) return Format("%1.2f GB", s / double(uint64_t(1) << 30));
    if (size >= (uint64_t(1) << 20)) return Format("%1.2f MB", s / double(uint64_t(1) << 20));
    if (size >= 1024) return Format("%1.2f KB", s / 1024.0);
    return Format("%1.2f B", s);
}

std::vector<std::pair<std::string, std::string>> FileSystemRows(const TPEReader& reader)
{
    // A zero-initialized statx stays untouched when the file name is empty, because the call is
    // then skipped.
    struct statx st {};
    const bool entry = !reader.FileName().empty() &&
                       ::statx(AT_FDCWD, reader.FileName().c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) == 0;
    if (!entry) {
        // A reader size of zero or less is shown as 0 B.
        const uint64_t size = reader.Size() > 0 ? static_cast<uint64_t>(reader.Size()) : 0;
        return {{"Size", FileSizeText(size)}, {"Created", ""}, {"Modified", ""}, {"Accessed", ""}};
    }
    const int64_t modified = st.stx_mtime.tv_sec;
    // STATX_BTIME is only a request. The file system reports in stx_mask whether it filled the
    // birth time, so the mask is checked before stx_btime is read.
    const int64_t created = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : modified;
    return {{"Size", FileSizeText(st.stx_size)},
            {"Created", LocalDateTimeText(created)},
            {"Modified", LocalDateTimeText(modified)},
            {"Accessed", LocalDateTimeText(st.stx_atime.tv_sec)}};
}

TInfoStrip InfoStripTexts(const TPEReader& reader)
{
    TInfoStrip strip;
    // Without NT headers, both Kind and Platform stay empty, even though the signature name could
    // be known.
    if (!reader.ImageNTHeaders()) return strip;
    std::string kind = GetSignatureName(reader.Signature());
    if (reader.Signature() == 0x4550) {
        // File header fields and the optional header read as the loader's
        // zero-filled header page does.
        const TExeImage& image = reader.ExeImage();
        const uint16_t machine = image.FileHeader().Machine;
        const uint16_t characteristics = image.FileHeader().Characteristics;
        const uint16_t magic = image.Magic();
        const uint16_t subsystem = image.Subsystem();
        if (characteristics & 0x2000) kind += " DLL";
        kind = Format("%s - %s", kind.c_str(), GetMagicName(magic).c_str());
        // The CLR text comes from the reader's first CLR value and is added only when at least one
        // CLR header was found.
        if (reader.CLRHeaderCount() > 0) kind = Format("%s CLR %s", kind.c_str(), reader.GetCLRValue(0).c_str());
        strip.Platform = Format("%s - %s", GetMachineName(machine).c_str(), GetSubsystemName(subsystem).c_str());
    }
    strip.Kind = kind;
    return strip;
}

std::array<std::string, 6> SectionCells(const TSectionItem& item)
{
    const TImageSectionHeader& h = item.Data;
    return {item.Name,
            Format("%8.8X", h.VirtualAddress),
            Format("%d", static_cast<int32_t>(h.VirtualSize)),
            Format("%8.8X", h.PointerToRawData),
            Format("%d", static_cast<int32_t>(h.SizeOfRawData)),
            Format("%8.8X", h.Characteristics)};
}

std::array<std::string, 4> DirectoryCells(const TDirectoryItem& item)
{
    return {item.Name, Format("%8.8X", item.Data.VirtualAddress), Format("%d", static_cast<int32_t>(item.Data.Size)),
            item.Section};
}

std::array<std::string, 3> ExportCells(const TExportItem& item)
{
    return {item.Name, Format("%d", item.Ordinal), Format("%8.8X", item.Address)};
}

std::string ImportModuleText(const TImportItem& item)
{
    return Format("%s (%d)", item.Name.c_str(), static_cast<int>(item.Functions.size()));
}

std::string ImportFunctionText(const TExportItem& function)
{
    return function.Name.empty() ? Format("%d", function.Ordinal) : function.Name;
}

std::string ImportFunctionText(const TImportItem& module, const TExportItem& function)
{
    std::string text = ImportFunctionText(function);
    // Only imports marked by ordinal get a name lookup. When OrdinalImportName returns null, the
    // text stays as the bare name or ordinal.
    if (function.ByOrdinal)
        if (const char* name = OrdinalImportName(module.Name, function.Ordinal)) text += Format(" (%s)", name);
    return text;
}

std::vector<std::pair<std::string, std::string>> RichHeaderRows(const TPEReader& reader)
{
    std::vector<std::pair<std::string, std::string>> rows;
    const TRichHeader& rich = reader.RichHeader();
    if (!rich.Present) return rows;
    rows.emplace_back("Offset", Format("0x%8.8llX", static_cast<unsigned long long>(rich.Offset)));
    rows.emplace_back("Key", Format("0x%8.8X", rich.Key));
    rows.emplace_back("Checksum", Format("0x%8.8X (%s)", rich.Checksum, rich.ChecksumValid() ? "valid" : "invalid"));
    for (const TRichEntry& e : rich.Entries) {
        std::string tool = RichProductName(e.ProductId);
        // A product id with no known tool name still gets a row label, for example "Product 42".
        if (tool.empty()) tool = Format("Product %u", unsigned{e.ProductId});
        rows.emplace_back(std::move(tool), Format("Product: %u, Build: %u, Count: %u", unsigned{e.ProductId},
                                                  unsigned{e.Build}, e.Count));
    }
    return rows;
}

int ImportModuleOfItem(const TPEReader& reader, std::string_view itemText)
{
    const TImportData& modules = reader.Imports();
    if (modules.empty()) return -1;
    for (size_t i = 0; i < modules.size(); ++i)
        if (itemText.starts_with(modules[i].Name)) return static_cast<int>(i);
    // When no name matches, the result is 0, the same as a match on the first module.
    return 0;
}

std::array<std::string, 3> ExceptionCells(const TExceptionItem& item, bool is64)
{
    auto cell = [is64](int64_t v) {
        // In 32-bit form, the value is cut to its low 32 bits before printing.
        return is64 ? Format("0x%16.16llX", static_cast<unsigned long long>(v))
                    : Format("0x%8.8X", static_cast<uint32_t>(v));
    };
    return {cell(item.StartingAddress), cell(item.EndingAddress), cell(item.EndOfPrologue)};
}

std::array<std::string, 3> MetadataStreamCells(const TMetadataStream& stream)
{
    return {stream.Name, Format("0x%8.8X", stream.Address), Format("%d", static_cast<int32_t>(stream.Size))};
}

uint32_t FormIndexOfItem(const TPEReader& reader, std::string_view itemText)
{
    for (uint32_t i = 0; i < reader.FormCount(); ++i)
        if (SameText(reader.GetFormItem(i), itemText)) return i;
    // Returns 0 both when the first form matches and when none does.
    return 0;
}

std::vector<std::string> FormClassNames(const std::vector<std::string>& lines, std::string_view formName)
{
    auto trim = [](std::string_view s) {
        const size_t b = s.find_first_not_of(" \t\r\n");
        // A line that is all whitespace trims to an empty view, which then fails the "object "
        // test.
        if (b == std::string_view::npos) return std::string_view();
        const size_t e = s.find_last_not_of(" \t\r\n");
        return s.substr(b, e - b + 1);
    };
    std::vector<std::string> names;
    for (const std::string& raw : lines) {
        const std::string_view line = trim(raw);
        // The prefix test is case-sensitive and needs the blank after "object".
        if (!line.starts_with("object ")) continue;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        // At most 255 characters after the colon are taken, then trimmed. For example, "object
        // Button1: TButton" yields "TButton".
        const std::string name(trim(line.substr(colon + 1, 255)));
        if (SameText(name, formName)) continue;
        bool known = false;
        // The duplicate check scans the names found so far, and the comparison is case-sensitive.
        for (const std::string& n : names) known = known || n == name;
        if (!known) names.push_back(name);
    }
    return names;
}

} // namespace modulart
