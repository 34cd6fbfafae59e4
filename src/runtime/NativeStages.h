// The stages over the programs of one native compiler family: the form
// resources, the class tables in the code section and the names a
// PACKAGEINFO resource lists.
#pragma once

#include "core/ByteView.h"
#include "core/ExeImage.h"
#include "resources/Resources.h"
#include "runtime/NativeItems.h"

#include <cstdint>
#include <string>
#include <vector>

namespace modulart {

struct TFormsResult {
    std::vector<std::string> Names; // RCDATA resources holding a binary form stream, in list order
};
// The resource list is the one the resource stage read from the image.
void ReadForms(const TExeImage& image, const TResourceData& resources, TFormsResult& out);

struct TClassesResult {
    std::vector<TClassItem> Items; // class tables in address order
};
// PE32 images only: a PE32+ image has none.
void ReadClasses(const TExeImage& image, TClassesResult& out);

// The names of one kind the bytes of a PACKAGEINFO resource list, with its
// flags word. A fault is raised with nothing returned.
struct TPackageNames {
    std::vector<std::string> Names;
    int32_t Flags = 0;
};
TPackageNames ReadPackageNames(const TByteView& packageInfo, TPackageNameKind kind);

} // namespace modulart
