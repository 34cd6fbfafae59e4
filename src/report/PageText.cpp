#include "report/PageText.h"

#include "reader/PEReader.h"
#include "reader/Text.h"

#include <clocale>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

namespace modulart {

namespace {

} // namespace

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
    struct statx st {};
    const bool entry = !reader.FileName().empty() &&
                       ::statx(AT_FDCWD, reader.FileName().c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) == 0;
    if (!entry) {
        const uint64_t size = reader.Size() > 0 ? static_cast<uint64_t>(reader.Size()) : 0;
        return {{"Size", FileSizeText(size)}, {"Created", ""}, {"Modified", ""}, {"Accessed", ""}};
    }
    const int64_t modified = st.stx_mtime.tv_sec;
    const int64_t created = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : modified;
    return {{"Size", FileSizeText(st.stx_size)},
            {"Created", LocalDateTimeText(created)},
            {"Modified", LocalDateTimeText(modified)},
            {"Accessed", LocalDateTimeText(st.stx_atime.tv_sec)}};
}

TInfoStrip InfoStripTexts(const TPEReader& reader)
{
    TInfoStrip strip;
    if (!reader.ImageNTHeaders()) return strip;
    std::string kind = GetSignatureName(reader.Signature());
    if (reader.Signature() == 0x4550) {
        // File header fields and the optional header read as the loader's
        // zero-filled header page does.
        const TByteView& image = reader.Image();
        const uint64_t nt = *reader.ImageNTHeaders();
        const uint16_t machine = image.Z16(nt + 4);
        const uint16_t characteristics = image.Z16(nt + 4 + 18);
        const uint16_t magic = image.Z16(nt + 24);
        const uint16_t subsystem = image.Z16(nt + 24 + 68);
        if (characteristics & 0x2000) kind += " DLL";
        kind = Format("%s - %s", kind.c_str(), GetMagicName(magic).c_str());
        // The CLR version (first CLI header row) joins here once the CLI header is read:
        // Format("%s CLR %s", kind, <value of the first CLI header row>).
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

} // namespace modulart
