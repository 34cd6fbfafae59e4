// Where a type library comes from: a .tlb file read directly, or the TYPELIB
// resource named 1 of an executable, as the platform's LoadTypeLib does for a
// bare path.
#pragma once

#include "resources/Resources.h"
#include "typelib/TLBViewer.h"
#include "typelib/TypeLib.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace modulart {
class TPEReader;
}

namespace modulart::typelib {

// The bytes of the TYPELIB resource named 1 of an executable's resource
// list, if any.
std::optional<TByteView> FindTypeLibResource(const TImageResources& resources);
std::optional<TByteView> FindTypeLibResource(const TPEReader& reader);

// LoadTypeLib with a path: a type library file, or an executable with its
// TYPELIB resource 1 (TYPE_E_CANTLOADLIBRARY without one).
std::unique_ptr<TTypeLib> LoadTypeLib(const std::string& path, HRESULT& hr);

// Steps 2 and 3 of showing a type library: the registered library named by
// GUID (there is no registry here), else the file Server when it exists. The
// status starts as E_NOTIMPL.
std::unique_ptr<TTypeLib> LoadObjectTypeLib(const TObjectData& data, HRESULT& hr);

// What the viewer shows: the tree (one node a line, two spaces of indent per
// level), a line "----", then the declaration text. False with the error
// text in `error` when the library cannot be loaded.
bool TypeLibViewLines(const TObjectData& data, std::vector<std::string>& lines, std::string& error);
// The same for a library already loaded.
void TypeLibViewLines(const TObjectData& data, const TTypeLib& lib, std::vector<std::string>& lines);
// The library held by resource `index` of the reader's resource list, which
// must be a TYPELIB resource (TYPE_E_CANTLOADLIBRARY otherwise).
std::unique_ptr<TTypeLib> LoadResourceTypeLib(const TImageResources& resources, uint32_t index, HRESULT& hr);
std::unique_ptr<TTypeLib> LoadResourceTypeLib(const TPEReader& reader, uint32_t index, HRESULT& hr);

} // namespace modulart::typelib
