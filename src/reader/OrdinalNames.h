// Names of the functions that well-known system DLLs export under fixed
// ordinals and that programs import by ordinal: ws2_32 and wsock32,
// oleaut32, comctl32. The table is generated (scripts/gen-ordinal-names.py)
// from the export tables of Wine's builds of these DLLs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace modulart {

// The function DLL `module` exports as `ordinal`; nullptr when not known.
// The module name is compared ignoring ASCII case, with or without ".dll"
// and without a path.
const char* OrdinalImportName(std::string_view module, uint16_t ordinal);

// One line of the generated table, sorted by module and ordinal.
struct TOrdinalName {
    const char* Module; // lower case, with ".dll"
    uint16_t Ordinal;
    const char* Name;
};
extern const TOrdinalName kOrdinalNames[];
extern const size_t kOrdinalNameCount;

} // namespace modulart
