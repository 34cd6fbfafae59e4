// The export and import stages over a PE image: the functions of the export
// directory, the modules of the import and delay-load import directories with
// the functions they name, and the bound import directory. Each stage fills
// the display list the pages and the report show and, from the same walk, the
// symbol records that keep what the tables say.
#pragma once

#include "core/ExeImage.h"
#include "core/ImportExport.h"

#include <cstdint>
#include <vector>

namespace modulart {

struct TExportsResult {
    TExportData Items;      // the exported functions in address-table order
    TExportRecords Records; // one per item, in the same order
};

struct TImportsResult {
    TImportData Modules;          // modules with their functions, delay-load ones after
    std::vector<TImportRef> Refs; // the import directory's thunks in file order
    TImportModuleRecords Records; // one per descriptor, in directory order, delay-load ones after
};

struct TBoundImportsResult {
    TBoundImportRecords Records; // in directory order
};

// Both stages count the bytes of the names they read in nameBytes, which the
// export stage hands on to the import stage: beyond kMaxSymbolNameBytes in
// all the stage ends. A fault ends a stage with what it read kept in `out`.
void ReadExports(const TExeImage& image, TExportsResult& out, uint64_t& nameBytes);
// The thunks are 32 or 64 bits wide as the image is PE32 or PE32+.
void ReadImports(const TExeImage& image, TImportsResult& out, uint64_t& nameBytes);
// The bound import directory (data directory 11): its entries up to the
// all-zero one or the directory's end, with names of its own budget.
void ReadBoundImports(const TExeImage& image, TBoundImportsResult& out);

} // namespace modulart
