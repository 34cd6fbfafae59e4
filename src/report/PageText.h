// Texts the window's pages show that are more than a copy of a reader row:
// the information strip, the file-system rows of the header page, the cells
// of the list pages. The window only presents them.
#pragma once

#include "core/Text.h"

#include <array>
#include <string_view>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace modulart {

class TPEReader;
struct TSectionItem;
struct TDirectoryItem;
struct TExportItem;
struct TImportItem;
struct TExceptionItem;
struct TMetadataStream;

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

// Cells of the Exports list: name, "%d" ordinal, "%8.8X" address.
std::array<std::string, 3> ExportCells(const TExportItem& item);
// The Imports module list's item: "%s (%d)" of the name and its number of functions.
std::string ImportModuleText(const TImportItem& item);
// A function of the Imports function list: its name, or the decimal ordinal
// when the name is empty.
std::string ImportFunctionText(const TExportItem& function);
// The same in the Imports page: an import by ordinal whose name is known has
// it beside the ordinal, "00000003 (closesocket)".
std::string ImportFunctionText(const TImportItem& module, const TExportItem& function);
// The Rich header's rows: offset, key, checksum ("0x... (valid)" or
// "(invalid)"), then one row per entry: the tool's name (else "Product N")
// and "Product: N, Build: N, Count: N". Empty without a Rich header.
std::vector<std::pair<std::string, std::string>> RichHeaderRows(const TPEReader& reader);
// The module a module-list item stands for: the first module in reader
// order whose name begins the item's text (case-sensitive), else the first
// module; -1 when there are none.
int ImportModuleOfItem(const TPEReader& reader, std::string_view itemText);
// Cells of the Exceptions list: begin, end and prolog-end addresses as
// "0x%16.16X" for PE32+ files, "0x%8.8X" otherwise.
std::array<std::string, 3> ExceptionCells(const TExceptionItem& item, bool is64);
// Cells of the metadata stream list: name, "0x%8.8x" address, "%d" size.
std::array<std::string, 3> MetadataStreamCells(const TMetadataStream& stream);
// The form a Forms-list item stands for: the first form whose name equals
// the text ignoring case; 0 when none does.
uint32_t FormIndexOfItem(const TPEReader& reader, std::string_view itemText);
// The class list of a form's text: every line that, trimmed, begins with
// "object " names a class after its first ":" (at most 255 characters,
// trimmed); each class once (exact comparison), in order of appearance,
// leaving out the form's own name (compared ignoring case).
std::vector<std::string> FormClassNames(const std::vector<std::string>& lines, std::string_view formName);

} // namespace modulart
