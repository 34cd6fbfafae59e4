// The export and import stages over a PE image: the functions of the export
// directory, and the modules of the import and delay-load import directories
// with the functions they name.
#pragma once

#include "core/ExeImage.h"
#include "core/ImportExport.h"

#include <cstdint>
#include <vector>

namespace modulart {

struct TExportsResult {
    TExportData Items; // the exported functions in address-table order
};

struct TImportsResult {
    TImportData Modules;          // modules with their functions, delay-load ones after
    std::vector<TImportRef> Refs; // the import directory's thunks in file order
};

// Both stages count the bytes of the names they read in nameBytes, which the
// export stage hands on to the import stage: beyond kMaxSymbolNameBytes in
// all the stage ends. A fault ends a stage with what it read kept in `out`.
void ReadExports(const TExeImage& image, TExportsResult& out, uint64_t& nameBytes);
// The thunks are 32 or 64 bits wide as the image is PE32 or PE32+.
void ReadImports(const TExeImage& image, TImportsResult& out, uint64_t& nameBytes);

} // namespace modulart
