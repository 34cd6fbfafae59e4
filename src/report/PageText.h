// Texts the window's pages show that are more than a copy of a reader row:
// the information strip, the file-system rows of the header page, the cells
// of the list pages. The window only presents them.
#pragma once

#include "reader/Text.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace modulart {

class TPEReader;
struct TSectionItem;
struct TDirectoryItem;

// The size in bytes as "%1.2f GB", "%1.2f MB", "%1.2f KB" or "%1.2f B"
// (1536 gives "1.50 KB"); the decimal separator follows LC_NUMERIC.
std::string FileSizeText(uint64_t size);

// Seconds since 1970 (UTC) as local date and time: YYYY-MM-DD HH:MM:SS in the
// C/POSIX locale of LC_TIME, the locale's short date and long time otherwise.


// The four rows "Size", "Created", "Modified", "Accessed" of the open file's
// entry in the file system, after the file header rows. Where the file
// system keeps no creation time the last-write time stands for it. Without a
// file entry (an image in memory) the size is the image's and the times are
// empty.
std::vector<std::pair<std::string, std::string>> FileSystemRows(const TPEReader& reader);

// The information strip: the kind of file ("Portable Executable DLL - PE32")
// and, for PE files, machine and subsystem ("Intel 386 - Windows GUI"). Both
// are empty when the reader found no NT headers.
struct TInfoStrip {
    std::string Kind;
    std::string Platform;
};
TInfoStrip InfoStripTexts(const TPEReader& reader);

// Cells of the Sections list: name, "%8.8X" virtual address, "%d" virtual
// size, "%8.8X" raw data offset, "%d" raw data size, "%8.8X" flags.
std::array<std::string, 6> SectionCells(const TSectionItem& item);
// Cells of the Directories list: name, "%8.8X" RVA, "%d" size, section.
std::array<std::string, 4> DirectoryCells(const TDirectoryItem& item);

} // namespace modulart
